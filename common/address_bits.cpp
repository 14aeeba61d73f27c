#include "address_bits.h"

#include <cstdlib>

static constexpr std::uint64_t PAGE_ADDRESSES = 1ull << ADDRESS_PAGE_BITS;
static constexpr std::uint64_t PAGE_WORDS = PAGE_ADDRESSES / 64;

// The first address in [start, end) whose bit is wanted (1 or 0), or end.
static std::uint64_t
next_with(const address_bits &set, std::uint64_t start, std::uint64_t end, bool wanted)
{
	if (set.pages == nullptr)
		return wanted ? end : start;
	while (start < end) {
		const std::uint64_t *page = set.pages[start >> ADDRESS_PAGE_BITS];
		std::uint64_t page_end = (start | (PAGE_ADDRESSES - 1)) + 1;
		if (page == nullptr) {
			if (!wanted)
				return start;
			start = page_end;
			continue;
		}
		std::uint64_t base = start & ~63ull;
		std::uint64_t word = page[(base % PAGE_ADDRESSES) / 64];
		if (!wanted)
			word = ~word;
		word &= ~0ull << (start - base);
		if (word != 0) {
			std::uint64_t at = base + unsigned(__builtin_ctzll(word));
			return at < end ? at : end;
		}
		start = base + 64;
	}
	return end;
}

bool
bits_add(address_bits &set, std::uint64_t start, std::uint64_t end, address_bits *again)
{
	// The page table ends at 2^32: a range past it goes no further.
	end = end < ADDRESS_LIMIT ? end : ADDRESS_LIMIT;
	// The runs already there first, before this range joins them.
	for (std::uint64_t a = start; again != nullptr && (a = next_with(set, a, end, true)) < end;) {
		std::uint64_t run_end = next_with(set, a, end, false);
		if (!bits_add(*again, a, run_end, nullptr))
			return false;
		a = run_end;
	}
	if (set.pages == nullptr && start < end &&
	    (set.pages = static_cast<std::uint64_t **>(std::calloc(ADDRESS_PAGES,
		sizeof *set.pages))) == nullptr)
		return false;
	for (std::uint64_t a = start; a < end;) {
		std::uint64_t *&page = set.pages[a >> ADDRESS_PAGE_BITS];
		if (page == nullptr) {
			page = static_cast<std::uint64_t *>(std::calloc(PAGE_WORDS, sizeof *page));
			if (page == nullptr)
				return false;
			set.page_count++;
		}
		std::uint64_t base = a & ~63ull, stop = base + 64 < end ? base + 64 : end;
		std::uint64_t mask = (stop - base == 64 ? ~0ull : (1ull << (stop - base)) - 1) &
		    (~0ull << (a - base));
		page[(base % PAGE_ADDRESSES) / 64] |= mask;
		a = stop;
	}
	return true;
}

std::uint64_t
bits_next(const address_bits &set, std::uint64_t start, std::uint64_t end)
{
	return next_with(set, start, end, true);
}

std::uint64_t
bits_next_clear(const address_bits &set, std::uint64_t start, std::uint64_t end)
{
	return next_with(set, start, end, false);
}

bool
bits_any(const address_bits &set, std::uint64_t start, std::uint64_t end)
{
	return next_with(set, start, end, true) < end;
}

void
bits_clear(address_bits &set)
{
	for (std::uint64_t i = 0; set.page_count > 0; i++) {
		if (set.pages[i] != nullptr) {
			std::free(set.pages[i]);
			set.page_count--;
		}
	}
	std::free(set.pages);
	set.pages = nullptr;
}
