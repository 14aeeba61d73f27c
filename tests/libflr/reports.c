/*
 * Turns a reader's callbacks into one growing string, so that two readings can be compared with
 * strcmp. Each handler formats its line through put and returns next_call's verdict, which can
 * stop the reading at a chosen call. A struct reports must start zeroed, and its text stays owned
 * by it until freed.
 */
#include "reports.h"

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void
put(struct reports *r, const char *format, ...)
{
	va_list args;
	int n;

	va_start(args, format);
	n = vsnprintf(NULL, 0, format, args);
	va_end(args);
	/* len leaves out the terminating NUL, hence the 1. From empty, a 16-character text gives cap
	   (0 + 16 + 1) * 2 = 34. */
	if (r->len + (size_t)n + 1 > r->cap) {
		size_t cap = (r->cap + (size_t)n + 1) * 2;
		char *text = realloc(r->text, cap);
		if (text == NULL) {
			fputs("out of memory\n", stderr);
			exit(2);
		}
		r->text = text;
		r->cap = cap;
	}
	/* The measuring pass used up args, so it is started afresh. */
	va_start(args, format);
	vsnprintf(r->text + r->len, r->cap - r->len, format, args);
	va_end(args);
	r->len += (size_t)n;
}

static int
next_call(struct reports *r)
{
	/* Calls count from 1, so a stop_after of 0 matches none. */
	return ++r->calls == r->stop_after;
}

static int
on_bytes(void *user, uint32_t address, const unsigned char *bytes, size_t n)
{
	struct reports *r = user;
	size_t i;

	if (r->in_run && r->run_end == address)
		r->len--;	/* the line end of the run it continues */
	else
		put(r, "bytes 0x%08" PRIX32, address);
	for (i = 0; i < n; i++)
		put(r, " %02X", bytes[i]);
	put(r, "\n");
	r->in_run = 1;
	/* Widened before adding: a run through 0xFFFFFFFF ends at 0x100000000, which no 32-bit address
	   equals, instead of wrapping to 0. */
	r->run_end = (unsigned long long)address + n;
	return next_call(r);
}

static int
on_diagnostic(void *user, const flr_diagnostic *d)
{
	struct reports *r = user;
	const char *code = flr_code_name(d->code);

	/* Without this, bytes that follow on would cut this line's newline and join it. */
	r->in_run = 0;
	put(r, "%s/%s %" PRIu64 ":%" PRIu64 " %s\n", d->kind == FLR_DIAG_ERROR ? "error" : "note",
	    code != NULL ? code : "?", d->line, d->column, d->message);
	return next_call(r);
}

static int
on_block(void *user, const flr_block *b)
{
	struct reports *r = user;

	r->in_run = 0;
	put(r, "block %" PRIu64 " 0x%08" PRIX32 " %" PRIu64 " 0x%08" PRIX32 " %" PRIu64 "/%" PRIu64
	    "\n", b->line, b->address, b->length, b->data_sum, b->checks_passed, b->checks_failed);
	return next_call(r);
}

flr_handlers
logging_handlers(struct reports *r)
{
	flr_handlers h = {sizeof(flr_handlers), r, on_bytes, on_diagnostic, on_block};
	return h;
}

void
log_summary(struct reports *r, const flr_summary *s)
{
	put(r, "summary %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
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
	struct buffer *b = user;
	/* All or nothing: a piece that does not fit leaves the buffer unchanged. */
	if (b->len + n > sizeof b->text)
		return 1;
	memcpy(b->text + b->len, bytes, n);
	b->len += n;
	return 0;
}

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
