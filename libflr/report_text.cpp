// The lines flrcheck prints for a record file, in one place, so that every
// program that reports on one (flrcheck, the Python package's
// "python3 -m flr") says it in the same words.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "flr.h"

namespace {

// printf into buf as snprintf does, the lengths added up: at returns how
// far the line has come, whether or not it fitted.
struct line_text {
	char *buf;
	std::size_t size;
	std::size_t at = 0;
};

// An empty line in buf, which stays ended by a NUL as it grows.
line_text
begin_line(char *buf, std::size_t size)
{
	if (size != 0)
		buf[0] = '\0';
	return {buf, size};
}

[[gnu::format(printf, 2, 3)]] void
put(line_text &t, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	char *to = t.at < t.size ? t.buf + t.at : nullptr;
	std::size_t room = t.at < t.size ? t.size - t.at : 0;
	int n = std::vsnprintf(to, room, format, args);
	va_end(args);
	if (n > 0)
		t.at += std::size_t(n);
}

const char *
plural(std::uint64_t n)
{
	return n == 1 ? "" : "s";
}

} // namespace

std::size_t
flr_format_diagnostic(const char *file, const flr_diagnostic *d, char *buf, std::size_t size)
{
	line_text t = begin_line(buf, size);
	put(t, "%s:%" PRIu64 ":%" PRIu64 ": %s: %s", file, d->line, d->column,
	    d->kind == FLR_DIAG_ERROR ? "error" : "note", d->message != nullptr ? d->message : "");
	return t.at;
}

std::size_t
flr_format_block(const char *file, const flr_block *b, char *buf, std::size_t size)
{
	line_text t = begin_line(buf, size);
	if (b->line != 0)
		put(t, "%s:%" PRIu64 ": block", file, b->line);
	else
		put(t, "%s: block before any address record", file);
	if (b->length == 0)
		put(t, " at 0x%08" PRIX32 ": no bytes", b->address);
	else
		put(t, " 0x%08" PRIX32 "..0x%08" PRIX32 ": %" PRIu64 " byte%s", b->address,
		    std::uint32_t(b->address + b->length - 1), b->length, plural(b->length));
	put(t, ", data sum 0x%08" PRIX32 ", check records: %" PRIu64 " matched, %" PRIu64
	    " failed", b->data_sum, b->checks_passed, b->checks_failed);
	return t.at;
}

std::size_t
flr_format_summary(const char *file, const flr_summary *s, char *buf, std::size_t size)
{
	line_text t = begin_line(buf, size);
	put(t, "%s: image of %" PRIu64 " byte%s, ", file, s->image_length, plural(s->image_length));
	if (s->end_mark_line != 0)
		put(t, "end mark on line %" PRIu64, s->end_mark_line);
	else
		put(t, "no end mark");
	put(t, "; %" PRIu64 " comment line%s, %" PRIu64 " record%s, %" PRIu64 " error%s, %" PRIu64
	    " note%s", s->comment_lines, plural(s->comment_lines), s->records, plural(s->records),
	    s->errors, plural(s->errors), s->notes, plural(s->notes));
	return t.at;
}
