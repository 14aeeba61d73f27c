// flrcheck --compare and --map: a record file against the build it came
// from, with the references made by objcopy, srec_cat and the cross
// toolchains, never by the tools under test; and the map, exactly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "seeded_random.h"
#include "record_writer.h"
#include "support/faults.h"
#include "support/tool_harness.h"

namespace {

// Bytes as data records of 48.
std::string
data_records(const std::string &bytes)
{
	std::string r;
	for (std::size_t i = 0; i < bytes.size(); i += 48)
		r += data_record(bytes.substr(i, 48));
	return r;
}

// What follows the file's summary line: the comparison, or the map.
std::string
after_summary(const std::string &out)
{
	std::size_t at = out.find(": image of ");
	return at == std::string::npos ? "no summary in: " + out : out.substr(out.find('\n', at) + 1);
}

// The record file places a (300 bytes) at 0x100 and b (40) at 0x2000.
struct two_blocks {
	std::string a = pattern_bytes(1, 300), b = pattern_bytes(2, 40), c = pattern_bytes(3, 16);
	std::string records = addr_record(0x100) + data_records(a) + addr_record(0x2000) +
	    data_records(b) + "X\n";

	// in.flr, and a.bin, b.bin and c.bin, the pieces as files.
	void put(const scratch_dir &dir) const
	{
		dir.put("in.flr", records);
		dir.put("a.bin", a);
		dir.put("b.bin", b);
		dir.put("c.bin", c);
	}
};

TEST(compare, equal_one_byte_missing_and_extra_blocks)
{
	two_blocks f;
	scratch_dir dir;
	f.put(dir);
	std::string a1 = f.a;
	a1[5] = char(a1[5] ^ 0x40);
	dir.put("a1.bin", a1);
	// a with its last byte changed, and four bytes more.
	std::string a2 = f.a + "WXYZ";
	a2[299] = char(a2[299] ^ 0x80);
	dir.put("a2.bin", a2);
	ASSERT_TRUE(peer_tools(dir, "srec_cat a.bin -binary -offset 0x100 b.bin -binary -offset 0x2000 -o same.hex -intel"
	    " && srec_cat a.bin -binary -offset 0x100 b.bin -binary -offset 0x2000 -o same.srec"
	    " && srec_cat a1.bin -binary -offset 0x100 b.bin -binary -offset 0x2000 -o one.hex -intel"
	    " && srec_cat a.bin -binary -offset 0x100 b.bin -binary -offset 0x2000"
	    "    c.bin -binary -offset 0x3000 -o more.hex -intel"
	    " && srec_cat a.bin -binary -offset 0x100 -o less.hex -intel"
	    " && srec_cat c.bin -binary -offset 0x3000 -o apart.hex -intel"
	    " && head -c 100 /dev/zero > zeros.bin"
	    " && srec_cat a.bin -binary -offset 0x100 zeros.bin -binary -offset 0x1000 b.bin -binary"
	    "    -offset 0x2000 -o gap_zeros.hex -intel"
	    " && srec_cat a.bin -binary -offset 0x100 zeros.bin -binary -offset 0x1000 c.bin -binary"
	    "    -offset 0x1080 b.bin -binary -offset 0x2000 -o gap_bytes.hex -intel"
	    " && srec_cat a2.bin -binary -offset 0x100 b.bin -binary -offset 0x2000 -o longer.hex -intel"
	    " && srec_cat same.hex -intel -o flat.bin -binary"
	    " && objcopy -I ihex -O binary same.hex low.bin"
	    " && objcopy -I ihex -O binary --gap-fill 0xFF same.hex low_ff.bin"
	    " && srec_cat same.hex -intel -crop 0x100 0x1000 -fill 0xFF 0x100 0x1000 -offset -0x100"
	    "    -o crop.bin -binary"
	    " && head -c 8000 flat.bin > short.bin && cp flat.bin long.bin && printf '\\0' >> long.bin"
	    " && srec_cat a.bin -binary b.bin -binary -offset 0x1F00 -o below.hex -intel"
	    " && srec_cat a1.bin -binary b.bin -binary -offset 0x1F00 -o below1.hex -intel"));

	const struct {
		std::vector<std::string> args;
		int status;
		std::string expected;
	} cases[] = {
	    {{"--compare=same.hex", "-I", "ihex"}, 0, "in.flr: the same as same.hex\n"},
	    {{"--compare=same.srec", "-I", "srec"}, 0, "in.flr: the same as same.srec\n"},
	    {{"--compare=flat.bin"}, 0, "in.flr: the same as flat.bin\n"},
	    {{"--compare=low.bin", "--from-lowest"}, 0, "in.flr: the same as low.bin\n"},
	    {{"--compare=low_ff.bin", "-I", "binary", "--from-lowest", "--gap-fill=0xFF"}, 0,
		"in.flr: the same as low_ff.bin\n"},
	    {{"--compare=crop.bin", "--crop=0x100,0x1000", "--gap-fill=0xFF"}, 0,
		"in.flr: the same as crop.bin\n"},
	    {{"--compare=one.hex", "-I", "ihex"}, 1,
		"in.flr: 0x00000105: record file " + hex_byte(f.a[5]) + ", one.hex " + hex_byte(a1[5]) +
		"\nin.flr: 1 byte differs from one.hex, in 1 range\n"},
	    {{"--compare=more.hex", "-I", "ihex"}, 1,
		"in.flr: 0x00003000..0x0000300F: record file none, more.hex " + hex_byte(f.c[0]) +
		".. (16 bytes)\nin.flr: 16 bytes differ from more.hex, in 1 range\n"},
	    {{"--compare=less.hex", "-I", "ihex"}, 1,
		"in.flr: 0x00002000..0x00002027: record file " + hex_byte(f.b[0]) +
		".., less.hex none (40 bytes)\nin.flr: 40 bytes differ from less.hex, in 1 range\n"},
	    // Zeros where the record file places nothing differ; with
	    // --gaps-as-zero a gap is the zero byte flrload loads there.
	    {{"--compare=gap_zeros.hex", "-I", "ihex"}, 1,
		"in.flr: 0x00001000..0x00001063: record file none, gap_zeros.hex 0x00.. (100 bytes)\n"
		"in.flr: 100 bytes differ from gap_zeros.hex, in 1 range\n"},
	    {{"--compare=gap_zeros.hex", "-I", "ihex", "--gaps-as-zero"}, 0,
		"in.flr: the same as gap_zeros.hex\n"},
	    {{"--compare=gap_bytes.hex", "-I", "ihex", "--gaps-as-zero"}, 1,
		"in.flr: 0x00001080..0x0000108F: record file none, gap_bytes.hex " + hex_byte(f.c[0]) +
		".. (16 bytes)\nin.flr: 16 bytes differ from gap_bytes.hex, in 1 range\n"},
	    // Past the image's end a zero is no byte flrload loads.
	    {{"--compare=more.hex", "-I", "ihex", "--gaps-as-zero"}, 1,
		"in.flr: 0x00003000..0x0000300F: record file none, more.hex " + hex_byte(f.c[0]) +
		".. (16 bytes)\nin.flr: 16 bytes differ from more.hex, in 1 range\n"},
	    // Ranges apart, or of another kind, are ranges of their own.
	    {{"--compare=apart.hex", "-I", "ihex"}, 1,
		"in.flr: 0x00000100..0x0000022B: record file " + hex_byte(f.a[0]) + ".., apart.hex none "
		"(300 bytes)\nin.flr: 0x00002000..0x00002027: record file " + hex_byte(f.b[0]) +
		".., apart.hex none (40 bytes)\nin.flr: 0x00003000..0x0000300F: record file none, "
		"apart.hex " + hex_byte(f.c[0]) + ".. (16 bytes)\n"
		"in.flr: 356 bytes differ from apart.hex, in 3 ranges\n"},
	    {{"--compare=longer.hex", "-I", "ihex"}, 1,
		"in.flr: 0x0000022B: record file " + hex_byte(f.a[299]) + ", longer.hex " + hex_byte(a2[299]) +
		"\nin.flr: 0x0000022C..0x0000022F: record file none, longer.hex 0x57.. (4 bytes)\n"
		"in.flr: 5 bytes differ from longer.hex, in 2 ranges\n"},
	    // A REF that lies 0x100 below the image, moved up to it; a crop
	    // that starts below the change keeps REF's address 0, and a byte
	    // that differs there is found.
	    {{"--compare=below.hex", "-I", "ihex", "--change-addresses=0x100"}, 0,
		"in.flr: the same as below.hex\n"},
	    {{"--compare=below.hex", "-I", "ihex", "--change-addresses=0x100", "--crop=0,0x3000"},
		0, "in.flr: the same as below.hex\n"},
	    {{"--compare=below.hex", "-I", "ihex", "--change-addresses=0x100", "--crop=0x101,0x3000"},
		0, "in.flr: the same as below.hex\n"},
	    {{"--compare=below1.hex", "-I", "ihex", "--change-addresses=0x100", "--crop=0,0x3000"},
		1, "in.flr: 0x00000105: record file " + hex_byte(f.a[5]) + ", below1.hex " +
		hex_byte(a1[5]) + "\nin.flr: 1 byte differs from below1.hex, in 1 range\n"},
	    // A binary is the whole image: bytes past its end are missing, up
	    // to the end of a crop.
	    {{"--compare=crop.bin", "--crop=0x100,0x3000", "--gap-fill=0xFF"}, 1,
		"in.flr: 0x00001000..0x00002FFF: record file 0xFF.., crop.bin none (8192 bytes)\n"
		"in.flr: 8192 bytes differ from crop.bin, in 1 range\n"},
	    // One zero byte past the image's end is a byte the image lacks.
	    {{"--compare=long.bin"}, 1,
		"in.flr: 0x00002028: record file none, long.bin 0x00\n"
		"in.flr: 1 byte differs from long.bin, in 1 range\n"},
	    {{"--compare=short.bin"}, 1,
		"in.flr: 0x00001F40..0x00002027: record file 0x00.., short.bin none (232 bytes)\n"
		"in.flr: 232 bytes differ from short.bin, in 1 range\n"},
	};
	for (const auto &k : cases) {
		std::vector<std::string> args = k.args;
		args.push_back("in.flr");
		tool_result r = check(dir, args);
		EXPECT_EQ(r.status, k.status) << k.args[0] << r.err;
		EXPECT_EQ(r.err, "") << k.args[0];
		EXPECT_EQ(after_summary(r.out), k.expected) << k.args[0];
	}
}

// srec_cmp, given the record file's bytes as Intel HEX, says "same" of
// exactly the references --compare finds the same.
TEST(compare, agrees_with_srec_cmp)
{
	two_blocks f;
	scratch_dir dir;
	f.put(dir);
	std::string a1 = f.a;
	a1[77] = char(a1[77] + 1);
	dir.put("a1.bin", a1);
	ASSERT_TRUE(peer_tools(dir, "srec_cat a.bin -binary -offset 0x100 b.bin -binary -offset 0x2000 -o same.hex -intel"
	    " && srec_cat a1.bin -binary -offset 0x100 b.bin -binary -offset 0x2000 -o one.hex -intel"
	    " && srec_cat a.bin -binary -offset 0x100 b.bin -binary -offset 0x2000"
	    "    c.bin -binary -offset 0x3000 -o more.hex -intel"
	    " && srec_cat a.bin -binary -offset 0x100 -o less.hex -intel"));
	ASSERT_EQ(check(dir, {"-q", "-O", "ihex", "-o", "in.hex", "in.flr"}).status, 0);
	for (const char *ref : {"same.hex", "one.hex", "more.hex", "less.hex"}) {
		tool_result ours = check(dir, {"-q", std::string("--compare=") + ref, "-I", "ihex", "in.flr"});
		tool_result peer = run_tool(dir, {.args = {"-c", std::string("srec_cmp ") + ref +
		    " -intel in.hex -intel"}, .program = "/bin/sh"});
		EXPECT_EQ(ours.status, peer.status == 0 ? 0 : 1) << ref << peer.err;
	}
}

// Past the first ten ranges, only the count; JSON gives each range shown
// as a line of its own.
TEST(compare, ranges_past_the_first_few_are_counted)
{
	two_blocks f;
	scratch_dir dir;
	dir.put("in.flr", f.records);
	std::string changed = f.a;
	for (int i = 0; i < 12; i++)
		changed[10 + 20 * i] = char(changed[10 + 20 * i] ^ 1);
	dir.put("x.bin", changed);
	dir.put("b.bin", f.b);
	ASSERT_TRUE(peer_tools(dir, "srec_cat x.bin -binary -offset 0x100 b.bin -binary -offset 0x2000 -o x.hex -intel"));

	tool_result r = check(dir, {"--compare=x.hex", "-I", "ihex", "in.flr"});
	EXPECT_EQ(r.status, 1) << r.err;
	std::string expected;
	for (int i = 0; i < 10; i++) {
		char at[16];
		std::snprintf(at, sizeof at, "0x%08X", 0x100 + 10 + 20 * i);
		expected += std::string("in.flr: ") + at + ": record file " + hex_byte(f.a[10 + 20 * i]) +
		    ", x.hex " + hex_byte(changed[10 + 20 * i]) + "\n";
	}
	expected += "in.flr: 12 bytes differ from x.hex, in 12 ranges; the first 10 are shown\n";
	EXPECT_EQ(after_summary(r.out), expected);

	r = check(dir, {"--json", "--compare=x.hex", "-I", "ihex", "in.flr"});
	EXPECT_EQ(r.status, 1) << r.err;
	std::size_t first = r.out.find("{\"type\": \"difference\"");
	ASSERT_NE(first, std::string::npos) << r.out;
	EXPECT_EQ(r.out.substr(first, r.out.find('\n', first) + 1 - first),
	    "{\"type\": \"difference\", \"file\": \"in.flr\", \"reference\": \"x.hex\", "
	    "\"address\": 266, \"length\": 1, \"file_value\": " +
	    std::to_string((unsigned char)f.a[10]) + ", \"reference_value\": " +
	    std::to_string((unsigned char)changed[10]) + "}\n");
	std::size_t lines = 0;
	for (std::size_t at = first; (at = r.out.find("\"type\": \"difference\"", at)) != std::string::npos; at++)
		lines++;
	EXPECT_EQ(lines, 10u);
	EXPECT_NE(r.out.find("{\"type\": \"comparison\", \"file\": \"in.flr\", \"reference\": \"x.hex\", "
	    "\"same\": false, \"bytes_differing\": 12, \"ranges\": 12, \"ranges_shown\": 10}\n"),
	    std::string::npos) << r.out;

	// Quiet: the status alone.
	r = check(dir, {"-q", "--compare=x.hex", "-I", "ihex", "in.flr"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out + r.err, "");
}

// In JSON a comparison says "same": true when nothing differs, and a byte
// that one side does not place is null.
TEST(compare, json_says_same_and_bytes_not_placed)
{
	scratch_dir dir;
	dir.put("in.flr", addr_record(0x100) + data_record("AB") + "X\n");
	dir.put("same.hex", ihex_record(0, 0x100, "AB") + ihex_record(1, 0, ""));
	dir.put("less.hex", ihex_record(0, 0x100, "A") + ihex_record(1, 0, ""));
	tool_result r = check(dir, {"--json", "--compare=same.hex", "-I", "ihex", "in.flr"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("{\"type\": \"comparison\", \"file\": \"in.flr\", \"reference\": "
	    "\"same.hex\", \"same\": true, \"bytes_differing\": 0, \"ranges\": 0, "
	    "\"ranges_shown\": 0}\n"), std::string::npos) << r.out;
	// In text, a range of two bytes shows each side's first value with ".."
	// after it.
	dir.put("two.hex", ihex_record(0, 0x100, "ab") + ihex_record(1, 0, ""));
	r = check(dir, {"--compare=two.hex", "-I", "ihex", "in.flr"});
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_EQ(after_summary(r.out), "in.flr: 0x00000100..0x00000101: record file 0x41.., two.hex "
	    "0x61.. (2 bytes)\nin.flr: 2 bytes differ from two.hex, in 1 range\n");
	r = check(dir, {"--json", "--compare=less.hex", "-I", "ihex", "in.flr"});
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_NE(r.out.find("{\"type\": \"difference\", \"file\": \"in.flr\", \"reference\": "
	    "\"less.hex\", \"address\": 257, \"length\": 1, \"file_value\": 66, "
	    "\"reference_value\": null}\n"), std::string::npos) << r.out;
}

// A work file that cannot be read back is trouble, said once, with no
// verdict: the last pread of the run, the comparison's, fails.
TEST(compare, failed_reads_of_the_work_files_are_trouble)
{
	scratch_dir dir;
	dir.put("in.flr", addr_record(0x100) + data_record("AB") + "X\n");
	dir.put("ref.hex", ihex_record(0, 0x100, "AB") + ihex_record(1, 0, ""));
	tool_run how = {.args = {"--compare=ref.hex", "-I", "ihex", "in.flr"},
	    .program = flrcheck_path()};
	int preads = count_of(traced_calls(dir, how, "pread64"), "pread64");
	ASSERT_GT(preads, 0);
	how.wrapper = with_faults({{"pread64", "error=EIO", std::to_string(preads)}});
	tool_result r = run_tool(dir, how);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err.rfind("flrcheck: read(the work file in TMPDIR", 0), 0u) << r.err;
	EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
	EXPECT_NE(r.err.find("): Input/output error\n"), std::string::npos) << r.err;
	EXPECT_EQ(after_summary(r.out), "");

	// So is one read back for a shaped binary: no image is put in place.
	how = {.args = {"-q", "--from-lowest", "-o", "out.bin", "in.flr"}, .program = flrcheck_path()};
	preads = count_of(traced_calls(dir, how, "pread64"), "pread64");
	ASSERT_GT(preads, 0);
	std::remove((dir.work() / "out.bin").c_str());
	how.wrapper = with_faults({{"pread64", "error=EIO", std::to_string(preads)}});
	r = run_tool(dir, how);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "flrcheck: read(the work file in TMPDIR): Input/output error\n");
	EXPECT_FALSE(dir.has("out.bin"));
}

// Record errors make status 1 even where the bytes agree; a REF that
// cannot be read, or that its reader refuses, is trouble.
TEST(compare, record_errors_trouble_and_refusals)
{
	two_blocks f;
	scratch_dir dir;
	// The last check record is wrong; the bytes still load.
	dir.put("bad.flr", addr_record(0x100) + data_record("ABC") + check_record(1) + "X\n");
	dir.put("in.flr", f.records);
	dir.put("abc.bin", "ABC");
	ASSERT_TRUE(peer_tools(dir, "srec_cat abc.bin -binary -offset 0x100 -o abc.hex -intel"
	    " && printf ':03010000414243F7\\n:00000001FF\\n' > badsum.hex && ln -s abc.bin link.bin"));
	tool_result r = check(dir, {"--compare=abc.hex", "-I", "ihex", "bad.flr"});
	EXPECT_EQ(r.status, 1) << r.out;
	EXPECT_NE(r.out.find(" error: "), std::string::npos) << r.out;
	EXPECT_EQ(after_summary(r.out), "bad.flr: the same as abc.hex\n");

	// An Intel HEX REF without its end-of-file record: refused, naming the
	// option that takes it, and with that option compared.
	dir.put("noend.hex", ":0301000041424336\n");
	dir.put("abc.flr", addr_record(0x100) + data_record("ABC") + "X\n");
	r = check(dir, {"--compare=noend.hex", "-I", "ihex", "abc.flr"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "flrcheck: noend.hex:1:1: the file ends without an end-of-file record "
	    "(:00000001FF); --no-end-record takes a file without one whose last line is whole\n");
	r = check(dir, {"--compare=noend.hex", "-I", "ihex", "--no-end-record", "abc.flr"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(after_summary(r.out), "abc.flr: the same as noend.hex\n");

	const struct {
		std::vector<std::string> args;
		std::string err;
	} trouble[] = {
	    // REF is read after the image is made: it may not be the image.
	    {{"--compare=abc.bin", "-o", "abc.bin", "in.flr"},
		"flrcheck: abc.bin: the output is REF, the file compared with; give another name\n"},
	    {{"--compare=abc.bin", "-o", "link.bin", "in.flr"},
		"flrcheck: link.bin: the output is REF, the file compared with; give another name\n"},
	    {{"--compare=nope.hex", "-I", "ihex", "in.flr"},
		"flrcheck: open(nope.hex): No such file or directory\n"},
	    {{"--compare=badsum.hex", "-I", "ihex", "in.flr"},
		"flrcheck: badsum.hex:1:16: checksum is 0xF7, the record needs 0x36\n"},
	    {{"--compare=.", "in.flr"}, "flrcheck: .: not a regular file (give - to read standard input)\n"},
	    {{"--compare=abc.hex", "-I", "ihex", "nope.flr"},
		"flrcheck: open(nope.flr): No such file or directory\n"},
	};
	for (const auto &k : trouble) {
		r = check(dir, k.args);
		EXPECT_EQ(r.status, 2) << k.args[0];
		EXPECT_EQ(r.err, k.err) << k.args[0];
		EXPECT_EQ(r.out.find("the same"), std::string::npos) << k.args[0];
	}
	EXPECT_EQ(dir.get("abc.bin"), "ABC");

	const struct {
		std::vector<std::string> args;
		std::string why;
	} usage[] = {
	    {{"-I", "ihex", "in.flr"}, "flrcheck: -I names the format of REF, for --compare, "
		"or of FILE, for --info"},
	    {{"--compare=abc.hex", "in.flr", "bad.flr"}, "flrcheck: --compare takes one FILE only"},
	    {{"--compare=abc.hex", "-I", "ihex", "--gap-fill=0xFF", "in.flr"},
		"flrcheck: --from-lowest and --gap-fill shape the binary image that -o writes, the "
		"image --verify checks or a binary REF is compared with"},
	    {{"--crop=0,16", "in.flr"},
		"flrcheck: --crop keeps part of the image that -o writes or --compare compares"},
	    {{"-O", "ihex", "in.flr"}, "flrcheck: -O chooses the form of the image -o writes"},
	    {{"--compare=abc.hex", "-I", "coff", "in.flr"}, "flrcheck: -I takes binary, ihex, srec or elf, or flr "
		"(a record file)"},
	    {{"--map", "--json", "in.flr"}, "flrcheck: --map is drawn for people: not with --json"},
	    {{"--compare=abc.bin", "--change-addresses=-0x100", "in.flr"},
		"flrcheck: --change-addresses moves the addresses of a REF in ihex, srec or elf and of "
		"--symbols' ELF, or of a FILE that --info reads with -I"},
	    {{"--compare=-", "-"}, "flrcheck: REF and FILE cannot both be standard input"},
	    {{"--no-end-record", "in.flr"}, "flrcheck: --no-end-record takes an Intel HEX REF "
		"or FILE (-I ihex) without its end-of-file record"},
	    {{"--compare=abc.hex", "-I", "srec", "--no-end-record", "in.flr"}, "flrcheck: "
		"--no-end-record takes an Intel HEX REF or FILE (-I ihex) without its end-of-file "
		"record"},
	    {{"--info", "-I", "srec", "--no-end-record", "in.flr"}, "flrcheck: --no-end-record "
		"takes an Intel HEX REF or FILE (-I ihex) without its end-of-file record"},
	    {{"--gaps-as-zero", "in.flr"}, "flrcheck: --gaps-as-zero compares a REF in ihex, srec or "
		"elf; a binary REF is compared with the image's gaps as they are written"},
	    {{"--compare=abc.bin", "--gaps-as-zero", "in.flr"}, "flrcheck: --gaps-as-zero compares "
		"a REF in ihex, srec or elf; a binary REF is compared with the image's gaps as they "
		"are written"},
	};
	for (const auto &k : usage) {
		r = check(dir, k.args);
		EXPECT_EQ(r.status, 2) << k.why;
		EXPECT_EQ(r.err.substr(0, r.err.find('\n')), k.why);
		EXPECT_EQ(r.out, "");
	}
}

// REF through a pipe: text is copied to be read again, a binary read once.
TEST(compare, reference_on_standard_input)
{
	two_blocks f;
	scratch_dir dir;
	f.put(dir);
	ASSERT_TRUE(peer_tools(dir, "srec_cat a.bin -binary -offset 0x100 b.bin -binary -offset 0x2000 -o same.hex -intel"
	    " && srec_cat same.hex -intel -o flat.bin -binary"));
	for (const char *form : {"ihex", "binary"}) {
		const std::string file = std::string(form) == "ihex" ? "same.hex" : "flat.bin";
		tool_result r = run_tool(dir, {.args = {"-c", "cat " + file + " | " + flrcheck_path() +
		    " --compare=- -I " + form + " in.flr"}, .program = "/bin/sh"});
		EXPECT_EQ(r.status, 0) << form << r.err;
		EXPECT_EQ(after_summary(r.out), "in.flr: the same as (standard input)\n") << form;
	}
}

// A flat binary REF that is a file is read where it lies, from where its
// descriptor stands, never copied: a sparse 64 MiB one compares under a
// file size limit of 1 MiB, which a copy of it would pass.
TEST(compare, binary_reference_read_in_place)
{
	two_blocks f;
	scratch_dir dir;
	f.put(dir);
	ASSERT_TRUE(peer_tools(dir, "srec_cat a.bin -binary -offset 0x100 b.bin -binary -offset 0x2000 -o flat.bin"
	    " -binary && cp flat.bin big.bin && truncate -s 64M big.bin"
	    " && { printf 'junk'; cat flat.bin; } > offset.bin"));
	const std::string flat = dir.get("flat.bin");
	tool_result r = run_tool(dir, {.args = {"--compare=big.bin", "in.flr"},
	    .program = flrcheck_path(), .file_size_limit = 1 << 20});
	EXPECT_EQ(r.status, 1) << r.err;
	char want[200];
	std::snprintf(want, sizeof want, "in.flr: 0x%08zX..0x03FFFFFF: record file none, big.bin "
	    "0x00.. (%zu bytes)\nin.flr: %zu bytes differ from big.bin, in 1 range\n", flat.size(),
	    (64u << 20) - flat.size(), (64u << 20) - flat.size());
	EXPECT_EQ(after_summary(r.out), want);
	EXPECT_EQ(r.err, "");

	r = run_tool(dir, {.args = {"-c", "{ head -c 4 >/dev/null; " + std::string(flrcheck_path()) +
	    " --compare=- in.flr; } < offset.bin"}, .program = "/bin/sh"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(after_summary(r.out), "in.flr: the same as (standard input)\n");

	// An empty REF holds no byte; one past 4 GiB from where it would lie
	// is refused, unless a crop cuts it.
	dir.put("empty.bin", "");
	ASSERT_EQ(truncate((dir.work() / "big.bin").c_str(), off_t(0x100000001ull)), 0);
	std::snprintf(want, sizeof want, "in.flr: 0x00000000..0x%08zX: record file 0x00.., empty.bin "
	    "none (%zu bytes)\nin.flr: %zu bytes differ from empty.bin, in 1 range\n", flat.size() - 1,
	    flat.size(), flat.size());
	r = check(dir, {"--compare=empty.bin", "in.flr"});
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_EQ(after_summary(r.out), want);
	r = check(dir, {"--compare=big.bin", "in.flr"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "flrcheck: big.bin: does not fit below 4 GiB at 0x000000\n");
	EXPECT_EQ(r.out.find("differ"), std::string::npos);
	r = check(dir, {"--compare=big.bin", "--crop=0,0x2028", "in.flr"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(after_summary(r.out), "in.flr: the same as big.bin\n");
}

TEST(map, blocks_to_scale)
{
	const struct {
		std::string records;
		std::vector<std::string> regions;
		std::string expected;
	} cases[] = {
	    // Two blocks 15 MiB apart: the gap, longer than the bytes placed,
	    // is folded, and the bars stand for the 32 bytes alone.
	    {addr_record(0) + data_record(pattern_bytes(1, 16)) + addr_record(0xF00000) +
		data_record(pattern_bytes(2, 16)) + "X\n", {},
		"m.flr: map of 2 blocks over 0x00000000..0x00F0000F, 32 bytes placed\n"
		"  0x00000000..0x0000000F         16 |################................|\n"
		"  0x00000010..0x00EFFFFF gap of 14.9 MiB\n"
		"  0x00F00000..0x00F0000F         16 |................################|\n"},
	    // Blocks that touch or overlap are one run; a span shorter than
	    // the bar gets one mark an address; a gap shorter than the bytes
	    // placed stays on the bar.
	    {addr_record(0x10) + data_record("ABCD") + addr_record(0x14) + data_record("EF") +
		addr_record(0x1A) + data_record("GHIJ") + addr_record(0x1B) + data_record("K") +
		"X\n", {},
		"m.flr: map of 2 blocks over 0x00000010..0x0000001D, 10 bytes placed\n"
		"  0x00000010..0x00000015          6 |######........|\n"
		"  0x0000001A..0x0000001D          4 |..........####|\n"},
	    // A gap as long as the bytes placed is not folded; one byte longer is.
	    {addr_record(0x10) + data_record("AB") + addr_record(0x14) + data_record("CD") + "X\n", {},
		"m.flr: map of 2 blocks over 0x00000010..0x00000015, 4 bytes placed\n"
		"  0x00000010..0x00000011          2 |##....|\n"
		"  0x00000014..0x00000015          2 |....##|\n"},
	    {addr_record(0x10) + data_record("AB") + addr_record(0x17) + data_record("CD") + "X\n", {},
		"m.flr: map of 2 blocks over 0x00000010..0x00000018, 4 bytes placed\n"
		"  0x00000010..0x00000011          2 |##..|\n"
		"  0x00000012..0x00000016 gap of 5 bytes\n"
		"  0x00000017..0x00000018          2 |..##|\n"},
	    {addr_record(0x10) + "X\n", {"--region=r:0,8"},
		"m.flr: map: no bytes placed\n"
		"  region r 0x00000000..0x00000007   0.0% used |........|\n"},
	    {addr_record(0x20) + data_record("Z") + "X\n", {},
		"m.flr: map of 1 block over 0x00000020..0x00000020, 1 byte placed\n"
		"  0x00000020..0x00000020          1 |#|\n"},
	    // Regions: a bar over each one's own span, a mark where any byte
	    // of its share is placed.
	    {addr_record(0x100) + data_record(pattern_bytes(3, 32)) + "X\n",
		{"--region=flash:0,0x200", "--region=tiny:0x11F,0x121"},
		"m.flr: map of 1 block over 0x00000100..0x0000011F, 32 bytes placed\n"
		"  0x00000100..0x0000011F         32 |################################|\n"
		"  region flash 0x00000000..0x000001FF   6.2% used |................................####"
		"............................|\n"
		"  region tiny 0x0000011F..0x00000120  50.0% used |#.|\n"},
	};
	for (const auto &k : cases) {
		scratch_dir dir;
		dir.put("m.flr", k.records);
		std::vector<std::string> args = {"--map"};
		args.insert(args.end(), k.regions.begin(), k.regions.end());
		args.push_back("m.flr");
		tool_result r = check(dir, args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(after_summary(r.out), k.expected);
	}
}

} // namespace

namespace {

// An AVR build: its flash as Intel HEX and S-records read back by objcopy
// and srec_cat, and compared with the ELF file and the toolchain's own
// Intel HEX.
TEST(firmware_builds, avr_flash_in_each_form_and_compared_with_its_build)
{
	scratch_dir dir;
	dir.put("app.c", avr_program_source);
	ASSERT_TRUE(peer_tools(dir, "avr-gcc -mmcu=atmega328p -Os -o app.elf app.c &&"
	    " avr-objcopy -O binary -R .eeprom -R .fuse -R .lock app.elf flash.bin &&"
	    " avr-objcopy -O ihex -R .eeprom -R .fuse -R .lock app.elf flash.hex"));
	tool_result p = run_tool(dir, {.args = {"-I", "elf", "-R", ".eeprom", "-R", ".fuse", "-R",
	    ".lock", "-o", "flash.flr", "app.elf"}, .program = flrpack_path()});
	ASSERT_EQ(p.status, 0) << p.err;

	for (const char *form : {"ihex", "srec"}) {
		SCOPED_TRACE(form);
		ASSERT_EQ(check(dir, {"-q", "-O", form, "-o", "out.rec", "flash.flr"}).status, 0);
		ASSERT_TRUE(peer_tools(dir, std::string("objcopy -I ") + form + " -O binary out.rec objcopy.bin && srec_cat "
		    "out.rec " + (std::string(form) == "ihex" ? "-Intel" : "-Motorola") +
		    " -o srec_cat.bin -binary"));
		EXPECT_TRUE(dir.get("objcopy.bin") == dir.get("flash.bin"));
		EXPECT_TRUE(dir.get("srec_cat.bin") == dir.get("flash.bin"));
	}

	tool_result r = check(dir, {"--compare=flash.hex", "-I", "ihex", "flash.flr"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(after_summary(r.out), "flash.flr: the same as flash.hex\n");
	// The ELF file holds what was left out: each a block missing, named
	// by the program's own objects and sections.
	r = check(dir, {"--compare=app.elf", "-I", "elf", "flash.flr"});
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_EQ(after_summary(r.out),
	    "flash.flr: 0x00810000..0x00810003: record file none, app.elf 0x01.. (4 bytes) in "
	    "calibration (.eeprom)\n"
	    "flash.flr: 0x00820000..0x00820002: record file none, app.elf 0xE2.. (3 bytes) in fuses "
	    "(.fuse)\n"
	    "flash.flr: 0x00830000: record file none, app.elf 0xFC in lockbits (.lock)\n"
	    "flash.flr: 8 bytes differ from app.elf, in 3 ranges\n");
}

// A Cortex-M build linked at its flash, 0x08000000: packed for address 0,
// it is the same as its ELF file and the toolchain's Intel HEX once their
// addresses are moved alike, and differs from them as they stand.
TEST(firmware_builds, cortex_m_build_compared_once_moved)
{
	scratch_dir dir;
	dir.put("m.c", cortex_m_program_source);
	dir.put("m.ld", cortex_m_linker_script);
	ASSERT_TRUE(peer_tools(dir, "arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -Os -nostdlib -T m.ld"
	    " -o m.elf m.c && arm-none-eabi-objcopy -O ihex m.elf m.hex"
	    " && arm-none-eabi-objcopy -O binary m.elf m.bin"));
	tool_result p = run_tool(dir, {.args = {"-I", "elf", "--change-addresses=-0x08000000", "-o",
	    "m.flr", "m.elf"}, .program = flrpack_path()});
	ASSERT_EQ(p.status, 0) << p.err;
	for (const char *ref : {"m.elf", "m.hex"}) {
		tool_result r = check(dir, {std::string("--compare=") + ref, "-I",
		    std::string(ref) == "m.elf" ? "elf" : "ihex", "--change-addresses=-0x08000000",
		    "m.flr"});
		EXPECT_EQ(r.status, 0) << ref << r.err;
		EXPECT_EQ(after_summary(r.out), "m.flr: the same as " + std::string(ref) + "\n");
	}
	// The crop is in the record file's addresses, whatever the change.
	tool_result cropped = check(dir, {"--compare=m.hex", "-I", "ihex",
	    "--change-addresses=-0x08000000", "--crop=0,0x40", "m.flr"});
	EXPECT_EQ(cropped.status, 0) << cropped.err;
	EXPECT_EQ(after_summary(cropped.out), "m.flr: the same as m.hex\n");
	// Unmoved, every byte is placed on one side only, the vector table's
	// leading zero bytes too.
	const std::string image = dir.get("m.bin");
	ASSERT_EQ(image[0], '\0');
	const std::size_t lead = 0;
	tool_result r = check(dir, {"--compare=m.hex", "-I", "ihex", "m.flr"});
	EXPECT_EQ(r.status, 1) << r.err;
	char range[200];
	std::snprintf(range, sizeof range, "m.flr: 0x%08zX..0x%08zX: record file %s.., m.hex none "
	    "(%zu bytes)\nm.flr: 0x08000000..0x%08zX: record file none, m.hex %s.. (%zu bytes)\n"
	    "m.flr: %zu bytes differ from m.hex, in 2 ranges\n", lead, image.size() - 1,
	    hex_byte(image[lead]).c_str(), image.size() - lead, 0x08000000 + image.size() - 1,
	    hex_byte(image[0]).c_str(), image.size(), 2 * image.size() - lead);
	EXPECT_EQ(after_summary(r.out), range);
}

} // namespace

namespace {

// What --compare says of an image (address to value) against a REF of
// that name, as a model: every address either side places, a range the
// longest run of one kind (both placed and differing, the record file's
// alone, REF's alone), the first ten shown and the count of all; with
// --gaps-as-zero a gap below the image's end is a zero against a byte REF
// gives, though it is still shown as none. Its status, and its lines.
std::pair<int, std::string>
compare_model(const std::map<std::uint64_t, int> &a, const std::map<std::uint64_t, int> &b,
    const std::string &ref, bool zero)
{
	const std::uint64_t image_end = a.empty() ? 0 : a.rbegin()->first + 1;
	std::map<std::uint64_t, int> kinds;	// 1: REF alone, 2: the file alone, 3: both
	auto at = [](const std::map<std::uint64_t, int> &m, std::uint64_t k) {
		auto i = m.find(k);
		return i == m.end() ? -1 : i->second;
	};
	for (const auto *side : {&a, &b})
		for (const auto &[k, v] : *side) {
			(void)v;
			const int x = at(a, k), y = at(b, k);
			const int seen = zero && x < 0 && y >= 0 && k < image_end ? 0 : x;
			if (seen != y)
				kinds[k] = x < 0 ? 1 : y < 0 ? 2 : 3;
		}
	std::string lines;
	std::uint64_t differ = 0, ranges = 0;
	for (auto i = kinds.begin(); i != kinds.end();) {
		const std::uint64_t first = i->first;
		std::uint64_t last = first;
		auto j = std::next(i);
		while (j != kinds.end() && j->first == last + 1 && j->second == i->second)
			last = j++->first;
		const bool more = last > first;
		auto side = [&](int v) {
			return v < 0 ? std::string("none") : hex_byte(char(v)) + (more ? ".." : "");
		};
		char where[40];
		if (more)
			std::snprintf(where, sizeof where, "0x%08llX..0x%08llX", (unsigned long long)first,
			    (unsigned long long)last);
		else
			std::snprintf(where, sizeof where, "0x%08llX", (unsigned long long)first);
		if (ranges < 10)
			lines += "in.flr: " + std::string(where) + ": record file " + side(at(a, first)) +
			    ", " + ref + " " + side(at(b, first)) +
			    (more ? " (" + std::to_string(last - first + 1) + " bytes)" : "") + "\n";
		differ += last - first + 1;
		ranges++;
		i = j;
	}
	if (ranges == 0)
		return {0, "in.flr: the same as " + ref + "\n"};
	lines += "in.flr: " + std::to_string(differ) + (differ == 1 ? " byte differs" :
	    " bytes differ") + " from " + ref + ", in " + std::to_string(ranges) +
	    (ranges == 1 ? " range" : " ranges") + (ranges > 10 ? "; the first 10 are shown" : "") +
	    "\n";
	return {1, lines};
}

// Intel HEX for bytes at any 32-bit address: an extended linear address
// record wherever the upper half changes.
std::string
hex_of(const std::map<std::uint64_t, int> &bytes)
{
	std::string text, run;
	std::uint64_t start = 0, upper = 0;
	auto flush = [&]() {
		if (run.empty())
			return;
		if ((start >> 16) != upper || text.empty()) {
			upper = start >> 16;
			text += ihex_record(4, 0, {char(upper >> 8), char(upper & 0xFF)});
		}
		text += ihex_record(0, unsigned(start & 0xFFFF), run);
		run.clear();
	};
	for (const auto &[k, v] : bytes) {
		if (run.empty() || k != start + run.size() || run.size() == 16 ||
		    ((k & 0xFFFF) == 0 && !run.empty())) {
			flush();
			start = k;
		}
		run += char(v);
	}
	flush();
	return text + ihex_record(1, 0, "");
}

// Random pairs of images: what --compare says is what the model says, and
// srec_cmp, on the same two Intel HEX files, says "same" exactly when we
// do without --gaps-as-zero.
TEST(compare, random_pairs_as_a_model_says_and_srec_cmp_agrees)
{
	random_bytes rng{3433};
	const std::uint32_t space = 0x180;
	for (int pair = 0; pair < 60; pair++) {
		SCOPED_TRACE("pair " + std::to_string(pair));
		std::map<std::uint64_t, int> a, b;
		for (int runs = 1 + int(rng.next(4)); runs > 0; runs--) {
			const std::uint32_t at = std::uint32_t(rng.next(space - 40));
			for (std::uint32_t k = 0, n = 1 + std::uint32_t(rng.next(40)); k < n; k++)
				a[at + k] = rng.next(4) == 0 ? 0 : int(rng.next(256));
		}
		b = a;
		// Every fourth pair has edits enough for more than ten ranges.
		for (int edits = int(rng.next(pair % 4 == 0 ? 24 : 6)); edits > 0; edits--) {
			const std::uint32_t at = std::uint32_t(rng.next(space - 8));
			const std::uint32_t n = 1 + std::uint32_t(rng.next(8));
			const std::uint64_t how = rng.next(3);
			for (std::uint32_t k = at; k < at + n; k++) {
				if (how == 0)
					b.erase(k);
				else if (how == 1)
					b[k] = int(rng.next(256));
				else if (rng.next(2) != 0)
					b[k] = 0;
			}
		}
		scratch_dir dir;
		dir.put("a.hex", hex_of(a));
		dir.put("b.hex", hex_of(b));
		ASSERT_EQ(pack(dir, {"-I", "ihex", "-o", "in.flr", "a.hex"}).status, 0);
		for (bool zero : {false, true}) {
			SCOPED_TRACE(zero ? "gaps as zero" : "gaps as gaps");
			const auto [status, lines] = compare_model(a, b, "b.hex", zero);
			std::vector<std::string> args = {"--compare=b.hex", "-I", "ihex", "in.flr"};
			if (zero)
				args.insert(args.begin(), "--gaps-as-zero");
			tool_result r = check(dir, args);
			EXPECT_EQ(r.status, status) << r.err;
			EXPECT_EQ(after_summary(r.out), lines);
			if (!zero) {
				tool_result peer = run_tool(dir, {.args = {"-c", "srec_cmp a.hex -intel b.hex "
				    "-intel > /dev/null"}, .program = "/bin/sh"});
				EXPECT_EQ(peer.status == 0, status == 0) << peer.err;
			}
		}
	}
}

// A REF at the top of the address space, moved onto an image at the top
// of the record file's: by just the change that lines them up, one less
// and one more, and not at all; a REF byte the change would move past
// 0xFFFFFFFF is refused where it stands.
TEST(compare, references_at_the_top_of_the_address_space)
{
	std::map<std::uint64_t, int> ref, image;
	for (int i = 0; i < 16; i++) {
		ref[0xFFFFFFF0u + i] = i + 1;
		image[0xFFFFF0u + i] = i + 1;
	}
	scratch_dir dir;
	dir.put("top.hex", hex_of(ref));
	dir.put("image.hex", hex_of(image));
	ASSERT_EQ(pack(dir, {"-I", "ihex", "-o", "in.flr", "image.hex"}).status, 0);
	for (std::int64_t change : {-0xFF000000ll, -0xFF000001ll, -0xFEFFFFFFll, 0ll}) {
		SCOPED_TRACE(change);
		std::map<std::uint64_t, int> moved;
		for (const auto &[k, v] : ref)
			moved[std::uint64_t(std::int64_t(k) + change)] = v;
		const auto [status, lines] = compare_model(image, moved, "top.hex", false);
		tool_result r = check(dir, {"--compare=top.hex", "-I", "ihex",
		    "--change-addresses=" + std::to_string(change), "in.flr"});
		EXPECT_EQ(r.status, status) << r.err;
		EXPECT_EQ(after_summary(r.out), lines);
	}
	// A REF piece that starts at 0xFFFFFFFF itself, or that the change
	// moves there: the last address is one a byte may have.
	const std::map<std::uint64_t, int> last = {{0xFFFFFFFFu, 0x5A}}, below = {{0xFFFFFFFEu, 0x5A}};
	dir.put("last.hex", hex_of(last));
	dir.put("below.hex", hex_of(below));
	for (const auto &[name, change] : {std::pair{"last.hex", "0"}, std::pair{"below.hex", "1"}}) {
		SCOPED_TRACE(name);
		const auto [status, lines] = compare_model(image, last, name, false);
		tool_result at_top = check(dir, {std::string("--compare=") + name, "-I", "ihex",
		    std::string("--change-addresses=") + change, "in.flr"});
		EXPECT_EQ(at_top.status, status) << at_top.err;
		EXPECT_EQ(after_summary(at_top.out), lines);
	}
	tool_result r = check(dir, {"--compare=top.hex", "-I", "ihex", "--change-addresses=0x10",
	    "in.flr"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "flrcheck: top.hex:2:10: address 0xFFFFFFF0 moved by 16 lies outside "
	    "0..0xFFFFFFFF\n");
}

} // namespace

namespace {

// A Cortex-M program whose packed image is changed at bytes inside a
// function, an array in flash and a variable in .data (which loads in
// flash, after the code): each range is named by its symbol, offset and
// section, the symbols' load addresses from nm and objdump, against the
// ELF file itself, against the last release (-I flr) with --symbols, and
// as JSON; --max-diffs cuts the list, never the count.
TEST(compare, differences_named_by_symbol_and_section)
{
	scratch_dir dir;
	dir.put("app.c",
	    "const unsigned char table[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,\n"
	    "    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};\n"
	    "int counter = 5;\n"
	    "int twice(int x) { return x * 2 + table[x & 31]; }\n"
	    "void _start(void) { counter = twice(counter); for (;;); }\n");
	dir.put("app.ld",
	    "MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K\n"
	    "  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 8K }\n"
	    "SECTIONS { .text : { *(.text*) *(.rodata*) } > FLASH\n"
	    "  .data : { *(.data*) } > RAM AT > FLASH }\n");
	// Each symbol's load address and the byte chosen in it, from the
	// peers: nm's value (less a Thumb function's low bit), and for .data
	// objdump's load address of the section.
	ASSERT_TRUE(peer_tools(dir, "arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -nostdlib -Os "
	    "-T app.ld -o app.elf app.c && arm-none-eabi-objcopy -O binary app.elf flash.bin && "
	    "arm-none-eabi-nm -S app.elf > nm.txt && arm-none-eabi-objdump -h app.elf > sections.txt"));
	std::map<std::string, std::uint32_t> at;
	std::istringstream nm(dir.get("nm.txt"));
	for (std::string value, size, type, name; nm >> value >> size >> type >> name;)
		at[name] = std::uint32_t(std::stoul(value, nullptr, 16)) & ~1u;
	std::istringstream sections(dir.get("sections.txt"));
	std::uint32_t data_vma = 0, data_lma = 0;
	for (std::string line; std::getline(sections, line);) {
		std::istringstream fields(line);
		std::string index, name, size, vma, lma;
		if (fields >> index >> name >> size >> vma >> lma && name == ".data") {
			data_vma = std::uint32_t(std::stoul(vma, nullptr, 16));
			data_lma = std::uint32_t(std::stoul(lma, nullptr, 16));
		}
	}
	ASSERT_TRUE(at.count("twice") && at.count("table") && at.count("counter") && data_lma != 0);
	const std::uint32_t flash = 0x08000000, twice = at["twice"] - flash + 2,
	    table = at["table"] - flash + 3, counter = at["counter"] - data_vma + data_lma - flash;
	std::string image = dir.get("flash.bin"), changed = image;
	for (std::uint32_t a : {twice, twice + 1, table, counter})
		changed[a] = char(changed[a] ^ 0x40);
	dir.put("changed.bin", changed);
	ASSERT_EQ(pack(dir, {"-I", "elf", "--change-addresses=-0x08000000", "-o", "last.flr",
	    "app.elf"}).status, 0);
	ASSERT_EQ(pack(dir, {"-o", "new.flr", "changed.bin"}).status, 0);

	auto line = [&](std::uint32_t a, std::size_t n, const char *ref, const char *where) {
		char text[200];
		if (n == 1)
			std::snprintf(text, sizeof text, "new.flr: 0x%08X: record file 0x%02X, %s 0x%02X in %s\n",
			    a, unsigned(changed[a] & 0xFF), ref, unsigned(image[a] & 0xFF), where);
		else
			std::snprintf(text, sizeof text, "new.flr: 0x%08X..0x%08X: record file 0x%02X.., %s "
			    "0x%02X.. (%zu bytes) in %s\n", a, unsigned(a + n - 1), unsigned(changed[a] & 0xFF),
			    ref, unsigned(image[a] & 0xFF), n, where);
		return std::string(text);
	};
	const std::string listed_elf = line(twice, 2, "app.elf", "twice+0x2 (.text)") +
	    line(table, 1, "app.elf", "table+0x3 (.text)") + line(counter, 1, "app.elf", "counter (.data)");
	tool_result r = check(dir, {"--compare=app.elf", "-I", "elf", "--change-addresses=-0x08000000",
	    "new.flr"});
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_EQ(after_summary(r.out), listed_elf + "new.flr: 4 bytes differ from app.elf, in 3 ranges\n");

	r = check(dir, {"--compare=last.flr", "-I", "flr", "--symbols=app.elf",
	    "--change-addresses=-0x08000000", "--max-diffs=2", "new.flr"});
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_EQ(after_summary(r.out), line(twice, 2, "last.flr", "twice+0x2 (.text)") +
	    line(table, 1, "last.flr", "table+0x3 (.text)") + "new.flr: 4 bytes differ from last.flr, in "
	    "3 ranges; the first 2 are shown\n");
	r = check(dir, {"--compare=last.flr", "-I", "flr", "last.flr"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(after_summary(r.out), "last.flr: the same as last.flr\n");

	r = check(dir, {"--json", "--compare=app.elf", "-I", "elf", "--change-addresses=-0x08000000",
	    "--max-diffs=0", "new.flr"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out.find("\"type\": \"difference\""), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("\"bytes_differing\": 4, \"ranges\": 3, \"ranges_shown\": 0}"),
	    std::string::npos) << r.out;
	r = check(dir, {"--json", "--compare=app.elf", "-I", "elf", "--change-addresses=-0x08000000",
	    "--max-diffs=1", "new.flr"});
	char json[160];
	std::snprintf(json, sizeof json, "\"address\": %u, \"length\": 2, \"file_value\": %u, "
	    "\"reference_value\": %u, \"symbol\": \"twice\", \"symbol_offset\": 2, \"section\": "
	    "\".text\"}", twice, unsigned(changed[twice] & 0xFF), unsigned(image[twice] & 0xFF));
	EXPECT_NE(r.out.find(json), std::string::npos) << r.out;

	// A REF with a record error is no release to compare with.
	std::string broken = dir.get("last.flr");
	broken.insert(broken.rfind("X\n"), "[Q\n");
	dir.put("broken.flr", broken);
	r = check(dir, {"--compare=broken.flr", "-I", "flr", "new.flr"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "flrcheck: broken.flr: REF has 1 record error: check it with flrcheck "
	    "broken.flr\n");
}

} // namespace
