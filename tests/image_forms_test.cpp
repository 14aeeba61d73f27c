// flrcheck -O ihex and -O srec: the placed bytes of a record file as Intel
// HEX or S-records, which objcopy and srec_cat must read back to the same
// bytes at the same addresses, without a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.h"
#include "record_writer.h"
#include "support/tool_harness.h"

namespace {

// Three blocks: one across a 64 KiB boundary, one far above it, and a
// later one that overwrites part of the first and places zero bytes,
// which a reader must get as placed bytes, not as a gap.
TEST(image_forms, objcopy_and_srec_cat_read_back_the_placed_bytes)
{
	const std::string a = pattern_bytes(1, 40), b = pattern_bytes(2, 10);
	const std::string c = std::string("\x77\x00\x00", 3);
	std::string records = addr_record(0x1FFF0);
	records += data_record(a.substr(0, 40));
	records += addr_record(0x30000) + data_record(b);
	records += addr_record(0x1FFFE) + data_record(c) + "X\n";
	// The image from the lowest address placed, gaps as zeros.
	std::string image(0x30000 + 10 - 0x1FFF0, '\0');
	image.replace(0, 40, a);
	image.replace(0x30000 - 0x1FFF0, 10, b);
	image.replace(0x1FFFE - 0x1FFF0, 3, c);

	for (const char *form : {"ihex", "srec"}) {
		SCOPED_TRACE(form);
		scratch_dir dir;
		dir.put("in.flr", records);
		tool_result r = run_tool(dir, {.args = {"-q", "-O", form, "-o", "out.rec", "in.flr"},
		    .program = flrcheck_path()});
		ASSERT_EQ(r.status, 0) << r.err;
		const std::string in = std::string(form) == "ihex" ? "-Intel" : "";
		tool_result o = shell(dir, std::string("objcopy -I ") + form +
		    " -O binary out.rec objcopy.bin && srec_cat out.rec " + in +
		    " -offset -0x1FFF0 -o srec_cat.bin -binary");
		ASSERT_EQ(o.status, 0) << o.err;
		EXPECT_EQ(o.err, "");
		EXPECT_TRUE(dir.get("objcopy.bin") == image);
		EXPECT_TRUE(dir.get("srec_cat.bin") == image);
	}
}

// The three blocks above, shaped: from the lowest address, cropped to a
// window with the gaps filled, and as an erased flash of 256 KiB; objcopy's
// --gap-fill of the same bytes as Intel HEX must agree.
TEST(image_forms, binaries_shaped_as_flashers_take_them)
{
	const std::string a = pattern_bytes(1, 40), b = pattern_bytes(2, 10);
	const std::string c = std::string("\x77\x00\x00", 3);
	const std::string records = addr_record(0x1FFF0) + data_record(a) + addr_record(0x30000) +
	    data_record(b) + addr_record(0x1FFFE) + data_record(c) + "X\n";
	// The placed bytes over all of 4 GiB would be too much: an image of
	// 0x40000 bytes with a marker of what is placed.
	std::string image(0x40000, '\0'), placed(0x40000, '\0');
	auto place = [&](std::size_t at, const std::string &bytes) {
		image.replace(at, bytes.size(), bytes);
		placed.replace(at, bytes.size(), std::string(bytes.size(), '\1'));
	};
	place(0x1FFF0, a);
	place(0x30000, b);
	place(0x1FFFE, c);
	auto shaped = [&](std::size_t low, std::size_t high, char fill) {
		std::string out;
		for (std::size_t i = low; i < high; i++)
			out.push_back(placed[i] != 0 ? image[i] : fill);
		return out;
	};

	scratch_dir dir;
	dir.put("in.flr", records);
	// A byte alone, a gap of one, a byte alone: every run and every gap is
	// written, however short.
	dir.put("short.flr", addr_record(0x10) + data_record("a") + addr_record(0x12) +
	    data_record("b") + "X\n");
	const struct {
		const char *file;
		std::vector<std::string> options;
		std::string expected;
	} cases[] = {
	    {"in.flr", {"--from-lowest"}, shaped(0x1FFF0, 0x3000A, '\0')},
	    {"in.flr", {"--from-lowest", "--gap-fill=0xFF"}, shaped(0x1FFF0, 0x3000A, '\xFF')},
	    {"in.flr", {"--crop=0x1FFF8,0x30004", "--gap-fill=0xFF"}, shaped(0x1FFF8, 0x30004, '\xFF')},
	    {"in.flr", {"--crop=0,0x40000", "--gap-fill=255"}, shaped(0, 0x40000, '\xFF')},
	    {"in.flr", {"--gap-fill=0x5A"}, shaped(0, 0x3000A, '\x5A')},
	    {"short.flr", {"--from-lowest"}, std::string("a\0b", 3)},
	    {"short.flr", {"--from-lowest", "--gap-fill=0xFF"}, "a\xFF" "b"},
	    {"short.flr", {"--gap-fill=0xFF"}, std::string(16, '\xFF') + "a\xFF" "b"},
	    {"short.flr", {"--crop=0x11,0x13", "--gap-fill=0x5A"}, "\x5A" "b"},
	    {"short.flr", {"--crop=0x10,0x11"}, "a"},
	    {"short.flr", {"--crop=0x11,0x12", "--gap-fill=1"}, "\x01"},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(std::string(k.file) + " " + k.options[0]);
		std::vector<std::string> args = {"-q"};
		args.insert(args.end(), k.options.begin(), k.options.end());
		args.insert(args.end(), {"-o", "out.bin", k.file});
		tool_result r = run_tool(dir, {.args = args, .program = flrcheck_path()});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(dir.get("out.bin") == k.expected);
	}

	// objcopy fills the gaps of the same placed bytes alike.
	ASSERT_EQ(run_tool(dir, {.args = {"-q", "-O", "ihex", "-o", "in.hex", "in.flr"},
	    .program = flrcheck_path()}).status, 0);
	tool_result o = shell(dir, "objcopy -I ihex -O binary --gap-fill 0xFF in.hex objcopy.bin");
	ASSERT_EQ(o.status, 0) << o.err;
	EXPECT_TRUE(dir.get("objcopy.bin") == shaped(0x1FFF0, 0x3000A, '\xFF'));

	// A crop keeps only its bytes in records too.
	ASSERT_EQ(run_tool(dir, {.args = {"-q", "-O", "srec", "--crop=0x20000,0x30005", "-o",
	    "crop.srec", "in.flr"}, .program = flrcheck_path()}).status, 0);
	o = shell(dir, "objcopy -I srec -O binary crop.srec crop.bin");
	ASSERT_EQ(o.status, 0) << o.err;
	EXPECT_TRUE(dir.get("crop.bin") == shaped(0x20000, 0x30005, '\0'));
}

// Text fixtures as srec_cat writes them, blocks across 64 KiB boundaries
// and near the top of an address record's reach, packed by flrpack and
// written back out in each form: srec_cmp finds each the same as the
// fixture.
TEST(image_forms, text_fixtures_come_back_in_each_form)
{
	scratch_dir dir;
	dir.put("a.bin", pattern_bytes(1, 5000));
	dir.put("b.bin", pattern_bytes(2, 300));
	dir.put("c.bin", pattern_bytes(3, 70000));
	ASSERT_TRUE(peer_tools(dir, "srec_cat a.bin -binary -offset 0xFFF0 b.bin -binary -offset 0x30000"
	    " c.bin -binary -offset 0xFE0000 -o fixture.hex -intel"
	    " && objcopy -I ihex -O srec fixture.hex fixture.srec"));
	for (const char *in : {"srec", "ihex"}) {
		const std::string fixture = std::string("fixture.") + (in[0] == 's' ? "srec" : "hex");
		ASSERT_EQ(run_tool(dir, {.args = {"-I", in, "-o", "fixture.flr", fixture},
		    .program = flrpack_path()}).status, 0) << in;
		for (const char *out : {"ihex", "srec"}) {
			SCOPED_TRACE(std::string(in) + " to " + out);
			tool_result r = run_tool(dir, {.args = {"-q", "-O", out, "-o", "out.rec",
			    "fixture.flr"}, .program = flrcheck_path()});
			ASSERT_EQ(r.status, 0) << r.err;
			ASSERT_TRUE(peer_tools(dir, std::string("srec_cmp fixture.hex -intel out.rec ") +
			    (out[0] == 'i' ? "-intel" : "")));
		}
	}
}

// The record type follows the highest address: S1 below 64 KiB, S2 below
// 16 MiB, S3 above, each with its count and end record.
TEST(image_forms, srec_types_follow_the_highest_address)
{
	const struct {
		std::uint32_t addr;
		std::string expected;
	} cases[] = {
	    {0x0100, "S106010041424332\nS5030001FB\nS9030000FC\n"},
	    {0x10000, "S20701000041424331\nS5030001FB\nS804000000FB\n"},
	};
	for (const auto &c : cases) {
		scratch_dir dir;
		dir.put("a.flr", addr_record(c.addr) + data_record("ABC") + "X\n");
		tool_result r = run_tool(dir, {.args = {"-q", "-O", "srec", "-o", "-", "a.flr"},
		    .program = flrcheck_path()});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, "S0080000612E666C7224\n" + c.expected) << c.addr;
	}
}

// --start at each edge of the records that carry it, for data records
// of each width: Intel HEX as objcopy writes the same image with the same
// start (CS:IP up to 0xFFFFF, a 32-bit address above), and the S-records'
// end as wide as the data records' or as the start needs, both read back
// by objdump as the file's start address. Without --start, none.
TEST(image_forms, start_addresses_at_every_edge_of_the_end_records)
{
	const std::uint32_t starts[] = {1, 0xFFFF, 0x10000, 0xFFFFF, 0x100000, 0xFFFFFF,
	    0x1000000, 0xFFFFFFFF};
	// S1 data records need 2 address bytes, S2 3, S3 4.
	const struct {
		std::uint32_t addr;
		unsigned width;
	} blocks[] = {{0x1000, 2}, {0x123456, 3}};
	for (const auto &b : blocks)
	for (std::uint32_t start : starts) {
		const std::string hex_start = [&] {
			char t[16];
			std::snprintf(t, sizeof t, "0x%X", start);
			return std::string(t);
		}();
		SCOPED_TRACE("block at " + std::to_string(b.addr) + ", --start=" + hex_start);
		scratch_dir dir;
		dir.put("a.flr", addr_record(b.addr) + data_record("ABC") + "X\n");
		dir.put("abc.bin", "ABC");
		tool_result r = check(dir, {"-q", "-O", "ihex", "--start=" + hex_start, "-o", "a.hex",
		    "a.flr"});
		ASSERT_EQ(r.status, 0) << r.err;
		ASSERT_TRUE(peer_tools(dir, "objcopy -I binary -O ihex --change-section-address .data+" +
		    std::to_string(b.addr) + " --set-start=" + hex_start + " abc.bin peer.hex"));
		// objcopy ends its lines with CR LF.
		std::string peer = dir.get("peer.hex");
		peer.erase(std::remove(peer.begin(), peer.end(), '\r'), peer.end());
		EXPECT_EQ(dir.get("a.hex"), peer);

		r = check(dir, {"-q", "-O", "srec", "--start=" + hex_start, "-o", "a.srec", "a.flr"});
		ASSERT_EQ(r.status, 0) << r.err;
		const std::string srec = dir.get("a.srec");
		unsigned width = b.width;
		while (width < 4 && (std::uint64_t(start) >> (8 * width)) != 0)
			width++;
		const std::string last = srec.substr(srec.rfind('\n', srec.size() - 2) + 1);
		EXPECT_EQ(last, srec_record(11 - width, start, "")) << srec;
		for (const char *form : {"a.hex", "a.srec"}) {
			tool_result o = shell(dir, std::string("objdump -f ") + form + " | grep '^start'");
			EXPECT_EQ(o.out, "start address 0x" + [&] {
				char t[16];
				std::snprintf(t, sizeof t, "%08x", start);
				return std::string(t);
			}() + "\n") << form;
		}
	}
	// Without it: no start record, and the S-records' end gives 0.
	scratch_dir dir;
	dir.put("a.flr", addr_record(0x1000) + data_record("ABC") + "X\n");
	// A number without 0x is decimal, as every number option takes it.
	tool_result d = check(dir, {"-q", "-O", "srec", "--start=4660", "-o", "-", "a.flr"});
	EXPECT_EQ(d.out.substr(d.out.size() - 11), srec_record(9, 0x1234, ""));
	tool_result r = check(dir, {"-q", "-O", "ihex", "-o", "-", "a.flr"});
	EXPECT_EQ(r.out, ihex_record(0, 0x1000, "ABC") + ihex_record(1, 0, ""));
	r = check(dir, {"-q", "-O", "srec", "-o", "-", "a.flr"});
	EXPECT_EQ(r.out.substr(r.out.size() - 11), "S9030000FC\n");
	r = check(dir, {"-q", "--start=0x100", "-o", "a.bin", "a.flr"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "flrcheck: --start gives the start address that "
	    "-O ihex and -O srec end with; a binary has none");
	r = check(dir, {"-q", "-O", "ihex", "--start=0x100000000", "-o", "a.hex", "a.flr"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "flrcheck: --start takes an address below 2^32, "
	    "hex with 0x or decimal");
}

// One block at every boundary of the forms, of lengths around a record's
// 16 bytes: srec_cmp holds the bytes against srec_cat's own reading, and
// the records are counted as the forms lay them out. S-records: S1, S2 or
// S3 by the highest address, a record every 16 bytes from the block's
// start, the S5 count (S6 past 0xFFFF records) and the matching end.
// Intel HEX: records never cross a 64 KiB boundary, and an extended linear
// address record stands wherever the upper 16 bits change from those in
// force, 0 at the start.
TEST(image_forms, records_at_every_boundary)
{
	const std::uint32_t starts[] = {0, 0xFFF0, 0xFFFF, 0x10000, 0xFFFFF0, 0xFFFFFF};
	const std::size_t lengths[] = {1, 15, 16, 17, 0x10001};
	std::vector<std::pair<std::uint32_t, std::size_t>> cases;
	for (std::uint32_t a : starts)
		for (std::size_t n : lengths)
			cases.push_back({a, n});
	// The count record's switch from S5 to S6.
	cases.push_back({0x100, 0xFFFF * 16});
	cases.push_back({0x100, 0x10000 * 16});
	for (const auto &[start, n] : cases) {
		SCOPED_TRACE("block at " + std::to_string(start) + " of " + std::to_string(n));
		scratch_dir dir;
		const std::string bytes = pattern_bytes(start % 7, n);
		std::string records = addr_record(start);
		for (std::size_t i = 0; i < n; i += 48)
			records += data_record(bytes.substr(i, 48));
		dir.put("in.flr", records + "X\n");
		dir.put("in.bin", bytes);
		const std::uint64_t highest = start + n - 1;
		for (const char *form : {"srec", "ihex"}) {
			const bool srec = form[0] == 's';
			tool_result r = run_tool(dir, {.args = {"-q", "-O", form, "-o", "out.rec", "in.flr"},
			    .program = flrcheck_path()});
			ASSERT_EQ(r.status, 0) << r.err;
			ASSERT_TRUE(peer_tools(dir, "srec_cat in.bin -binary -offset " + std::to_string(start) +
			    " -o ref.srec 2>/dev/null && srec_cmp ref.srec out.rec " +
			    (srec ? "" : "-intel") + " 2>/dev/null"));
			std::vector<std::string> lines;
			std::string text = dir.get("out.rec");
			for (std::size_t at = 0, end; at < text.size(); at = end + 1)
				lines.push_back(text.substr(at, (end = text.find('\n', at)) - at));
			std::size_t data = 0, extended = 0;
			for (const std::string &l : lines) {
				data += srec ? l[1] >= '1' && l[1] <= '3' : l.compare(7, 2, "00") == 0;
				extended += !srec && l.compare(7, 2, "04") == 0;
			}
			if (srec) {
				const char type = highest <= 0xFFFF ? '1' : highest <= 0xFFFFFF ? '2' : '3';
				const std::size_t expected = (n + 15) / 16;
				EXPECT_EQ(data, expected);
				EXPECT_EQ(lines[1].substr(0, 2), std::string("S") + type);
				EXPECT_EQ(lines[lines.size() - 2].substr(0, 2), expected > 0xFFFF ? "S6" : "S5");
				EXPECT_EQ(lines.back().substr(0, 2), std::string("S") + char('9' + '1' - type));
				EXPECT_EQ(lines.size(), expected + 3);
			} else {
				std::size_t expected = 0, changes = 0;
				for (std::uint64_t a = start; a <= highest;) {
					std::uint64_t end = std::min<std::uint64_t>((a | 0xFFFF) + 1, highest + 1);
					expected += (end - a + 15) / 16;
					changes += (a >> 16) != 0 && (a == start || (a & 0xFFFF) == 0);
					a = end;
				}
				EXPECT_EQ(data, expected);
				EXPECT_EQ(extended, changes);
				EXPECT_EQ(lines.back(), ":00000001FF");
				EXPECT_EQ(lines.size(), expected + changes + 1);
			}
		}
	}
}

// -O needs -o, and trouble writes nothing.
TEST(image_forms, refusals_and_trouble)
{
	scratch_dir dir;
	dir.put("a.flr", addr_record(0x100) + data_record("ABC") + "X\n");
	tool_result r = run_tool(dir, {.args = {"-O", "ihex", "a.flr"}, .program = flrcheck_path()});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
	    "flrcheck: -O chooses the form of the image -o writes");
	r = run_tool(dir, {.args = {"--gap-fill=0x100", "-o", "x", "a.flr"}, .program = flrcheck_path()});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "flrcheck: --gap-fill takes a byte, hex with 0x or decimal");
	r = run_tool(dir, {.args = {"-O", "coff", "-o", "x", "a.flr"}, .program = flrcheck_path()});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "flrcheck: -O takes binary, ihex or srec");
	dir.put("out.hex", "old");
	r = run_tool(dir, {.args = {"-q", "-O", "ihex", "-o", "out.hex", "."}, .program = flrcheck_path()});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(dir.get("out.hex"), "old");
	EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{"a.flr", "out.hex"}));
}

} // namespace
