/* The C tests' checks and their main: each check that fails is printed
 * and counted, and run_tests runs a table of tests and turns the count
 * into the exit status (0 all passed, 1 some failed). */
#ifndef SUPPORT_CHECK_H
#define SUPPORT_CHECK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int failures;
void expect(const char *what, int ok);
/* got NULL is taken as "". */
void expect_text(const char *what, const char *got, const char *want);

/* printf into text, which must hold it all: a text cut short would make a
   check compare the wrong thing, so it ends the test program (status 2). */
void text_of(char *text, size_t size, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 3, 4)))
#endif
    ;

struct test_case {
	const char *name;
	void (*run)(void);
};

/* Runs each test in turn, naming those that failed; prints "ok" when
   none did. The status for main to return. */
int run_tests(const struct test_case *tests, size_t n);

#define RUN_TESTS(table) run_tests(table, sizeof(table) / sizeof(table)[0])

#ifdef __cplusplus
}
#endif

#endif
