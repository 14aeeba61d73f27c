/* What a reading reports, written down as text lines in the order the
 * handlers were called, so that two readings compare as two strings. */
#ifndef REPORTS_H
#define REPORTS_H

#include <stddef.h>

#include <flr.h>

struct reports {
	char *text;
	size_t len, cap;
	int stop_after;		/* >0: the handler call that returns nonzero */
	int calls;
};

/* Handlers that log into *r (user is r). */
flr_handlers logging_handlers(struct reports *r);

/* The summary as one line: errors notes image_length end_mark_line
   comment_lines records. */
void log_summary(struct reports *r, const flr_summary *s);

void reports_free(struct reports *r);

#endif
