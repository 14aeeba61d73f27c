// flrcheck against flrload on the same files, the places it reports, and
// its command line, exit statuses and image file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "record_cases.h"
#include "record_writer.h"
#include "fixtures.h"
#include "support/faults.h"
#include "support/tool_harness.h"

namespace fs = std::filesystem;

namespace {

// A record message of flrload's, told apart from echoed text by inputs
// that hold no '?' of their own.
bool
loader_reported_an_error(const std::string &console)
{
	return console.find('?') != std::string::npos;
}

// flrload and flrcheck -o on one input: the same image, and status 1
// exactly when flrload printed a record message.
void
expect_same_verdict(const std::string &input)
{
	scratch_dir dir;
	tool_result load_run = load(dir, input);
	ASSERT_EQ(load_run.status, 0) << load_run.err;
	tool_result r = check(dir, {"--json", "-o", "image.bin", "in.flr"});
	EXPECT_EQ(r.err, "");
	const std::string image = dir.get("out.bin");
	EXPECT_EQ(dir.get("image.bin"), image);
	// The summary, the last line, gives the same length.
	const std::string length = "\"image_length\": " + std::to_string(image.size()) + ",";
	EXPECT_NE(r.out.substr(r.out.rfind("{\"type\": \"summary\"")).find(length),
	    std::string::npos) << r.out;
	// Beyond the loader's messages, a file with no record can be judged
	// no record file at all.
	bool not_a_record_file = r.out.find("this is not a record file") != std::string::npos;
	if (not_a_record_file) {
		EXPECT_NE(r.out.find("\"records\": 0}"), std::string::npos) << r.out;
	}
	if (input.find('?') == std::string::npos)
		EXPECT_EQ(r.status, loader_reported_an_error(load_run.out) || not_a_record_file ? 1 : 0);
	else
		EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
}

TEST(flrcheck_against_flrload, every_record_case)
{
	for (const auto &c : record_cases) {
		SCOPED_TRACE(c.name);
		expect_same_verdict(c.input);
	}
}

TEST(flrcheck_against_flrload, fuzz_corpus)
{
	for (const auto &entry : fs::directory_iterator(FLRLOAD_FUZZ_CORPUS)) {
		SCOPED_TRACE(entry.path().filename().string());
		std::ostringstream bytes;
		bytes << std::ifstream(entry.path(), std::ios::binary).rdbuf();
		expect_same_verdict(bytes.str());
	}
}

// Well-formed files broken at random.
TEST(flrcheck_against_flrload, randomly_broken_files)
{
	unsigned seed = 12345;
	for (int file = 0; file < 150; file++) {
		SCOPED_TRACE("file " + std::to_string(file));
		expect_same_verdict(broken_record_file(seed, file));
	}
}

// What flrcheck says of one FILE does not depend on the FILEs before it:
// of b.flr after a.flr it says exactly what it says of b.flr alone, in
// text and in JSON, whatever a.flr was (clean, broken, no record file,
// not readable), and its status is the worse of the two.
TEST(flrcheck, each_file_is_judged_alone)
{
	std::vector<std::string> files;
	for (const auto &c : record_cases)
		files.push_back(c.input);
	unsigned seed = 777;
	for (int i = 0; i < 30; i++)
		files.push_back(broken_record_file(seed, i));
	const std::string before[] = {worked_example, files[3], "", ":10000000\n"};
	auto about_b = [](const std::string &out) {
		std::istringstream lines(out);
		std::string kept;
		for (std::string line; std::getline(lines, line);)
			if (line.rfind("b.flr:", 0) == 0 || line.find("\"file\": \"b.flr\"") != std::string::npos)
				kept += line + "\n";
		return kept;
	};
	for (std::size_t i = 0; i < files.size(); i++) {
		scratch_dir dir;
		dir.put("b.flr", files[i]);
		for (const char *style : {"text", "--json"}) {
			SCOPED_TRACE("file " + std::to_string(i) + " " + style);
			// Text as it is, or JSON.
			auto args = [&](std::vector<std::string> names) {
				if (std::string(style) == "--json")
					names.insert(names.begin(), style);
				return names;
			};
			tool_result alone = check(dir, args({"b.flr"}));
			ASSERT_EQ(alone.out, about_b(alone.out)) << "every line names its file";
			for (std::size_t k = 0; k <= std::size(before); k++) {
				const bool unreadable = k == std::size(before);
				if (!unreadable)
					dir.put("a.flr", before[k]);
				const std::string a_name = unreadable ? "." : "a.flr";
				tool_result a = check(dir, args({a_name}));
				tool_result both = check(dir, args({a_name, "b.flr"}));
				EXPECT_EQ(about_b(both.out), alone.out) << k;
				EXPECT_EQ(both.status, std::max(a.status, alone.status)) << k;
			}
		}
	}
}

// Only the error and note lines of a text report.
std::string
diagnostics(const std::string &out)
{
	std::istringstream lines(out);
	std::string kept;
	for (std::string line; std::getline(lines, line);)
		if (line.find(": error: ") != std::string::npos ||
		    line.find(": note: ") != std::string::npos)
			kept += line + "\n";
	return kept;
}

struct place_case {
	const char *name;
	std::string input;
	std::string diagnostics;
};

const std::string a1000 = addr_record(0x1000);	// "[A001000BD\n"
const std::string five = data_record("\x01\x02\x03\x0A\xFF");

const std::vector<place_case> place_cases = {
    {"lf_line_ends", ";c\n" + a1000 + "[D\xB1\n",
	"in.flr:3:3: error: 0xB1 is not a length character (0x80..0xB0, 0 to 48 bytes)\n"},
    {"cr_line_ends", ";c\r[A001000BD\r[A00G\r",
	"in.flr:3:5: error: 'G' is not a hex digit (address digit 3 of 6)\n"},
    {"cr_lf_counted_once", ";c\r\n[A001000BD\r\n\r\n[A00G\r\n",
	"in.flr:4:5: error: 'G' is not a hex digit (address digit 3 of 6)\n"},
    {"cut_by_a_lone_lf_takes_the_next_line", "[A001000\n" + five + "[xy\n",
	"in.flr:1:9: error: a line end (LF) is not a hex digit (record checksum digit 1 of 2)\n"
	"in.flr:2:1: note: this line is read as the rest of the broken record on line 1 and "
	"is not loaded\n"
	"in.flr:3:2: error: 'x' is not a record type (A, C or D)\n"},
    {"cut_by_a_lone_lf_at_the_end_of_the_file_swallows_nothing", a1000 + five + "[A001000\n",
	"in.flr:3:9: error: a line end (LF) is not a hex digit (record checksum digit 1 of 2)\n"},
    {"cut_by_a_lone_lf_swallows_a_last_line_without_its_end", "[A001000\n" + five.substr(0, 4),
	"in.flr:1:9: error: a line end (LF) is not a hex digit (record checksum digit 1 of 2)\n"
	"in.flr:2:1: note: this line is read as the rest of the broken record on line 1 and "
	"is not loaded\n"},
    {"cut_by_cr_lf_spares_the_next_line", "[A001000\r\n" + five,
	"in.flr:1:9: error: a line end (CR) is not a hex digit (record checksum digit 1 of 2)\n"},
    {"lone_lf_before_an_empty_line_costs_nothing", a1000 + "[\n\n" + five,
	"in.flr:2:2: error: a line end (LF) is not a record type (A, C or D)\n"},
    {"record_checksum_at_its_second_digit", a1000 + "[A001000BC\n",
	"in.flr:2:10: error: record checksum is 0xBC, the record sums to 0xBD\n"},
    {"failing_check_record_at_its_eighth_digit", a1000 + five + "[C0000010E rest\n",
	"in.flr:3:10: error: check record expects 0x0000010E, the data since the address "
	"record on line 1 sums to 0x0000010F\n"},
    {"check_record_before_any_address_record", "[C00000001\n",
	"in.flr:1:10: error: check record expects 0x00000001, the data since the start of "
	"the file sums to 0x00000000\n"},
    {"error_at_the_last_byte_without_a_line_end", a1000 + "[A001000BX",
	"in.flr:2:10: error: 'X' is not a hex digit (record checksum digit 2 of 2)\n"},
    {"too_few_data_characters", "[D\x83\x81\x82\x83" "AB\n",
	"in.flr:1:7: error: 'A' is not a data character (0x80..0xBF); the record still owes "
	"3 bytes\n"},
    {"too_long", "[A001000BD ;\n",
	"in.flr:1:11: error: a space follows the record checksum, where the line must end\n"},
    {"data_before_any_address_record", ";c\n  " + data_record("\x07"),
	"in.flr:2:3: note: data before any address record loads from address 0x00000000\n"},
    {"overlapping_blocks", a1000 + five + addr_record(0x1004) + data_record("\x09"),
	"in.flr:3:1: note: the block at 0x00001004 overlaps bytes placed earlier; the later "
	"bytes win\n"},
    {"adjacent_blocks_do_not_overlap", a1000 + five + addr_record(0x1005) +
	data_record("\x09"), ""},
    {"bytes_after_the_end_mark", a1000 + "X\n \n  [A0000", "in.flr:4:3: note: this follows "
	"the end mark on line 2; the loader never reads it\n"},
    {"blank_space_after_the_end_mark", a1000 + "X\r\n\t \n", ""},
    // Bytes the loader skips between elements: one note a line.
    {"skipped_bytes_noted_once_a_line", a1000 + "  ab [A001000BD\n\tz\n" + five + "\x01\n",
	"in.flr:2:3: note: 'a' is skipped: between records the loader reads only ';', '[' and "
	"'X'\n"
	"in.flr:3:2: note: 'z' is skipped: between records the loader reads only ';', '[' and "
	"'X'\n"
	"in.flr:5:1: note: 0x01 is skipped: between records the loader reads only ';', '[' and "
	"'X'\n"},
    {"layout_is_not_noted", " \t\r\n" + a1000 + "\r\n\n" + five, ""},
    // What is no record file: nothing, another format, or skipped bytes
    // and an end mark; comments and an end mark are an empty image.
    {"empty_file", "", "in.flr:1:1: error: no record and no end mark: this is not a record "
	"file\n"},
    {"comments_only", ";one\n;two\n", "in.flr:1:1: error: no record and no end mark: this is "
	"not a record file\n"},
    {"intel_hex", ":0100000011EE\n:00000001FF\n",
	"in.flr:1:1: note: ':' is skipped: between records the loader reads only ';', '[' and "
	"'X'\n"
	"in.flr:2:1: note: ':' is skipped: between records the loader reads only ';', '[' and "
	"'X'\n"
	"in.flr:1:1: error: no record and no end mark: this is not a record file\n"},
    {"skipped_bytes_then_an_end_mark", "\x7F" "ELF X",
	"in.flr:1:1: note: 0x7F is skipped: between records the loader reads only ';', '[' and "
	"'X'\n"
	"in.flr:1:1: error: no record, only bytes the loader skips before the end mark: this is "
	"not a record file\n"},
    {"comment_and_end_mark_is_an_empty_image", ";image e.bin, 0 bytes at 0x000000\nX\n", ""},
};

void
PrintTo(const place_case &c, std::ostream *os)
{
	*os << c.name;
}

class places : public testing::TestWithParam<place_case> {};

TEST_P(places, are_those_of_the_offending_bytes)
{
	const place_case &c = GetParam();
	scratch_dir dir;
	dir.put("in.flr", c.input);
	tool_result r = check(dir, {"in.flr"});
	EXPECT_EQ(diagnostics(r.out), c.diagnostics);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, c.diagnostics.find(": error: ") != std::string::npos ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(flrcheck, places, testing::ValuesIn(place_cases),
    [](const testing::TestParamInfo<place_case> &info) { return info.param.name; });

// A CR at the end of one read and its LF at the start of the next still
// make one line end.
TEST(flrcheck, cr_lf_split_across_reads)
{
	const std::size_t read_size = 1 << 18;
	const std::string input = ";" + std::string(read_size - 2, 'c') + "\r\n" + "[A00G\n";
	ASSERT_EQ(input.substr(read_size - 1, 2), "\r\n");
	scratch_dir dir;
	dir.put("in.flr", input);
	tool_result r = check(dir, {"in.flr"});
	EXPECT_EQ(diagnostics(r.out),
	    "in.flr:2:5: error: 'G' is not a hex digit (address digit 3 of 6)\n");
}

TEST(flrcheck, summary_and_json)
{
	scratch_dir dir;
	dir.put("in.flr", ";c\n" + a1000 + five + "[C0000010F\n" + "[A00100000\nX\n");
	tool_result text = check(dir, {"in.flr"});
	EXPECT_EQ(text.status, 1);
	EXPECT_EQ(text.out,
	    "in.flr:2: block 0x00001000..0x00001004: 5 bytes, data sum 0x0000010F, check "
	    "records: 1 matched, 0 failed\n"
	    "in.flr:5:10: error: record checksum is 0x00, the record sums to 0xBD\n"
	    "in.flr:5: block at 0x00001000: no bytes, data sum 0x00000000, check records: "
	    "0 matched, 0 failed\n"
	    "in.flr: image of 4101 bytes, end mark on line 6; 1 comment line, 4 records, "
	    "1 error, 0 notes\n");

	tool_result json = check(dir, {"--json", "in.flr"});
	EXPECT_EQ(json.status, 1);
	EXPECT_EQ(json.out,
	    "{\"type\": \"block\", \"file\": \"in.flr\", \"line\": 2, \"address\": 4096, "
	    "\"length\": 5, \"data_sum\": 271, \"checks_passed\": 1, \"checks_failed\": 0}\n"
	    "{\"type\": \"error\", \"file\": \"in.flr\", \"line\": 5, \"column\": 10, \"code\": "
	    "\"record_checksum\", "
	    "\"message\": \"record checksum is 0x00, the record sums to 0xBD\"}\n"
	    "{\"type\": \"block\", \"file\": \"in.flr\", \"line\": 5, \"address\": 4096, "
	    "\"length\": 0, \"data_sum\": 0, \"checks_passed\": 0, \"checks_failed\": 0}\n"
	    "{\"type\": \"summary\", \"file\": \"in.flr\", \"errors\": 1, \"notes\": 0, "
	    "\"image_length\": 4101, \"end_mark\": 6, \"comment_lines\": 1, \"records\": 4}\n");

	tool_result quiet = check(dir, {"-q", "in.flr"});
	EXPECT_EQ(quiet.status, 1);
	EXPECT_EQ(quiet.out, "");
}

// A file name is any bytes. Every line is valid UTF-8 JSON: well-formed
// UTF-8 passes as it is, each other byte (overlong forms, surrogates, past
// U+10FFFF, cut short, not UTF-8 at all) is U+FFFD, and such a name has
// its bytes in "file_bytes" too, so that no two names read the same.
TEST(flrcheck, json_escapes_the_file_name)
{
	const std::string tail = "\"errors\": 0, \"notes\": 0, \"image_length\": 0, "
	    "\"end_mark\": 1, \"comment_lines\": 0, \"records\": 0}\n";
	const struct {
		std::string name, file;	// the name, and "file" with what follows it
	} cases[] = {
	    {"a\"b\\c\td\xC3\xA9.flr", "\"a\\\"b\\\\c\\u0009d\xC3\xA9.flr\", "},
	    {"\xC3\xBF\xC3\xBE", "\"\xC3\xBF\xC3\xBE\", "},
	    {"\xF4\x8F\xBF\xBF\xE0\xA0\x80\xED\x9F\xBF", "\"\xF4\x8F\xBF\xBF\xE0\xA0\x80\xED\x9F\xBF\", "},
	    {"\xFF\xFE", "\"\\ufffd\\ufffd\", \"file_bytes\": \"FFFE\", "},
	    {"x\xC0\xAF", "\"x\\ufffd\\ufffd\", \"file_bytes\": \"78C0AF\", "},
	    {"\xE0\x80\xAF", "\"\\ufffd\\ufffd\\ufffd\", \"file_bytes\": \"E080AF\", "},
	    {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\", \"file_bytes\": \"EDA080\", "},
	    {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\", \"file_bytes\": \"F4908080\", "},
	    {"\xE2\x82.", "\"\\ufffd\\ufffd.\", \"file_bytes\": \"E2822E\", "},
	};
	for (const auto &c : cases) {
		scratch_dir dir;
		dir.put(c.name, "X");
		tool_result r = check(dir, {"--json", c.name});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "{\"type\": \"summary\", \"file\": " + c.file + tail) << c.name;
	}
}

// Whatever bytes a file's name and contents hold, every --json line is
// strict JSON in valid UTF-8, and its "file" is the name: the name itself
// where the name is UTF-8, else its bytes in "file_bytes". Names and files
// are made at random from a fixed seed; the judge is perl's own UTF-8 and
// JSON decoders.
TEST(flrcheck, every_json_line_is_strict_json_whatever_the_name)
{
	const std::string judge = R"(
use strict; use JSON::PP;
my $json = JSON::PP->new;
# Well-formed UTF-8, byte by byte as RFC 3629 gives it.
my $utf8 = qr{\A(?:[\x00-\x7F]|[\xC2-\xDF][\x80-\xBF]|\xE0[\xA0-\xBF][\x80-\xBF]|[\xE1-\xEC\xEE\xEF][\x80-\xBF]{2}|\xED[\x80-\x9F][\x80-\xBF]|\xF0[\x90-\xBF][\x80-\xBF]{2}|[\xF1-\xF3][\x80-\xBF]{3}|\xF4[\x80-\x8F][\x80-\xBF]{2})*\z};
open(my $names, '<', 'names') or die; chomp(my @names = <$names>);
my $at = 0;
while (my $line = <STDIN>) {
	chomp $line;
	if ($line !~ $utf8) { print "not UTF-8: $line\n"; next; }
	my $text = $line;
	utf8::decode($text);
	my $v = eval { $json->decode($text) };
	if (!defined $v) { print "not JSON: $line\n"; next; }
	my $name = pack('H*', $names[$at]);
	my $file = $v->{file};
	utf8::encode($file);
	if ($name =~ $utf8 ? ($file ne $name || exists $v->{file_bytes})
	    : (($v->{file_bytes} // '') ne uc $names[$at])) {
		print "name $names[$at] given as: $line\n";
	}
	$at++ if $v->{type} eq 'summary';
}
print "$at summaries for ", scalar(@names), " names\n" if $at != @names;
)";
	std::uint32_t seed = 2412;
	auto next = [&seed](std::uint32_t n) {
		seed = seed * 1103515245u + 12345u;
		return (seed >> 8) % n;
	};
	// Pieces a name is made of: plain, quoted, control and DEL bytes,
	// well-formed UTF-8 of each length, and bytes UTF-8 never holds or
	// that break a sequence off.
	const std::string pieces[] = {"a", ".flr", " ", "\"", "\\", "\t", "\x01", "\x1F", "\x7F",
	    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x92\xBE", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF",
	    "\x80", "\xBF", "\xC0\x80", "\xC1", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80",
	    "\xF5", "\xFE", "\xFF", "\xF0\x9F\x92", "\xF5\x80\x80\x80", "\xF0\x8F\xBF\xBF",
	    "\xE0\x9F\xBF", "\xC1\xBF", "\xF8\x88\x80\x80\x80"};
	for (int run = 0; run < 12; run++) {
		SCOPED_TRACE("run " + std::to_string(run) + " (seed 2412)");
		scratch_dir dir;
		std::vector<std::string> args = {"--json"};
		std::string names;
		for (int f = 0; f < 12; f++) {
			std::string name;
			for (std::uint32_t n = 1 + next(6); n > 0; n--)
				name += pieces[next(std::size(pieces))];
			name += std::to_string(f);	// no two alike
			unsigned file_seed = seed;
			dir.put(name, broken_record_file(file_seed, f));
			args.push_back(name);
			for (unsigned char c : name)
				names += "0123456789abcdef"[c >> 4], names += "0123456789abcdef"[c & 15];
			names += "\n";
		}
		dir.put("names", names);
		tool_result r = check(dir, args);
		EXPECT_EQ(r.err, "");
		ASSERT_LE(r.status, 1);
		dir.put("out.json", r.out);
		const int json = open((dir.work() / "out.json").c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_GE(json, 0);
		tool_result judged = run_tool(dir, {.args = {"-e", judge}, .program = "/usr/bin/perl",
		    .stdin_fd = json});
		close(json);
		EXPECT_EQ(judged.status, 0) << judged.err;
		EXPECT_EQ(judged.out, "");
		EXPECT_EQ(judged.err, "");
	}
}


TEST(flrcheck, several_files_and_standard_input)
{
	scratch_dir dir;
	dir.put("good.flr", a1000 + five);
	dir.put("bad.flr", "[Q\n");
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	const std::string piped = "[A00G\n";
	ASSERT_EQ(write(fds[1], piped.data(), piped.size()), ssize_t(piped.size()));
	close(fds[1]);
	tool_result r = run_tool(dir, {.args = {"good.flr", "-", "bad.flr"},
	    .program = flrcheck_path(), .stdin_fd = fds[0]});
	close(fds[0]);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(diagnostics(r.out),
	    "(standard input):1:5: error: 'G' is not a hex digit (address digit 3 of 6)\n"
	    "bad.flr:1:2: error: 'Q' is not a record type (A, C or D)\n");
	tool_result clean = check(dir, {"-q", "good.flr", "good.flr"});
	EXPECT_EQ(clean.status, 0);
}

std::string
check_usage()
{
	return "Usage: flrcheck [-q | --json] [-O FORMAT] [--from-lowest] [--crop=LOW,HIGH]\n"
	       "                [--gap-fill=BYTE] [--pad-to=ADDRESS] [--fill=BYTE:LOW,HIGH]\n"
	       "                [--align=N[:BYTE]] [--checksum=ALGORITHM:LOW,HIGH@DEST[:be|:le]]\n"
	       "                [--verify=ALGORITHM:LOW,HIGH@DEST[:be|:le]] [--symbols=ELF]\n"
	       "                [--offset=N] [--split=SIZE | --each-block] [--start=ADDRESS]\n"
	       "                [-o IMAGE] [--map] FILE...\n"
	       "       flrcheck [--json] --info [--region=NAME:LOW,HIGH]... [-I FORMAT]\n"
	       "                [--change-addresses=N] [--start=ADDRESS] FILE...\n"
	       "       flrcheck [-q | --json] --compare=REF [-I FORMAT] [--change-addresses=N]\n"
	       "                [--gaps-as-zero] [--no-end-record] [--from-lowest]\n"
	       "                [--crop=LOW,HIGH] [--gap-fill=BYTE] [--symbols=ELF]\n"
	       "                [--max-diffs=N] FILE\n"
	       "Try 'flrcheck --help' for more.\n";
}

TEST(flrcheck, trouble_is_status_2)
{
	const struct {
		const char *name;
		std::vector<std::string> args;
		std::string err;
	} troubles[] = {
	    {"no_file", {}, "flrcheck: no FILE given\n" + check_usage()},
	    {"unknown_option", {"-x", "good.flr"}, "flrcheck: invalid option -- 'x'\n" + check_usage()},
	    {"unknown_long_option", {"--bogus", "good.flr"},
		"flrcheck: unrecognized option '--bogus'\n" + check_usage()},
	    {"missing_argument", {"good.flr", "-o"},
		"flrcheck: option '-o' requires an argument\n" + check_usage()},
	    {"missing_long_argument", {"good.flr", "--crop"},
		"flrcheck: option '--crop' requires an argument\n" + check_usage()},
	    {"bad_crop", {"--crop=9,9", "-o", "x.bin", "good.flr"},
		"flrcheck: bad crop range \"9,9\": give LOW,HIGH or LOW+LENGTH with LOW < HIGH <= 2^32, "
		"each hex with 0x or decimal, K, M or G after it for a size\n" + check_usage()},
	    {"quiet_and_json", {"-q", "--json", "good.flr"},
		"flrcheck: -q and --json exclude each other\n" + check_usage()},
	    {"image_of_two_files", {"-o", "x.bin", "good.flr", "good.flr"},
		"flrcheck: -o takes one FILE only\n" + check_usage()},
	    {"missing_file", {"-q", "good.flr", "nosuch.flr"},
		"flrcheck: open(nosuch.flr): No such file or directory\n"},
	    {"unreadable_file", {"-q", "."}, "flrcheck: read(.): Is a directory\n"},
	    {"image_in_a_missing_directory", {"-o", "no/dir/x.bin", "good.flr"},
		"flrcheck: create(no/dir/x.bin): No such file or directory\n"},
	    {"image_onto_a_directory", {"-q", "-o", "adir", "good.flr"},
		"flrcheck: open(adir): Is a directory\n"},
	};
	for (const auto &t : troubles) {
		scratch_dir dir;
		dir.put("good.flr", a1000 + five);
		fs::create_directory(dir.work() / "adir");
		tool_result r = check(dir, t.args);
		EXPECT_EQ(r.status, 2) << t.name;
		EXPECT_EQ(r.err, t.err) << t.name;
		// Nothing is left behind under a temporary name.
		EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{"adir", "good.flr"})) << t.name;
	}
}

// Trouble outranks a record error, whichever file comes first.
TEST(flrcheck, trouble_with_one_file_and_an_error_in_another_is_status_2)
{
	scratch_dir dir;
	dir.put("bad.flr", "[Q\n");
	for (const auto &args : {std::vector<std::string>{"-q", "bad.flr", "nosuch.flr"},
		 std::vector<std::string>{"-q", "nosuch.flr", "bad.flr"}}) {
		tool_result r = check(dir, args);
		EXPECT_EQ(r.status, 2) << args[1];
		EXPECT_EQ(r.err, "flrcheck: open(nosuch.flr): No such file or directory\n");
	}
}

// One block of 600 KiB: more than the image's write buffer holds, so it
// goes out in several writes that must join up.
TEST(flrcheck, a_block_longer_than_the_write_buffer)
{
	scratch_dir dir;
	std::string bytes, records = addr_record(0x123);
	for (std::size_t i = 0; i < 600 * 1024; i++)
		bytes.push_back(char((i * 7 + i / 251) % 256));
	for (std::size_t i = 0; i < bytes.size(); i += 48)
		records += data_record(std::string_view(bytes).substr(i, 48));
	dir.put("long.flr", records + "X\n");
	tool_result r = check(dir, {"-q", "-o", "long.bin", "long.flr"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(dir.get("long.bin") == image_at(0x123, bytes));
}

// Half a million one-byte blocks across 16 MiB: the overlap check keeps a
// bit an address of the pages in use, not an entry a block.
TEST(flrcheck, memory_grows_with_the_addresses_not_the_blocks)
{
	scratch_dir dir;
	std::string many;
	for (std::uint32_t addr = 0; addr < 0x1000000; addr += 32)
		many += addr_record(addr) + data_record("\x5A");
	dir.put("many.flr", many + "X\n");
	dir.put("one.flr", addr_record(0xFFFFE0) + data_record("\x5A") + "X\n");
	tool_result one = check(dir, {"-q", "one.flr"});
	tool_result r = check(dir, {"-q", "many.flr"});
	EXPECT_EQ(one.status, 0);
	EXPECT_EQ(r.status, 0);
	// 2 MiB of bits; an entry a block would be 24 MiB and more.
	EXPECT_LT(r.peak_rss_kib - one.peak_rss_kib, 6 * 1024);
}

TEST(flrcheck, unwritable_standard_output_is_trouble)
{
	scratch_dir dir;
	dir.put("good.flr", a1000 + five);
	int full = open("/dev/full", O_WRONLY);
	ASSERT_GE(full, 0);
	tool_result r = run_tool(dir, {.args = {"good.flr"}, .program = flrcheck_path(),
	    .stdout_fd = full});
	close(full);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "flrcheck: write(stdout): No space left on device\n");

	tool_result closed = run_tool(dir, {.args = {"-o", "image.bin", "good.flr"},
	    .program = flrcheck_path(), .close_stdin = true, .close_stdout = true});
	EXPECT_EQ(closed.status, 2);
	EXPECT_EQ(closed.err, "flrcheck: write(stdout): Bad file descriptor\n");
	// The image goes in place only after the reports.
	EXPECT_FALSE(dir.has("image.bin"));
}

// The image replaces IMAGE only whole: a failed run leaves it as it was.
TEST(flrcheck, image_is_replaced_whole_or_not_at_all)
{
	scratch_dir dir;
	dir.put("good.flr", a1000 + five);
	dir.put("image.bin", "old");
	EXPECT_EQ(check(dir, {"-o", "image.bin", "."}).status, 2);
	EXPECT_EQ(dir.get("image.bin"), "old");

	// A file-size limit stops the image part way.
	dir.put("far.flr", addr_record(0x100000) + five);
	tool_result limited = run_tool(dir, {.args = {"-q", "-o", "image.bin", "far.flr"},
	    .program = flrcheck_path(), .file_size_limit = 0x1000});
	EXPECT_EQ(limited.status, 2);
	EXPECT_EQ(limited.err, "flrcheck: write(image.bin): File too large\n");
	EXPECT_EQ(dir.get("image.bin"), "old");

	EXPECT_EQ(check(dir, {"-q", "-o", "image.bin", "good.flr"}).status, 0);
	EXPECT_EQ(dir.get("image.bin"), image_at(0x1000, "\x01\x02\x03\x0A\xFF"));
	struct stat st;
	ASSERT_EQ(stat((dir.work() / "image.bin").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Gaps are holes: a byte 256 MiB out takes a block, not the disk.
TEST(flrcheck, image_gaps_take_no_space)
{
	scratch_dir dir;
	std::string input = addr_record(0) + data_record("\x01");
	dir.put("in.flr", input + "[AFFFFFF40\n" + data_record("\x02"));
	ASSERT_EQ(check(dir, {"-q", "-o", "image.bin", "in.flr"}).status, 0);
	struct stat st;
	ASSERT_EQ(stat((dir.work() / "image.bin").c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 0x1000000);
	EXPECT_LT(st.st_blocks * 512, 1 << 20);
}

TEST(flrcheck, help_and_version)
{
	scratch_dir dir;
	tool_result help = check(dir, {"--help"});
	EXPECT_EQ(help.status, 0);
	EXPECT_EQ(help.out.rfind(check_usage().substr(0, check_usage().find("Try")), 0), 0u);
	// The statuses, as the runs above keep them.
	EXPECT_NE(help.out.find("Exit status: 0 when every file loads without a record error (and "
	    "is the same\nas REF, and every --verify matches), 1 when a record error was found (or "
	    "the\nimage differs from REF, or a value from what is stored), 2 on trouble.\n"),
	    std::string::npos);
	// The formats -O writes and -I reads, each named.
	EXPECT_NE(help.out.find("  -O, --output-target=FORMAT  the image as binary (the default, "
	    "flrload's\n                      out.bin), ihex or srec (the placed bytes as records)\n"),
	    std::string::npos);
	EXPECT_NE(help.out.find("  -I, --input-target=FORMAT  REF as binary (the default: compared "
	    "with the\n                      binary image, shaped as above), ihex, srec or elf\n"),
	    std::string::npos);
	EXPECT_EQ(check(dir, {"-h"}).out, help.out);
	tool_result version = check(dir, {"--version"});
	EXPECT_EQ(version.status, 0);
	EXPECT_EQ(version.out, "flrcheck " FLRLOAD_VERSION "\n");
	EXPECT_EQ(check(dir, {"-V"}).out, version.out);
}

} // namespace

namespace {

// Every address and value in one case, upper, whatever message carries it.
TEST(flrcheck, hex_digits_in_one_case)
{
	scratch_dir dir;
	dir.put("in.flr", addr_record(0xABCDEF) + five + addr_record(0xABCDF0) +
	    data_record("\x0B"));
	tool_result r = check(dir, {"in.flr"});
	EXPECT_EQ(r.out,
	    "in.flr:1: block 0x00ABCDEF..0x00ABCDF3: 5 bytes, data sum 0x0000010F, check records: "
	    "0 matched, 0 failed\n"
	    "in.flr:3:1: note: the block at 0x00ABCDF0 overlaps bytes placed earlier; the later "
	    "bytes win\n"
	    "in.flr:3: block 0x00ABCDF0..0x00ABCDF0: 1 byte, data sum 0x0000000B, check records: "
	    "0 matched, 0 failed\n"
	    "in.flr: image of 11259380 bytes, no end mark; 0 comment lines, 4 records, 0 errors, "
	    "1 note\n");
}

} // namespace

namespace {

// Once the bytes after the end mark have their note, nothing more of the
// file matters: from a pipe whose writer keeps it open, flrcheck ends
// without waiting for the writer, in each way it reports. Bytes after the
// mark that need no note (line ends alone) are read to the end.
TEST(flrcheck, reading_from_a_pipe_ends_at_the_note_after_the_end_mark)
{
	const std::string worked = addr_record(0x1000) + data_record("\x01\x02\x03\x0A\xFF") +
	    "X\n";
	for (const char *style : {"", "--json", "-q"}) {
		SCOPED_TRACE(style);
		scratch_dir dir;
		int fds[2];
		ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
		bool ended_while_open = false;
		std::vector<std::string> args = {"-"};
		if (*style != '\0')
			args.insert(args.begin(), style);
		tool_result r = run_tool(dir, {.args = args, .program = flrcheck_path(),
		    .stdin_fd = fds[0], .while_running = [&](pid_t pid) {
			    const std::string text = worked + "junk\n";
			    (void)!write(fds[1], text.data(), text.size());
			    // Up to ten seconds for it to end with the pipe open.
			    for (int i = 0; i < 1000 && !ended_while_open; i++) {
				    siginfo_t info{};
				    ended_while_open = waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
					info.si_pid == pid;
				    if (!ended_while_open)
					    usleep(10000);
			    }
			    close(fds[1]);
			    fds[1] = -1;
		    }});
		close(fds[0]);
		EXPECT_TRUE(ended_while_open) << "flrcheck waited for the writer to close the pipe";
		EXPECT_EQ(r.status, 0) << r.err;
		if (*style == '\0') {
			EXPECT_NE(r.out.find("(standard input):4:1: note: this follows the end mark on line 3"),
			    std::string::npos) << r.out;
		}
	}
}

} // namespace

namespace {

// Under every limit on its memory, from one too small to start the run to
// one that is plenty, flrcheck either does its whole job or says it ran
// out of memory, with status 2 and nothing put in place: never a crash,
// never a part. The sanitizers reserve more address space than any such
// limit leaves.
TEST(flrcheck, every_memory_limit_is_the_job_done_or_out_of_memory)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "AddressSanitizer needs its own address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
	GTEST_SKIP() << "AddressSanitizer needs its own address space";
#endif
#endif
	scratch_dir dir;
	const std::string five("\x01\x02\x03\x0A\xFF", 5);
	dir.put("in.flr", addr_record(0x1000) + data_record(five) + "X\n");
	dir.put("ref.hex", ihex_record(0, 0x1000, five) + ihex_record(1, 0, ""));
	const struct {
		std::vector<std::string> args;
		const char *out;	// an image made, or none
	} jobs[] = {{{"-q", "-o", "out.bin", "in.flr"}, "out.bin"},
	    {{"-q", "--compare=ref.hex", "-I", "ihex", "in.flr"}, nullptr},
	    {{"-q", "--map", "in.flr"}, nullptr}};
	for (const auto &job : jobs) {
		int ran_out = 0, done = 0;
		for (int kib = 2000; kib <= 40000; kib += 250) {
			SCOPED_TRACE(job.args[1] + " under " + std::to_string(kib) + " KiB");
			if (job.out != nullptr)
				std::remove((dir.work() / job.out).c_str());
			tool_result r = run_tool(dir, {.args = job.args, .program = flrcheck_path(),
			    .wrapper = {"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) +
			    " && exec \"$0\" \"$@\""}});
			// Too little to start the tool at all (the dynamic loader
			// says so) says nothing of it.
			if (r.status == 127 && r.err.find("error while loading shared libraries") !=
			    std::string::npos)
				continue;
			ASSERT_TRUE(r.status == 0 || r.status == 2) << r.status << r.err;
			if (r.status == 0) {
				done++;
				EXPECT_EQ(r.err, "");
				if (job.out != nullptr) {
					EXPECT_EQ(dir.get(job.out), std::string(0x1000, '\0') + five);
				}
				continue;
			}
			ran_out++;
			EXPECT_NE(r.err, "") << "trouble unsaid";
			std::istringstream lines(r.err);
			for (std::string line; std::getline(lines, line);)
				EXPECT_TRUE(line.rfind("flrcheck: ", 0) == 0 &&
				    line.find("out of memory") != std::string::npos) << line;
			if (job.out != nullptr) {
				EXPECT_FALSE(dir.has(job.out));
			}
		}
		EXPECT_GT(ran_out, 0) << job.args[1];
		EXPECT_GT(done, 0) << job.args[1];
	}
}

// A message goes to standard error in one write, so that lines of two
// tools never mix, up to the longest line the buffer holds (16383 bytes
// with its line end); a longer one is written whole, in pieces. A REF
// name of chosen length makes the line as long as asked.
TEST(flrcheck, messages_in_one_write_up_to_the_buffer_and_whole_beyond)
{
	scratch_dir dir;
	dir.put("in.flr", addr_record(0x1000) + data_record("A") + "X\n");
	const std::string head = "flrcheck: open(", tail = "): File name too long\n";
	for (std::size_t line : {16382u, 16383u, 16384u, 16385u}) {
		SCOPED_TRACE(line);
		const std::size_t n = line - head.size() - tail.size();
		std::string name;
		while (name.size() + 2 <= n)
			name += "./";
		name.append(n - name.size(), 'x');
		tool_result r;
		const std::vector<std::string> calls = traced_calls(dir, {.args = {"-q",
		    "--compare=" + name, "in.flr"}, .program = flrcheck_path()}, "write", {}, "", &r);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err, head + name + tail);
		// -q: the message is all there is to write.
		if (line <= 16383) {
			EXPECT_EQ(count_of(calls, "write"), 1);
		} else {
			EXPECT_GT(count_of(calls, "write"), 1);
		}
	}
}

} // namespace

namespace {

// A map of several FILEs: what is said of the second is what is said of
// it alone, whatever the first placed (the same addresses, others beside
// them, a whole page, nothing).
TEST(flrcheck, maps_of_several_files_keep_each_file_apart)
{
	std::string page_file = addr_record(0x2000);
	for (int i = 0; i < 4096 / 48; i++)
		page_file += data_record(std::string(48, char(i)));
	page_file += data_record(std::string(4096 % 48, 'z')) + "X\n";
	const std::string firsts[] = {
	    addr_record(0x1000) + data_record("ABCDE") + "X\n",
	    addr_record(0x1003) + data_record("ABCDEFGH") + addr_record(0x2FFF) + data_record("Q") + "X\n",
	    page_file,
	    "",
	};
	const std::string seconds[] = {
	    addr_record(0x1000) + data_record("abc") + addr_record(0x1010) + data_record("d") + "X\n",
	    page_file,
	    addr_record(0x2FFF) + data_record("xy") + "X\n",
	};
	for (const std::string &b : seconds) {
		scratch_dir dir;
		dir.put("b.flr", b);
		const tool_result alone = check(dir, {"--map", "b.flr"});
		ASSERT_EQ(alone.status, 0) << alone.err;
		for (const std::string &a : firsts) {
			dir.put("a.flr", a);
			const tool_result both = check(dir, {"--map", "a.flr", "b.flr"});
			const std::size_t from = both.out.find("\nb.flr:");
			ASSERT_NE(from, std::string::npos) << both.out;
			EXPECT_EQ(both.out.substr(from + 1), alone.out);
		}
	}
}

} // namespace

namespace {

// A record file whose last record lacks only its line end, ending at
// every offset around the reader's 256 KiB reads (and its 64 KiB run of
// bytes, which such a block fills many times over), after LF or CR LF
// lines: flrcheck places every byte, from a file and from a pipe, and
// finds nothing wrong.
TEST(flrcheck, a_last_record_without_its_line_end_at_every_read_edge)
{
	for (const char *end : {"\n", "\r\n"})
	for (std::size_t edge : {std::size_t(1) << 18, std::size_t(2) << 18})
	for (int k = -3; k <= 3; k++) {
		SCOPED_TRACE(std::to_string(edge) + std::to_string(k) + (end[1] ? " CR LF" : " LF"));
		const std::string bytes = pattern_bytes(unsigned(edge), 48);
		std::string last = data_record(std::string(48, '\x5A'));
		last.pop_back();	// its LF
		std::string text = addr_record(0), image;
		text.replace(text.size() - 1, 1, end);
		std::string record = data_record(bytes);
		record.replace(record.size() - 1, 1, end);
		const std::size_t total = edge + std::size_t(k);
		while (text.size() + record.size() + last.size() + 3 + 2 < total) {
			text += record;
			image += bytes;
		}
		// A comment line makes up the rest.
		text += ";" + std::string(total - last.size() - text.size() - 1 - std::strlen(end), 'c') +
		    end;
		text += last;
		image += std::string(48, '\x5A');
		ASSERT_EQ(text.size(), total);
		scratch_dir dir;
		dir.put("in.flr", text);
		tool_result r = check(dir, {"-o", "image.bin", "in.flr"});
		EXPECT_EQ(r.status, 0) << r.out;
		EXPECT_EQ(r.out.find(": note: "), std::string::npos) << r.out;
		EXPECT_TRUE(dir.get("image.bin") == image);
		int fds[2];
		ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
		tool_result p = run_tool(dir, {.args = {"-o", "piped.bin", "-"},
		    .program = flrcheck_path(), .stdin_fd = fds[0], .while_running = [&](pid_t) {
			    // Fed in pieces of odd sizes, as a pipe hands them on.
			    for (std::size_t at = 0, n = 4093; at < text.size(); at += n)
				    (void)!write(fds[1], text.data() + at, std::min(n, text.size() - at));
			    close(fds[1]);
		    }});
		close(fds[0]);
		EXPECT_EQ(p.status, 0) << p.out;
		EXPECT_TRUE(dir.get("piped.bin") == image);
	}
}

} // namespace
