#include "address_bits.h"

#include <array>
#include <cstdlib>

static constexpr std::uint64_t PAGE_ADDRESSES = 1ull << ADDRESS_PAGE_BITS;
static constexpr std::uint64_t PAGE_WORDS = PAGE_ADDRESSES / 64;

// A page every address of which is in the set: this one, shared by every
// set and never written, stands for all of them, so that long runs cost
// the page table alone.
static constexpr std::array<std::uint64_t, PAGE_WORDS> FULL_PAGE_WORDS = [] {
	std::array<std::uint64_t, PAGE_WORDS> words{};
	for (std::uint64_t &w : words)
		w = ~0ull;
	return words;
}();

static std::uint64_t *
full_page()
{
	// Only read through: bits_add never writes a page that is this one.
	return const_cast<std::uint64_t *>(FULL_PAGE_WORDS.data());
}

static constexpr std::uint64_t DIRECTORY_PAGES = 1ull << ADDRESS_DIRECTORY_BITS;

// The page of table that holds address a, or null where none is made:
// for reading, which makes nothing.
template <class T>
static T *
page_at(T **const *table, std::uint64_t a)
{
	if (table == nullptr)
		return nullptr;
	T **directory = table[a >> (ADDRESS_PAGE_BITS + ADDRESS_DIRECTORY_BITS)];
	return directory != nullptr ? directory[(a >> ADDRESS_PAGE_BITS) % DIRECTORY_PAGES] : nullptr;
}

// Whether no page of table lies in the directory that holds address a,
// which can then be passed over whole.
template <class T>
static bool
directory_empty(T **const *table, std::uint64_t a)
{
	return table == nullptr || table[a >> (ADDRESS_PAGE_BITS + ADDRESS_DIRECTORY_BITS)] == nullptr;
}

// The one paged table, under a set's bits and under the values: the slot
// of table for the page that holds address a, the table and the slot's
// directory made where they are not yet. Null when memory ran out.
template <class T>
static T **
slot_of(T ***&table, std::uint64_t a)
{
	if (table == nullptr &&
	    (table = static_cast<T ***>(std::calloc(ADDRESS_DIRECTORIES, sizeof *table))) == nullptr)
		return nullptr;
	T **&directory = table[a >> (ADDRESS_PAGE_BITS + ADDRESS_DIRECTORY_BITS)];
	if (directory == nullptr &&
	    (directory = static_cast<T **>(std::calloc(DIRECTORY_PAGES, sizeof *directory))) == nullptr)
		return nullptr;
	return &directory[(a >> ADDRESS_PAGE_BITS) % DIRECTORY_PAGES];
}

// The page of table that holds address a, made with n zeroed T if it is
// not there yet; null when memory ran out.
template <class T>
static T *
page_of(T ***&table, std::uint64_t &count, std::uint64_t a, std::size_t n)
{
	T **slot = slot_of(table, a);
	if (slot == nullptr)
		return nullptr;
	if (*slot == nullptr) {
		if ((*slot = static_cast<T *>(std::calloc(n, sizeof **slot))) == nullptr)
			return nullptr;
		count++;
	}
	return *slot;
}

// Every page and directory made and the table freed; shared (a page no
// set owns) is left alone.
template <class T>
static void
free_pages(T ***&table, std::uint64_t &count, const T *shared = nullptr)
{
	if (table == nullptr)
		return;
	for (std::uint64_t d = 0; d < ADDRESS_DIRECTORIES; d++) {
		T **directory = table[d];
		if (directory == nullptr)
			continue;
		for (std::uint64_t i = 0; i < DIRECTORY_PAGES; i++)
			if (directory[i] != nullptr && directory[i] != shared) {
				std::free(directory[i]);
				count--;
			}
		std::free(directory);
	}
	std::free(table);
	table = nullptr;
}

// Whether every address of a page is in it.
static bool
is_full(const std::uint64_t *page)
{
	// Most pages that are not full fail on the first or the last word.
	if (page[0] != ~0ull || page[PAGE_WORDS - 1] != ~0ull)
		return false;
	for (std::uint64_t i = 1; i + 1 < PAGE_WORDS; i++)
		if (page[i] != ~0ull)
			return false;
	return true;
}

// The first address in [start, end) whose bit is wanted (1 or 0), or end.
static std::uint64_t
next_with(const address_bits &set, std::uint64_t start, std::uint64_t end, bool wanted)
{
	if (set.pages == nullptr)
		return wanted ? end : start;
	constexpr std::uint64_t DIRECTORY_ADDRESSES = PAGE_ADDRESSES * DIRECTORY_PAGES;
	while (start < end) {
		// A directory without pages holds no address of the set.
		if (directory_empty(set.pages, start)) {
			if (!wanted)
				return start;
			start = (start | (DIRECTORY_ADDRESSES - 1)) + 1;
			continue;
		}
		const std::uint64_t *page = page_at(set.pages, start);
		std::uint64_t page_end = (start | (PAGE_ADDRESSES - 1)) + 1;
		if (page == nullptr || page == full_page()) {
			if (wanted == (page != nullptr))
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
		std::uint64_t page_start = a & ~(PAGE_ADDRESSES - 1);
		std::uint64_t page_end = page_start + PAGE_ADDRESSES;
		std::uint64_t stop = end < page_end ? end : page_end;
		std::uint64_t **slot = slot_of(set.pages, a);
		if (slot == nullptr)
			return false;
		if (*slot == full_page()) {
			a = stop;
			continue;
		}
		// A whole page, or the last of one, makes it full: its words go.
		if (a == page_start && stop == page_end) {
			if (*slot != nullptr) {
				std::free(*slot);
				set.page_count--;
			}
			*slot = full_page();
			set.full_count++;
			a = stop;
			continue;
		}
		std::uint64_t *page = page_of(set.pages, set.page_count, a, PAGE_WORDS);
		if (page == nullptr)
			return false;
		for (; a < stop;) {
			std::uint64_t base = a & ~63ull, word_end = base + 64 < stop ? base + 64 : stop;
			std::uint64_t mask = (word_end - base == 64 ? ~0ull :
			    (1ull << (word_end - base)) - 1) & (~0ull << (a - base));
			page[(base % PAGE_ADDRESSES) / 64] |= mask;
			a = word_end;
		}
		if (is_full(page)) {
			std::free(page);
			set.page_count--;
			*slot = full_page();
			set.full_count++;
		}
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

bool
bits_empty(const address_bits &set)
{
	return set.page_count + set.full_count == 0;
}

void
bits_clear(address_bits &set)
{
	free_pages<std::uint64_t>(set.pages, set.page_count, full_page());
	set.full_count = 0;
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

std::uint64_t
bits_count(const address_bits &set, std::uint64_t start, std::uint64_t end)
{
	std::uint64_t n = 0;
	for (std::uint64_t a = bits_next(set, start, end); a < end; a = bits_next(set, a, end)) {
		const std::uint64_t run_end = bits_next_clear(set, a, end);
		n += run_end - a;
		a = run_end;
	}
	return n;
}
