// flrpack with several inputs: one record file for a bootloader and an
// application, each -I for the inputs after it, each input's blocks in the
// order given, a byte given twice differently refused with both files
// named, and --overwrite for the later input. srec_cat merges the same
// inputs for the image expected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "seeded_random.h"
#include "support/tool_harness.h"

namespace {

// The block lines flrcheck prints, as "LINE ADDRESS" pairs.
std::string
block_starts(const scratch_dir &dir, const std::string &file)
{
	tool_result r = run_tool(dir, {.args = {file}, .program = flrcheck_path()});
	std::string starts;
	for (std::size_t at = 0; (at = r.out.find(": block 0x", at)) != std::string::npos; at++) {
		std::size_t line = r.out.rfind(':', at - 1) + 1;
		starts += r.out.substr(line, at - line) + " " + r.out.substr(at + 8, 10) + "\n";
	}
	return starts;
}

struct parts {
	std::string boot = pattern_bytes(1, 100), app = pattern_bytes(2, 200),
	    data = pattern_bytes(3, 50);
};

TEST(merge, inputs_in_the_order_given)
{
	parts f;
	scratch_dir dir;
	dir.put("boot.bin", f.boot);
	dir.put("app.bin", f.app);
	dir.put("data.bin", f.data);
	ASSERT_TRUE(peer_tools(dir, "srec_cat boot.bin -binary -o boot.hex -intel"
	    " && srec_cat app.bin -binary -offset 0x1000 -o app.srec"
	    " && srec_cat app.bin -binary -offset 0x1000 boot.bin -binary data.bin -binary -offset 0x2000"
	    "    -o ref.bin -binary"));
	// The application first: its blocks come first, above the boot block.
	// (srec_cat's Intel HEX starts with an extended address record, so
	// data records start on line 2.)
	tool_result p = pack(dir, {"-I", "srec", "app.srec", "-I", "ihex", "boot.hex", "-I", "binary",
	    "data.bin@0x2000", "-o", "product.flr"});
	ASSERT_EQ(p.status, 0) << p.err;
	EXPECT_EQ(p.out + p.err, "");
	std::string records = dir.get("product.flr");
	EXPECT_EQ(records.substr(0, records.find('\n') + 1), ";image app.srec, S-records + boot.hex, "
	    "Intel HEX + data.bin, flat binary at 0x002000\n");
	EXPECT_EQ(block_starts(dir, "product.flr"), "2 0x00001000\n9 0x00000000\n14 0x00002000\n");
	ASSERT_EQ(run_tool(dir, {.args = {"product.flr"}}).status, 0);
	EXPECT_TRUE(dir.get("out.bin") == dir.get("ref.bin"));

	// --change-addresses moves every input once, a flat binary from its
	// @ADDRESS as every other.
	ASSERT_TRUE(peer_tools(dir, "srec_cat app.bin -binary -offset 0x1100 boot.bin -binary"
	    " -offset 0x100 data.bin -binary -offset 0x2100 -o moved.bin -binary"));
	p = pack(dir, {"--change-addresses=0x100", "-I", "srec", "app.srec", "-I", "ihex", "boot.hex",
	    "-I", "binary", "data.bin@0x2000", "-o", "moved.flr"});
	ASSERT_EQ(p.status, 0) << p.err;
	ASSERT_EQ(run_tool(dir, {.args = {"moved.flr"}}).status, 0);
	EXPECT_TRUE(dir.get("out.bin") == dir.get("moved.bin"));

	// Standard input among them is read once and copied; formats set
	// before the inputs hold for each after them.
	p = run_tool(dir, {.args = {"-c", "cat boot.hex | " + std::string(flrpack_path()) +
	    " -I srec app.srec -I ihex - -I binary data.bin@2000 -o stdin.flr"}, .program = "/bin/sh"});
	ASSERT_EQ(p.status, 0) << p.err;
	ASSERT_EQ(run_tool(dir, {.args = {"stdin.flr"}}).status, 0);
	EXPECT_TRUE(dir.get("out.bin") == dir.get("ref.bin"));
}

TEST(merge, clashes_refused_unless_the_later_input_wins)
{
	parts f;
	scratch_dir dir;
	dir.put("boot.bin", f.boot);
	// A patch over boot bytes 10 and 11, the first the same as boot's.
	std::string patch = {f.boot[10], char(f.boot[11] ^ 0x55)};
	dir.put("patch.bin", patch);
	ASSERT_TRUE(peer_tools(dir, "srec_cat boot.bin -binary -o boot.hex -intel"
	    " && srec_cat patch.bin -binary -offset 10 -o patch.srec"
	    " && srec_cat boot.bin -binary -o boot.srec"));
	dir.put("product.flr", "old");

	const struct {
		std::vector<std::string> args;
		std::string err;
	} refused[] = {
	    {{"-I", "ihex", "boot.hex", "-I", "binary", "patch.bin@0xA"},
		"flrpack: patch.bin: address 0x0000000B is given " + hex_byte(patch[1]) + " at offset 0x1 "
		"and " +
		hex_byte(f.boot[11]) + " by boot.hex:2:32 before it; --overwrite lets the later input "
		"win\n"},
	    {{"-I", "srec", "patch.srec", "-I", "ihex", "boot.hex"},
		"flrpack: boot.hex:2:32: address 0x0000000B is given " + hex_byte(f.boot[11]) +
		" here and " + hex_byte(patch[1]) + " by patch.srec:2:11 before it; --overwrite lets "
		"the later input win\n"},
	    {{"-I", "ihex", "boot.hex", "empty.bin@0x200"},
		"flrpack: empty.bin@0x200: @ADDRESS goes with a flat binary only\n"},
	    {{"-I", "ihex", "boot.hex", "-I", "binary", "empty.bin@0x200"},
		"flrpack: empty.bin: it is empty: nothing to pack\n"},
	    {{"-I", "ihex", "-", "-"}, "flrpack: standard input can be only one of the inputs\n"},
	    {{"-I", "ihex", "boot.hex", "-I", "srec", "product.flr"},
		"flrpack: product.flr: the output is the input file; give another name\n"},
	};
	dir.put("empty.bin", "");
	for (const auto &k : refused) {
		std::vector<std::string> args = k.args;
		args.insert(args.end(), {"-o", "product.flr"});
		tool_result r = pack(dir, args);
		EXPECT_EQ(r.status, 1) << k.err;
		EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), k.err);
		EXPECT_EQ(dir.get("product.flr"), "old") << k.err;
	}

	// The same bytes twice are no clash; with --overwrite the later wins.
	ASSERT_EQ(pack(dir, {"-I", "ihex", "boot.hex", "-I", "srec", "boot.srec", "-o", "twice.flr"})
	    .status, 0);
	ASSERT_EQ(run_tool(dir, {.args = {"twice.flr"}}).status, 0);
	EXPECT_TRUE(dir.get("out.bin") == f.boot);
	std::string patched = f.boot;
	patched.replace(10, 2, patch);
	tool_result r = pack(dir, {"--overwrite", "-I", "ihex", "boot.hex", "-I", "binary",
	    "patch.bin@A", "-o", "patched.flr"});
	ASSERT_EQ(r.status, 0) << r.err;
	ASSERT_EQ(run_tool(dir, {.args = {"patched.flr"}}).status, 0);
	EXPECT_TRUE(dir.get("out.bin") == patched);
}

} // namespace

namespace {

// A bootloader as Intel HEX at the top of an ATmega328P's flash and the
// application's ELF file: one record file, the image srec_cat makes of
// the two; and the same bootloader over the application's vectors, a clash.
TEST(firmware_builds, bootloader_and_application_in_one_record_file)
{
	scratch_dir dir;
	dir.put("app.c", avr_program_source);
	dir.put("boot.bin", pattern_bytes(4, 64));
	ASSERT_TRUE(peer_tools(dir, "avr-gcc -mmcu=atmega328p -Os -o app.elf app.c &&"
	    " avr-objcopy -O binary -R .eeprom -R .fuse -R .lock app.elf flash.bin &&"
	    " srec_cat boot.bin -binary -offset 0x7000 -o boot.hex -intel &&"
	    " srec_cat boot.bin -binary -o low_boot.hex -intel &&"
	    " srec_cat flash.bin -binary boot.hex -intel -o ref.bin -binary"));
	tool_result p = pack(dir, {"-I", "ihex", "boot.hex", "-I", "elf", "-R", ".eeprom", "-R",
	    ".fuse", "-R", ".lock", "app.elf", "-o", "product.flr"});
	ASSERT_EQ(p.status, 0) << p.err;
	ASSERT_EQ(run_tool(dir, {.args = {"product.flr"}}).status, 0);
	EXPECT_TRUE(dir.get("out.bin") == dir.get("ref.bin"));

	std::string flash = dir.get("flash.bin"), boot = dir.get("boot.bin");
	ASSERT_NE(flash[0], boot[0]);
	// The bytes the two give differently, in ranges; the first is named.
	std::size_t first_end = 0, ranges = 0, bytes = 0;
	for (std::size_t a = 0; a < boot.size() && a < flash.size(); a++) {
		if (flash[a] == boot[a])
			continue;
		bytes++;
		if (a == 0 || flash[a - 1] == boot[a - 1])
			ranges++;
		if (ranges == 1)
			first_end = a + 1;
	}
	char range[80];
	if (first_end == 1)
		std::snprintf(range, sizeof range, "address 0x00000000 is given");
	else
		std::snprintf(range, sizeof range, "addresses 0x00000000..0x%08zX (%zu bytes) are given",
		    first_end - 1, first_end);
	const char *more = first_end == 1 ? "" : "..";
	std::string count;
	if (ranges > 1)
		count = "; " + std::to_string(ranges) + " ranges of addresses conflict, " +
		    std::to_string(bytes) + " bytes in all";
	const std::string expected = "flrpack: app.elf: " + std::string(range) + " " +
	    hex_byte(flash[0]) + more + " by section .text at offset 0x0 and " + hex_byte(boot[0]) + more +
	    " by low_boot.hex:2:10 before " + (first_end == 1 ? "it" : "them") + "; --overwrite lets the "
	    "later input win" + count + "\n";
	p = pack(dir, {"-I", "ihex", "low_boot.hex", "-I", "elf", "-R", ".eeprom", "-R", ".fuse",
	    "-R", ".lock", "app.elf"});
	EXPECT_EQ(p.status, 1);
	EXPECT_EQ(p.err, expected);
	EXPECT_EQ(p.out, "");
}

} // namespace

namespace {

// The start address each input format gives goes into the opening comment
// as the input gives it, the first input's when several give one; 0,
// which writers put there when they know none, is none. The peers make
// the inputs: srec_cat's -execution-start-address and objcopy's
// --set-start; an ELF file's entry point is ld's.
#define SRECORD_HEADER "http://srecord.sourceforge.net/"
struct comment_case {
	std::vector<std::string> args;
	std::string comment;
};

void
expect_opening_comments(const scratch_dir &dir, const std::vector<comment_case> &cases)
{
	for (const auto &c : cases) {
		tool_result p = pack(dir, c.args);
		EXPECT_EQ(p.status, 0) << p.err;
		EXPECT_EQ(p.out.substr(0, p.out.find('\n') + 1), c.comment) << c.args.back();
	}
}

void
make_start_inputs(const scratch_dir &dir)
{
	dir.put("a.bin", "ABC");
	dir.put("b.bin", "DEF");
	ASSERT_TRUE(peer_tools(dir,
	    "objcopy -I binary -O ihex --set-start=0x12345 a.bin seg.hex"
	    " && objcopy -I binary -O ihex --set-start=0x08000101 a.bin lin.hex"
	    " && objcopy -I binary -O ihex b.bin none.hex"
	    " && srec_cat a.bin -binary -offset 0x200 -execution-start-address 0x1234 -o s9.srec"
	    " && srec_cat a.bin -binary -execution-start-address 0x123456 -o s8.srec"
	    " && srec_cat a.bin -binary -execution-start-address 0x12345678 -o s7.srec"
	    " && srec_cat b.bin -binary -offset 0x100 -o zero.srec"));
}

TEST(merge, the_first_start_address_given_is_in_the_opening_comment)
{
	scratch_dir dir;
	make_start_inputs(dir);
	expect_opening_comments(dir, {
	    {{"-I", "ihex", "seg.hex"}, ";image seg.hex, Intel HEX, start 0x00012345\n"},
	    {{"-I", "ihex", "lin.hex"}, ";image lin.hex, Intel HEX, start 0x08000101\n"},
	    {{"-I", "ihex", "none.hex"}, ";image none.hex, Intel HEX\n"},
	    {{"-I", "srec", "s9.srec"}, ";image s9.srec, S-records: " SRECORD_HEADER ", start 0x00001234\n"},
	    {{"-I", "srec", "s8.srec"}, ";image s8.srec, S-records: " SRECORD_HEADER ", start 0x00123456\n"},
	    {{"-I", "srec", "s7.srec"}, ";image s7.srec, S-records: " SRECORD_HEADER ", start 0x12345678\n"},
	    {{"-I", "srec", "zero.srec"}, ";image zero.srec, S-records: " SRECORD_HEADER "\n"},
	    // Several: the first that gives one, wherever it stands.
	    {{"-I", "ihex", "none.hex", "-I", "srec", "s9.srec", "-I", "ihex", "seg.hex", "--overwrite"},
		";image none.hex, Intel HEX + s9.srec, S-records, start 0x00001234 + seg.hex, Intel HEX\n"},
	});
}

TEST(elf_inputs, entry_point_in_the_opening_comment)
{
	scratch_dir dir;
	make_start_inputs(dir);
	dir.put("q.s", "\t.section .text,\"ax\"\n\t.byte 1,2,3\n");
	ASSERT_TRUE(peer_tools(dir, "as -o q.o q.s && ld -e 0x1001 -Ttext=0x1000 -o q.elf q.o"
	    " && ld -e 0 -Ttext=0x1000 -o q0.elf q.o"));
	expect_opening_comments(dir, {
	    {{"-I", "elf", "q.elf"}, ";image q.elf, ELF, start 0x00001001\n"},
	    {{"-I", "elf", "q0.elf"}, ";image q0.elf, ELF\n"},
	    {{"-I", "ihex", "none.hex", "-I", "elf", "q0.elf", "-I", "elf", "q.elf", "--overwrite"},
		";image none.hex, Intel HEX + q0.elf, ELF + q.elf, ELF, start 0x00001001\n"},
	    {{"-I", "elf", "q.elf", "-I", "ihex", "lin.hex", "--change-addresses=0x100"},
		";image q.elf, ELF, start 0x00001001 + lin.hex, Intel HEX\n"},
	});
}

} // namespace

namespace {

// Where a clash is said: the first input gives 16 bytes at 0x100, the
// second a piece that ends just below them, starts just past them, or
// meets them at one byte that differs, at the edge of either piece or
// within both; each input Intel HEX, S-records or a flat binary. The
// message names the first address that differs, both values, and each
// text input's line and the column of that byte's first digit; a piece
// that only touches, or gives the same bytes, is no clash.
TEST(merge, clashes_named_at_the_byte_in_each_format)
{
	enum format { IHEX, SREC, BINARY };
	const char *names[] = {"ihex", "srec", "binary"};
	auto value = [](std::uint32_t a) { return char((a & 0xFF) ^ 0x5A); };
	// The input, and where the byte at address c stands in it.
	auto input = [&](format f, const std::string &name, std::uint32_t start, std::size_t n,
	    std::uint32_t differs, std::string &arg, std::string &text) {
		std::string bytes;
		for (std::uint32_t a = start; a < start + n; a++)
			bytes += a == differs ? char(~value(a)) : value(a);
		if (f == IHEX)
			text = ihex_record(0, start, bytes) + ihex_record(1, 0, "");
		else if (f == SREC)
			text = srec_record(1, start, bytes) + srec_record(9, 0, "");
		else
			text = bytes;
		char at[16];
		std::snprintf(at, sizeof at, "@0x%X", unsigned(start));
		arg = f == BINARY ? name + at : name;
		// Data start in column 10 of an Intel HEX record, 9 of an S1; a
		// binary's place is its offset, said after its name when it is
		// the earlier input, in place of "here" when it is the later.
		return [=](std::uint32_t c, bool earlier) {
			char offset[32];
			std::snprintf(offset, sizeof offset, "at offset 0x%X", unsigned(c - start));
			if (f == BINARY)
				return earlier ? name + " " + offset : name + ": " + offset;
			return name + ":1:" + std::to_string((f == IHEX ? 10 : 9) + 2 * (c - start)) +
			    (earlier ? "" : ": here");
		};
	};
	const struct {
		std::uint32_t start;
		std::size_t n;
		std::uint32_t differs;	// 0: no byte of the second differs
		bool clash;
	} seconds[] = {
	    {0xF0, 0x10, 0, false},	// ends just below
	    {0x110, 8, 0, false},	// starts just past
	    {0xF8, 9, 0x100, true},	// its last byte, the first one's first
	    {0x10F, 9, 0x10F, true},	// its first byte, the first one's last
	    {0x104, 8, 0x108, true},	// within both
	    {0x104, 8, 0x10B, true},	// its last, after bytes that agree
	    {0x100, 16, 0, false},	// the same bytes again
	};
	for (format fa : {IHEX, SREC, BINARY})
	for (format fb : {IHEX, SREC, BINARY})
	for (const auto &s : seconds) {
		SCOPED_TRACE(std::string(names[fa]) + " then " + names[fb] + " at " +
		    std::to_string(s.start));
		scratch_dir dir;
		std::string arg_a, arg_b, text_a, text_b;
		auto place_a = input(fa, "a." + std::string(names[fa]), 0x100, 16, 0, arg_a, text_a);
		auto place_b = input(fb, "b." + std::string(names[fb]), s.start, s.n, s.differs, arg_b,
		    text_b);
		dir.put("a." + std::string(names[fa]), text_a);
		dir.put("b." + std::string(names[fb]), text_b);
		tool_result r = pack(dir, {"-I", names[fa], arg_a, "-I", names[fb], arg_b, "-o",
		    "out.flr"});
		if (!s.clash) {
			EXPECT_EQ(r.status, 0) << r.err;
			continue;
		}
		char address[16];
		std::snprintf(address, sizeof address, "0x%08X", s.differs);
		EXPECT_EQ(r.status, 1);
		// "b.ihex:1:26: here" or "b.binary: at offset 0x8": the later
		// input's place, and where its value is said.
		const std::string later = place_b(s.differs, false);
		const std::size_t cut = later.rfind(": ");
		EXPECT_EQ(r.err, "flrpack: " + later.substr(0, cut) + ": address " + address +
		    " is given " + hex_byte(char(~value(s.differs))) + " " + later.substr(cut + 2) +
		    " and " + hex_byte(value(s.differs)) + " by " + place_a(s.differs, true) +
		    " before it; --overwrite lets the later input win\n");
		EXPECT_FALSE(dir.has("out.flr"));
	}
}

} // namespace

namespace {

// Whole aligned 4 KiB pages given, given again, given but one word (each
// word's place in turn), and small pieces among them, by many flat
// binaries: the set of addresses already given, held against a plain
// array of flags. Bytes given twice agree, unless one piece is made to
// differ at one byte; then the clash named is the first an input in order
// meets, and otherwise the image loaded back, and its Intel HEX read by
// objcopy, are the array's bytes.
TEST(merge, whole_pages_given_and_met_again_as_a_plain_array_says)
{
	const std::uint32_t page = 4096, pages = 6, base = 0x10000;
	auto value = [](std::uint32_t a) { return char((a * 7 + (a >> 9)) & 0xFF); };
	random_bytes rng{3421};
	for (int trial = 0; trial < 40; trial++) {
		SCOPED_TRACE("trial " + std::to_string(trial));
		scratch_dir dir;
		std::vector<bool> given(pages * page);
		// The first value given at each address, and the input that gave
		// another after it with that value.
		std::string model(pages * page, '\0');
		std::vector<std::string> later(pages * page);
		std::vector<std::string> args = {"-o", "out.flr"};
		std::string clash;	// the message the array expects, if any
		const int inputs = 2 + int(rng.next(6));
		for (int i = 0; i < inputs; i++) {
			std::uint32_t start, n;
			switch (rng.next(3)) {
			case 0:	// whole pages
				start = std::uint32_t(rng.next(pages)) * page;
				n = page * std::uint32_t(1 + rng.next(pages - start / page));
				break;
			case 1: {	// a page but one 8-byte word: the part before it
				const std::uint32_t at = std::uint32_t(rng.next(pages)) * page;
				const std::uint32_t word = std::uint32_t(rng.next(page / 8));
				start = at;
				n = word * 8;
				if (n == 0) {	// the part after it
					start = at + 8;
					n = page - 8;
				}
				break;
			}
			default:
				start = std::uint32_t(rng.next(pages * page - 64));
				n = 1 + std::uint32_t(rng.next(64));
			}
			// One byte in ten pieces differs from what all others give.
			const bool odd = rng.next(10) == 0;
			const std::uint32_t odd_at = start + std::uint32_t(rng.next(n));
			std::string bytes;
			for (std::uint32_t a = start; a < start + n; a++)
				bytes += odd && a == odd_at ? char(~value(base + a)) : value(base + a);
			const std::string name = "p" + std::to_string(i) + ".bin";
			dir.put(name, bytes);
			char at[32];
			std::snprintf(at, sizeof at, "@0x%X", unsigned(base + start));
			args.push_back(name + at);
			for (std::uint32_t a = start; a < start + n; a++) {
				const char b = bytes[a - start];
				if (!given[a])
					model[a] = b;
				else if (model[a] != b && later[a].empty())
					later[a] = name + "\t" + std::to_string(a - start) + "\t" + b;
				given[a] = true;
			}
		}
		// The lowest range of addresses given two values is named, with
		// the values at its start.
		std::uint32_t a = 0;
		while (a < pages * page && later[a].empty())
			a++;
		if (a < pages * page) {
			std::uint32_t end = a;
			while (end < pages * page && !later[end].empty())
				end++;
			// The later input, the byte's offset in it, and its value.
			const std::string &l = later[a];
			const std::size_t tab = l.find('\t'), tab2 = l.find('\t', tab + 1);
			char offset[32];
			std::snprintf(offset, sizeof offset, "at offset 0x%X",
			    unsigned(std::stoul(l.substr(tab + 1, tab2 - tab - 1))));
			char range[80];
			if (end - a == 1)
				std::snprintf(range, sizeof range, "address 0x%08X is given", unsigned(base + a));
			else
				std::snprintf(range, sizeof range, "addresses 0x%08X..0x%08X (%u bytes) are given",
				    unsigned(base + a), unsigned(base + end - 1), unsigned(end - a));
			const char *more = end - a == 1 ? "" : "..";
			clash = "flrpack: " + l.substr(0, tab) + ": " + range + " " + hex_byte(l.back()) +
			    more + " " + offset + " and " + hex_byte(model[a]) + more + " by ";
		}
		tool_result r = pack(dir, args);
		if (!clash.empty()) {
			EXPECT_EQ(r.status, 1);
			// The earlier input is one of those that gave that byte.
			EXPECT_EQ(r.err.substr(0, clash.size()), clash);
			continue;
		}
		ASSERT_EQ(r.status, 0) << r.err;
		ASSERT_EQ(check(dir, {"-q", "-o", "image.bin", "out.flr"}).status, 0);
		ASSERT_EQ(check(dir, {"-q", "-O", "ihex", "-o", "image.hex", "out.flr"}).status, 0);
		std::uint32_t low = 0;
		while (!given[low])
			low++;
		std::uint32_t high = pages * page;
		while (!given[high - 1])
			high--;
		std::string placed = std::string(base, '\0') + model.substr(0, high);
		EXPECT_TRUE(dir.get("image.bin") == placed);
		ASSERT_TRUE(peer_tools(dir, "objcopy -I ihex -O binary --gap-fill 0 image.hex peer.bin"));
		EXPECT_TRUE(dir.get("peer.bin") == model.substr(low, high - low));
	}
}

} // namespace

namespace {

// Every conflict at once: Intel HEX, then S-records and a flat binary
// that each give some of its bytes otherwise, in three ranges (one of two
// bytes), each named at its first byte in address order, then counted;
// the same as JSON lines, parsed; a start address given twice is a note
// that fails nothing.
TEST(merge, every_conflict_named_then_counted)
{
	scratch_dir dir;
	// 0x100..0x10F: 00 11 22 ... FF; the ELF-free inputs keep the places
	// plain to work out.
	std::string base;
	for (unsigned i = 0; i < 16; i++)
		base += char(i * 0x11);
	dir.put("a.hex", ihex_record(0, 0x100, base) + ihex_record(5, 0, std::string("\0\0\x01\x01",
	    4)) + ihex_record(1, 0, ""));
	// S-records: 0x102 and 0x103 differ (AA BB), 0x10F differs (EE).
	std::string s = base;
	s[2] = '\xAA';
	s[3] = '\xBB';
	s[15] = '\xEE';
	dir.put("b.srec", srec_record(1, 0x100, s) + srec_record(9, 0x0202, ""));
	// A binary at 0x108: its byte at offset 1 (0x109) differs.
	dir.put("c.bin", std::string("\x88\x00", 2));
	tool_result r = pack(dir, {"-I", "ihex", "a.hex", "-I", "srec", "b.srec", "-I", "binary",
	    "c.bin@0x108", "-o", "out.flr"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err,
	    "flrpack: note: b.srec: gives the start address 0x00000202, and a.hex 0x00000101 before "
	    "it; the record file's comment keeps the first\n"
	    "flrpack: b.srec:1:13: addresses 0x00000102..0x00000103 (2 bytes) are given 0xAA.. here "
	    "and 0x22.. by a.hex:1:14 before them\n"
	    "flrpack: c.bin: address 0x00000109 is given 0x00 at offset 0x1 and 0x99 by a.hex:1:28 "
	    "before it\n"
	    "flrpack: b.srec:1:39: address 0x0000010F is given 0xEE here and 0xFF by a.hex:1:40 "
	    "before it\n"
	    "flrpack: 3 ranges of addresses, 4 bytes in all, are given two values; --overwrite lets "
	    "the later input win\n");
	EXPECT_FALSE(dir.has("out.flr"));

	// As JSON, on standard output since the records would go to -o.
	r = pack(dir, {"--json", "-I", "ihex", "a.hex", "-I", "srec", "b.srec", "-I", "binary",
	    "c.bin@0x108", "-o", "out.flr"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "flrpack: 3 ranges of addresses, 4 bytes in all, are given two values; "
	    "--overwrite lets the later input win\n");
	dir.put("out.json", r.out);
	ASSERT_TRUE(peer_tools(dir, "python3 -c \"import json\n"
	    "for row in map(json.loads, open('out.json')):\n"
	    "    if row['type'] == 'start_conflict':\n"
	    "        print(row['start'], row['later_start'], row['first_file'], row['later_file'])\n"
	    "        continue\n"
	    "    f, l = row['first'], row['later']\n"
	    "    print(row['type'], row['address'], row['length'], row['first_value'], "
	    "row['later_value'], f['file'], f['line'], f['column'], f['offset'], l['file'], "
	    "l['line'], l['column'], l['section'], l['offset'])\n"
	    "\" > parsed"));
	EXPECT_EQ(dir.get("parsed"),
	    "257 514 a.hex b.srec\n"
	    "conflict 258 2 34 170 a.hex 1 14 None b.srec 1 13 None None\n"
	    "conflict 265 1 153 0 a.hex 1 28 None c.bin None None None 1\n"
	    "conflict 271 1 255 238 a.hex 1 40 None b.srec 1 39 None None\n");

	// One range alone is the error itself; the note still comes first.
	dir.put("c.bin", std::string("\x88\x99", 2));
	dir.put("b.srec", srec_record(1, 0x100, base) + srec_record(9, 0x0202, ""));
	r = pack(dir, {"-I", "ihex", "a.hex", "-I", "srec", "b.srec", "-I", "binary",
	    "c.bin@0x10F", "-o", "out.flr"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err,
	    "flrpack: note: b.srec: gives the start address 0x00000202, and a.hex 0x00000101 before "
	    "it; the record file's comment keeps the first\n"
	    "flrpack: c.bin: address 0x0000010F is given 0x88 at offset 0x0 and 0xFF by a.hex:1:40 "
	    "before it; --overwrite lets the later input win\n");
	// No byte conflicts: the note, and the records.
	r = pack(dir, {"-I", "ihex", "a.hex", "-I", "srec", "b.srec", "-o", "out.flr"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "flrpack: note: b.srec: gives the start address 0x00000202, and a.hex "
	    "0x00000101 before it; the record file's comment keeps the first\n");
	EXPECT_TRUE(dir.has("out.flr"));
}

} // namespace

namespace {

// flrpack --map on standard error, once packed: each block with the input
// that gave it, whichever way the packing went (the records as the inputs
// come, the release steps' work image, a value stored as a binary is
// read, a window in address order past 0xFFFFFF), and nothing when the
// packing is refused. Each map worked out by hand.
TEST(merge, map_names_the_input_of_each_block)
{
	scratch_dir dir;
	dir.put("a.hex", ihex_record(0, 0x100, std::string(16, '\x11')) + ihex_record(1, 0, ""));
	dir.put("b.hex", ihex_record(0, 0x120, std::string(16, '\x22')) + ihex_record(1, 0, ""));
	dir.put("c.bin", std::string(16, '\x33'));
	// 16 bytes past 0xFFFFFF given before the 16 below it that they run on from.
	dir.put("far.hex", ihex_record(4, 0, std::string("\x01\x00", 2)) +
	    ihex_record(0, 0, std::string(16, '\x44')) + ihex_record(4, 0, std::string("\x00\xFF", 2)) +
	    ihex_record(0, 0xFFF0, std::string(16, '\x55')) + ihex_record(1, 0, ""));
	struct map_case {
		const char *name;
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
	    {"as_the_inputs_come", {"-I", "ihex", "a.hex", "b.hex"},
		"flrpack: map of 2 blocks over 0x00000100..0x0000012F, 32 bytes placed\n"
		"  0x00000100..0x0000010F         16 |################................................| a.hex\n"
		"  0x00000120..0x0000012F         16 |................................################| b.hex\n"},
	    {"the_gap_filled", {"--gap-fill=0xFF", "-I", "ihex", "a.hex", "b.hex"},
		"flrpack: map of 3 blocks over 0x00000100..0x0000012F, 48 bytes placed\n"
		"  0x00000100..0x0000010F         16 |################................................| a.hex\n"
		"  0x00000110..0x0000011F         16 |................################................| "
		"(the release steps)\n"
		"  0x00000120..0x0000012F         16 |................................################| b.hex\n"},
	    {"a_value_stored_as_a_binary_is_read", {"--checksum=sum8:0x200,0x210@0x210", "c.bin", "0x200"},
		"flrpack: map of 2 blocks over 0x00000200..0x00000210, 17 bytes placed\n"
		"  0x00000200..0x0000020F         16 |################.| c.bin\n"
		"  0x00000210..0x00000210          1 |................#| (the release steps)\n"},
	    {"a_window_in_address_order", {"-I", "ihex", "far.hex"},
		"flrpack: map of 1 block over 0x00FFFFF0..0x0100000F, 32 bytes placed\n"
		"  0x00FFFFF0..0x0100000F         32 |################################| far.hex\n"},
	};
	for (const map_case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<std::string> args = {"--map", "-o", "out.flr"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		tool_result r = pack(dir, args);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(r.out, "");
	}
	// Records on standard output, the map beside them.
	tool_result r = pack(dir, {"--map", "-I", "ihex", "a.hex"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out.compare(0, 7, ";image "), 0);
	EXPECT_EQ(r.err, "flrpack: map of 1 block over 0x00000100..0x0000010F, 16 bytes placed\n"
	    "  0x00000100..0x0000010F         16 |################| a.hex\n");
	// Refused: the refusal alone.
	dir.put("clash.hex", ihex_record(0, 0x100, std::string(16, '\x12')) + ihex_record(1, 0, ""));
	r = pack(dir, {"--map", "-o", "out.flr", "-I", "ihex", "a.hex", "clash.hex"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err.find("map"), std::string::npos) << r.err;
}

} // namespace
