// ELF, through libelf: the bytes that a flat binary of the file holds,
// every allocated section with contents at its load address (its LMA,
// from the loadable segment that holds it), 32- or 64-bit, either byte
// order.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <gelf.h>
#include <sys/stat.h>

#include "flrpack.h"

namespace {

struct loaded_section {
	std::uint64_t lma;
	std::size_t index;	// breaks ties in the order of the file
	Elf_Scn *scn;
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
	std::fprintf(stderr, "%s: %s: %s\n", name, what, elf_errmsg(-1));
	return false;
}

// The load address: where the loadable segment that holds the section's
// file bytes puts them, or its own address if none does (an object file).
std::uint64_t
load_address(Elf *elf, std::size_t segments, const GElf_Shdr &shdr)
{
	for (std::size_t i = 0; i < segments; i++) {
		GElf_Phdr phdr;
		if (gelf_getphdr(elf, int(i), &phdr) == nullptr || phdr.p_type != PT_LOAD)
			continue;
		if (shdr.sh_offset >= phdr.p_offset &&
		    shdr.sh_offset + shdr.sh_size <= phdr.p_offset + phdr.p_filesz)
			return phdr.p_paddr + (shdr.sh_offset - phdr.p_offset);
	}
	return shdr.sh_addr;
}

// The headers and every section's bytes must lie within the file; libelf
// would take a cut-off file for one without sections.
bool
check_extent(const char *name, const char *what, std::uint64_t end, std::uint64_t size)
{
	if (end <= size)
		return true;
	std::fprintf(stderr, "%s: truncated ELF file: %s end at byte %llu, past its end at %llu\n",
	    name, what, static_cast<unsigned long long>(end), static_cast<unsigned long long>(size));
	return false;
}

bool
pack_sections(Elf *elf, const char *name, std::uint64_t size, loaded_section *sections)
{
	GElf_Ehdr ehdr;
	if (gelf_getehdr(elf, &ehdr) == nullptr)
		return elf_error(name, "ELF header");
	if (!check_extent(name, "the section headers",
		ehdr.e_shoff + std::uint64_t(ehdr.e_shnum) * ehdr.e_shentsize, size) ||
	    !check_extent(name, "the program headers",
		ehdr.e_phoff + std::uint64_t(ehdr.e_phnum) * ehdr.e_phentsize, size))
		return false;

	std::size_t segments, count = 0;

	if (elf_getphdrnum(elf, &segments) != 0)
		return elf_error(name, "program headers");
	for (Elf_Scn *scn = nullptr; (scn = elf_nextscn(elf, scn)) != nullptr;) {
		GElf_Shdr shdr;
		if (gelf_getshdr(scn, &shdr) == nullptr)
			return elf_error(name, "section header");
		if ((shdr.sh_flags & SHF_ALLOC) != 0 && shdr.sh_type != SHT_NOBITS &&
		    shdr.sh_size != 0) {
			if (!check_extent(name, "a section's contents", shdr.sh_offset + shdr.sh_size,
				size))
				return false;
			sections[count] = {load_address(elf, segments, shdr), count, scn};
			count++;
		}
	}
	int error = elf_errno();
	if (error != 0) {
		std::fprintf(stderr, "%s: sections: %s\n", name, elf_errmsg(error));
		return false;
	}
	if (count == 0) {
		std::fprintf(stderr, "%s: no allocated section with contents to pack\n", name);
		return false;
	}
	std::qsort(sections, count, sizeof sections[0], by_load_address);

	char comment[PATH_MAX + 32];
	std::snprintf(comment, sizeof comment, "%s, ELF", name);
	pack_comment(comment);
	for (std::size_t i = 0; i < count; i++) {
		(void)elf_errno();	// only what this section's data leaves counts
		// The file's bytes as they stand, in one piece.
		Elf_Data *data = elf_rawdata(sections[i].scn, nullptr);
		const char *why = pack_piece(sections[i].lma);
		if (why == nullptr && data != nullptr)
			why = pack_bytes(static_cast<const unsigned char *>(data->d_buf), data->d_size);
		if (why != nullptr) {
			std::fprintf(stderr, "%s: %s\n", name, why);
			return false;
		}
		int error = elf_errno();
		if (error != 0) {
			std::fprintf(stderr, "%s: section contents: %s\n", name, elf_errmsg(error));
			return false;
		}
	}
	return true;
}

} // namespace

bool
read_elf(int fd, const char *name)
{
	if (elf_version(EV_CURRENT) == EV_NONE)
		return elf_error(name, "libelf");
	Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
	if (elf == nullptr)
		return elf_error(name, "not readable as ELF");
	if (elf_kind(elf) != ELF_K_ELF) {
		std::fprintf(stderr, "%s: not an ELF file\n", name);
		elf_end(elf);
		return false;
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
	bool ok = pack_sections(elf, name, std::uint64_t(st.st_size), list);
	std::free(list);
	elf_end(elf);
	return ok;
}
