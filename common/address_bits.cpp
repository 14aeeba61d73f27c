#include "address_bits.h"

#include <cstdlib>

static constexpr std::uint64_t PAGE_ADDRESSES = 1ull << ADDRESS_PAGE_BITS;
static constexpr std::uint64_t PAGE_WORDS = PAGE_ADDRESSES / 64;

// The one paged table, under a set's bits and under the values: the page
// of table that holds address a, made with n zeroed T if it is not there
// yet, and the table itself, ADDRESS_PAGES pointers, made with the first
// page. Null when memory ran out.
template <class T>
static T *
page_of(T **&table, std::uint64_t &count, std::uint64_t a, std::size_t n)
{
	if (table == nullptr &&
	    (table = static_cast<T **>(std::calloc(ADDRESS_PAGES, sizeof *table))) == nullptr)
		return nullptr;
	T *&page = table[a >> ADDRESS_PAGE_BITS];
	if (page == nullptr) {
		if ((page = static_cast<T *>(std::calloc(n, sizeof *page))) == nullptr)
			return nullptr;
		count++;
	}
	return page;
}

// Every page and the table freed.
template <class T>
static void
free_pages(T **&table, std::uint64_t &count)
{
	for (std::uint64_t i = 0; count > 0; i++) {
		if (table[i] != nullptr) {
			std::free(table[i]);
			count--;
		}
	}
	std::free(table);
	table = nullptr;
}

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
	for (std::uint64_t a = start; a < end;) {
		std::uint64_t *page = page_of(set.pages, set.page_count, a, PAGE_WORDS);
		if (page == nullptr)
			return false;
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
	free_pages(set.pages, set.page_count);
}

int
values_keep_first(address_values &v, std::uint64_t a, unsigned char &value)
{
	unsigned char *page = page_of(v.pages, v.page_count, a, PAGE_ADDRESSES);
	if (page == nullptr)
		return -1;
	unsigned char &held = page[a % PAGE_ADDRESSES];
	if (bits_any(v.held, a, a + 1)) {
		value = held;
		return 1;
	}
	if (!bits_add(v.held, a, a + 1, nullptr))
		return -1;
	held = value;
	return 0;
}

void
values_clear(address_values &v)
{
	free_pages(v.pages, v.page_count);
	bits_clear(v.held);
}
