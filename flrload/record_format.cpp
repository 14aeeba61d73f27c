// The record format written: the records a well-formed file is
// made of, written exactly as the parser reads them back.
#include <bit>
#include <cstring>

#include "flrload.h"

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
	end = put_hex(end, sum & 0xFF, 2);
	*end++ = LINE_FEED;
	return std::size_t(end - start);
}

static std::size_t
finish_record(unsigned char *start, unsigned char *end)
{
	std::uint32_t sum = 0;

	for (const unsigned char *p = start; p < end; p++)
		sum += *p;
	return close_record(start, end, sum);
}

// Three data bytes, low byte first, into four six-bit characters; adds
// the characters to sum. The four fields are spread into the four bytes
// of one word at once, and their sum (at most 4 * 63, so no byte carries
// into the next) is the top byte of the word times 0x01010101.
[[gnu::always_inline]] static inline unsigned char *
put_group(unsigned char *out, std::uint32_t value, std::uint32_t &sum)
{
	std::uint32_t fields = (value & 0x3F) | ((value << 2) & 0x3F00) |
	    ((value << 4) & 0x3F0000) | ((value << 6) & 0x3F000000);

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

// Six data bytes, two groups, into eight characters at once: each group's
// 24 bits into a 32-bit lane of its own, then each lane's four six-bit
// fields into its four bytes. Adds the fields to sums, in 16-bit lanes.
[[gnu::always_inline]] static inline unsigned char *
put_two_groups(unsigned char *out, const unsigned char *bytes, std::uint64_t &sums)
{
	std::uint32_t low;
	std::uint16_t high;
	std::memcpy(&low, bytes, 4);
	std::memcpy(&high, bytes + 4, 2);
	if constexpr (std::endian::native == std::endian::big) {
		low = __builtin_bswap32(low);
		high = __builtin_bswap16(high);
	}
	std::uint64_t value = low | std::uint64_t(high) << 32;
	std::uint64_t lanes = (value & 0xFFFFFF) | ((value & 0xFFFFFF000000ull) << 8);
	std::uint64_t fields = (lanes & 0x0000003F0000003Full) |
	    ((lanes << 2) & 0x00003F0000003F00ull) | ((lanes << 4) & 0x003F0000003F0000ull) |
	    ((lanes << 6) & 0x3F0000003F000000ull);

	sums += (fields & 0x00FF00FF00FF00FFull) + ((fields >> 8) & 0x00FF00FF00FF00FFull);
	fields += 0x8080808080808080ull;
	if constexpr (std::endian::native == std::endian::big)
		fields = __builtin_bswap64(fields);
	std::memcpy(out, &fields, 8);
	return out + 8;
}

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
	std::uint64_t sums = 0;
	std::size_t pairs = n / (2 * GROUP_BYTES);
	for (; i < pairs * 2 * GROUP_BYTES; i += 2 * GROUP_BYTES)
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
