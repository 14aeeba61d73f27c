#include "record_writer.h"

#include <cstdio>
#include <stdexcept>

static std::string
hex_digits(std::uint32_t value, int width)
{
	char buf[16];

	std::snprintf(buf, sizeof buf, "%0*X", width, unsigned(value));
	return buf;
}

std::string
csum_digits(std::string_view body)
{
	return hex_digits(data_sum_of(body) & 0xFF, 2);
}

std::string
with_csum(std::string_view body)
{
	return std::string(body) + csum_digits(body);
}

std::string
addr_record(std::uint32_t addr)
{
	return with_csum("[A" + hex_digits(addr, 6)) + "\n";
}

std::string
data_record(std::string_view bytes)
{
	if (bytes.empty() || bytes.size() > 48)
		throw std::invalid_argument("a data record carries 1 to 48 bytes");
	std::string body = "[D";
	body += char(0x80 + bytes.size());
	for (std::size_t i = 0; i < bytes.size(); i += 3) {
		std::uint32_t value = 0;
		for (std::size_t k = 0; k < 3 && i + k < bytes.size(); k++)
			value |= std::uint32_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
		for (int shift = 0; shift < 24; shift += 6)
			body += char(0x80 + ((value >> shift) & 0x3F));
	}
	return with_csum(body) + "\n";
}

std::string
check_record(std::uint32_t data_sum)
{
	return "[C" + hex_digits(data_sum, 8) + "\n";
}

std::uint32_t
data_sum_of(std::string_view bytes)
{
	std::uint32_t sum = 0;

	for (unsigned char b : bytes)
		sum += b;
	return sum;
}

std::string
image_at(std::uint32_t addr, std::string_view bytes)
{
	return std::string(addr, '\0') + std::string(bytes);
}
