#include "numbers.h"

#include <cstring>
#include <string>

#include "address_bits.h"
#include "flrload.h"

bool
parse_number(const char *text, bool hex_only, std::uint64_t limit, std::uint64_t &value)
{
	int base = hex_only ? 16 : 10;
	if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
		base = 16;
		text += 2;
	}
	if (*text == '\0')
		return false;
	value = 0;
	for (; *text != '\0'; text++) {
		int digit = hex_value(static_cast<unsigned char>(*text));
		if (digit < 0 || digit >= base)
			return false;
		value = value * unsigned(base) + unsigned(digit);
		if (value > limit)
			return false;
	}
	return true;
}

bool
parse_crop(const char *text, std::uint64_t &low, std::uint64_t &high)
{
	const char *comma = std::strchr(text, ',');
	if (comma == nullptr)
		return false;
	std::string first(text, std::size_t(comma - text));
	return parse_number(first.c_str(), false, ADDRESS_LIMIT - 1, low) &&
	    parse_number(comma + 1, false, ADDRESS_LIMIT, high) && low < high;
}

bool
parse_change(const char *text, std::int64_t &change)
{
	bool negative = *text == '-';
	if (*text == '-' || *text == '+')
		text++;
	std::uint64_t value;
	if (!parse_number(text, false, ADDRESS_LIMIT - 1, value))
		return false;
	change = negative ? -std::int64_t(value) : std::int64_t(value);
	return true;
}
