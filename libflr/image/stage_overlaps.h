// Where pieces go back below bytes given before them: the map of the
// addresses given more than once, the comparison of the values given
// there, and the place of the first value of a clash.
#pragma once

#include <cstdint>

#include "address_bits.h"

struct overlaps_state {
	// The addresses given, and those given more than once (map).
	address_bits given{}, twice{};
	// The first value given at each address given twice (verify).
	address_values first_values{};
	// The load address sought (locate), and whether it was found.
	std::uint64_t locate = 0;
	bool located = false;
};
