// flrpack on what toolchains emit: ELF files that the tests link
// themselves, and the Intel HEX and S-record files that objcopy and
// srec_cat make of them. The image that flrload loads from flrpack's
// records must equal objcopy's flat binary, placed at its lowest address.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "support/tool_harness.h"

namespace fs = std::filesystem;

namespace {

// Runs a shell script in the scratch directory; its failure fails the test.
// Code with a zero run inside, a table after a gap, data whose load
// address (LMA) differs from its run-time address (VMA), and .bss, which
// has no contents.
const char program[] =
    "\t.section .text,\"ax\"\n"
    "\t.byte 1,2,3,4,5\n"
    "\t.fill 100,1,0\n"
    "\t.byte 6,7,8\n"
    "\t.section .rodata,\"a\"\n"
    "\t.ascii \"a table\"\n"
    "\t.section .data,\"aw\"\n"
    "\t.byte 0x11,0x22,0x33\n"
    "\t.section .bss,\"aw\",%nobits\n"
    "\t.skip 64\n";

std::string
linker_script(unsigned base)
{
	char text[512];
	std::snprintf(text, sizeof text,
	    "SECTIONS {\n"
	    "\t.text 0x%x : { *(.text) }\n"
	    "\t.rodata 0x%x : { *(.rodata) }\n"
	    "\t.data 0x800000 : AT(0x%x) { *(.data) }\n"
	    "\t.bss : { *(.bss) }\n"
	    "\t/DISCARD/ : { *(.note*) *(.comment) }\n"
	    "}\n", base, base + 0x200, base + 0x400);
	return text;
}

struct toolchain {
	const char *name;	// 32- or 64-bit, byte order
	std::string as, ld, objcopy;
};

const toolchain toolchains[] = {
    {"elf64_little_endian", "as", "ld", "objcopy"},
    {"elf32_little_endian", "as --32", "ld -m elf_i386", "objcopy"},
    {"elf32_big_endian", "powerpc-linux-gnu-as", "powerpc-linux-gnu-ld",
	"powerpc-linux-gnu-objcopy"},
    {"elf64_big_endian", "s390x-linux-gnu-as", "s390x-linux-gnu-ld", "s390x-linux-gnu-objcopy"},
};

// Links prog.elf at base and makes ref.bin, objcopy's flat binary of it.
void
build_program(const scratch_dir &dir, const toolchain &tc, unsigned base)
{
	dir.put("prog.s", program);
	dir.put("link.ld", linker_script(base));
	ASSERT_TRUE(script_succeeds(dir, tc.as + " -o prog.o prog.s && " + tc.ld + " -T link.ld -o prog.elf prog.o && " +
	    tc.objcopy + " -O binary prog.elf ref.bin"));
}

// ", start 0x..." as the opening comment gives an ELF file's entry point,
// which readelf reads: nothing for an entry of 0.
std::string
start_in_comment(const scratch_dir &dir, const std::string &elf)
{
	tool_result r = shell(dir, "readelf -h " + elf + " | sed -n 's/^ *Entry point address: *//p'");
	EXPECT_EQ(r.status, 0) << r.err;
	unsigned long long entry = std::stoull(r.out, nullptr, 16);
	if (entry == 0)
		return "";
	char text[40];
	std::snprintf(text, sizeof text, ", start 0x%08llX", entry);
	return text;
}

// Packs the input, loads the records with flrload, and compares.
void
expect_loads_as_reference(const scratch_dir &dir, std::vector<std::string> pack_args,
    std::uint32_t lowest)
{
	pack_args.insert(pack_args.end(), {"-o", "in.flr"});
	tool_result p = pack(dir, pack_args);
	ASSERT_EQ(p.status, 0) << p.err;
	EXPECT_EQ(p.err, "");
	EXPECT_EQ(p.out, "");
	tool_result l = run_tool(dir);
	EXPECT_EQ(l.status, 0);
	EXPECT_EQ(l.err, "");
	EXPECT_EQ(l.out.find('?'), std::string::npos) << l.out;
	EXPECT_EQ(dir.get("out.bin"), std::string(lowest, '\0') + dir.get("ref.bin"));
}

class elf_input : public testing::TestWithParam<toolchain> {};

TEST_P(elf_input, loads_as_objcopy_binary)
{
	scratch_dir dir;
	build_program(dir, GetParam(), 0x1000);
	expect_loads_as_reference(dir, {"-I", "elf", "prog.elf"}, 0x1000);
	// One block for each piece: the code with its zero run, the table,
	// the data at its load address; with --skip-zeros the zero run splits
	// the code's block in two.
	for (bool skip : {false, true}) {
		std::vector<std::string> args = {"-I", "elf", "prog.elf"};
		if (skip)
			args.push_back("--skip-zeros");
		tool_result p = pack(dir, args);
		EXPECT_EQ(p.out.substr(0, p.out.find('\n') + 1), ";image prog.elf, ELF" +
		    start_in_comment(dir, "prog.elf") + "\n");
		std::size_t blocks = 0;
		for (std::size_t at = 0; (at = p.out.find("[A", at)) != std::string::npos; at++)
			blocks++;
		EXPECT_EQ(blocks, skip ? 4u : 3u) << p.out;
	}
}

INSTANTIATE_TEST_SUITE_P(flrpack, elf_input, testing::ValuesIn(toolchains),
    [](const testing::TestParamInfo<toolchain> &info) { return info.param.name; });

// The same program as Intel HEX and S-records, written by objcopy and by
// srec_cat.
TEST(text_inputs, load_as_objcopy_binary)
{
	scratch_dir dir;
	build_program(dir, toolchains[0], 0x1000);
	ASSERT_TRUE(script_succeeds(dir, "objcopy -O ihex prog.elf objcopy.hex && objcopy -O srec prog.elf objcopy.srec &&"
	    " srec_cat ref.bin -binary -offset 0x1000 -o srec_cat.hex -intel &&"
	    " srec_cat ref.bin -binary -offset 0x1000 -o srec_cat.s19 -motorola &&"
	    " srec_cat ref.bin -binary -offset 0x1000 -o srec_cat.s28 -motorola -address-length=3 &&"
	    " srec_cat ref.bin -binary -offset 0x1000 -o srec_cat.s37 -motorola -address-length=4"));
	const struct {
		const char *file, *format;
	} inputs[] = {{"objcopy.hex", "ihex"}, {"objcopy.srec", "srec"}, {"srec_cat.hex", "ihex"},
	    {"srec_cat.s19", "srec"}, {"srec_cat.s28", "srec"}, {"srec_cat.s37", "srec"}};
	for (auto in : inputs) {
		SCOPED_TRACE(in.file);
		expect_loads_as_reference(dir, {"-I", in.format, in.file}, 0x1000);
	}
	// The opening comment names the input and its format.
	tool_result p = pack(dir, {"-I", "srec", "srec_cat.s19"});
	EXPECT_EQ(p.out.substr(0, p.out.find('\n') + 1),
	    ";image srec_cat.s19, S-records: http://srecord.sourceforge.net/\n");
	// objcopy's Intel HEX carries the ELF file's entry point.
	tool_result h = pack(dir, {"-I", "ihex", "objcopy.hex"});
	EXPECT_EQ(h.out.substr(0, h.out.find('\n') + 1), ";image objcopy.hex, Intel HEX" +
	    start_in_comment(dir, "prog.elf") + "\n");
}

// Linked at 0x08000000, as for a part whose flash lies there: moved down
// by --change-addresses it packs; unmoved it is refused, with the advice.
TEST(text_inputs, change_addresses)
{
	scratch_dir dir;
	build_program(dir, toolchains[0], 0x08000000);
	ASSERT_TRUE(script_succeeds(dir, "objcopy -O ihex prog.elf prog.hex"));
	for (const char *format : {"elf", "ihex"}) {
		SCOPED_TRACE(format);
		std::string input = std::string(format) == "elf" ? "prog.elf" : "prog.hex";
		expect_loads_as_reference(dir, {"-I", format, "--change-addresses=-0x08000000",
		    input}, 0);
		expect_loads_as_reference(dir, {"-I", format, "--change-addresses=-134217728",
		    input}, 0);
		tool_result p = pack(dir, {"-I", format, input});
		EXPECT_EQ(p.status, 1);
		const std::string why = "a piece starts at 0x08000000, beyond the 0xFFFFFF an address "
		    "record can give; move it with --change-addresses=-0x8000000\n";
		EXPECT_EQ(p.err, "flrpack: " + input + (std::string(format) == "elf" ?
		    ": section .text: " : ":2:4: ") + why);
	}
}

struct bad_input {
	const char *name;
	const char *format;
	std::string bytes;
	std::string err;	// after "in.x"
};

TEST(text_inputs, malformed_inputs_are_refused_whole)
{
	const std::vector<bad_input> cases = {
	    {"ihex_bad_checksum", "ihex", ":0100000001FF\n:00000001FF\n",
		":1:12: checksum is 0xFF, the record needs 0xFE\n"},
	    {"ihex_bad_hex_digit", "ihex", ":01000000G1FE\n",
		":1:10: 0x47 is not a hex digit\n"},
	    {"ihex_short_record", "ihex", ":0300000001FC\n",
		":1:2: short or long record: 12 hex digits where the count byte asks for 16\n"},
	    {"ihex_colon_alone", "ihex", ":\n", ":1:2: short record: no count byte\n"},
	    {"ihex_line_too_long", "ihex", ":00000001FF" + std::string(70000, '0') + "\n",
		":1:1: line too long for a record\n"},
	    // The first character that is no hex digit is named, as on a short line.
	    {"ihex_long_line_of_spaces", "ihex", ":00000001FF" + std::string(70000, ' ') + "\n",
		":1:12: 0x20 is not a hex digit\n"},
	    {"ihex_short_line_of_spaces", "ihex", ":00000001FF" + std::string(7, ' ') + "\n",
		":1:12: 0x20 is not a hex digit\n"},
	    // Right after the lead, in a line longer than a record and in one
	    // longer than the buffer.
	    {"ihex_long_line_bad_at_once", "ihex", ":G" + std::string(1000, '0') + "\n",
		":1:2: 0x47 is not a hex digit\n"},
	    {"ihex_longest_line_bad_at_once", "ihex", ":G" + std::string(70000, '0') + "\n",
		":1:2: 0x47 is not a hex digit\n"},
	    {"ihex_no_end_of_file", "ihex", ":0100000001FE\n",
		":1:1: the file ends without an end-of-file record (:00000001FF); --no-end-record "
		"takes a file without one whose last line is whole\n"},
	    {"ihex_unknown_type", "ihex", ":00000006FA\n",
		":1:8: record type 0x06 is not an Intel HEX type (00 to 05)\n"},
	    {"ihex_no_colon", "ihex", "0100000001FE\n",
		":1:1: a record starts with ':', not 0x30\n"},
	    {"srec_bad_checksum", "srec", "S10400000100\n",
		":1:11: checksum is 0x00, the record needs 0xFA\n"},
	    {"srec_wrong_count", "srec", "S104000001FA\nS5030002FA\nS9030000FC\n",
		":2:5: the count record gives 2 data records, 1 came before it\n"},
	    {"srec_count_of_one_first", "srec", "S5030001FB\nS104000001FA\nS9030000FC\n",
		":1:5: the count record gives 1 data record, 0 came before it\n"},
	    {"srec_short_record", "srec", "S1040000\n",
		":1:3: short or long record: 6 hex digits where the count byte asks for 10\n"},
	    {"srec_bad_hex_digit", "srec", "S1040000X1FA\n",
		":1:9: 0x58 is not a hex digit\n"},
	    {"srec_reserved_type", "srec", "S4030000FC\n", ":1:2: S4 is not a record type\n"},
	    // No type digit: the characters beside the digits, or the line's
	    // end right after the S.
	    {"srec_type_below_the_digits", "srec", "S/030000FC\nS9030000FC\n",
		":1:1: a record starts with S and a type digit\n"},
	    {"srec_type_above_the_digits", "srec", "S:030000FC\nS9030000FC\n",
		":1:1: a record starts with S and a type digit\n"},
	    {"srec_s_alone", "srec", "S\n104000011EA\nS9030000FC\n",
		":1:1: a record starts with S and a type digit\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		scratch_dir dir;
		const std::string input = std::string("in.") + c.format;
		dir.put(input, c.bytes);
		dir.put("out.flr", "old");
		tool_result p = pack(dir, {"-I", c.format, "-o", "out.flr", input});
		EXPECT_EQ(p.status, 1);
		EXPECT_EQ(p.err, "flrpack: " + input + c.err);
		EXPECT_EQ(dir.get("out.flr"), "old");
		std::vector<std::string> names;
		for (const auto &e : fs::directory_iterator(dir.work()))
			names.push_back(e.path().filename().string());
		std::sort(names.begin(), names.end());
		EXPECT_EQ(names, (std::vector<std::string>{input, "out.flr"}));
	}
}

TEST(elf_inputs, malformed_inputs_are_refused)
{
	scratch_dir dir;
	build_program(dir, toolchains[0], 0x1000);
	dir.put("comment.s", "\t.section .comment\n\t.ascii \"only a comment\"\n");
	ASSERT_TRUE(script_succeeds(dir, "head -c 2000 prog.elf >truncated.elf && as -o comment.o comment.s"));
	dir.put("text.elf", "not an ELF file at all\n");
	const struct {
		const char *file;
		std::string err;
	} cases[] = {
	    {"truncated.elf", "flrpack: truncated.elf: truncated ELF file: the section headers, "},
	    {"comment.o", "flrpack: comment.o: no allocated section with contents to pack\n"},
	    {"text.elf", "flrpack: text.elf: not an ELF file\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.file);
		tool_result p = pack(dir, {"-I", "elf", "-o", "out.flr", c.file});
		EXPECT_EQ(p.status, 1);
		EXPECT_EQ(p.err.substr(0, c.err.size()), c.err);
		EXPECT_FALSE(dir.has("out.flr"));
	}
}

TEST(flrpack_options, refused_words)
{
	scratch_dir dir;
	dir.put("in.hex", ":00000001FF\n");
	const struct {
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
	    {{"-I", "coff", "in.hex"},
		"flrpack: bad input format \"coff\": give binary, ihex, srec or elf\n"},
	    {{"--change-addresses=0x", "-I", "ihex", "in.hex"},
		"flrpack: bad address change \"0x\": give a signed number below 2^32, hex with 0x "
		"or decimal\n"},
	    {{"--change-addresses=12a", "-I", "ihex", "in.hex"},
		"flrpack: bad address change \"12a\": give a signed number below 2^32, hex with 0x "
		"or decimal\n"},
	    {{"--change-addresses=-0x10", "in.hex", "8"},
		"flrpack: bad address \"8\": moved by --change-addresses it must lie in 0 to FFFFFF\n"},
	};
	for (const auto &c : cases) {
		tool_result p = pack(dir, c.args);
		EXPECT_EQ(p.status, 1);
		EXPECT_EQ(p.err, c.err);
	}
	tool_result help = pack(dir, {"--help"});
	EXPECT_EQ(help.status, 0);
	// The tool by its name, not the path it was started by; every option.
	EXPECT_EQ(help.out.rfind("Usage: flrpack [-I ", 0), 0u);
	for (const char *option : {"--input-target=", "--change-addresses=", "--crop=",
	    "--only-section=", "--remove-section=", "--overwrite", "--output=", "--help",
	    "--version", "INPUT - is standard input",
	    // The rules the help gives, as the runs above keep them.
	    "ADDRESS is hexadecimal, with or without 0x (default\n0), and must lie within 0 to "
	    "FFFFFF once changed.", "Exit status: 0 when the records were written,\n1 otherwise.\n",
	    "--skip-zeros           leave runs of 64 zero bytes or more to the gaps,\n",
	    "--gap-fill=BYTE", "--pad-to=ADDRESS       the image runs on to ADDRESS-1, with the\n",
	    "--fill=BYTE:LOW,HIGH", "--align=N[:BYTE]",
	    "--checksum=ALGORITHM:LOW,HIGH@DEST[:be|:le]", "--symbols=ELF"})
		EXPECT_NE(help.out.find(option), std::string::npos) << option;
	// Every input format, in the usage and in -I's line.
	EXPECT_EQ(help.out.rfind("Usage: flrpack [-I binary|ihex|srec|elf] [--change-addresses=N]", 0),
	    0u);
	EXPECT_NE(help.out.find("\n  -I, --input-target=FORMAT  binary (the default), ihex, srec or "
	    "elf\n"), std::string::npos);
	EXPECT_EQ(pack(dir, {"-h"}).out, help.out);
	tool_result version = pack(dir, {"--version"});
	EXPECT_EQ(version.status, 0);
	EXPECT_EQ(version.out, "flrpack " FLRLOAD_VERSION "\n");
	EXPECT_EQ(pack(dir, {"-V"}).out, version.out);
	// ADDRESS goes with a flat binary only.
	tool_result p = pack(dir, {"-I", "ihex", "in.hex", "100"});
	EXPECT_EQ(p.status, 1);
	EXPECT_EQ(p.err.rfind("flrpack: ADDRESS goes with a flat binary only\nUsage: flrpack ", 0),
	    0u);
	// A change moves a flat binary's ADDRESS.
	dir.put("one.bin", "\x07");
	tool_result moved = pack(dir, {"--change-addresses=0x10", "one.bin", "100"});
	EXPECT_EQ(moved.status, 0);
	EXPECT_EQ(moved.out.substr(0, moved.out.find('\n') + 1),
	    ";image one.bin, 1 byte at 0x000110\n");
}

} // namespace

namespace {

// Firmware as Debian's cross compilers build it: the packed image must be
// the cross objcopy's flat binary of the same sections.
TEST(firmware_builds, avr_sections_chosen_as_avr_objcopy_does)
{
	scratch_dir dir;
	dir.put("app.c", avr_program_source);
	ASSERT_TRUE(script_succeeds(dir, "avr-gcc -mmcu=atmega328p -Os -o app.elf app.c &&"
	    " avr-objcopy -O binary -R .eeprom -R .fuse -R .lock app.elf flash.bin &&"
	    " avr-objcopy -O binary -j .text -j .data app.elf text_data.bin &&"
	    " avr-objcopy -O binary -j '.e*' app.elf eeprom.bin"));
	const struct {
		std::vector<std::string> choice;
		const char *reference;
		std::uint32_t lowest;
	} cases[] = {
	    {{"-R", ".eeprom", "-R", ".fuse", "--remove-section=.lock"}, "flash.bin", 0},
	    {{"-j", ".text", "--only-section=.data"}, "text_data.bin", 0},
	    {{"-j", ".e*"}, "eeprom.bin", 0x810000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.reference);
		dir.put("ref.bin", dir.get(c.reference));
		std::vector<std::string> args = {"-I", "elf"};
		args.insert(args.end(), c.choice.begin(), c.choice.end());
		args.push_back("app.elf");
		expect_loads_as_reference(dir, args, c.lowest);
	}
	// Unchosen, .eeprom, .fuse and .lock make the image megabytes long.
	tool_result p = pack(dir, {"-I", "elf", "-o", "all.flr", "app.elf"});
	ASSERT_EQ(p.status, 0) << p.err;
	ASSERT_EQ(run_tool(dir, {.args = {"all.flr"}}).status, 0);
	EXPECT_EQ(dir.get("out.bin").size(), 0x830001u);
	p = pack(dir, {"-I", "elf", "-j", ".nosuch", "app.elf"});
	EXPECT_EQ(p.status, 1);
	EXPECT_EQ(p.err, "flrpack: app.elf: no allocated section with contents to pack among "
	    "those chosen\n");
}

TEST(firmware_builds, cortex_m_linked_at_its_flash)
{
	scratch_dir dir;
	dir.put("m.c", cortex_m_program_source);
	dir.put("m.ld", cortex_m_linker_script);
	ASSERT_TRUE(script_succeeds(dir, "arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -Os -nostdlib -T m.ld -o m.elf m.c &&"
	    " arm-none-eabi-objcopy -O binary m.elf ref.bin"));
	expect_loads_as_reference(dir, {"-I", "elf", "--change-addresses=-0x08000000", "m.elf"}, 0);
}

// Program headers whose physical addresses are all 0, as some linkers
// leave them: the sections go to their virtual addresses, as objcopy puts
// them.
TEST(firmware_builds, unset_physical_addresses_mean_virtual_ones)
{
	scratch_dir dir;
	dir.put("q.s", "\t.section .text,\"ax\"\n\t.byte 1,2,3\n\t.section .data,\"aw\"\n\t.byte 4,5\n");
	ASSERT_TRUE(script_succeeds(dir,
	    "as -o q.o q.s && ld -e 0 -Ttext=0x1000 -Tdata=0x3000 -o q.elf q.o"));
	// Every p_paddr of the ELF64 file set to 0.
	std::string elf = dir.get("q.elf");
	auto field = [&](std::size_t at, std::size_t size) {
		std::uint64_t v = 0;
		for (std::size_t i = 0; i < size; i++)
			v |= std::uint64_t(std::uint8_t(elf[at + i])) << (8 * i);
		return v;
	};
	std::uint64_t phoff = field(0x20, 8), phentsize = field(0x36, 2), phnum = field(0x38, 2);
	for (std::uint64_t i = 0; i < phnum; i++)
		elf.replace(phoff + i * phentsize + 24, 8, 8, '\0');
	dir.put("q.elf", elf);
	ASSERT_TRUE(script_succeeds(dir, "objcopy -O binary q.elf ref.bin"));
	expect_loads_as_reference(dir, {"-I", "elf", "q.elf"}, 0x1000);
}

// Two sections of one ELF file that give one address different bytes: a
// clash named by the sections, with no line, unless --overwrite lets the
// later win, as objcopy always does.
TEST(elf_inputs, sections_that_clash)
{
	scratch_dir dir;
	dir.put("two.s", "\t.section .a,\"a\"\n\t.byte 1,2\n\t.section .b,\"a\"\n\t.byte 3\n");
	dir.put("two.ld", "SECTIONS { .a 0x1000 : { *(.a) } .b 0x1001 : { *(.b) } }\n");
	ASSERT_TRUE(peer_tools(dir, "as -o two.o two.s && ld --no-check-sections -T two.ld "
	    "-o two.elf two.o && objcopy -O binary two.elf ref.bin"));
	tool_result r = pack(dir, {"-I", "elf", "-o", "two.flr", "two.elf"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "flrpack: two.elf: address 0x00001001 is given 0x03 by section .b at offset "
	    "0x0 and 0x02 by section .a at offset 0x1 before it; --overwrite lets the later byte "
	    "win\n");
	EXPECT_FALSE(dir.has("two.flr"));
	expect_loads_as_reference(dir, {"--overwrite", "-I", "elf", "two.elf"}, 0x1000);
}

} // namespace
