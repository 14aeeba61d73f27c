// The record format written: the records a well-formed file is
// made of, written exactly as the parser reads them back.
#include "flrload.h"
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
