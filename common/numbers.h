// Numbers on the command line: addresses and ranges, as the tools take
// them in their options.
#pragma once

#include <cstdint>

// A number no greater than limit: hex with 0x, else decimal, or hex alone
// when hex_only.
bool parse_number(const char *text, bool hex_only, std::uint64_t limit, std::uint64_t &value);

// LOW,HIGH or LOW+LENGTH for --crop, as parse_range takes them.
bool parse_crop(const char *text, std::uint64_t &low, std::uint64_t &high);
// What a bad one is told, after "bad crop range "TEXT": ".
inline constexpr char CROP_EXPECTED[] =
    "give LOW,HIGH or LOW+LENGTH with LOW < HIGH <= 2^32, each hex with 0x or decimal, K, M "
    "or G after it for a size";

// N for --change-addresses: a sign, then a number below 2^32, hex with 0x
// or decimal.
bool parse_change(const char *text, std::int64_t &change);

// A size, or an address of the release steps: a number as parse_number
// takes it, no greater than limit, times 2^10, 2^20 or 2^30 with a K, M or
// G after it ("256K", "0x10M").
bool parse_size(const char *text, std::uint64_t limit, std::uint64_t &value);

// LOW,HIGH or LOW+LENGTH of the release steps, each as parse_size takes
// it: LOW < HIGH <= 2^32.
bool parse_range(const char *text, std::uint64_t &low, std::uint64_t &high);
