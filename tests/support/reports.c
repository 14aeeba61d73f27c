/* Compiled as C for the C tests and, through reports.cpp, as C++ for the
 * others: one logger, so that every suite writes a reading down alike. */
#include "reports.h"

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Formats twice: a first pass with no buffer only measures, so the text can grow before the line
   is added at len. A zeroed struct works, since realloc of NULL allocates. */
void
log_text(struct reports *r, const char *format, ...)
{
	va_list args;
	int n;

	va_start(args, format);
	n = vsnprintf(NULL, 0, format, args);
	va_end(args);
	if (r->len + (size_t)n + 1 > r->cap) {
		/* Since len never passes cap, this leaves room for the line and its NUL: from cap 0, a
		   16-character line gives (0 + 16 + 1) * 2 = 34. */
		size_t cap = (r->cap + (size_t)n + 1) * 2;
		char *text = (char *)realloc(r->text, cap);
		if (text == NULL) {
			fputs("out of memory\n", stderr);
			exit(2);
		}
		r->text = text;
		r->cap = cap;
	}
	/* The measuring pass used up args, so they are started afresh. */
	va_start(args, format);
	vsnprintf(r->text + r->len, r->cap - r->len, format, args);
	va_end(args);
	/* The NUL is not counted, so the next line overwrites it. */
	r->len += (size_t)n;
}

static int
next_call(struct reports *r)
{
	/* With stop_after 3 the third call returns 1; with 0 none does, as calls is already 1 at the
	   first comparison. */
	return ++r->calls == r->stop_after;
}

int
log_bytes(void *user, uint32_t address, const unsigned char *bytes, size_t n)
{
	struct reports *r = (struct reports *)user;
	size_t i;

	if (!r->calls_apart && r->in_run && r->run_end == address)
		r->len--;	/* the line end of the run it continues */
	else
		log_text(r, "bytes 0x%08" PRIX32, address);
	for (i = 0; i < n; i++)
		log_text(r, " %02X", bytes[i]);
	log_text(r, "\n");
	r->in_run = 1;
	/* Widened before adding, so a run through 0xFFFFFFFF ends at 0x100000000 and bytes at address
	   0 do not join it. */
	r->run_end = (unsigned long long)address + n;
	return next_call(r);
}

int
log_diagnostic(void *user, const flr_diagnostic *d)
{
	struct reports *r = (struct reports *)user;
	const char *code = flr_code_name(d->code);

	/* Bytes after this line must start their own, or log_bytes would strip this line's end. */
	r->in_run = 0;
	log_text(r, "%s/%s %" PRIu64 ":%" PRIu64 " %s\n", d->kind == FLR_DIAG_ERROR ? "error" : "note",
	    code != NULL ? code : "?", d->line, d->column, d->message);
	return next_call(r);
}

int
log_block(void *user, const flr_block *b)
{
	struct reports *r = (struct reports *)user;

	r->in_run = 0;
	log_text(r, "block %" PRIu64 " 0x%08" PRIX32 " %" PRIu64 " 0x%08" PRIX32 " %" PRIu64 "/%" PRIu64
	    "\n", b->line, b->address, b->length, b->data_sum, b->checks_passed, b->checks_failed);
	return next_call(r);
}

flr_handlers
logging_handlers(struct reports *r)
{
	flr_handlers h = {sizeof(flr_handlers), r, log_bytes, log_diagnostic, log_block, NULL};
	return h;
}

void
log_summary(struct reports *r, const flr_summary *s)
{
	log_text(r, "summary %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
	    s->errors, s->notes, s->image_length, s->end_mark_line, s->comment_lines, s->records);
}

void
reports_free(struct reports *r)
{
	free(r->text);
	r->text = NULL;
	r->len = r->cap = 0;
}

int
append(void *user, const unsigned char *bytes, size_t n)
{
	struct buffer *b = (struct buffer *)user;
	/* A piece that does not fit is refused whole, leaving the buffer unchanged; one that fills it
	   exactly is taken. */
	if (b->len + n > sizeof b->text)
		return 1;
	memcpy(b->text + b->len, bytes, n);
	b->len += n;
	return 0;
}
