// flrpack's operand grammar, in one place: INPUT [ADDRESS] for one input,
// or INPUT[@ADDRESS]... for several, each in the format the last -I
// before it named.
#include <cstring>

#include "address_bits.h"
#include "address_frame.h"
#include "flrload.h"
#include "flrpack.h"
#include "numbers.h"

// Hex digits, with or without 0x: the ADDRESS operand, never an input's name.
static bool
looks_like_address(const char *text)
{
	if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
		text += 2;
	if (*text == '\0')
		return false;
	for (; *text != '\0'; text++)
		if (hex_value(static_cast<unsigned char>(*text)) < 0)
			return false;
	return true;
}

// INPUT@ADDRESS: name loses the @ and the hex digits after its last @,
// which become address; false, name as it was, when none follow it.
// Refused for any input but a flat binary.
static bool
split_address(std::string &name, flr_format format, std::string &address)
{
	std::size_t at = name.rfind('@');
	if (at == std::string::npos || !looks_like_address(name.c_str() + at + 1))
		return false;
	if (format != FLR_FORMAT_BINARY)
		usage_error((name + ": @ADDRESS goes with a flat binary only").c_str());
	address = name.substr(at + 1);
	name.resize(at);
	return true;
}

// A flat binary's ADDRESS (hex, 0 when none is given) moved by the change:
// where its first byte loads, which an address record must reach. Exits
// with the reason otherwise.
static std::uint32_t
binary_load_address(const std::string &text, std::int64_t change, std::uint64_t &given)
{
	given = 0;
	if (!text.empty() && !parse_number(text.c_str(), true, ADDRESS_LIMIT - 1, given))
		bad_argument("address", text.c_str(), "give 0 to FFFFFFFF in hex");
	std::uint64_t moved;
	if (!move_within(given, change, ADDR_MAX, moved))
		bad_argument("address", text.empty() ? "0" : text.c_str(), change == 0 ?
		    "it must lie in 0 to FFFFFF; --change-addresses can move it there" :
		    "moved by --change-addresses it must lie in 0 to FFFFFF");
	return std::uint32_t(moved);
}

// Whether the operands are one input, with its ADDRESS operand if it
// takes one.
static bool
one_input(const std::vector<operand> &operands)
{
	// An operand of hex digits after the first is a flat binary's ADDRESS,
	// which only a lone binary INPUT takes.
	for (std::size_t i = 1; i < operands.size(); i++) {
		if (!looks_like_address(operands[i].text))
			continue;
		if (operands[0].format != FLR_FORMAT_BINARY)
			usage_error("ADDRESS goes with a flat binary only");
		if (i != 1 || operands.size() != 2)
			usage_error("one INPUT and one ADDRESS at most");
	}
	return operands.size() == 1 || looks_like_address(operands[1].text) ||
	    (operands.size() == 2 && operands[0].format == FLR_FORMAT_BINARY &&
	    operands[1].format == FLR_FORMAT_BINARY && std::strchr(operands[1].text, '@') == nullptr);
}

std::vector<named_input>
inputs_of(const std::vector<operand> &operands, std::int64_t change, bool sections_chosen,
    bool &lone)
{
	if (operands.empty())
		usage_error("no INPUT given");
	lone = one_input(operands);
	bool elf = false;
	for (const operand &o : operands)
		elf = elf || o.format == FLR_FORMAT_ELF;
	if (sections_chosen && !elf)
		usage_error("-j and -R choose the sections of ELF input (-I elf)");
	// A flat binary with its @ADDRESS takes no ADDRESS operand: the one
	// after it is another input, which needs its own. Two binary operands
	// without an @ are INPUT and ADDRESS, as ever.
	if (operands.size() == 2 && !looks_like_address(operands[1].text) &&
	    operands[0].format == FLR_FORMAT_BINARY && operands[1].format == FLR_FORMAT_BINARY &&
	    std::strchr(operands[1].text, '@') == nullptr) {
		std::string first = operands[0].text, text;
		if (split_address(first, operands[0].format, text)) {
			std::string why = std::string(operands[1].text) + ": a flat binary among several "
			    "inputs takes its address as INPUT@ADDRESS: write " + operands[1].text +
			    "@0 to load it at 0";
			usage_error(why.c_str());
		}
	}

	std::vector<named_input> inputs;
	if (lone) {
		named_input in = {operands[0].text, operands[0].format};
		std::string text = operands.size() == 2 ? operands[1].text : "0";
		if (operands.size() == 1)
			split_address(in.name, in.format, text);
		// A flat binary's pieces start at ADDRESS (or INPUT@ADDRESS): the
		// change moves it.
		if (in.format == FLR_FORMAT_BINARY)
			in.address = binary_load_address(text, change, in.given);
		inputs.push_back(in);
		return inputs;
	}
	bool stdin_taken = false;
	for (const operand &o : operands) {
		named_input in = {o.text, o.format};
		std::string text;
		// The packer moves it by the change, as every other address: it
		// is given as it is, checked for where it lands.
		split_address(in.name, o.format, text);
		if (o.format == FLR_FORMAT_BINARY) {
			(void)binary_load_address(text, change, in.given);
			in.address = std::uint32_t(in.given);
		}
		if (in.name == "-") {
			if (stdin_taken)
				usage_error("standard input can be only one of the inputs");
			stdin_taken = true;
		}
		inputs.push_back(in);
	}
	return inputs;
}
