/*
 * Turns command-line text into bounded numbers and half-open address ranges. parse_number does the
 * digit work and the overflow check; parse_size strips a K, M or G and scales the result, and
 * parse_range splits its text and gives both halves to parse_size. Results come back through
 * references and count only when the return is true, since a failed parse may already have changed
 * them.
 */
#include "numbers.h"

#include <cstring>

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
		// No value above limit, and none that wraps round on the way.
		if (unsigned(digit) > limit || value > (limit - unsigned(digit)) / unsigned(base))
			return false;
		value = value * unsigned(base) + unsigned(digit);
	}
	return true;
}

bool
parse_crop(const char *text, std::uint64_t &low, std::uint64_t &high)
{
	return parse_range(text, low, high);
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

bool
parse_size(const char *text, std::uint64_t limit, std::uint64_t &value)
{
	std::size_t n = std::strlen(text);
	unsigned shift = 0;
	if (n > 0) {
		switch (text[n - 1]) {
		case 'K': shift = 10; break;
		case 'M': shift = 20; break;
		case 'G': shift = 30; break;
		default: break;
		}
	}
	if (shift == 0)
		return parse_number(text, false, limit, value);
	char number[64];
	// The suffix is dropped, so n - 1 characters and the terminator just fit when n is 64.
	if (n > sizeof number)
		return false;
	std::memcpy(number, text, n - 1);
	number[n - 1] = '\0';
	// Shifting the limit down first keeps the scaled value within it: for 2^32 and K, at most
	// 4194304 is accepted.
	if (!parse_number(number, false, limit >> shift, value))
		return false;
	value <<= shift;
	return true;
}

bool
parse_range(const char *text, std::uint64_t &low, std::uint64_t &high)
{
	const char *split = std::strpbrk(text, ",+");
	char first[64];
	if (split == nullptr || std::size_t(split - text) >= sizeof first)
		return false;
	std::memcpy(first, text, std::size_t(split - text));
	first[split - text] = '\0';
	std::uint64_t second;
	// LOW must be an address, below 2^32, while the second number may be 2^32 itself, as an
	// exclusive end or a length.
	if (!parse_size(first, ADDRESS_LIMIT - 1, low) || !parse_size(split + 1, ADDRESS_LIMIT, second))
		return false;
	high = *split == '+' ? low + second : second;
	return low < high && high <= ADDRESS_LIMIT;
}
