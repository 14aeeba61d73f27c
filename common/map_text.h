// The pieces of a map of an image, as the tools draw it for people: a
// bar to scale, a size in words, and the rule for the gaps it folds.
#pragma once

#include <cstddef>
#include <cstdint>

// The bar's width in characters; a span of fewer addresses gets one
// character an address.
inline constexpr std::uint64_t MAP_BAR_WIDTH = 64;

// A gap longer than every byte placed together takes no room on the bars:
// it is a line of its own, and the bars stand for the rest.
inline bool
map_folds(std::uint64_t gap, std::uint64_t bytes_placed)
{
	return gap > bytes_placed;
}

// "1.9 GiB", "512 bytes": a size to one decimal, rounded down.
void map_size(char *buf, std::size_t size, std::uint64_t n);

// At line[n], a bar of width characters, '#' from first to last, and
// '|' at each end; the new length.
int map_bar(char *line, int n, std::uint64_t width, std::uint64_t first, std::uint64_t last);
