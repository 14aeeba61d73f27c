// What flrpack's units share: its name in messages, the ways it ends on
// a bad command line, and the inputs its operands name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "flr.h"

inline constexpr char TOOL[] = "flrpack";

// usage.cpp. The usage and the help, their lists of formats from the
// formats table, made when first shown.
const std::string &usage_text();
const std::string &help_text();
// The usage, after why; status 1.
[[noreturn]] void usage_error(const char *why);
// "flrpack: WHAT 'TEXT': EXPECTED"; status 1.
[[noreturn]] void bad_argument(const char *what, const char *text, const char *expected);

// An operand as given: an input in the format the last -I named, or a
// flat binary's ADDRESS.
struct operand {
	const char *text;
	flr_format format;
};

// An input the operands name: its name without @ADDRESS, its format, and
// for a flat binary its ADDRESS as given and the address to pack it at:
// for a lone one where it loads once moved, among several as given (the
// library moves it with the rest).
struct named_input {
	std::string name;
	flr_format format;
	std::uint64_t given = 0;
	std::uint32_t address = 0;
};

// inputs.cpp. The inputs the operands name, in order, each checked before
// any is opened; lone when there is one input, which may take an ADDRESS
// operand, else several to merge. sections_chosen: -j or -R was given.
// Ends the run with the reason for operands that name no inputs.
std::vector<named_input> inputs_of(const std::vector<operand> &operands, std::int64_t change,
    bool sections_chosen, bool &lone);

// map.cpp. --map: the blocks the library tells of as it packs, with the
// input that gave each (empty for the release steps' bytes), and the map
// of them on standard error once the packing is done.
struct packed_block {
	std::uint64_t low, high;
	std::string input;
};
struct packed_map {
	std::vector<packed_block> blocks;
};
void note_placed(void *user, std::uint64_t address, std::uint64_t length, const char *input);
void print_map(const packed_map &m);

// conflicts.cpp. The library's conflict handler, told where the reports go:
// JSON lines to json, or text to standard error when it is null.
struct conflict_reports {
	std::FILE *json = nullptr;
};
int tell_conflict(void *user, const flr_conflict *c);
