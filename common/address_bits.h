// A set of 32-bit load addresses, one bit an address, kept in pages of
// 4096 addresses that are made the first time an address in them is
// added; a page whose every address is in the set costs no bits at all.
// The pages are found through a table of 1024 directories of 1024 pages
// each, every directory made with its first page, so that a set costs
// what its pages do: 16 KiB of tables and a page for a small file.
// Memory grows with the edges of the address ranges a file places bytes
// in (an eighth of a byte an address, at most, of a page that is partly
// placed), never with the number of records or blocks that place them.
#pragma once

#include <cstdint>

inline constexpr unsigned ADDRESS_PAGE_BITS = 12;
inline constexpr std::uint64_t ADDRESS_LIMIT = 0x100000000ull;	// one past the last address

inline constexpr std::uint64_t ADDRESS_PAGES = ADDRESS_LIMIT >> ADDRESS_PAGE_BITS;
inline constexpr unsigned ADDRESS_DIRECTORY_BITS = 10;	// pages a directory holds, as bits
inline constexpr std::uint64_t ADDRESS_DIRECTORIES = ADDRESS_PAGES >> ADDRESS_DIRECTORY_BITS;

struct address_bits {
	// ADDRESS_DIRECTORIES directories, made with the first page, each of
	// 1 << ADDRESS_DIRECTORY_BITS page pointers, made with its first page.
	std::uint64_t ***pages;
	std::uint64_t page_count;	// pages made
	std::uint64_t full_count;	// pages wholly in the set, which cost no page
};

// Every address in [start, end) added, as far as 2^32; addresses already
// there are also added to again when it is not null. False when memory
// ran out, with the set then holding part of the range.
bool bits_add(address_bits &set, std::uint64_t start, std::uint64_t end, address_bits *again);

// Whether any address in [start, end) is in the set.
bool bits_any(const address_bits &set, std::uint64_t start, std::uint64_t end);

// The first address in [start, end) that is in the set, or end.
std::uint64_t bits_next(const address_bits &set, std::uint64_t start, std::uint64_t end);

// The first address in [start, end) that is not in the set, or end.
std::uint64_t bits_next_clear(const address_bits &set, std::uint64_t start, std::uint64_t end);
// How many of start..end-1 are in the set.
std::uint64_t bits_count(const address_bits &set, std::uint64_t start, std::uint64_t end);

// Whether no address is in the set.
bool bits_empty(const address_bits &set);

// Every page freed: the set is empty again.
void bits_clear(address_bits &set);

// A byte for each address it is given for, the first one given kept: in
// pages of 4096 values made as the set's are, with the set of the
// addresses that hold one. Zero-initialised it is empty.
struct address_values {
	unsigned char ***pages;		// directories of pages, as a set's

	std::uint64_t page_count;
	address_bits held;
};

// The value at a: the one held there (1, in value), else value, which is
// held from now on (0). -1 when memory ran out.
int values_keep_first(address_values &v, std::uint64_t a, unsigned char &value);

// Every page freed: nothing is held again.
void values_clear(address_values &v);
