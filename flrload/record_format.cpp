// The record format written: the records a well-formed file is
// made of, written exactly as the parser reads them back.
#include "flrload.h"
#include "wide_words.h"
#include "word_order.h"

static unsigned char *
put_hex(unsigned char *out, std::uint32_t value, int digits)
{
	for (int i = digits - 1; i >= 0; i--)
		*out++ = HEX_DIGITS[(value >> (4 * i)) & 0xF];
	return out;
}

// The record checksum, given the sum of everything from '[' to end, then
// the line end.
static std::size_t
close_record(unsigned char *start, unsigned char *end, std::uint32_t sum)
{
	end[0] = static_cast<unsigned char>(HEX_DIGITS[(sum >> 4) & 0xF]);
	end[1] = static_cast<unsigned char>(HEX_DIGITS[sum & 0xF]);
	end[2] = LINE_FEED;
	return std::size_t(end + 3 - start);
}

static std::size_t
finish_record(unsigned char *start, unsigned char *end)
{
	std::uint32_t sum = 0;

	for (const unsigned char *p = start; p < end; p++)
		sum += *p;
	return close_record(start, end, sum);
}

// Three data bytes, low byte first, into four characters; adds the
// characters to sum. The four fields' sum (at most 4 * 63, so no byte
// carries into the next) is the top byte of the word times 0x01010101.
[[gnu::always_inline]] static inline unsigned char *
put_group(unsigned char *out, std::uint32_t value, std::uint32_t &sum)
{
	std::uint32_t fields = std::uint32_t(spread_fields(value));

	sum += GROUP_CHARS * DATA_CHAR_MIN + ((fields * 0x01010101u) >> 24);
	fields += 0x80808080u;
	for (unsigned i = 0; i < GROUP_CHARS; i++)
		*out++ = static_cast<unsigned char>(fields >> (8 * i));
	return out;
}

std::size_t
encode_addr_record(std::uint32_t addr, unsigned char *out)
{
	unsigned char *p = out;

	*p++ = RECORD_START;
	*p++ = TYPE_ADDR;
	p = put_hex(p, addr & ADDR_MAX, ADDR_DIGITS_COUNT);
	return finish_record(out, p);
}

// Six data bytes, two groups, into eight characters at once. Adds the
// fields to sums, in 16-bit lanes.
[[gnu::always_inline]] static inline unsigned char *
put_two_groups(unsigned char *out, const unsigned char *bytes, std::uint64_t &sums)
{
	const std::uint64_t value = little_endian(load_host_word<std::uint32_t>(bytes)) |
	    std::uint64_t(little_endian(load_host_word<std::uint16_t>(bytes + 4))) << 32;
	std::uint64_t fields = spread_fields(lanes_of_bytes(value));

	sums += (fields & 0x00FF00FF00FF00FFull) + ((fields >> 8) & 0x00FF00FF00FF00FFull);
	fields += 0x8080808080808080ull;
	store_host_word(out, little_endian(fields));
	return out + 8;
}

#ifdef WIDE_WORDS
// Twelve data bytes, four groups, into sixteen characters at once: each
// group's value in a 32-bit lane, spread into its fields there, as
// put_two_groups does a word at a time. The bytes are the low twelve of
// v. Adds the fields to sums, byte by byte.
[[gnu::always_inline]] static inline unsigned char *
put_four_groups(unsigned char *out, __m128i v, __m128i &sums)
{
	// Six bytes a 64-bit lane, then three a 32-bit lane.
	const __m128i six = _mm_unpacklo_epi64(v, _mm_srli_si128(v, 6));
	const __m128i lanes = _mm_or_si128(_mm_and_si128(six, _mm_set1_epi64x(0xFFFFFF)),
	    _mm_and_si128(_mm_slli_epi64(six, 8), _mm_set1_epi64x(0xFFFFFF00000000ll)));
	// Twelve bits a 16-bit lane, then six a byte.
	const __m128i twelve = _mm_or_si128(_mm_and_si128(lanes, _mm_set1_epi32(0xFFF)),
	    _mm_and_si128(_mm_slli_epi32(lanes, 4), _mm_set1_epi32(0x0FFF0000)));
	const __m128i fields = _mm_or_si128(_mm_and_si128(twelve, _mm_set1_epi16(0x3F)),
	    _mm_and_si128(_mm_slli_epi16(twelve, 2), _mm_set1_epi16(0x3F00)));
	// A byte's fields of four steps sum to at most 4 * 63.
	sums = _mm_add_epi8(sums, fields);
	_mm_storeu_si128(reinterpret_cast<__m128i *>(out),
	    _mm_or_si128(fields, _mm_set1_epi8(static_cast<char>(DATA_CHAR_MIN))));
	return out + 16;
}
#endif

// n is 1..48; the last group is padded with zero bytes.
std::size_t
encode_data_record(const unsigned char *bytes, std::size_t n, unsigned char *out)
{
	unsigned char *p = out;
	std::uint32_t sum = RECORD_START + TYPE_DATA + DATA_CHAR_MIN + n;
	std::size_t i = 0;

	*p++ = RECORD_START;
	*p++ = TYPE_DATA;
	*p++ = static_cast<unsigned char>(DATA_CHAR_MIN + n);
	// Pairs of whole groups first, then whole groups, with no test for the
	// record's end inside them. A record's fields sum to at most
	// 64 * 63, which a 16-bit lane holds.
#ifdef WIDE_WORDS
	// A whole record, the common case, in four steps of four groups: the
	// last twelve bytes read with the four before them.
	if (n == MAX_DATA_BYTES) {
		__m128i sums = _mm_setzero_si128();
		p = put_four_groups(p, _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes)), sums);
		p = put_four_groups(p, _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 12)),
		    sums);
		p = put_four_groups(p, _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 24)),
		    sums);
		p = put_four_groups(p, _mm_srli_si128(_mm_loadu_si128(
		    reinterpret_cast<const __m128i *>(bytes + 32)), 4), sums);
		sum += lane_sums(byte_sums(sums)) + MAX_DATA_BYTES / GROUP_BYTES * GROUP_CHARS * DATA_CHAR_MIN;
		return close_record(out, p, sum);
	}
	// Four groups at once while sixteen bytes can be read, and the
	// twelve after them.
	if (n >= 16) {
		__m128i wide = _mm_setzero_si128();
		for (; i + 16 <= n; i += 4 * GROUP_BYTES)
			p = put_four_groups(p, _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i)),
			    wide);
		// The last twelve, read with the four before them.
		if (i + 4 * GROUP_BYTES <= n) {
			const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i - 4));
			p = put_four_groups(p, _mm_srli_si128(v, 4), wide);
			i += 4 * GROUP_BYTES;
		}
		sum += lane_sums(byte_sums(wide)) + std::uint32_t(i / GROUP_BYTES * GROUP_CHARS * DATA_CHAR_MIN);
	}
#endif
	std::uint64_t sums = 0;
	std::size_t pairs = (n - i) / (2 * GROUP_BYTES);
	for (const std::size_t pairs_end = i + pairs * 2 * GROUP_BYTES; i < pairs_end;
	    i += 2 * GROUP_BYTES)
		p = put_two_groups(p, bytes + i, sums);
	sum += std::uint32_t((sums * 0x0001000100010001ull) >> 48) +
	    std::uint32_t(pairs * 2 * GROUP_CHARS * DATA_CHAR_MIN);
	for (; i + GROUP_BYTES <= n; i += GROUP_BYTES) {
		std::uint32_t value = std::uint32_t(bytes[i]) | std::uint32_t(bytes[i + 1]) << 8 |
		    std::uint32_t(bytes[i + 2]) << 16;
		p = put_group(p, value, sum);
	}
	if (i < n) {
		std::uint32_t value = bytes[i];
		if (i + 1 < n)
			value |= std::uint32_t(bytes[i + 1]) << 8;
		if (i + 2 < n)
			value |= std::uint32_t(bytes[i + 2]) << 16;
		p = put_group(p, value, sum);
	}
	return close_record(out, p, sum);
}

std::size_t
encode_check_record(std::uint32_t data_sum, unsigned char *out)
{
	unsigned char *p = out;

	*p++ = RECORD_START;
	*p++ = TYPE_CHECK;
	p = put_hex(p, data_sum, CHECK_DIGITS_COUNT);
	*p++ = LINE_FEED;
	return std::size_t(p - out);
}
