#include "text_input.h"

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "flrload.h"
#include "hex_pairs.h"
#include "platform.h"
#include "write_all.h"

void
start_text(text_input &in, int fd, const char *name, int spool_fd)
{
	in.failure = text_failure{};
	in.line = 0;
	in.start = in.end = 0;
	in.at_end = in.failed = false;
	in.dos_end_line = 0;
	in.line_ended = true;
	in.fd = fd;
	in.name = name;
	in.spool_fd = spool_fd;
}

// The input stopped by a fault at line, column; always false.
static bool PRINTF_LIKE(4, 5)
fault(text_input &in, std::uint64_t line, std::uint64_t column, const char *format, ...)
{
	std::va_list args;
	va_start(args, format);
	in.failed = true;
	in.failure.operation = nullptr;
	in.failure.line = line;
	in.failure.column = column;
	std::vsnprintf(in.failure.message, sizeof in.failure.message, format, args);
	va_end(args);
	return false;
}

// A line longer than a record can be: its first character in [from, to)
// that is no hex digit is the first fault (a CR alone, say, which ends no
// line here), and only past them is the length itself. Always false.
static bool
too_long(text_input &in, const unsigned char *text, std::size_t from, std::size_t to,
    const char *what)
{
	for (std::size_t i = from; i < to; i++)
		if (hex_value(text[i]) < 0)
			return fault(in, in.line, i + 1, "0x%02X is not a hex digit", text[i]);
	return fault(in, in.line, 1, "%s", what);
}

// The input stopped by a failed call on file (null: the input); always
// false.
static bool
failed_call(text_input &in, const char *operation, const char *file, const char *reason)
{
	in.failure.sys_errno = errno;
	in.failed = true;
	in.failure.operation = operation;
	std::snprintf(in.failure.file, sizeof in.failure.file, "%s", file != nullptr ? file : "");
	std::snprintf(in.failure.message, sizeof in.failure.message, "%s", reason);
	return false;
}

// The bytes just read, copied to the spool that later passes read.
static bool
spool(text_input &in, const unsigned char *bytes, std::size_t n)
{
	if (const char *why = write_all(in.spool_fd, bytes, n))
		return failed_call(in, "write", "the copy of standard input", why);
	return true;
}

bool
next_line(text_input &in, const unsigned char *&text, std::size_t &len)
{
	for (;;) {
		const void *lf = std::memchr(in.buf + in.start, '\n', in.end - in.start);
		if (lf != nullptr || (in.at_end && in.start < in.end)) {
			std::size_t stop = lf != nullptr ?
			    std::size_t(static_cast<const unsigned char *>(lf) - in.buf) : in.end;
			text = in.buf + in.start;
			len = stop - in.start;
			if (len > 0 && text[len - 1] == '\r')
				len--;
			in.start = stop + (lf != nullptr);
			in.line++;
			in.line_ended = lf != nullptr;
			if (in.dos_end_line != 0) {
				if (len == 0)
					continue;
				return fault(in, in.line, 1, "this line follows the "
				    "DOS end-of-file byte (0x1A) on line %" PRIu64 ", which ends the text",
				    in.dos_end_line);
			}
			if (len > 0 && text[len - 1] == DOS_END_OF_FILE) {
				len--;
				in.dos_end_line = in.line;
			}
			return true;
		}
		if (in.at_end)
			return false;
		if (in.start == 0 && in.end == sizeof in.buf) {
			in.line++;
			// The lead is not known here: a record's reach past its first
			// character.
			return too_long(in, in.buf, 1, 3 + 2 * MAX_RECORD_BYTES_IN,
			    "line too long for a record");
		}
		std::memmove(in.buf, in.buf + in.start, in.end - in.start);
		in.end -= in.start;
		in.start = 0;
		ssize_t n = read(in.fd, in.buf + in.end, sizeof in.buf - in.end);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1 || (in.spool_fd != -1 && !spool(in, in.buf + in.end, std::size_t(n)))) {
			return n == -1 ? failed_call(in, "read", nullptr, std::strerror(errno)) : false;
		}
		in.end += std::size_t(n);
		in.at_end = n == 0;
	}
}

long
record_bytes(text_input &in, const unsigned char *text, std::size_t len,
    std::size_t prefix, unsigned extra, unsigned char (&bytes)[MAX_RECORD_BYTES_IN],
    unsigned &sum)
{
	if (len > prefix + 2 * sizeof bytes)
		return too_long(in, text, prefix, prefix + 2 * sizeof bytes, "record too long"), -1;
	// A line that ends within its lead has no pairs at all.
	if (len <= prefix)
		return fault(in, in.line, len + 1, "short record: no count byte"), -1;
	unsigned total = 0;
	std::size_t n = hex_pairs(text + prefix, (len - prefix) / 2, bytes, total);
	// The first character that is no hex digit, from the pair that held it.
	for (std::size_t i = prefix + 2 * n; i < len; i++)
		if (hex_value(text[i]) < 0)
			return fault(in, in.line, i + 1, "0x%02X is not a hex digit",
			    text[i]), -1;
	if (n == 0)
		return fault(in, in.line, prefix + 1, "short record: no count byte"), -1;
	std::size_t wanted = bytes[0] + std::size_t(extra);
	if ((len - prefix) % 2 != 0 || n != wanted)
		return fault(in, in.line, prefix + 1, "short or long record: %zu hex "
		    "digits where the count byte asks for %zu", len - prefix, wanted * 2), -1;
	sum = total;
	return long(n);
}

std::size_t
take_whole_record(text_input &in, unsigned char lead, std::size_t prefix, unsigned extra,
    unsigned char (&bytes)[MAX_RECORD_BYTES_IN], unsigned &sum)
{
	// The count tells where a well-formed record's line ends, so such a
	// line needs no search for its end: it is taken at once where it is
	// in the buffer whole, its line end right after its last pair.
	const unsigned char *t = in.buf + in.start;
	const std::size_t held = in.end - in.start;
	if (in.dos_end_line != 0 || held <= prefix + 2 || t[0] != lead)
		return 0;
	// What the pairs do not cover, the characters between the lead and
	// the count, must not end the line before them.
	for (std::size_t i = 1; i < prefix; i++)
		if (t[i] == '\n')
			return 0;
	const int count = pair_value(t + prefix);
	const std::size_t pairs_given = std::size_t(count) + extra;
	const std::size_t stop = prefix + 2 * pairs_given;
	if (count < 0 || stop >= held)
		return 0;
	const std::size_t line_end = t[stop] == '\n' ? 1 : t[stop] == '\r' && stop + 1 < held &&
	    t[stop + 1] == '\n' ? 2 : 0;
	unsigned total = 0;
	if (line_end == 0 || hex_pairs(t + prefix, pairs_given, bytes, total) != pairs_given)
		return 0;
	in.start += stop + line_end;
	in.line++;
	in.line_ended = true;
	sum = total;
	return pairs_given;
}

bool
is_blank(const unsigned char *text, std::size_t len)
{
	for (std::size_t i = 0; i < len; i++)
		if (text[i] != ' ' && text[i] != '\t')
			return false;
	return true;
}

bool
nothing_after_end(text_input &in, std::uint64_t end_line, const char *end_record)
{
	const unsigned char *text;
	std::size_t len;

	while (next_line(in, text, len)) {
		if (!is_blank(text, len))
			return fault(in, in.line, 1, "this line follows the %s on line "
			    "%" PRIu64 "; readers differ on whether it counts, so pack only what "
			    "comes before it", end_record, end_line);
	}
	return !in.failed;
}
