/*
 * Wraps the tool's encoders, which fill a caller's buffer and return a length, into functions that
 * return strings. The checksum helpers do their own arithmetic, so a test can also complete a body
 * the encoders are not asked for.
 */
#include "record_writer.h"

#include <stdexcept>

#include "flrload.h"

static std::string
as_string(const unsigned char *bytes, std::size_t n)
{
	return std::string(reinterpret_cast<const char *>(bytes), n);
}

std::string
csum_digits(std::string_view body)
{
	static const char upper[] = "0123456789ABCDEF";
	std::uint32_t sum = data_sum_of(body);
	// Only the low byte counts: the body 5B 44 80 BF sums to 0x1DE and gives "DE".
	return {upper[(sum >> 4) & 0xF], upper[sum & 0xF]};
}

std::string
with_csum(std::string_view body)
{
	return std::string(body) + csum_digits(body);
}

// A record that one 32-bit value makes: an address or a check record.
static std::string
record_of(std::size_t (*encode)(std::uint32_t, unsigned char *), std::uint32_t value)
{
	unsigned char record[MAX_RECORD_BYTES];
	return as_string(record, encode(value, record));
}

std::string
addr_record(std::uint32_t addr)
{
	return record_of(encode_addr_record, addr);
}

std::string
data_record(std::string_view bytes)
{
	// Checked before encoding, so a fixture with a bad length throws at once.
	if (bytes.empty() || bytes.size() > MAX_DATA_BYTES)
		throw std::invalid_argument("a data record carries 1 to 48 bytes");
	unsigned char record[MAX_RECORD_BYTES];
	return as_string(record, encode_data_record(
	    reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), record));
}

std::string
check_record(std::uint32_t data_sum)
{
	return record_of(encode_check_record, data_sum);
}

std::uint32_t
data_sum_of(std::string_view bytes)
{
	std::uint32_t sum = 0;

	// Taken as unsigned, or bytes from 0x80 up could count as negative.
	for (unsigned char b : bytes)
		sum += b;
	return sum;
}

std::string
image_at(std::uint32_t addr, std::string_view bytes)
{
	return std::string(addr, '\0') + std::string(bytes);
}
