#include "text_input.h"

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

// Sixteen hex digits at once where the host has SSE2; FLRLOAD_PORTABLE_HEX
// builds the decoder every host has, for the tests that check it.
#if defined(__SSE2__) && !defined(FLRLOAD_PORTABLE_HEX)
#define WIDE_HEX 1
#include <emmintrin.h>
#endif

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

// The byte of every pair of characters that are two hex digits, and -1
// for every other pair: a pair costs one load. Indexed by the pair as a
// 16-bit number, its first character the low byte, as a little-endian
// load of the two gives it. Made when the library is built, so that no
// program pays for it when it starts.
struct pair_table {
	std::int16_t value[1 << 16];
};

static constexpr pair_table
make_pair_table()
{
	pair_table t{};
	for (unsigned pair = 0; pair < (1u << 16); pair++) {
		const int high = hex_value(static_cast<unsigned char>(pair & 0xFF));
		const int low = hex_value(static_cast<unsigned char>(pair >> 8));
		t.value[pair] = static_cast<std::int16_t>(high < 0 || low < 0 ? -1 : high << 4 | low);
	}
	return t;
}

static constexpr pair_table pairs = make_pair_table();

static inline int
pair_value(const unsigned char *text)
{
	return pairs.value[unsigned(text[0]) | unsigned(text[1]) << 8];
}

#ifdef WIDE_HEX
// Sixteen characters that are all hex digits, as the eight bytes their
// pairs give, in the low half of eight; false where any of them is no
// hex digit.
static inline bool
hex_16(const unsigned char *text, __m128i &eight)
{
	const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
	// Moved so that its range starts at -128, a character is in it when
	// it is then below the range's end: one add and one signed compare.
	const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(c, _mm_set1_epi8(0x80 - '0')),
	    _mm_set1_epi8(-128 + 10));
	const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
	const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(lower, _mm_set1_epi8(0x80 - 'a')),
	    _mm_set1_epi8(-128 + 6));
	if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF)
		return false;
	const __m128i nibbles = _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)),
	    _mm_and_si128(letter, _mm_set1_epi8(9)));
	// Each 16-bit lane: its first character's nibble above its second's.
	const __m128i lanes = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(nibbles, 4),
	    _mm_srli_epi16(nibbles, 8)), _mm_set1_epi16(0x00FF));
	eight = _mm_packus_epi16(lanes, lanes);
	return true;
}

// The sum of the bytes in the low half of eight.
static inline unsigned
sum_8(__m128i eight)
{
	return unsigned(_mm_cvtsi128_si32(_mm_sad_epu8(eight, _mm_setzero_si128())));
}

// At keep + r, the mask of the last r of eight bytes (r from 1 to 7).
static const unsigned char keep[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#endif

// The bytes of the first of pairs_given hex digit pairs at text that are
// all two digits, into bytes, their sum added to total. Their number.
[[gnu::always_inline]] static inline std::size_t
hex_pairs(const unsigned char *text, std::size_t pairs_given, unsigned char *bytes,
    unsigned &total)
{
	std::size_t n = 0;
	unsigned sum = 0;
	// Eight pairs at once where the host has SSE2, the last few of them
	// with the seven pairs before them again; four a word where it loads
	// words little-endian; the rest, and the group that holds a character
	// that is no digit, a pair at a time.
#ifdef WIDE_HEX
	__m128i eight;
	for (; n + 8 <= pairs_given && hex_16(text + 2 * n, eight); n += 8) {
		_mm_storel_epi64(reinterpret_cast<__m128i *>(bytes + n), eight);
		sum += sum_8(eight);
	}
	if (n < pairs_given && pairs_given >= 8 && pairs_given - n < 8 &&
	    hex_16(text + 2 * (pairs_given - 8), eight)) {
		_mm_storel_epi64(reinterpret_cast<__m128i *>(bytes + pairs_given - 8), eight);
		const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(keep +
		    (pairs_given - n)));
		total += sum + sum_8(_mm_and_si128(eight, mask));
		return pairs_given;
	}
#endif
	if constexpr (std::endian::native == std::endian::little) {
		for (; n + 4 <= pairs_given; n += 4) {
			std::uint64_t w;
			std::memcpy(&w, text + 2 * n, sizeof w);
			const int v0 = pairs.value[w & 0xFFFF], v1 = pairs.value[(w >> 16) & 0xFFFF];
			const int v2 = pairs.value[(w >> 32) & 0xFFFF], v3 = pairs.value[w >> 48];
			if ((v0 | v1 | v2 | v3) < 0)
				break;
			const std::uint32_t four = std::uint32_t(v0) | std::uint32_t(v1) << 8 |
			    std::uint32_t(v2) << 16 | std::uint32_t(v3) << 24;
			std::memcpy(bytes + n, &four, sizeof four);
			sum += unsigned(v0 + v1 + v2 + v3);
		}
	}
	for (; n < pairs_given; n++) {
		const int value = pair_value(text + 2 * n);
		if (value < 0)
			break;
		bytes[n] = static_cast<unsigned char>(value);
		sum += unsigned(value);
	}
	total += sum;
	return n;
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
