// The names an ELF file gives its addresses, looked up: in every build,
// since a build without libelf simply has none to look up.
#include <cstdlib>

#include "formats.h"

void
free_elf_names(elf_names &n)
{
	for (std::size_t i = 0; i < n.symbol_count; i++)
		std::free(n.symbols[i].name);
	for (std::size_t i = 0; i < n.section_count; i++)
		std::free(n.sections[i].name);
	std::free(n.symbols);
	std::free(n.sections);
	n = {};
}

const elf_name *
name_at(const elf_name *list, std::size_t count, std::uint64_t a)
{
	// The entries that begin at or below a, the last of them first: the
	// nearest one that still holds a wins. Names nest (a function within
	// its section's symbol, say) but rarely deep, so a few are looked at.
	std::size_t lo = 0, hi = count;
	while (lo < hi) {
		const std::size_t mid = lo + (hi - lo) / 2;
		if (list[mid].low <= a)
			lo = mid + 1;
		else
			hi = mid;
	}
	for (std::size_t i = lo, looked = 0; i > 0 && looked < 64; i--, looked++)
		if (a < list[i - 1].high)
			return &list[i - 1];
	return nullptr;
}
