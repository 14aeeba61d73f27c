// flrpack on ELF files made to hurt it: headers that claim far more than
// the file holds, sections that all share one stretch of a sparse file,
// and tens of thousands of sections and segments. Each is packed in
// bounded memory and time, or refused with the true numbers.
#include <gtest/gtest.h>

#include <elf.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "support/faults.h"
#include "support/tool_harness.h"

namespace {

struct elf_section {
	std::uint64_t offset, size, addr;
};

struct elf_segment {
	std::uint64_t offset, filesz, paddr;
};

// A little-endian ELF64 executable: the section bytes themselves are not
// written (the file is made as long as the furthest one needs, its gaps
// holes), only the headers and a name table that calls every section
// ".s". Returns the file's size.
std::uint64_t
write_elf(const scratch_dir &dir, const std::string &name, const std::vector<elf_section> &sections,
    const std::vector<elf_segment> &segments, std::uint64_t data_end, std::uint64_t shoff_override = 0)
{
	Elf64_Ehdr eh{};
	std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
	eh.e_ident[EI_CLASS] = ELFCLASS64;
	eh.e_ident[EI_DATA] = ELFDATA2LSB;
	eh.e_ident[EI_VERSION] = EV_CURRENT;
	eh.e_type = ET_EXEC;
	eh.e_machine = EM_ARM;
	eh.e_version = EV_CURRENT;
	eh.e_ehsize = sizeof eh;
	eh.e_phentsize = sizeof(Elf64_Phdr);
	eh.e_shentsize = sizeof(Elf64_Shdr);

	const char names[] = "\0.s\0.shstrtab";
	std::string headers(sizeof eh, '\0');
	eh.e_phoff = segments.empty() ? 0 : headers.size();
	// Past 0xFFFF entries, the counts and the name table's index move
	// into section header 0.
	bool extended = segments.size() >= PN_XNUM || sections.size() + 2 >= SHN_LORESERVE;
	eh.e_phnum = extended ? PN_XNUM : std::uint16_t(segments.size());
	for (const auto &g : segments) {
		Elf64_Phdr ph{};
		ph.p_type = PT_LOAD;
		ph.p_offset = g.offset;
		ph.p_filesz = ph.p_memsz = g.filesz;
		ph.p_vaddr = ph.p_paddr = g.paddr;
		headers.append(reinterpret_cast<const char *>(&ph), sizeof ph);
	}
	std::uint64_t names_at = headers.size();
	headers.append(names, sizeof names);
	while (headers.size() % 8 != 0)
		headers.push_back('\0');
	eh.e_shoff = shoff_override != 0 ? shoff_override : headers.size();
	eh.e_shnum = extended ? 0 : std::uint16_t(sections.size() + 2);
	eh.e_shstrndx = extended ? SHN_XINDEX : std::uint16_t(sections.size() + 1);
	Elf64_Shdr first{};
	if (extended) {
		first.sh_size = sections.size() + 2;
		first.sh_link = std::uint32_t(sections.size() + 1);
		first.sh_info = std::uint32_t(segments.size());
	}
	headers.append(reinterpret_cast<const char *>(&first), sizeof first);
	for (const auto &s : sections) {
		Elf64_Shdr sh{};
		sh.sh_name = 1;
		sh.sh_type = SHT_PROGBITS;
		sh.sh_flags = SHF_ALLOC;
		sh.sh_offset = s.offset;
		sh.sh_size = s.size;
		sh.sh_addr = s.addr;
		headers.append(reinterpret_cast<const char *>(&sh), sizeof sh);
	}
	Elf64_Shdr strtab{};
	strtab.sh_name = 4;
	strtab.sh_type = SHT_STRTAB;
	strtab.sh_offset = names_at;
	strtab.sh_size = sizeof names;
	headers.append(reinterpret_cast<const char *>(&strtab), sizeof strtab);
	std::memcpy(headers.data(), &eh, sizeof eh);

	dir.put(name, headers);
	std::uint64_t size = std::max<std::uint64_t>(headers.size(), data_end);
	EXPECT_EQ(truncate((dir.work() / name).c_str(), off_t(size)), 0);
	return size;
}

// Section bytes written into a file write_elf made; false if they could
// not be.
bool
put_bytes_at(const scratch_dir &dir, const std::string &name, long offset, const std::string &bytes)
{
	FILE *f = std::fopen((dir.work() / name).c_str(), "r+b");
	if (f == nullptr)
		return false;
	bool ok = std::fseek(f, offset, SEEK_SET) == 0 &&
	    std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	return std::fclose(f) == 0 && ok;
}

// flrpack within a CPU time limit, past which SIGXCPU ends it.
tool_result
pack_within(const scratch_dir &dir, std::vector<std::string> args, rlim_t cpu_seconds)
{
	return run_tool(dir, {.args = std::move(args), .program = flrpack_path(),
	    .cpu_seconds_limit = cpu_seconds});
}

// Twelve sections over the same 8 MiB of a sparse file: libelf would
// keep each one's copy; the bytes must be read through a buffer instead.
TEST(hostile_elf, memory_stays_within_a_section_whatever_the_headers_say)
{
	scratch_dir dir;
	const std::uint64_t mib8 = 8 << 20, at = 0x10000;
	write_elf(dir, "one.elf", {{at, 16, 0}}, {}, at + 16);
	std::vector<elf_section> shared(12, elf_section{at, mib8, 0});
	write_elf(dir, "shared.elf", shared, {}, at + mib8);
	tool_result one = pack(dir, {"-I", "elf", "-o", "one.flr", "one.elf"});
	tool_result many = pack(dir, {"-I", "elf", "-o", "shared.flr", "shared.elf"});
	ASSERT_EQ(one.status, 0) << one.err;
	ASSERT_EQ(many.status, 0) << many.err;
	// The check for bytes given twice costs about 10 MiB here; twelve
	// copies of the section would cost 96.
	EXPECT_LT(many.peak_rss_kib - one.peak_rss_kib, 3 * 8 * 1024);
	EXPECT_EQ(run_tool(dir, {.args = {"-q", "shared.flr"}, .program = flrcheck_path()}).status, 0);
}

// 100,000 one-byte sections, each in a segment of its own that loads it
// 0x10000 higher: a search of every segment for every section takes over
// a minute, past the CPU limit that kills the run.
TEST(hostile_elf, many_sections_and_segments_are_placed_in_log_time)
{
	scratch_dir dir;
	const std::size_t n = 100000;
	const std::uint64_t data = 0x1000000;
	std::vector<elf_section> sections;
	std::vector<elf_segment> segments;
	for (std::size_t i = 0; i < n; i++) {
		sections.push_back({data + i, 1, i});
		// In reverse, so that no order of the table helps.
		segments.push_back({data + (n - 1 - i), 1, 0x10000 + (n - 1 - i)});
	}
	write_elf(dir, "many.elf", sections, segments, data + n);
	// The section bytes are holes: make them count from 1.
	std::string bytes;
	for (std::size_t i = 0; i < n; i++)
		bytes.push_back(char(i % 255 + 1));
	FILE *f = std::fopen((dir.work() / "many.elf").c_str(), "r+b");
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(std::fseek(f, long(data), SEEK_SET), 0);
	ASSERT_EQ(std::fwrite(bytes.data(), 1, n, f), n);
	ASSERT_EQ(std::fclose(f), 0);

	tool_result p = pack_within(dir, {"-I", "elf", "-o", "many.flr", "many.elf"}, 20);
	ASSERT_EQ(p.status, 0) << p.err;
	tool_result c = run_tool(dir, {.args = {"-q", "-o", "many.bin", "many.flr"},
	    .program = flrcheck_path()});
	ASSERT_EQ(c.status, 0);
	EXPECT_TRUE(dir.get("many.bin") == std::string(0x10000, '\0') + bytes);
}

// Segments that overlap: the first in the program header table that holds
// the section places it, whatever their order in the file.
TEST(hostile_elf, the_first_segment_that_holds_a_section_places_it)
{
	scratch_dir dir;
	write_elf(dir, "overlap.elf", {{0x1000, 4, 0}},
	    {{0xFF0, 0x100, 0x5000}, {0xF00, 0x400, 0x7000}, {0x1000, 4, 0x9000}}, 0x1400);
	ASSERT_TRUE(put_bytes_at(dir, "overlap.elf", 0x1000, "\x11\x22\x33\x44"));
	ASSERT_EQ(pack(dir, {"-I", "elf", "-o", "overlap.flr", "overlap.elf"}).status, 0);
	ASSERT_EQ(run_tool(dir, {.args = {"-q", "-o", "overlap.bin", "overlap.flr"},
	    .program = flrcheck_path()}).status, 0);
	EXPECT_EQ(dir.get("overlap.bin"), std::string(0x5010, '\0') + "\x11\x22\x33\x44");
}

// A section inside a loadable segment by its file offset but not by its
// address, as some vendor linkers write them: flrpack places it where the
// segment loads it, objcopy at the section's own address.
TEST(hostile_elf, a_section_is_placed_where_its_segment_loads_its_bytes)
{
	scratch_dir dir;
	write_elf(dir, "vendor.elf", {{0x1010, 4, 0x9000}}, {{0x1000, 0x100, 0x5000}}, 0x1100);
	ASSERT_TRUE(put_bytes_at(dir, "vendor.elf", 0x1010, "\x11\x22\x33\x44"));
	ASSERT_EQ(pack(dir, {"-I", "elf", "-o", "vendor.flr", "vendor.elf"}).status, 0);
	tool_result r = run_tool(dir, {.args = {"-q", "-O", "ihex", "-o", "vendor.hex",
	    "vendor.flr"}, .program = flrcheck_path()});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(dir.get("vendor.hex"), ":0450100011223344F2\n:00000001FF\n");
	tool_result o = run_tool(dir, {.args = {"-c", "objcopy -O ihex vendor.elf objcopy.hex"},
	    .program = "/bin/sh"});
	ASSERT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(dir.get("objcopy.hex"), ":0490000011223344C2\r\n:00000001FF\r\n");
}

// An extent whose end would pass 2^64 is no small one: it is refused with
// its own numbers, not those of the wrapped sum.
TEST(hostile_elf, extents_are_checked_without_wrapping)
{
	scratch_dir dir;
	const std::uint64_t huge = 0xFFFFFFFFFFFFFFF0ull;
	std::uint64_t size = write_elf(dir, "wrap.elf", {{huge, 0x20, 0}}, {}, 0);
	std::uint64_t shdr_size = write_elf(dir, "shoff.elf", {{0x40, 4, 0}}, {}, 0x100, huge);
	std::uint64_t one_size = write_elf(dir, "one.elf", {{0x10000, 1, 0}}, {}, 0);
	const struct {
		const char *file;
		std::string err;
	} cases[] = {
	    {"wrap.elf", "flrpack: wrap.elf: truncated ELF file: section .s, 32 bytes from byte "
		"18446744073709551600, run past its end at " + std::to_string(size) + "\n"},
	    {"shoff.elf", "flrpack: shoff.elf: truncated ELF file: the section headers, 192 bytes "
		"from byte 18446744073709551600, run past its end at " + std::to_string(shdr_size) +
		"\n"},
	    {"one.elf", "flrpack: one.elf: truncated ELF file: section .s, 1 byte from byte 65536, "
		"run past its end at " + std::to_string(one_size) + "\n"},
	};
	for (const auto &c : cases) {
		tool_result p = pack(dir, {"-I", "elf", "-o", "out.flr", c.file});
		EXPECT_EQ(p.status, 1) << c.file;
		EXPECT_EQ(p.err, c.err) << c.file;
		EXPECT_FALSE(dir.has("out.flr")) << c.file;
	}
}

} // namespace

namespace {

// Every read of an ELF input failing in turn (EIO, from its first pread to
// its last) is refused, status 1, in one line that names the input, and
// leaves the old output; an interrupted one is made again and packs as a
// run that nothing interrupted. (A read that fails inside libelf is said
// in libelf's words, which do not name the system's reason.)
TEST(hostile_elf, every_read_of_the_input_failing_in_turn)
{
	scratch_dir dir;
	write_elf(dir, "in.elf", {{0x1000, 4, 0x100}, {0x1004, 4, 0x200}}, {}, 0x1008);
	ASSERT_TRUE(put_bytes_at(dir, "in.elf", 0x1000, "\x11\x22\x33\x44\x55\x66\x77\x88"));
	const tool_run how = {.args = {"-I", "elf", "-o", "out.flr", "in.elf"},
	    .program = flrpack_path()};
	const tool_result plain = run_tool(dir, how);
	ASSERT_EQ(plain.status, 0) << plain.err;
	const std::string packed = dir.get("out.flr");
	const std::string elf = (dir.work() / "in.elf").string();
	each_call_failed_then_interrupted(dir, how, "pread64", elf, "out.flr",
	    [&](int nth, const tool_result &r) {
		    EXPECT_EQ(r.status, 1) << nth;
		    EXPECT_EQ(r.err.rfind("flrpack: in.elf: ", 0), 0u) << nth << r.err;
		    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << nth << r.err;
		    EXPECT_TRUE(dir.get("out.flr") == packed) << "the old output is kept";
	    });
}

} // namespace
