#include "check.h"

#include <stdio.h>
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
