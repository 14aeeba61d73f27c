// ELF, through libelf: the bytes that a flat binary of the file holds,
// every allocated section with contents at its load address (its LMA,
// from the loadable segment that holds it), 32- or 64-bit, either byte
// order. libelf reads the headers only; the sections' bytes are read from
// the file a buffer at a time, so that memory never grows with what the
// headers claim, and every extent is checked against the file's size in
// arithmetic that cannot wrap.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fnmatch.h>
#include <gelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats.h"
#include "piece_sink.h"

namespace {

struct loaded_section {
	std::uint64_t lma;
	std::size_t index;		// breaks ties in the order of the file
	std::uint64_t offset, size;	// of its bytes in the file
	std::uint64_t addr;		// sh_addr, where no segment holds it
	const char *name;
};

// A loadable segment's file bytes, and where they load.
struct segment {
	std::uint64_t offset, end;	// in the file; end saturates
	std::uint64_t address;		// where they load: the physical address
	std::uint64_t vaddr;		// ... or this, where none is set
	std::size_t index;		// in the program header table
};

// The lists the sections and segments are sorted in, one entry each.
struct elf_lists {
	loaded_section *sections;
	std::size_t section_count;
	segment *segments;
	std::size_t segment_count;
	struct section_start {
		std::uint64_t offset;
		std::size_t index;
	} *order;			// sections by offset
	std::uint64_t *ends;		// segment ends, sorted and distinct
	std::size_t *tree;		// Fenwick tree of lowest segment index
};

template <typename T>
int
compare(T x, T y)
{
	return x < y ? -1 : x > y;
}

int
by_load_address(const void *a, const void *b)
{
	const auto *x = static_cast<const loaded_section *>(a);
	const auto *y = static_cast<const loaded_section *>(b);
	return x->lma != y->lma ? compare(x->lma, y->lma) : compare(x->index, y->index);
}

int
by_offset(const void *a, const void *b)
{
	const auto *x = static_cast<const segment *>(a);
	const auto *y = static_cast<const segment *>(b);
	return x->offset != y->offset ? compare(x->offset, y->offset) : compare(x->index, y->index);
}

int
by_value(const void *a, const void *b)
{
	return compare(*static_cast<const std::uint64_t *>(a), *static_cast<const std::uint64_t *>(b));
}

int
by_section_offset(const void *a, const void *b)
{
	return compare(static_cast<const elf_lists::section_start *>(a)->offset,
	    static_cast<const elf_lists::section_start *>(b)->offset);
}

bool
elf_error(piece_sink &p, const char *name, const char *what)
{
	return input_fault(p, name, 0, 0, "%s: %s", what, elf_errmsg(-1));
}

// The headers and every section's bytes must lie within the file; libelf
// would take a cut-off file for one without sections.
bool
check_extent(piece_sink &p, const char *name, const char *what, std::uint64_t offset,
    std::uint64_t length,
    std::uint64_t size)
{
	if (offset <= size && length <= size - offset)
		return true;
	return input_fault(p, name, 0, 0, "truncated ELF file: %s, %llu byte%s from byte %llu, run "
	    "past its end at %llu", what, static_cast<unsigned long long>(length),
	    length == 1 ? "" : "s", static_cast<unsigned long long>(offset),
	    static_cast<unsigned long long>(size));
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

// The PT_LOAD segments. Linkers that know no load addresses leave every
// segment's physical address 0; the virtual addresses are then where the
// bytes go.
bool
read_segments(piece_sink &p, Elf *elf, const char *name, std::size_t count, elf_lists &l)
{
	bool physical_unset = true;
	l.segment_count = 0;
	for (std::size_t i = 0; i < count; i++) {
		GElf_Phdr phdr;
		if (gelf_getphdr(elf, int(i), &phdr) == nullptr)
			return elf_error(p, name, "program header");
		if (phdr.p_type != PT_LOAD)
			continue;
		std::uint64_t end = phdr.p_offset + phdr.p_filesz;
		if (end < phdr.p_offset)
			end = ~0ull;
		l.segments[l.segment_count++] = {phdr.p_offset, end, phdr.p_paddr, phdr.p_vaddr, i};
		physical_unset = physical_unset && phdr.p_paddr == 0;
	}
	if (physical_unset)
		for (std::size_t i = 0; i < l.segment_count; i++)
			l.segments[i].address = l.segments[i].vaddr;
	return true;
}

// Each section's load address: where the first loadable segment (in
// program header order) that holds its file bytes puts them, or its own
// address if none does (an object file). The sections are taken by
// offset while the segments that start at or before them go into a
// Fenwick tree over the segments' ends that keeps the lowest index, so
// each finds its segment in log time.
void
place_sections(elf_lists &l)
{
	const std::size_t NONE = ~std::size_t(0);
	std::size_t m = 0;

	std::qsort(l.segments, l.segment_count, sizeof *l.segments, by_offset);
	for (std::size_t i = 0; i < l.segment_count; i++)
		l.ends[i] = l.segments[i].end;
	std::qsort(l.ends, l.segment_count, sizeof *l.ends, by_value);
	for (std::size_t i = 0; i < l.segment_count; i++)
		if (m == 0 || l.ends[m - 1] != l.ends[i])
			l.ends[m++] = l.ends[i];
	for (std::size_t i = 0; i <= m; i++)
		l.tree[i] = NONE;

	// The tree's position of an end: the ends are counted from the
	// highest down, so that "at least this end" is a prefix.
	auto position = [&](std::uint64_t end) {
		std::size_t lo = 0, hi = m;	// first end >= the one sought
		while (lo < hi) {
			std::size_t mid = lo + (hi - lo) / 2;
			if (l.ends[mid] < end)
				lo = mid + 1;
			else
				hi = mid;
		}
		return m - lo;		// ends from lo up are positions 1..m-lo
	};

	for (std::size_t i = 0; i < l.section_count; i++)
		l.order[i] = {l.sections[i].offset, i};
	std::qsort(l.order, l.section_count, sizeof *l.order, by_section_offset);
	std::size_t next = 0;
	for (std::size_t k = 0; k < l.section_count; k++) {
		loaded_section &s = l.sections[l.order[k].index];
		for (; next < l.segment_count && l.segments[next].offset <= s.offset; next++)
			for (std::size_t p = position(l.segments[next].end); p <= m; p += p & -p)
				if (l.tree[p] == NONE ||
				    l.segments[next].index < l.segments[l.tree[p]].index)
					l.tree[p] = next;
		std::size_t best = NONE;
		for (std::size_t p = position(s.offset + s.size); p > 0; p -= p & -p)
			if (l.tree[p] != NONE && (best == NONE ||
			    l.segments[l.tree[p]].index < l.segments[best].index))
				best = l.tree[p];
		s.lma = best == NONE ? s.addr :
		    l.segments[best].address + (s.offset - l.segments[best].offset);
	}
}

// The section's bytes, read where they stand in the file.
const char *
sink_file_bytes(piece_sink &p, int fd, std::uint64_t offset, std::uint64_t size)
{
	unsigned char *buf = p.read_buf;
	const std::size_t buf_size = 1 << 16;

	while (size > 0) {
		std::size_t want = size < buf_size ? std::size_t(size) : buf_size;
		ssize_t n = pread(fd, buf, want, off_t(offset));
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1)
			return std::strerror(errno);
		if (n == 0)
			return "changed while it was read";
		const char *why = sink_bytes(p, buf, std::size_t(n));
		if (why != nullptr)
			return why;
		offset += std::uint64_t(n);
		size -= std::uint64_t(n);
	}
	return nullptr;
}

bool
sink_sections(piece_sink &p, Elf *elf, int fd, const char *name, std::uint64_t size,
    const section_choice &choice, elf_lists &l)
{
	GElf_Ehdr ehdr;
	std::size_t phnum, names;

	if (gelf_getehdr(elf, &ehdr) == nullptr)
		return elf_error(p, name, "ELF header");
	if (elf_getphdrnum(elf, &phnum) != 0)
		return elf_error(p, name, "program headers");
	if (!check_extent(p, name, "the program headers", ehdr.e_phoff,
		std::uint64_t(phnum) * ehdr.e_phentsize, size))
		return false;
	if (elf_getshdrstrndx(elf, &names) != 0)
		return elf_error(p, name, "section names");

	l.section_count = 0;
	for (Elf_Scn *scn = nullptr; (scn = elf_nextscn(elf, scn)) != nullptr;) {
		GElf_Shdr shdr;
		if (gelf_getshdr(scn, &shdr) == nullptr)
			return elf_error(p, name, "section header");
		if ((shdr.sh_flags & SHF_ALLOC) == 0 || shdr.sh_type == SHT_NOBITS ||
		    shdr.sh_size == 0)
			continue;
		const char *section = elf_strptr(elf, names, shdr.sh_name);
		if (section == nullptr)
			return elf_error(p, name, "section name");
		if (!is_chosen(section, choice))
			continue;
		char what[PATH_MAX];
		std::snprintf(what, sizeof what, "section %s", section);
		if (!check_extent(p, name, what, shdr.sh_offset, shdr.sh_size, size))
			return false;
		l.sections[l.section_count] = {0, l.section_count, shdr.sh_offset, shdr.sh_size,
		    shdr.sh_addr, section};
		l.section_count++;
	}
	int error = elf_errno();
	if (error != 0)
		return input_fault(p, name, 0, 0, "sections: %s", elf_errmsg(error));
	if (l.section_count == 0)
		return input_fault(p, name, 0, 0, "no allocated section with contents to pack%s",
		    choice.only_count + choice.removed_count > 0 ? " among those chosen" : "");
	if (!read_segments(p, elf, name, phnum, l))
		return false;
	place_sections(l);
	std::qsort(l.sections, l.section_count, sizeof *l.sections, by_load_address);

	char comment[PATH_MAX + 32];
	std::snprintf(comment, sizeof comment, "%s, ELF", name);
	sink_start(p, ehdr.e_entry);
	sink_comment(p, comment);
	for (std::size_t i = 0; i < l.section_count; i++) {
		const loaded_section &s = l.sections[i];
		piece_place place;
		place.section = s.name;
		const char *why = sink_piece(p, s.lma, place);
		if (why == nullptr)
			why = sink_file_bytes(p, fd, s.offset, s.size);
		if (why != nullptr)
			return input_fault(p, name, 0, 0, "section %s: %s", s.name, why);
	}
	return true;
}

} // namespace

bool
read_elf(piece_sink &p, const input_file &input, int fd, int)
{
	const char *name = input.name;
	const section_choice &choice = input.choice;
	if (elf_version(EV_CURRENT) == EV_NONE)
		return elf_error(p, name, "libelf");
	struct stat st;
	if (fstat(fd, &st) == -1)
		return fail_call(p, "fstat", name);
	std::uint64_t size = std::uint64_t(st.st_size);

	Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
	if (elf == nullptr)
		return elf_error(p, name, "not readable as ELF");
	if (elf_kind(elf) != ELF_K_ELF) {
		elf_end(elf);
		return input_fault(p, name, 0, 0, "not an ELF file");
	}
	// The section and program header tables must lie in the file before
	// libelf reads them; their entries then number fewer than its bytes.
	GElf_Ehdr ehdr;
	std::size_t sections, segments;
	if (gelf_getehdr(elf, &ehdr) == nullptr) {
		elf_end(elf);
		return elf_error(p, name, "ELF header");
	}
	if (ehdr.e_shoff != 0 && !check_extent(p, name, "the section headers", ehdr.e_shoff,
		std::uint64_t(ehdr.e_shentsize) * (ehdr.e_shnum != 0 ? ehdr.e_shnum : 1), size)) {
		elf_end(elf);
		return false;
	}
	if (elf_getshdrnum(elf, &sections) != 0 || elf_getphdrnum(elf, &segments) != 0) {
		elf_end(elf);
		return elf_error(p, name, "section or program headers");
	}
	if (ehdr.e_shoff != 0 && !check_extent(p, name, "the section headers", ehdr.e_shoff,
		std::uint64_t(sections) * ehdr.e_shentsize, size)) {
		elf_end(elf);
		return false;
	}
	elf_lists l{};
	bool ok;
	l.sections = static_cast<loaded_section *>(std::calloc(sections + 1, sizeof *l.sections));
	l.segments = static_cast<segment *>(std::calloc(segments + 1, sizeof *l.segments));
	l.order = static_cast<elf_lists::section_start *>(std::calloc(sections + 1, sizeof *l.order));
	l.ends = static_cast<std::uint64_t *>(std::calloc(segments + 1, sizeof *l.ends));
	l.tree = static_cast<std::size_t *>(std::calloc(segments + 2, sizeof *l.tree));
	if (l.sections == nullptr || l.segments == nullptr || l.order == nullptr ||
	    l.ends == nullptr || l.tree == nullptr)
		ok = out_of_memory(p);
	else
		ok = sink_sections(p, elf, fd, name, size, choice, l);
	std::free(l.sections);
	std::free(l.segments);
	std::free(l.order);
	std::free(l.ends);
	std::free(l.tree);
	elf_end(elf);
	return ok;
}
