#include "text_input.h"

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "flrload.h"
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
			return fault(in, in.line, 1, "line too long for a record");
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

// The byte of every pair of characters that are two hex digits, and -1
// for every other pair: a pair costs one load. Indexed by the pair as a
// 16-bit number, its first character the low byte, as a little-endian
// load of the two gives it.
static const struct pair_table {
	std::int16_t value[1 << 16];
	pair_table()
	{
		for (unsigned first = 0; first < 256; first++) {
			for (unsigned second = 0; second < 256; second++) {
				int high = hex_value(static_cast<unsigned char>(first));
				int low = hex_value(static_cast<unsigned char>(second));
				value[second << 8 | first] = static_cast<std::int16_t>(
				    high < 0 || low < 0 ? -1 : high << 4 | low);
			}
		}
	}
} pairs;

long
record_bytes(text_input &in, const unsigned char *text, std::size_t len,
    std::size_t prefix, unsigned extra, unsigned char (&bytes)[MAX_RECORD_BYTES_IN],
    unsigned &sum)
{
	if (len > prefix + 2 * sizeof bytes)
		return fault(in, in.line, 1, "record too long"), -1;
	std::size_t n = 0, i = prefix;
	unsigned total = 0;
	// Four pairs a word where the host loads words little-endian; the
	// rest, and any pair that is not two digits, one at a time.
	if constexpr (std::endian::native == std::endian::little) {
		for (; i + 8 <= len; i += 8, n += 4) {
			std::uint64_t w;
			std::memcpy(&w, text + i, sizeof w);
			const int v0 = pairs.value[w & 0xFFFF], v1 = pairs.value[(w >> 16) & 0xFFFF];
			const int v2 = pairs.value[(w >> 32) & 0xFFFF], v3 = pairs.value[w >> 48];
			if ((v0 | v1 | v2 | v3) < 0)
				break;
			const std::uint32_t four = std::uint32_t(v0) | std::uint32_t(v1) << 8 |
			    std::uint32_t(v2) << 16 | std::uint32_t(v3) << 24;
			std::memcpy(bytes + n, &four, sizeof four);
			total += unsigned(v0 + v1 + v2 + v3);
		}
	}
	for (; i + 2 <= len; i += 2) {
		int value = pairs.value[unsigned(text[i]) | unsigned(text[i + 1]) << 8];
		if (value < 0)
			break;
		bytes[n++] = static_cast<unsigned char>(value);
		total += unsigned(value);
	}
	// The first character that is no hex digit, from the pair that held it.
	for (; i < len; i++)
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
