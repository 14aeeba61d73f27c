/* What a reading reports, written down as text lines in the order the
 * handlers were called, so that two readings (two ways of feeding, two
 * readers, the library and a model) compare as two strings; and records
 * gathered in a buffer. C, and C++ when built from reports.cpp. */
#ifndef SUPPORT_REPORTS_H
#define SUPPORT_REPORTS_H

#include <stddef.h>
#include <stdint.h>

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
	/* Nonzero: each call's bytes on a line of their own, so that where
	   the reader split a run shows too. */
	int calls_apart;
};

/* A line of the test's own, as printf formats it. */
void log_text(struct reports *r, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Handlers that log into *r (user is r): "bytes ADDRESS XX ...",
   "KIND/CODE LINE:COLUMN message", and "block ..." lines. */
flr_handlers logging_handlers(struct reports *r);

/* The handlers themselves, for a test that adds its own to some of them
   (user must point at a struct reports, or at a struct that begins with
   one). */
int log_bytes(void *user, uint32_t address, const unsigned char *bytes, size_t n);
int log_diagnostic(void *user, const flr_diagnostic *d);
int log_block(void *user, const flr_block *b);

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

#endif
