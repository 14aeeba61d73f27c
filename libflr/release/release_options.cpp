// The words of the release steps, as the tools and the library's callers
// give them.
#include <cstdio>
#include <cstring>

#include "address_bits.h"
#include "numbers.h"
#include "release_steps.h"

namespace {

// Turns the words of the release options into the structs that the fill and value steps work from.
// The parsers share one pattern: the text is split at its separators, each part goes to a number
// or name parser, and the first part that fails ends the parse with a message in why. On success
// why is left as it was, so a caller reads it only after false. Values are checked here as far as
// the text alone allows; symbols stay names until their addresses are found elsewhere. Once the
// fills are gathered, a last check compares them with each other.
bool
refuse(char (&why)[160], const char *text)
{
	std::snprintf(why, sizeof why, "%s", text);
	return false;
}

// Characters that end a part of the --checksum text, which a symbol's
// name may not hold.
bool
symbol_char(char c)
{
	return c != ':' && c != '@' && c != ',' && c != '+' && c != '\0';
}

// One of LOW, HIGH, LENGTH or DEST: a number up to limit (with a K, M or
// G suffix), or a symbol's name, which does not begin with a digit.
bool
parse_value_address(const char *text, std::size_t n, std::uint64_t limit, const char *what,
    value_address &a, char (&why)[160])
{
	// Cleared first so that symbol[0] stays 0 for a number: that is how a reader of a tells an
	// address from a name.
	a = {};
	char part[sizeof a.symbol];
	if (n == 0 || n >= sizeof part) {
		std::snprintf(why, sizeof why, "%s is %s", what, n == 0 ? "missing" : "too long");
		return false;
	}
	// text is a slice of the whole option, with no terminator at n, hence the copy.
	std::memcpy(part, text, n);
	part[n] = '\0';
	// The first character alone decides: a part such as "1abc" is refused as a number, never tried
	// as a symbol.
	if (part[0] >= '0' && part[0] <= '9') {
		if (parse_size(part, limit, a.value))
			return true;
		std::snprintf(why, sizeof why, "%s \"%.40s\" is no number up to 0x%llX, hex with 0x "
		    "or decimal, K, M or G after it for a size", what, part,
		    static_cast<unsigned long long>(limit));
		return false;
	}
	for (std::size_t i = 0; i < n; i++)
		if (!symbol_char(part[i]))
			return refuse(why, "a symbol's name may not hold ':', '@', ',' or '+'");
	std::memcpy(a.symbol, part, n + 1);
	return true;
}

} // namespace

bool
release_asked(const release_steps &s)
{
	// An align of 1 rounds nothing, so it counts as no step, like 0.
	return s.gap_fill || s.pad_to || s.fill_count > 0 || s.align > 1 || s.value_count > 0;
}

bool
parse_stored_value(const char *text, stored_value &v, char (&why)[160])
{
	v = {};
	v.option = "--checksum";
	// Only the pointer is kept, so the caller's text must outlive v.
	v.text = text;
	std::size_t end = std::strlen(text);
	bool order_given = false;
	// The length test keeps text + end - 3 inside the text. "ALG:0,16@32:be" has 14 characters:
	// end drops to 11, and DEST is later read as the two characters "32".
	if (end >= 3 && (std::strcmp(text + end - 3, ":be") == 0 ||
	    std::strcmp(text + end - 3, ":le") == 0)) {
		v.big_endian = text[end - 2] == 'b';
		order_given = true;
		end -= 3;
	}
	const char *at = nullptr;
	for (const char *c = text; c < text + end; c++)
		if (*c == '@')
			at = c;
	if (at == nullptr)
		return refuse(why, "give ALGORITHM:LOW,HIGH@DEST, with :be or :le after it for the "
		    "byte order");
	const char *colon = nullptr;
	// The scan runs on to the last ':', so the algorithm's own text may hold colons; the range
	// cannot.
	for (const char *c = text; c < at; c++)
		if (*c == ':')
			colon = c;
	if (colon == nullptr || colon == text)
		return refuse(why, "give ALGORITHM:LOW,HIGH@DEST: the algorithm and its range are "
		    "apart by ':'");
	std::size_t name_len = std::size_t(colon - text);
	if (name_len >= sizeof v.algorithm_name)
		return refuse(why, "the algorithm's name is too long");
	std::memcpy(v.algorithm_name, text, name_len);
	v.algorithm_name[name_len] = '\0';
	// Whether the build has SHA-256 or not, a byte order is no word for it.
	bool sha256 = name_len == 6;
	// Setting bit 0x20 lowers the letters and leaves the digits alone, so "SHA256" matches too.
	for (std::size_t i = 0; sha256 && i < 6; i++)
		sha256 = (v.algorithm_name[i] | 0x20) == "sha256"[i];
	if (order_given && sha256)
		return refuse(why, "sha256 stores its digest's bytes in their order: :be and :le "
		    "are not for it");
	if (!parse_checksum_algorithm(v.algorithm_name, v.algorithm, why))
		return false;

	const char *range = colon + 1;
	const char *split = nullptr;
	for (const char *c = range; c < at && split == nullptr; c++)
		if (*c == ',' || *c == '+')
			split = c;
	if (split == nullptr)
		return refuse(why, "give the range as LOW,HIGH or LOW+LENGTH");
	v.length_form = *split == '+';
	// LOW and DEST name a byte, so they stop one short of ADDRESS_LIMIT; HIGH is one past the
	// range and may equal it. LOW is not compared with HIGH here, since either may still be a
	// symbol.
	return parse_value_address(range, std::size_t(split - range), ADDRESS_LIMIT - 1, "LOW",
	           v.low, why) &&
	    parse_value_address(split + 1, std::size_t(at - split - 1), ADDRESS_LIMIT,
	        v.length_form ? "LENGTH" : "HIGH", v.high, why) &&
	    parse_value_address(at + 1, std::size_t(text + end - at - 1), ADDRESS_LIMIT - 1, "DEST",
	        v.dest, why);
}

bool
parse_fill_range(const char *text, fill_range &f, char (&why)[160])
{
	const char *colon = std::strchr(text, ':');
	std::uint64_t byte, low, high;
	char part[64];
	if (colon == nullptr || std::size_t(colon - text) >= sizeof part)
		return refuse(why, "give BYTE:LOW,HIGH or BYTE:LOW+LENGTH");
	std::memcpy(part, text, std::size_t(colon - text));
	part[colon - text] = '\0';
	if (!parse_number(part, false, 0xFF, byte))
		return refuse(why, "BYTE is a byte, hex with 0x or decimal");
	if (!parse_range(colon + 1, low, high))
		return refuse(why, "give LOW,HIGH or LOW+LENGTH, LOW < HIGH <= 2^32, each hex with 0x "
		    "or decimal, K, M or G after it for a size");
	// Assigned only after every part has parsed: a refused text leaves f unchanged.
	f = {low, high, static_cast<unsigned char>(byte)};
	return true;
}

bool
parse_align(const char *text, std::uint64_t &unit, unsigned char &byte, char (&why)[160])
{
	const char *colon = std::strchr(text, ':');
	char part[64];
	// Measured before the copy, because snprintf would cut a longer part short without failing.
	if ((colon != nullptr ? std::size_t(colon - text) : std::strlen(text)) >= sizeof part)
		return refuse(why, "give N[:BYTE]");
	std::snprintf(part, sizeof part, "%.*s", colon != nullptr ? int(colon - text) : int(sizeof part),
	    text);
	std::uint64_t b = 0xFF;
	// A power of two shares no bit with the number below it: 0x1000 & 0xFFF is 0, but 0x1800 &
	// 0x17FF is 0x1000. Zero would pass that test, so it is refused by itself.
	if (!parse_size(part, ADDRESS_LIMIT, unit) || unit == 0 || (unit & (unit - 1)) != 0)
		return refuse(why, "N is a power of two up to 2^32, hex with 0x or decimal, K, M or G "
		    "after it");
	if (colon != nullptr && !parse_number(colon + 1, false, 0xFF, b))
		return refuse(why, "BYTE is a byte, hex with 0x or decimal");
	byte = static_cast<unsigned char>(b);
	return true;
}

bool
release_steps_agree(const release_steps &s, char (&why)[320])
{
	for (std::size_t i = 0; i < s.fill_count; i++)
		for (std::size_t j = i + 1; j < s.fill_count; j++) {
			const fill_range &a = s.fills[i], &b = s.fills[j];
			// The ranges are half-open, so 0..0x10 and 0x10..0x20 only touch and pass. Overlaps
			// with equal bytes pass as well, as either order gives the same image.
			if (a.byte != b.byte && a.low < b.high && b.low < a.high) {
				std::snprintf(why, sizeof why, "--fill=0x%02X:0x%llX,0x%llX and "
				    "--fill=0x%02X:0x%llX,0x%llX overlap with different bytes: which "
				    "one fills their common part would depend on their order", a.byte,
				    static_cast<unsigned long long>(a.low),
				    static_cast<unsigned long long>(a.high), b.byte,
				    static_cast<unsigned long long>(b.low),
				    static_cast<unsigned long long>(b.high));
				return false;
			}
		}
	return true;
}
