// Records in address order, where bytes beyond 0xFFFFFF come before the
// bytes they run on from: a window of load addresses gathered in each
// pass over the inputs, then written run by run.
#pragma once

#include <cstdint>

inline constexpr std::uint64_t WINDOW_BYTES = 1u << 22;

struct image_pipeline;

struct gather_state {
	// The bytes given in [window_low, window_low + WINDOW_BYTES), made the
	// first time records must go in address order.
	unsigned char *window = nullptr;
	std::uint64_t window_low = 0;
};

// The records for the bytes gathered in the window at hand, run by run in
// address order; false after a failure.
bool write_window(image_pipeline &p);
