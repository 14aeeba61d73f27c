// flrcheck --info as a release script runs it: the same figures from a
// record file and from each format -I reads, the digests against Python's
// zlib and hashlib, the regions' use and the bytes outside them worked out
// by hand, the JSON lines parsed, and each rule's refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "support/tool_harness.h"

namespace {

struct block {
	std::uint32_t at;
	std::string bytes;
};

// A at 0x100, B at 0x1000, C at 0x20000: blocks of every address width
// that Intel HEX and S-records need below 16 MiB.
std::vector<block>
three_blocks()
{
	return {{0x100, pattern_bytes(71, 256)}, {0x1000, pattern_bytes(72, 64)},
	    {0x20000, pattern_bytes(73, 16)}};
}

std::string
ihex_of(const std::vector<block> &blocks, std::uint32_t start)
{
	std::string text;
	for (const block &b : blocks)
		for (std::size_t i = 0; i < b.bytes.size(); i += 16) {
			const std::uint32_t a = b.at + std::uint32_t(i);
			text += ihex_record(4, 0, std::string{char(a >> 24), char(a >> 16)});
			text += ihex_record(0, a & 0xFFFF, b.bytes.substr(i, 16));
		}
	if (start != 0)
		text += ihex_record(5, 0, std::string{char(start >> 24), char(start >> 16),
		    char(start >> 8), char(start)});
	return text + ihex_record(1, 0, "");
}

std::string
srec_of(const std::vector<block> &blocks, std::uint32_t start)
{
	std::string text;
	for (const block &b : blocks)
		for (std::size_t i = 0; i < b.bytes.size(); i += 16)
			text += srec_record(3, b.at + std::uint32_t(i), b.bytes.substr(i, 16));
	return text + srec_record(7, start, "");
}

// The digests of each block and of all of them in order, from zlib and
// hashlib: "CRC-32 0x..., SHA-256 ..." for each, the whole image's last.
std::vector<std::string>
peer_digests(const scratch_dir &dir, const std::vector<block> &blocks)
{
	std::string names;
	for (std::size_t i = 0; i < blocks.size(); i++) {
		dir.put("block" + std::to_string(i), blocks[i].bytes);
		names += "'block" + std::to_string(i) + "',";
	}
	EXPECT_TRUE(peer_tools(dir, "python3 -c \"import hashlib, zlib\n"
	    "parts = [open(n, 'rb').read() for n in [" + names + "]]\n"
	    "out = open('digests', 'w')\n"
	    "for d in parts + [b''.join(parts)]:\n"
	    "    out.write('CRC-32 0x%08X, SHA-256 %s\\n' % (zlib.crc32(d), hashlib.sha256(d).hexdigest()))\n"
	    "\""));
	std::vector<std::string> lines;
	std::istringstream in(dir.get("digests"));
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

std::string
range_text(std::uint64_t low, std::uint64_t length)
{
	char text[64];
	std::snprintf(text, sizeof text, "0x%08llX..0x%08llX", static_cast<unsigned long long>(low),
	    static_cast<unsigned long long>(low + length - 1));
	return text;
}

// What --info prints for the blocks, without regions.
std::string
figures_text(const std::string &file, const std::vector<block> &blocks,
    const std::vector<std::string> &digests, const std::string &image_line, std::uint32_t start)
{
	std::string text;
	for (std::size_t i = 0; i < blocks.size(); i++)
		text += file + ": block " + range_text(blocks[i].at, blocks[i].bytes.size()) + ": " +
		    std::to_string(blocks[i].bytes.size()) + " bytes, " + digests[i] + "\n";
	text += file + ": image " + image_line + ", " + digests.back() + "\n";
	if (start != 0) {
		char line[32];
		std::snprintf(line, sizeof line, ": start 0x%08X\n", start);
		text += file + line;
	}
	return text;
}

} // namespace

// The three blocks as a record file, Intel HEX, S-records and ELF: the
// same figures from each, the start address from each input that gives
// one and from --start alone for the record file.
TEST(info, every_format_gives_the_same_figures)
{
	scratch_dir dir;
	const std::vector<block> blocks = three_blocks();
	const std::vector<std::string> digests = peer_digests(dir, blocks);
	ASSERT_EQ(digests.size(), 4u);
	const std::string image = "0x00000100..0x0002000F: 336 of 130832 bytes placed (0.2%), 3 blocks";
	dir.put("in.hex", ihex_of(blocks, 0x20001));
	dir.put("in.srec", srec_of(blocks, 0x1001));
	ASSERT_TRUE(peer_tools(dir, "objcopy -I ihex -O elf32-little in.hex in.elf"));
	ASSERT_EQ(pack(dir, {"-I", "ihex", "-o", "in.flr", "in.hex"}).status, 0);
	struct form {
		std::vector<std::string> args;
		const char *file;
		std::uint32_t start;
	};
	for (const form &f : std::vector<form>{
	    {{}, "in.flr", 0},
	    {{"--start=0x1234"}, "in.flr", 0x1234},
	    {{"-I", "ihex"}, "in.hex", 0x20001},
	    {{"-I", "srec"}, "in.srec", 0x1001},
	    {{"-I", "srec", "--start=0x400"}, "in.srec", 0x400},
	    {{"-I", "elf"}, "in.elf", 0x20001},
	}) {
		SCOPED_TRACE(f.file);
		std::vector<std::string> args = {"--info"};
		args.insert(args.end(), f.args.begin(), f.args.end());
		args.push_back(f.file);
		tool_result r = check(dir, args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, figures_text(f.file, blocks, digests, image, f.start));
	}
	// A flat binary is one block, at 0 or where --change-addresses moves it.
	dir.put("in.bin", blocks[0].bytes);
	const std::vector<std::string> one = peer_digests(dir, {blocks[0]});
	tool_result r = check(dir, {"--info", "-I", "binary", "--change-addresses=0x08000000",
	    "in.bin"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, figures_text("in.bin", {{0x08000000, blocks[0].bytes}}, one,
	    "0x08000000..0x080000FF: 256 of 256 bytes placed (100.0%), 1 block", 0));
}

// Regions over the three blocks (A 0x100..0x1FF, B 0x1000..0x103F, C
// 0x20000..0x2000F), each line worked out by hand.
TEST(info, regions_count_their_use_and_name_what_lies_outside)
{
	scratch_dir dir;
	const std::vector<block> blocks = three_blocks();
	dir.put("in.hex", ihex_of(blocks, 0));
	struct region_case {
		const char *name;
		std::vector<std::string> regions;
		std::string lines;	// after the figures
	} cases[] = {
	    {"one_region_holding_a_alone", {"--region=flash:0,0x1000"},
		"in.hex: region flash 0x00000000..0x00000FFF: 256 bytes used, 3840 free (6.2% used)\n"
		"in.hex: 0x00001000..0x0000103F: 64 bytes outside every region\n"
		"in.hex: 0x00020000..0x0002000F: 16 bytes outside every region\n"},
	    {"overlapping_regions_cutting_blocks", {"--region=r1:0x180,0x1010", "--region=r2:0x1000+0x20"},
		"in.hex: region r1 0x00000180..0x0000100F: 144 bytes used, 3584 free (3.8% used)\n"
		"in.hex: region r2 0x00001000..0x0000101F: 32 bytes used, 0 free (100.0% used)\n"
		"in.hex: 0x00000100..0x0000017F: 128 bytes outside every region\n"
		"in.hex: 0x00001020..0x0000103F: 32 bytes outside every region\n"
		"in.hex: 0x00020000..0x0002000F: 16 bytes outside every region\n"},
	    {"a_region_ending_where_a_block_begins", {"--region=boot:0,0x100", "--region=c:0x20000+1K"},
		"in.hex: region boot 0x00000000..0x000000FF: 0 bytes used, 256 free (0.0% used)\n"
		"in.hex: region c 0x00020000..0x000203FF: 16 bytes used, 1008 free (1.5% used)\n"
		"in.hex: 0x00000100..0x000001FF: 256 bytes outside every region\n"
		"in.hex: 0x00001000..0x0000103F: 64 bytes outside every region\n"},
	    // A region below a block, given after the one that holds it.
	    {"a_region_below_given_after_the_one_holding_the_blocks",
		{"--region=app:0x100,0x1040", "--region=boot:0,0x80"},
		"in.hex: region app 0x00000100..0x0000103F: 320 bytes used, 3584 free (8.1% used)\n"
		"in.hex: region boot 0x00000000..0x0000007F: 0 bytes used, 128 free (0.0% used)\n"
		"in.hex: 0x00020000..0x0002000F: 16 bytes outside every region\n"},
	    {"the_whole_space", {"--region=all:0,4G"},
		"in.hex: region all 0x00000000..0xFFFFFFFF: 336 bytes used, 4294966960 free (0.0% "
		"used)\n"},
	    {"one_byte_short_of_full", {"--region=b:0x1000,0x1041"},
		"in.hex: region b 0x00001000..0x00001040: 64 bytes used, 1 free (98.4% used)\n"
		"in.hex: 0x00000100..0x000001FF: 256 bytes outside every region\n"
		"in.hex: 0x00020000..0x0002000F: 16 bytes outside every region\n"},
	};
	tool_result plain = check(dir, {"--info", "-I", "ihex", "in.hex"});
	ASSERT_EQ(plain.status, 0) << plain.err;
	for (const region_case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<std::string> args = {"--info", "-I", "ihex"};
		args.insert(args.end(), c.regions.begin(), c.regions.end());
		args.push_back("in.hex");
		tool_result r = check(dir, args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, plain.out + c.lines);
	}
}

// The top of the address space: a block ending at 0xFFFFFFFF, a region
// ending there, and an image with no bytes at all.
TEST(info, the_edges_of_the_address_space_and_an_empty_image)
{
	scratch_dir dir;
	dir.put("top.hex", ihex_record(4, 0, "\xFF\xFF") + ihex_record(0, 0xFFFE, "\xAA\xBB") +
	    ihex_record(1, 0, ""));
	const std::vector<std::string> d = peer_digests(dir, {{0xFFFFFFFE, "\xAA\xBB"}});
	tool_result r = check(dir, {"--info", "-I", "ihex", "--region=top:0xFFFFFF00+256",
	    "--region=last:0xFFFFFFFF,4G", "top.hex"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "top.hex: block 0xFFFFFFFE..0xFFFFFFFF: 2 bytes, " + d[0] + "\n"
	    "top.hex: image 0xFFFFFFFE..0xFFFFFFFF: 2 of 2 bytes placed (100.0%), 1 block, " + d[1] +
	    "\n"
	    "top.hex: region top 0xFFFFFF00..0xFFFFFFFF: 2 bytes used, 254 free (0.7% used)\n"
	    "top.hex: region last 0xFFFFFFFF..0xFFFFFFFF: 1 byte used, 0 free (100.0% used)\n");
	r = check(dir, {"--info", "--json", "-I", "ihex", "top.hex"});
	EXPECT_NE(r.out.find("\"address\": 4294967294, \"length\": 2,"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("\"lowest\": 4294967294, \"highest\": 4294967295, \"bytes\": 2, "
	    "\"span\": 2,"), std::string::npos) << r.out;

	// A record file with an end mark alone, and one with a wrong record:
	// its error is reported as the check reports it, and the figures are
	// those of what loads.
	dir.put("empty.flr", ";image nothing\nX\n");
	r = check(dir, {"--info", "empty.flr"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "empty.flr: image: no bytes placed\n");
	dir.put("in.hex", ihex_record(0, 0x10, "\x01\x02") + ihex_record(1, 0, ""));
	ASSERT_EQ(pack(dir, {"-I", "ihex", "-o", "cut.flr", "in.hex"}).status, 0);
	std::string cut = dir.get("cut.flr");
	ASSERT_EQ(cut.substr(cut.size() - 2), "X\n");
	// A record of no type before the end mark.
	dir.put("cut.flr", cut.substr(0, cut.size() - 2) + "[Q\nX\n");
	r = check(dir, {"--info", "cut.flr"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out.compare(0, r.out.find('\n'), "cut.flr:5:2: error: 'Q' is not a record type "
	    "(A, C or D)"), 0) << r.out;
	EXPECT_NE(r.out.find("\ncut.flr: image 0x00000010..0x00000011: 2 of 2 bytes placed (100.0%), "
	    "1 block, "), std::string::npos) << r.out;
}

// --json: one object a line, each with its type, the first alone with
// the version of the keys; the same numbers as the text.
TEST(info, json_lines_carry_the_same_figures)
{
	scratch_dir dir;
	const std::vector<block> blocks = three_blocks();
	dir.put("in.hex", ihex_of(blocks, 0x20001));
	const std::vector<std::string> d = peer_digests(dir, blocks);
	tool_result r = check(dir, {"--info", "--json", "-I", "ihex", "--region=flash:0,0x1000",
	    "in.hex"});
	ASSERT_EQ(r.status, 0) << r.err;
	dir.put("out.json", r.out);
	dir.put("check.py",
	    "import json\n"
	    "rows = [json.loads(line) for line in open('out.json')]\n"
	    "assert rows[0]['version'] == 1, rows[0]\n"
	    "assert all('version' not in row for row in rows[1:])\n"
	    "assert all(row['file'] == 'in.hex' for row in rows)\n"
	    "print(' '.join(row['type'] for row in rows))\n"
	    "for row in rows:\n"
	    "    if row['type'] in ('image_block', 'image'):\n"
	    "        print('CRC-32 %s, SHA-256 %s' % (row['crc32'], row['sha256']))\n"
	    "image = rows[3]\n"
	    "print(image['lowest'], image['highest'], image['bytes'], image['span'], image['blocks'], "
	    "image['start'])\n"
	    "print(rows[4]['name'], rows[4]['address'], rows[4]['length'], rows[4]['used'], "
	    "rows[4]['free'])\n"
	    "print(rows[5]['address'], rows[5]['length'], rows[6]['address'], rows[6]['length'])\n");
	ASSERT_TRUE(peer_tools(dir, "python3 check.py > parsed"));
	EXPECT_EQ(dir.get("parsed"),
	    "image_block image_block image_block image region outside outside\n" + d[0] + "\n" +
	    d[1] + "\n" + d[2] + "\n" + d[3] + "\n"
	    "256 131087 336 130832 3 131073\n"
	    "flash 0 4096 256 3840\n"
	    "4096 64 131072 16\n");
}

// What --info refuses, and what it reports of an input that is refused.
TEST(info, refusals_and_faulty_inputs)
{
	scratch_dir dir;
	dir.put("in.hex", ihex_of(three_blocks(), 0));
	ASSERT_EQ(pack(dir, {"-I", "ihex", "-o", "in.flr", "in.hex"}).status, 0);
	struct refusal {
		std::vector<std::string> args;
		const char *words;
	} refusals[] = {
	    {{"--info", "--compare=in.hex", "-I", "ihex", "in.flr"},
		"--info and --compare exclude each other"},
	    {{"--region=a:0,1", "in.flr"}, "--region names a region for --info to report on, or "
		"--map to draw"},
	    {{"--info", "-I", "ihex", "-o", "x.bin", "in.hex"},
		"with -I, --info reports on FILE alone: the image's options take a record file"},
	    {{"--info", "-I", "ihex", "--verify=sum8:0x100,0x101@0x102", "in.hex"},
		"with -I, --info reports on FILE alone: the image's options take a record file"},
	    {{"--info", "--region=:0,1", "in.flr"},
		"--region=:0,1: give NAME:LOW,HIGH or NAME:LOW+LENGTH, NAME of 1 to 63 bytes"},
	    {{"--info", "--region=flash", "in.flr"},
		"--region=flash: give NAME:LOW,HIGH or NAME:LOW+LENGTH, NAME of 1 to 63 bytes"},
	    {{"--info", "--region=top:0xFFFFFF00+257", "in.flr"},
		"--region=top:0xFFFFFF00+257: give LOW,HIGH or LOW+LENGTH with LOW < HIGH <= 2^32, "
		"each hex with 0x or decimal, K, M or G after it for a size"},
	    {{"-I", "ihex", "in.hex"}, "-I names the format of REF, for --compare, or of FILE, for --info"},
	    {{"--info", "--change-addresses=1", "in.flr"}, "--change-addresses moves the addresses of a "
		"REF in ihex, srec or elf and of --symbols' ELF, or of a FILE that --info reads with -I"},
	};
	for (const refusal &c : refusals) {
		SCOPED_TRACE(c.words);
		tool_result r = check(dir, c.args);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("flrcheck: ") + c.words);
		EXPECT_FALSE(dir.has("x.bin"));
	}
	// An input -I reads and refuses: its place and why, status 1, and no
	// figures; one that cannot be read: status 2.
	dir.put("bad.hex", ":0100000001FF\n");
	tool_result r = check(dir, {"--info", "-I", "ihex", "bad.hex", "in.hex"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "flrcheck: bad.hex:1:12: checksum is 0xFF, the record needs 0xFE\n");
	EXPECT_EQ(r.out.find("bad.hex"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("in.hex: image 0x00000100..0x0002000F"), std::string::npos) << r.out;
	r = check(dir, {"--info", "-I", "srec", "missing.srec"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "flrcheck: open(missing.srec): No such file or directory\n");
}

// A build without SHA-256 (the 32-bit one) gives the CRC-32 alone, and
// JSON's sha256 is null; one with it gives both. Which one is at hand the
// tool itself says: it stores a SHA-256 or refuses to.
TEST(info, the_crc_alone_where_the_build_has_no_sha256)
{
	scratch_dir dir;
	dir.put("in.bin", "123456789");
	const bool sha = pack(dir, {"--checksum=sha256:0,9@9", "-o", "x.flr", "in.bin"}).status == 0;
	dir.put("in.hex", ihex_record(0, 0, "123456789") + ihex_record(1, 0, ""));
	tool_result r = check(dir, {"--info", "-I", "ihex", "in.hex"});
	ASSERT_EQ(r.status, 0) << r.err;
	// The catalogue's check value of CRC-32/ISO-HDLC, and SHA-256's digest
	// of the same nine bytes.
	const std::string digests = sha ? "CRC-32 0xCBF43926, SHA-256 "
	    "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225" : "CRC-32 0xCBF43926";
	EXPECT_EQ(r.out, "in.hex: block 0x00000000..0x00000008: 9 bytes, " + digests + "\n"
	    "in.hex: image 0x00000000..0x00000008: 9 of 9 bytes placed (100.0%), 1 block, " + digests +
	    "\n");
	r = check(dir, {"--info", "--json", "-I", "ihex", "in.hex"});
	EXPECT_NE(r.out.find(sha ? "\"sha256\": \"15e2b0d3" : "\"sha256\": null"), std::string::npos)
	    << r.out;
}
