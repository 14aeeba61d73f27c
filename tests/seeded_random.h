// A small generator of the tests' own, so that a seed means the same
// inputs on every machine.
#pragma once

#include <cstdint>

struct random_bytes {
	std::uint64_t state;
	// A number below n.
	std::uint64_t next(std::uint64_t n)
	{
		state = state * 6364136223846793005ull + 1442695040888963407ull;
		return (state >> 33) % n;
	}
};
