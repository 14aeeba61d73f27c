// An ELF file's symbols at the addresses their sections load at: one by
// name, for the stored values' LOW, HIGH and DEST; and the functions,
// objects and sections that hold each address, for naming where two
// images differ.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <gelf.h>

#include "failure.h"
#include "formats.h"

namespace {

// fd read as an ELF file, or null with why kept in f.
Elf *
open_elf(int fd, const char *file, image_failure &f)
{
	// libelf wants its version settled before any other call; elf_begin fails without it.
	if (elf_version(EV_CURRENT) == EV_NONE) {
		keep_failure(f, FLR_ERR_INPUT, 0, "%s: libelf: %s", file, elf_errmsg(-1));
		return nullptr;
	}
	Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
	// elf_begin also succeeds on files that are not ELF, and on archives, so the kind is checked
	// as well; a descriptor already opened is ended before the refusal.
	if (elf == nullptr || elf_kind(elf) != ELF_K_ELF) {
		if (elf != nullptr)
			elf_end(elf);
		keep_failure(f, FLR_ERR_INPUT, 0, "%s: not an ELF file, whose symbols could name "
		    "addresses", file);
		return nullptr;
	}
	return elf;
}

// Where a section's bytes load, less where it runs: what moves a symbol
// in it from its run address to its load address. A section that loads
// nothing (.bss), or that no loadable segment holds, is not moved.
bool
load_delta(Elf *elf, const GElf_Shdr &sh, std::int64_t &delta)
{
	// Set before any return, so callers can use delta without looking at the result, which is true
	// on every path.
	delta = 0;
	std::size_t count;
	if (sh.sh_type == SHT_NOBITS || elf_getphdrnum(elf, &count) != 0)
		return true;
	// Physical addresses count as unset only when every loadable segment has 0 there; one that is
	// not 0 makes p_paddr hold for all of them, a segment at 0 included.
	bool physical_unset = true;
	for (std::size_t i = 0; i < count; i++) {
		GElf_Phdr ph;
		if (gelf_getphdr(elf, int(i), &ph) != nullptr && ph.p_type == PT_LOAD)
			physical_unset = physical_unset && ph.p_paddr == 0;
	}
	for (std::size_t i = 0; i < count; i++) {
		GElf_Phdr ph;
		if (gelf_getphdr(elf, int(i), &ph) == nullptr || ph.p_type != PT_LOAD)
			continue;
		// Compared by subtraction, in this order, so that no sum of file offsets can overflow: the
		// section must start within the segment's file bytes, then fit in what is left of them.
		if (sh.sh_offset < ph.p_offset || sh.sh_offset - ph.p_offset > ph.p_filesz ||
		    sh.sh_size > ph.p_filesz - (sh.sh_offset - ph.p_offset))
			continue;
		std::uint64_t lma = (physical_unset ? ph.p_vaddr : ph.p_paddr) +
		    (sh.sh_offset - ph.p_offset);
		// Data that runs at 0x20000000 and loads at 0x08004000 gives -0x17FFC000; callers add it
		// as unsigned, where the wrap brings the address down.
		delta = std::int64_t(lma - sh.sh_addr);
		return true;
	}
	return true;
}

} // namespace

// Goes through every symbol table to the end instead of stopping at the first match, so that
// conflicting definitions are noticed. value is written only on success.
bool
find_elf_symbol(int fd, const char *file, const char *name, std::uint64_t &value,
    image_failure &f)
{
	Elf *elf = open_elf(fd, file, f);
	if (elf == nullptr)
		return false;
	std::size_t found = 0;
	std::uint64_t first = 0;
	bool differ = false;
	for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
		GElf_Shdr sh;
		Elf_Data *data;
		// The entry size is a divisor below, so a table that gives 0 is passed over.
		if (gelf_getshdr(scn, &sh) == nullptr || sh.sh_type != SHT_SYMTAB ||
		    sh.sh_entsize == 0 || (data = elf_getdata(scn, nullptr)) == nullptr)
			continue;
		const std::size_t symbols = sh.sh_size / sh.sh_entsize;
		// Entry 0 of a symbol table is the reserved null symbol.
		for (std::size_t i = 1; i < symbols; i++) {
			GElf_Sym sym;
			if (gelf_getsym(data, int(i), &sym) == nullptr || sym.st_shndx == SHN_UNDEF)
				continue;
			const char *s = elf_strptr(elf, sh.sh_link, sym.st_name);
			if (s == nullptr || std::strcmp(s, name) != 0)
				continue;
			std::int64_t delta = 0;
			GElf_Shdr in;
			// Indexes from SHN_LORESERVE on, such as SHN_ABS, name no section, so these symbols
			// keep their value unmoved.
			Elf_Scn *home = sym.st_shndx < SHN_LORESERVE ? elf_getscn(elf, sym.st_shndx) : nullptr;
			if (home != nullptr && gelf_getshdr(home, &in) != nullptr && (in.sh_flags & SHF_ALLOC))
				load_delta(elf, in, delta);
			const std::uint64_t at = sym.st_value + std::uint64_t(delta);
			// Repeated definitions are accepted while they agree on one address.
			if (found++ == 0)
				first = at;
			else if (at != first)
				differ = true;
		}
	}
	elf_end(elf);
	if (found == 0)
		return keep_failure(f, FLR_ERR_INPUT, 0, "%s: no symbol %s is defined there", file, name);
	if (differ)
		return keep_failure(f, FLR_ERR_INPUT, 0, "%s: symbol %s is defined %zu times, at "
		    "different addresses", file, name, found);
	value = first;
	return true;
}

namespace {

// Adds low..high-1 named name to the list, growing it; false when memory ran out.
bool
add_name(elf_name *&list, std::size_t &count, std::size_t &room, std::uint64_t low,
    std::uint64_t high, const char *name)
{
	if (count == room) {
		const std::size_t more = room == 0 ? 64 : room * 2;
		// Kept apart from list until it is known to be good: when realloc fails, the old block is
		// still there for free_elf_names.
		auto *grown = static_cast<elf_name *>(std::realloc(list, more * sizeof *list));
		if (grown == nullptr)
			return false;
		list = grown;
		room = more;
	}
	// libelf owns the string and drops it at elf_end, so each entry has its own copy. count rises
	// only once the copy exists, so every counted entry is complete.
	char *copy = strdup(name);
	if (copy == nullptr)
		return false;
	list[count++] = elf_name{low, high, copy};
	return true;
}

bool
by_address(const elf_name &a, const elf_name &b)
{
	// name_at searches by rising low and then walks backwards, so of entries with the same low the
	// shorter must come later: with 0x100-0x200 and 0x100-0x120, address 0x110 finds the second.
	// The name settles full ties, since std::sort keeps no order among equals.
	return a.low != b.low ? a.low < b.low : a.high != b.high ? a.high > b.high :
	    std::strcmp(a.name, b.name) < 0;
}

// False means only that memory ran out; headers or tables that can't be read just leave names out.
bool
collect(Elf *elf, elf_names &n)
{
	GElf_Ehdr eh;
	if (gelf_getehdr(elf, &eh) == nullptr)
		return true;
	std::size_t strings;
	if (elf_getshdrstrndx(elf, &strings) != 0)
		strings = 0;
	std::size_t symbol_room = 0, section_room = 0;
	for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
		GElf_Shdr sh;
		if (gelf_getshdr(scn, &sh) == nullptr)
			continue;
		if ((sh.sh_flags & SHF_ALLOC) && sh.sh_type != SHT_NOBITS && sh.sh_size > 0) {
			std::int64_t delta;
			load_delta(elf, sh, delta);
			const char *name = strings != 0 ? elf_strptr(elf, strings, sh.sh_name) : nullptr;
			const std::uint64_t low = sh.sh_addr + std::uint64_t(delta);
			if (!add_name(n.sections, n.section_count, section_room, low, low + sh.sh_size,
			    name != nullptr ? name : "?"))
				return false;
		}
		Elf_Data *data;
		if (sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0 ||
		    (data = elf_getdata(scn, nullptr)) == nullptr)
			continue;
		const std::size_t symbols = sh.sh_size / sh.sh_entsize;
		for (std::size_t i = 1; i < symbols; i++) {
			GElf_Sym sym;
			// A symbol of size 0 covers no address, so no lookup could find it.
			if (gelf_getsym(data, int(i), &sym) == nullptr || sym.st_shndx == SHN_UNDEF ||
			    sym.st_shndx >= SHN_LORESERVE || sym.st_size == 0)
				continue;
			const int type = GELF_ST_TYPE(sym.st_info);
			if (type != STT_FUNC && type != STT_OBJECT)
				continue;
			const char *name = elf_strptr(elf, sh.sh_link, sym.st_name);
			GElf_Shdr in;
			Elf_Scn *home = elf_getscn(elf, sym.st_shndx);
			if (name == nullptr || name[0] == '\0' || home == nullptr ||
			    gelf_getshdr(home, &in) == nullptr || !(in.sh_flags & SHF_ALLOC))
				continue;
			std::int64_t delta;
			load_delta(elf, in, delta);
			// A Thumb function's value has its lowest bit set.
			std::uint64_t low = sym.st_value;
			// Cleared so that the range starts at the code itself: 0x8001 with size 0x10 covers
			// 0x8000 to 0x800F. Objects may really lie at odd addresses and are left alone.
			if (type == STT_FUNC && eh.e_machine == EM_ARM)
				low &= ~std::uint64_t(1);
			low += std::uint64_t(delta);
			if (!add_name(n.symbols, n.symbol_count, symbol_room, low, low + sym.st_size, name))
				return false;
		}
	}
	return true;
}

} // namespace

bool
load_elf_names(int fd, const char *file, elf_names &n, image_failure &f)
{
	// Overwritten without being freed, so lists from an earlier load must be released first. A
	// file that fails to open leaves n empty.
	n = {};
	Elf *elf = open_elf(fd, file, f);
	if (elf == nullptr)
		return false;
	const bool ok = collect(elf, n);
	elf_end(elf);
	if (!ok) {
		// Releases the entries gathered before memory ran out and leaves n empty.
		free_elf_names(n);
		return keep_failure(f, FLR_ERR_NOMEM, 0, "%s: out of memory for its symbols", file);
	}
	// name_at's binary search depends on this order.
	std::sort(n.symbols, n.symbols + n.symbol_count, by_address);
	std::sort(n.sections, n.sections + n.section_count, by_address);
	return true;
}
