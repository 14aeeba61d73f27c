/*
 * Formats byte counts as short sizes and draws scale bars into a buffer the caller supplies.
 */
#include <cinttypes>
#include <cstdio>

#include "map_text.h"

void
map_size(char *buf, std::size_t size, std::uint64_t n)
{
	static const char *const units[] = {"KiB", "MiB", "GiB"};
	if (n < 1024) {
		std::snprintf(buf, size, "%" PRIu64 " byte%s", n, n == 1 ? "" : "s");
		return;
	}
	unsigned u = 0;
	std::uint64_t whole = 1024;
	while (u < 2 && n >= whole * 1024) {
		whole *= 1024;
		u++;
	}
	// The tenth is cut, not rounded: 1996 gives 972 * 10 / 1024 = 9, so "1.9 KiB".
	std::snprintf(buf, size, "%" PRIu64 ".%" PRIu64 " %s", n / whole, n % whole * 10 / whole,
	    units[u]);
}

int
map_bar(char *line, int n, std::uint64_t width, std::uint64_t first, std::uint64_t last)
{
	// No terminator is written; line needs room for width + 2 characters from n.
	line[n++] = '|';
	for (std::uint64_t i = 0; i < width; i++)
		line[n++] = i >= first && i <= last ? '#' : '.';
	line[n++] = '|';
	return n;
}
