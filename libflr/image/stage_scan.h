// The scan: every pass begins with one, which learns the inputs' order,
// their reach and whether a piece starts beyond 0xFFFFFF; a read hands
// the bytes to the caller's handlers in it.
#pragma once

#include <cstdint>

struct scan_state {
	std::uint64_t high_water;	// one past the highest load address given so far
	std::uint64_t last_end;		// one past the last byte given
};
