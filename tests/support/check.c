/*
 * A failed check prints itself and adds to a shared counter without stopping its test, and the
 * runner compares that counter before and after each test to tell which ones failed.
 */
#include "check.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int failures;

void
expect(const char *what, int ok)
{
	if (!ok) {
		printf("FAIL %s\n", what);
		failures++;
	}
}

void
expect_text(const char *what, const char *got, const char *want)
{
	if (strcmp(got != NULL ? got : "", want) != 0) {
		printf("FAIL %s\n--- got:\n%s\n--- want:\n%s\n", what, got != NULL ? got : "", want);
		failures++;
	}
}

void
text_of(char *text, size_t size, const char *format, ...)
{
	va_list args;
	int n;

	va_start(args, format);
	n = vsnprintf(text, size, format, args);
	va_end(args);
	/* The length n leaves out the ending zero, so n equal to size already means a cut text: 8
	   characters need a size of 9. */
	if (n < 0 || (size_t)n >= size) {
		printf("a test's text does not fit in %zu bytes: %s\n", size, format);
		exit(2);
	}
}

int
run_tests(const struct test_case *tests, size_t n)
{
	int failed_tests = 0;
	size_t i;

	for (i = 0; i < n; i++) {
		int before = failures;
		tests[i].run();
		if (failures != before) {
			printf("FAILED %s: %d checks\n", tests[i].name, failures - before);
			failed_tests++;
		}
	}
	if (failed_tests != 0) {
		printf("%d of %zu tests failed\n", failed_tests, n);
		return 1;
	}
	puts("ok");
	return 0;
}
