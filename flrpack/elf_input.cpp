// ELF, through libelf: the bytes that a flat binary of the file holds,
// every allocated section with contents at its load address (its LMA,
// from the loadable segment that holds it), 32- or 64-bit, either byte
// order.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <fnmatch.h>
#include <gelf.h>
#include <sys/stat.h>

#include "flrpack.h"

namespace {

struct loaded_section {
	std::uint64_t lma;
	std::size_t index;	// breaks ties in the order of the file
	Elf_Scn *scn;
	const char *name;
};

int
by_load_address(const void *a, const void *b)
{
	const auto *x = static_cast<const loaded_section *>(a);
	const auto *y = static_cast<const loaded_section *>(b);
	if (x->lma != y->lma)
		return x->lma < y->lma ? -1 : 1;
	return x->index < y->index ? -1 : x->index > y->index;
}

bool
elf_error(const char *name, const char *what)
{
	return input_fault(name, 0, 0, "%s: %s", what, elf_errmsg(-1));
}

// Linkers that know no load addresses leave every segment's physical
// address 0; the virtual addresses are then where the bytes go.
bool
physical_addresses_unset(Elf *elf, std::size_t segments)
{
	bool any = false;
	for (std::size_t i = 0; i < segments; i++) {
		GElf_Phdr phdr;
		if (gelf_getphdr(elf, int(i), &phdr) == nullptr || phdr.p_type != PT_LOAD)
			continue;
		if (phdr.p_paddr != 0)
			return false;
		any = true;
	}
	return any;
}

// The load address: where the loadable segment that holds the section's
// file bytes puts them, or its own address if none does (an object file).
std::uint64_t
load_address(Elf *elf, std::size_t segments, bool virtual_addresses, const GElf_Shdr &shdr)
{
	for (std::size_t i = 0; i < segments; i++) {
		GElf_Phdr phdr;
		if (gelf_getphdr(elf, int(i), &phdr) == nullptr || phdr.p_type != PT_LOAD)
			continue;
		if (shdr.sh_offset >= phdr.p_offset &&
		    shdr.sh_offset + shdr.sh_size <= phdr.p_offset + phdr.p_filesz)
			return (virtual_addresses ? phdr.p_vaddr : phdr.p_paddr) +
			    (shdr.sh_offset - phdr.p_offset);
	}
	return shdr.sh_addr;
}

bool
matches_any(const char *name, const char *const *patterns, std::size_t count)
{
	for (std::size_t i = 0; i < count; i++)
		if (fnmatch(patterns[i], name, 0) == 0)
			return true;
	return false;
}

// As objcopy takes -j and -R: only the sections named by -j, if any is,
// and none named by -R.
bool
is_chosen(const char *name, const section_choice &choice)
{
	if (choice.only_count > 0 && !matches_any(name, choice.only, choice.only_count))
		return false;
	return !matches_any(name, choice.removed, choice.removed_count);
}

// The headers and every section's bytes must lie within the file; libelf
// would take a cut-off file for one without sections.
bool
check_extent(const char *name, const char *what, std::uint64_t end, std::uint64_t size)
{
	if (end <= size)
		return true;
	return input_fault(name, 0, 0, "truncated ELF file: %s end at byte %llu, past its end at "
	    "%llu", what, static_cast<unsigned long long>(end), static_cast<unsigned long long>(size));
}

bool
pack_sections(Elf *elf, const char *name, std::uint64_t size, const section_choice &choice,
    loaded_section *sections)
{
	GElf_Ehdr ehdr;
	if (gelf_getehdr(elf, &ehdr) == nullptr)
		return elf_error(name, "ELF header");
	if (!check_extent(name, "the section headers",
		ehdr.e_shoff + std::uint64_t(ehdr.e_shnum) * ehdr.e_shentsize, size) ||
	    !check_extent(name, "the program headers",
		ehdr.e_phoff + std::uint64_t(ehdr.e_phnum) * ehdr.e_phentsize, size))
		return false;

	std::size_t segments, count = 0, names;

	if (elf_getphdrnum(elf, &segments) != 0)
		return elf_error(name, "program headers");
	if (elf_getshdrstrndx(elf, &names) != 0)
		return elf_error(name, "section names");
	bool virtual_addresses = physical_addresses_unset(elf, segments);
	for (Elf_Scn *scn = nullptr; (scn = elf_nextscn(elf, scn)) != nullptr;) {
		GElf_Shdr shdr;
		if (gelf_getshdr(scn, &shdr) == nullptr)
			return elf_error(name, "section header");
		if ((shdr.sh_flags & SHF_ALLOC) == 0 || shdr.sh_type == SHT_NOBITS ||
		    shdr.sh_size == 0)
			continue;
		const char *section = elf_strptr(elf, names, shdr.sh_name);
		if (section == nullptr)
			return elf_error(name, "section name");
		if (!is_chosen(section, choice))
			continue;
		if (!check_extent(name, "a section's contents", shdr.sh_offset + shdr.sh_size, size))
			return false;
		sections[count] = {load_address(elf, segments, virtual_addresses, shdr), count, scn,
		    section};
		count++;
	}
	int error = elf_errno();
	if (error != 0)
		return input_fault(name, 0, 0, "sections: %s", elf_errmsg(error));
	if (count == 0)
		return input_fault(name, 0, 0, "no allocated section with contents to pack%s",
		    choice.only_count + choice.removed_count > 0 ? " among those chosen" : "");
	std::qsort(sections, count, sizeof sections[0], by_load_address);

	char comment[PATH_MAX + 32];
	std::snprintf(comment, sizeof comment, "%s, ELF", name);
	pack_comment(comment);
	for (std::size_t i = 0; i < count; i++) {
		(void)elf_errno();	// only what this section's data leaves counts
		// The file's bytes as they stand, in one piece.
		Elf_Data *data = elf_rawdata(sections[i].scn, nullptr);
		piece_place place;
		place.section = sections[i].name;
		const char *why = pack_piece(sections[i].lma, place);
		if (why == nullptr && data != nullptr)
			why = pack_bytes(static_cast<const unsigned char *>(data->d_buf), data->d_size);
		if (why != nullptr)
			return input_fault(name, 0, 0, "section %s: %s", sections[i].name, why);
		int error = elf_errno();
		if (error != 0)
			return input_fault(name, 0, 0, "section %s: %s", sections[i].name,
			    elf_errmsg(error));
	}
	return true;
}

} // namespace

bool
read_elf(int fd, const char *name, const section_choice &choice)
{
	if (elf_version(EV_CURRENT) == EV_NONE)
		return elf_error(name, "libelf");
	Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
	if (elf == nullptr)
		return elf_error(name, "not readable as ELF");
	if (elf_kind(elf) != ELF_K_ELF) {
		elf_end(elf);
		return input_fault(name, 0, 0, "not an ELF file");
	}
	std::size_t sections;
	if (elf_getshdrnum(elf, &sections) != 0) {
		elf_end(elf);
		return elf_error(name, "section headers");
	}
	// One entry a section at the most: the list the pieces are sorted in.
	auto *list = static_cast<loaded_section *>(std::calloc(sections + 1, sizeof(loaded_section)));
	if (list == nullptr)
		fail_call("calloc", name);
	struct stat st;
	if (fstat(fd, &st) == -1)
		fail_call("fstat", name);
	bool ok = pack_sections(elf, name, std::uint64_t(st.st_size), choice, list);
	std::free(list);
	elf_end(elf);
	return ok;
}
