/* What the library's C tests share: what a reading reports, written down
 * as text lines in the order the handlers were called, so that two
 * readings compare as two strings; records gathered in a buffer; and the
 * checks, which count what failed. */
#ifndef REPORTS_H
#define REPORTS_H

#include <stddef.h>

#include <flr.h>

struct reports {
	char *text;
	size_t len, cap;
	int stop_after;		/* >0: the handler call that returns nonzero */
	int calls;
	/* The last line is a run of bytes that ends here: bytes that run on
	   from it, handed over by another call (a feed ended between them),
	   join its line, so that a file fed in pieces logs as the whole. */
	int in_run;
	unsigned long long run_end;
};

/* Handlers that log into *r (user is r): "bytes ADDRESS XX ...",
   "KIND/CODE LINE:COLUMN message", and "block ..." lines. */
flr_handlers logging_handlers(struct reports *r);

/* The summary as one line: errors notes image_length end_mark_line
   comment_lines records. */
void log_summary(struct reports *r, const flr_summary *s);

void reports_free(struct reports *r);

/* Records written through append, whose user is the buffer; it fails once
   the buffer is full. */
struct buffer {
	char text[1 << 16];
	size_t len;
};
int append(void *user, const unsigned char *bytes, size_t n);

/* The checks: each one that fails is printed and counted. */
extern int failures;
void expect(const char *what, int ok);
void expect_text(const char *what, const char *got, const char *want);

#endif
