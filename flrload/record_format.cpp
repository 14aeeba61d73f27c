// The record format: hex digits, and the records a well-formed file is
// made of, written exactly as the parser reads them back.
#include "flrload.h"

int
hex_value(unsigned char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

static unsigned char *
put_hex(unsigned char *out, std::uint32_t value, int digits)
{
	static const char upper[] = "0123456789ABCDEF";

	for (int i = digits - 1; i >= 0; i--)
		*out++ = upper[(value >> (4 * i)) & 0xF];
	return out;
}

// The record checksum over everything from '[' to end, then the line end.
static std::size_t
finish_record(unsigned char *start, unsigned char *end)
{
	std::uint32_t sum = 0;

	for (const unsigned char *p = start; p < end; p++)
		sum += *p;
	end = put_hex(end, sum & 0xFF, 2);
	*end++ = LINE_FEED;
	return std::size_t(end - start);
}

// Three data bytes, low byte first, into four six-bit characters.
static unsigned char *
put_group(unsigned char *out, std::uint32_t value)
{
	for (unsigned i = 0; i < GROUP_CHARS; i++)
		*out++ = DATA_CHAR_MIN + ((value >> (6 * i)) & DATA_CHAR_BITS);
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

// n is 1..48; the last group is padded with zero bytes.
std::size_t
encode_data_record(const unsigned char *bytes, std::size_t n, unsigned char *out)
{
	unsigned char *p = out;

	*p++ = RECORD_START;
	*p++ = TYPE_DATA;
	*p++ = DATA_CHAR_MIN + n;
	for (std::size_t i = 0; i < n; i += GROUP_BYTES) {
		std::uint32_t value = 0;
		for (std::size_t k = 0; k < GROUP_BYTES && i + k < n; k++)
			value |= std::uint32_t(bytes[i + k]) << (8 * k);
		p = put_group(p, value);
	}
	return finish_record(out, p);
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
