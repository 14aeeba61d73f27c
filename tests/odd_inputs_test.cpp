// flrpack on the odd files real users have: bytes given twice, records
// after the end, no data at all, segments overrun, ranges cut to what a
// part's flash holds, and input through a pipe. Every such file is either
// packed right, as flrload loads it back, or refused with its place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "record_writer.h"
#include "support/faults.h"
#include "support/tool_harness.h"

namespace fs = std::filesystem;

namespace {

// One input file, packed with -o over an old file and loaded: either the
// image (as a string from address 0) or the refusal, and in that case the
// old file untouched and nothing else left behind.
struct odd_case {
	const char *name;
	const char *format;
	std::string input;
	std::vector<std::string> options;
	std::string image;	// expected out.bin when err is empty
	std::string err;	// after "flrpack: in.x"
};

void
expect_packed_or_refused(const odd_case &c)
{
	SCOPED_TRACE(c.name);
	scratch_dir dir;
	const std::string input = std::string("in.") + c.format;
	dir.put(input, c.input);
	dir.put("out.flr", "old");
	std::vector<std::string> args = {"-I", c.format};
	args.insert(args.end(), c.options.begin(), c.options.end());
	args.insert(args.end(), {"-o", "out.flr", input});
	tool_result p = pack(dir, args);
	if (!c.err.empty()) {
		EXPECT_EQ(p.status, 1);
		EXPECT_EQ(p.err, "flrpack: " + input + c.err);
		EXPECT_EQ(dir.get("out.flr"), "old");
		EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{input, "out.flr"}));
		return;
	}
	ASSERT_EQ(p.status, 0) << p.err;
	EXPECT_EQ(p.err, "");
	tool_result l = run_tool(dir, {.args = {"out.flr"}});
	EXPECT_EQ(l.status, 0);
	EXPECT_EQ(l.out.find('?'), std::string::npos) << l.out;
	EXPECT_EQ(dir.get("out.bin"), c.image);
}

// The passes a run made over an input, from its traced seeks: each pass
// begins with one to the input's start.
int
passes_in(const std::vector<std::string> &seeks)
{
	return int(std::count_if(seeks.begin(), seeks.end(),
	    [](const std::string &c) { return c.find("SEEK_SET") != std::string::npos; }));
}

std::string
at(std::size_t address, const std::string &bytes)
{
	return std::string(address, '\0') + bytes;
}

const std::string eof = ":00000001FF\n";

TEST(flrpack_overlaps, refused_unless_equal_or_overwrite)
{
	// 70 zeros then 0x55 at 0x200: the zeros are left to the loader's gap.
	const std::string zeros_then_55 =
	    ":470200000000000000000000000000000000000000000000000000000000"
	    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000005562\n";
	const std::vector<odd_case> cases = {
	    {"later_zeros_over_bytes", "ihex", ":04010000AABBCCDDED\n:020100000000FD\n" + eof, {},
		"", ":2:10: addresses 0x00000100..0x00000101 (2 bytes) are given 0x00.. here and 0xAA.. "
		"on line 1 (column 10); --overwrite lets the later byte win\n"},
	    // Moved, the clash still names the input's address and the first
	    // value's own place.
	    {"later_zeros_over_bytes_moved", "ihex", ":04010000AABBCCDDED\n:020100000000FD\n" + eof,
		{"--change-addresses=-0x100"}, "", ":2:10: addresses 0x00000100..0x00000101 (2 bytes) "
		"are given 0x00.. here and 0xAA.. on line 1 (column 10); --overwrite lets the later byte "
		"win\n"},
	    {"later_zeros_win_with_overwrite", "ihex",
		":04010000AABBCCDDED\n:020100000000FD\n" + eof, {"--overwrite"},
		at(0x100, std::string("\0\0\xCC\xDD", 4)), ""},
	    // The second byte of the later record is the one that differs.
	    {"second_byte_differs", "ihex", ":04010000AABBCCDDED\n:02010000AA0053\n" + eof, {},
		"", ":2:12: address 0x00000101 is given 0x00 here and 0xBB on line 1 (column 12); "
		"--overwrite lets the later byte win\n"},
	    {"same_values_twice", "ihex", ":04010000AABBCCDDED\n:02010200CCDD52\n" + eof, {},
		at(0x100, "\xAA\xBB\xCC\xDD"), ""},
	    {"zeros_twice", "ihex", ":0301000000000AF2\n:020100000000FD\n" + eof, {},
		at(0x100, std::string("\0\0\x0A", 3)), ""},
	    // A byte given later inside zeros that the first record left to
	    // the loader's gap.
	    {"byte_inside_skipped_zeros", "ihex", zeros_then_55 + ":01021000AA43\n" + eof, {}, "",
		":2:10: address 0x00000210 is given 0xAA here and 0x00 on line 1 (column 42); "
		"--overwrite lets the later byte win\n"},
	    {"byte_inside_skipped_zeros_with_overwrite", "ihex",
		zeros_then_55 + ":01021000AA43\n" + eof, {"--overwrite"},
		at(0x200, std::string(0x10, '\0') + "\xAA" + std::string(0x46 - 0x11, '\0') + "\x55"),
		""},
	    // Out of order but apart: the map of addresses finds nothing twice.
	    {"out_of_order_apart", "ihex", ":0201000011AA42\n:0200F00022BB31\n" + eof, {},
		at(0xF0, "\x22\xBB" + std::string(14, '\0') + "\x11\xAA"), ""},
	    // Word-addressed: each record's address counts 16-bit words, so the
	    // second lands on the second byte of the first.
	    {"word_addressed", "ihex", ":0400000001020304F2\n:0400020005060708E0\n" + eof, {}, "",
		":2:10: addresses 0x00000002..0x00000003 (2 bytes) are given 0x05.. here and 0x03.. on "
		"line 1 (column 14); --overwrite lets the later byte win\n"},
	    {"srec_later_differs", "srec", "S1050100AABB94\nS1040101CC2D\nS9030000FC\n", {}, "",
		":2:9: address 0x00000101 is given 0xCC here and 0xBB on line 1 (column 11); "
		"--overwrite lets the later byte win\n"},
	    {"srec_later_wins_with_overwrite", "srec", "S1050100AABB94\nS1040101CC2D\nS9030000FC\n",
		{"--overwrite"}, at(0x100, "\xAA\xCC"), ""},
	};
	for (const auto &c : cases)
		expect_packed_or_refused(c);
}

TEST(flrpack_text_inputs, end_and_emptiness)
{
	const std::vector<odd_case> cases = {
	    {"ihex_record_after_end", "ihex", ":0100000011EE\n" + eof + ":0100010022DC\n", {}, "",
		":3:1: this line follows the end-of-file record on line 2; readers differ on "
		"whether it counts, so pack only what comes before it\n"},
	    {"ihex_blank_lines_after_end", "ihex", ":0100000011EE\n" + eof + "\n  \n\t\n", {},
		"\x11", ""},
	    {"srec_data_after_termination", "srec", "S104000011EA\nS9030000FC\nS104000122D8\n", {},
		"", ":3:1: this line follows the termination record on line 2; readers differ on "
		"whether it counts, so pack only what comes before it\n"},
	    {"ihex_empty_file", "ihex", "", {}, "",
		": the file ends without an end-of-file record (:00000001FF); "
		"--no-end-record takes a file without one whose last line is whole\n"},
	    {"ihex_end_alone", "ihex", eof, {}, "", ": no data record: nothing to pack\n"},
	    // Without its end-of-file record where that is allowed: the last
	    // line must be whole, with its line end, for the file to be taken.
	    {"ihex_no_end_record_allowed", "ihex", ":0100000011EE\n", {"--no-end-record"}, "\x11", ""},
	    {"ihex_no_end_record_crlf", "ihex", ":0100000011EE\r\n:0100010022DC\r\n",
		{"--no-end-record"}, "\x11\x22", ""},
	    {"ihex_no_end_record_dos_end", "ihex", ":0100000011EE\n\x1A", {"--no-end-record"}, "\x11",
		""},
	    {"ihex_no_end_record_but_has_one", "ihex", ":0100000011EE\n" + eof, {"--no-end-record"},
		"\x11", ""},
	    {"ihex_no_end_record_cut_in_its_last_line", "ihex", ":0100000011EE\n:01000100",
		{"--no-end-record"}, "", ":2:2: short or long record: 8 hex digits where the count "
		"byte asks for 12\n"},
	    {"ihex_no_end_record_last_line_without_end", "ihex", ":0100000011EE\n:0100010022DC",
		{"--no-end-record"}, "", ":2:1: the last line has no line end: the file may be cut "
		"short, and has no end-of-file record to say otherwise\n"},
	    {"ihex_no_end_record_empty", "ihex", "", {"--no-end-record"}, "",
		": no data record: nothing to pack\n"},
	    {"srec_empty_file", "srec", "", {}, "", ": no data record: nothing to pack\n"},
	    {"srec_blank_lines_only", "srec", "\n\n", {}, "", ": no data record: nothing to pack\n"},
	    {"srec_header_only", "srec", "S00600004844521B\n", {}, "",
		": no data record: nothing to pack\n"},
	    // Segment 0x1000 is 0x10000..0x1FFFF: a record at offset FFFF with
	    // two bytes runs past its end.
	    {"ihex_segment_overrun", "ihex", ":020000021000EC\n:02FFFF001122CD\n" + eof, {}, "",
		":2:4: the record runs past the end of its 64 KiB segment at 0x20000; readers "
		"differ on whether it wraps to the segment's start, so split it there\n"},
	    {"ihex_segment_base_times_16", "ihex", ":020000020010EC\n:020002001122C9\n" + eof, {},
		at(0x102, "\x11\x22"), ""},
	    {"ihex_segment_up_to_its_end", "ihex", ":020000021000EC\n:01FFFF0011F0\n" + eof, {},
		at(0x1FFFF, "\x11"), ""},
	    {"ihex_extended_address_of_three_bytes", "ihex", ":03000004000100F8\n" + eof, {}, "",
		":1:2: an extended address record carries 2 bytes, not 3\n"},
	    // Headers' texts go into the comment as far as it holds them.
	    {"srec_twenty_long_headers", "srec", [] {
		    std::string s;
		    for (int i = 0; i < 20; i++)
			    s += srec_record(0, 0, std::string(250, 'h'));
		    return s + "S104000011EA\n";
	    }(), {}, "\x11", ""},
	    // A DOS end-of-file byte ends the text, after the end record or at
	    // the very end, with line ends after it at most.
	    {"ihex_dos_end_after_end", "ihex", ":0100000011EE\n" + eof + "\x1A", {}, "\x11", ""},
	    {"ihex_dos_end_on_the_end_record", "ihex", ":0100000011EE\n:00000001FF\x1A\r\n\r\n", {},
		"\x11", ""},
	    {"ihex_dos_end_without_end_record", "ihex", ":0100000011EE\n\x1A", {}, "",
		":2:1: the file ends without an end-of-file record (:00000001FF); "
		"--no-end-record takes a file without one whose last line is whole\n"},
	    {"ihex_record_after_dos_end", "ihex", ":0100000011EE\n" + eof + "\x1A\n" + eof, {}, "",
		":4:1: this line follows the DOS end-of-file byte (0x1A) on line 3, which ends the "
		"text\n"},
	    {"ihex_dos_end_within_a_line", "ihex", ":0100000011EE\n" + eof + "\x1A \n", {}, "",
		":3:1: this line follows the end-of-file record on line 2; readers differ on "
		"whether it counts, so pack only what comes before it\n"},
	    {"srec_dos_end_after_termination", "srec", "S104000011EA\nS9030000FC\r\n\x1A\r\n", {},
		"\x11", ""},
	    {"srec_dos_end_at_the_very_end", "srec", "S104000011EA\n\x1A", {}, "\x11", ""},
	    {"srec_dos_end_on_a_data_record", "srec", "S104000011EA\x1A\n", {}, "\x11", ""},
	    {"srec_blank_after_dos_end", "srec", "S104000011EA\n\x1A\n \n", {}, "",
		":3:1: this line follows the DOS end-of-file byte (0x1A) on line 2, which ends the "
		"text\n"},
	};
	for (const auto &c : cases)
		expect_packed_or_refused(c);
}

// Records the peers' readers refuse or warn of, with each verdict beside
// flrpack's: where they differ, the row says why. A peer's verdict is its
// exit status (srec_cat's warnings aside).
TEST(flrpack_text_inputs, malformed_records_as_the_peers_judge_them)
{
	const std::string s1 = srec_record(1, 0, "\x11"), s9 = srec_record(9, 0, "");
	const std::string i00 = ihex_record(0, 0, "\x11");
	auto retype = [](const std::string &record, char type) {
		return "S" + std::string(1, type) + record.substr(2);
	};
	const struct {
		const char *name, *format;
		std::string input;
		std::string ours;	// flrpack's refusal after "flrpack: in.x", or "" for packed
		bool srec_cat, objcopy;	// whether each takes the file
		const char *why;	// where flrpack differs from both
	} rows[] = {
	    {"srec_odd_digit_count", "srec", s1.substr(0, 8) + "0" + s1.substr(8) + s9,
		":1:3: short or long record: 11 hex digits where the count byte asks for 10\n", false,
		false, ""},
	    {"s9_with_bytes_after_its_address", "srec", s1 + retype(srec_record(7, 0, ""), '9'),
		":2:3: an S9 record carries its 2 address bytes alone, not 2 more\n", true, false,
		"srec_cat ignores them with a warning: a byte given is kept or refused"},
	    {"s8_short_of_its_address", "srec", s1 + retype(s9, '8'),
		":2:3: an S8 record has 3 address bytes\n", false, false, ""},
	    {"s7_short_of_its_address", "srec", s1 + retype(srec_record(8, 0, ""), '7'),
		":2:3: an S7 record has 4 address bytes\n", false, false, ""},
	    {"s5_with_a_24_bit_count", "srec", s1 + retype(srec_record(6, 1, ""), '5') + s9,
		":2:3: an S5 record carries its 2 address bytes alone, not 1 more\n", true, true,
		"an S5 count is 16 bits; S6 is the record for 24"},
	    {"s6_with_a_16_bit_count", "srec", s1 + retype(srec_record(5, 1, ""), '6') + s9,
		":2:3: an S6 record has 3 address bytes\n", false, true, ""},
	    {"srec_line_without_its_s", "srec", "X" + s1 + s9,
		":1:1: a record starts with S and a type digit\n", true, false,
		"srec_cat skips what it calls garbage with a warning: a byte given is kept or refused"},
	    {"srec_s_alone", "srec", "S\n" + s1 + s9, ":1:1: a record starts with S and a type digit\n",
		false, false, ""},
	    {"srec_type_not_a_digit", "srec", retype(s1, 'A') + s9,
		":1:1: a record starts with S and a type digit\n", false, false, ""},
	    {"srec_s4", "srec", retype(s1, '4') + s9, ":1:2: S4 is not a record type\n", false, false,
		""},
	    {"s0_with_a_nul", "srec", srec_record(0, 0, std::string("A\0B", 3)) + s1 + s9, "", true,
		true, ""},
	    {"s0_of_252_bytes", "srec", srec_record(0, 0, std::string(252, 'h')) + s1 + s9, "", true,
		true, ""},
	    {"s1_with_no_data", "srec", srec_record(1, 0, "") + s9,
		": no data record: nothing to pack\n", true, true,
		"a file that gives no byte makes a record file of nothing"},
	    {"ihex_255_data_bytes", "ihex", ihex_record(0, 0, std::string(255, '\x5A')) + eof, "", true,
		true, ""},
	    {"s3_of_count_ff", "srec", srec_record(3, 0, std::string(250, '\x5A')) + s9, "", true, true,
		""},
	    {"ihex_600_digits", "ihex", ihex_record(0, 0, std::string(255, '\x5A')).substr(0, 11 + 510) +
		std::string(80, '0') + "\n" + eof,
		":1:2: short or long record: 600 hex digits where the count byte asks for 520\n", false,
		false, ""},
	    {"ihex_602_digits", "ihex", ihex_record(0, 0, std::string(255, '\x5A')).substr(0, 11 + 510) +
		std::string(82, '0') + "\n" + eof, ":1:1: record too long\n", false, false, ""},
	    {"ihex_line_of_64_kib", "ihex", ":" + std::string(65535, '0') + "\n" + eof,
		":1:1: line too long for a record\n", false, false, ""},
	    {"ihex_odd_digit_count", "ihex", i00.substr(0, 11) + "0" + i00.substr(11) + eof,
		":1:2: short or long record: 13 hex digits where the count byte asks for 12\n", false,
		false, ""},
	    {"ihex_end_of_file_with_a_byte", "ihex", i00 + ihex_record(1, 0, std::string(1, '\0')),
		":2:2: an end-of-file record carries no bytes, not 1\n", false, true, ""},
	    {"ihex_end_of_file_at_an_address", "ihex", i00 + ihex_record(1, 0x10, ""), "", true, true,
		""},
	    {"ihex_start_address_of_3_bytes", "ihex", i00 + ihex_record(5, 0, std::string(3, '\0')) +
		eof, ":2:2: a start address record carries 4 bytes, not 3\n", false, false, ""},
	    {"ihex_segment_then_linear", "ihex", ihex_record(2, 0, std::string("\x10\x00", 2)) + i00 +
		ihex_record(4, 0, std::string("\x00\x02", 2)) + ihex_record(0, 0, "\x22") + eof, "",
		true, true, ""},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		scratch_dir dir;
		const std::string input = std::string("in.") + row.format;
		dir.put(input, row.input);
		tool_result ours = pack(dir, {"-I", row.format, "-o", "out.flr", input});
		EXPECT_EQ(ours.status, row.ours.empty() ? 0 : 1);
		EXPECT_EQ(ours.err, row.ours.empty() ? "" : "flrpack: " + input + row.ours);
		const bool ihex = std::string(row.format) == "ihex";
		tool_result sc = run_tool(dir, {.args = {"-c", "srec_cat " + input + (ihex ? " -intel" :
		    "") + " -o x.bin -binary 2>/dev/null"}, .program = "/bin/sh"});
		tool_result oc = run_tool(dir, {.args = {"-c", std::string("objcopy -I ") + row.format +
		    " -O binary " + input + " y.bin 2>/dev/null"}, .program = "/bin/sh"});
		EXPECT_EQ(sc.status == 0, row.srec_cat);
		EXPECT_EQ(oc.status == 0, row.objcopy);
		// Refused by both peers, or taken by both: flrpack agrees, or says why not.
		if (row.srec_cat == row.objcopy) {
			EXPECT_TRUE(row.ours.empty() == row.srec_cat || *row.why != '\0');
		}
	}
}

// Bytes beyond 0xFFFFFF, which no address record reaches, pack where they
// run on from the bytes below them, however the input splits them into
// records and in whichever order the records come.
TEST(flrpack_text_inputs, bytes_running_on_past_24_bits)
{
	const std::string low = pattern_bytes(1, 16), high = pattern_bytes(2, 16);
	const std::string s9 = srec_record(9, 0, "");
	auto s3 = [](std::uint32_t a, const std::string &b) { return srec_record(3, a, b); };
	auto ela = [](unsigned upper) {
		return ihex_record(4, 0, std::string{char(upper >> 8), char(upper & 0xFF)});
	};
	const std::string image = at(0xFFFFF0, low + high);
	const std::string beyond = ":1:5: a piece starts at 0x01000000, beyond the 0xFFFFFF an address "
	    "record can give; move it with --change-addresses=-0xFFFFF0\n";
	const std::vector<odd_case> cases = {
	    {"one_record", "srec", s3(0xFFFFF0, low + high) + s9, {}, image, ""},
	    {"two_records", "srec", s3(0xFFFFF0, low) + s3(0x1000000, high) + s9, {}, image, ""},
	    {"two_records_reversed", "srec", s3(0x1000000, high) + s3(0xFFFFF0, low) + s9, {}, image,
		""},
	    {"one_byte_below", "srec", s3(0xFFFFF0, low.substr(0, 15)) + s3(0xFFFFFF, low.substr(15)) +
		s3(0x1000000, high) + s9, {}, image, ""},
	    {"ihex_extended_linear", "ihex", ela(0xFF) + ihex_record(0, 0xFFF0, low) + ela(0x100) +
		ihex_record(0, 0, high) + eof, {}, image, ""},
	    {"ihex_extended_linear_reversed", "ihex", ela(0x100) + ihex_record(0, 0, high) +
		ela(0xFF) + ihex_record(0, 0xFFF0, low) + eof, {}, image, ""},
	    // Out of order, each byte given twice alike still loads the same.
	    {"reversed_given_twice_alike", "srec", s3(0x1000000, high) + s3(0xFFFFF0, low + high) +
		s9, {}, image, ""},
	    {"reversed_with_skip_zeros", "srec", s3(0x1000000, high) + s3(0xFFFFF0, low) + s9,
		{"--skip-zeros"}, image, ""},
	    // A run that starts beyond reaches no address record in any order.
	    {"reversed_with_a_gap", "srec", s3(0x1000000, high) + s3(0xFFFFF0, low.substr(0, 15)) +
		s9, {}, "", beyond},
	    {"after_a_gap", "srec", s3(0xFFFFF0, low.substr(0, 15)) + s3(0x1000000, high) + s9, {},
		"", ":2:5: a piece starts at 0x01000000, beyond the 0xFFFFFF an address record can give; "
		"move it with --change-addresses=-0xFFFFF0\n"},
	    {"reversed_given_twice_with_overwrite", "srec", s3(0x1000000, high) +
		s3(0xFFFFF0, low + high) + s9, {"--overwrite"}, "", ":1:5: a piece starts at 0x01000000, "
		"beyond the 0xFFFFFF an address record can give, before the bytes it runs on from; "
		"with addresses given more than once and --overwrite, the records cannot be put in "
		"address order: pack the input in address order\n"},
	    {"moved_reversed_given_twice_with_overwrite", "srec", s3(0x2000000, high) +
		s3(0x1FFFFF0, low + high) + s9, {"--overwrite", "--change-addresses=-0x1000000"}, "",
		":1:5: a piece starts at 0x01000000, beyond the 0xFFFFFF an address record can give, "
		"before the bytes it runs on from; with addresses given more than once and "
		"--overwrite, the records cannot be put in address order: pack the input in address "
		"order\n"},
	};
	for (const auto &c : cases)
		expect_packed_or_refused(c);

	// In address order, the records still open with the input's comment,
	// its header's text in it.
	scratch_dir dir;
	dir.put("in.srec", srec_record(0, 0, "boot") + s3(0x1000000, high) + s3(0xFFFFF0, low) + s9);
	tool_result p = pack(dir, {"-I", "srec", "in.srec"});
	ASSERT_EQ(p.status, 0) << p.err;
	EXPECT_EQ(p.out.substr(0, p.out.find('\n') + 1), ";image in.srec, S-records: boot\n");

	// A header's NUL byte shows as '?': the comment line holds all of it.
	dir.put("nul.srec", srec_record(0, 0, std::string("ab\0cd", 5)) + "S104000011EA\n");
	p = pack(dir, {"-I", "srec", "nul.srec"});
	ASSERT_EQ(p.status, 0) << p.err;
	EXPECT_EQ(p.out.substr(0, p.out.find('\n') + 1), ";image nul.srec, S-records: ab?cd\n");
}

// Runs of bytes given in order (records that run on make one run), then
// a piece that goes back below them: into the first run or the last, with
// a byte of another value or the same, or into a gap; below 16 MiB, and
// past it, where the records must go in address order. Up to 64 runs
// before the piece, the input is read in as many passes as in order (and
// one to compare a byte given again); more, and below 16 MiB in one more
// for the map. Either way a byte given again otherwise is refused at
// its place, and the records hold the bytes given and nothing in the gaps,
// as objcopy reads the input itself.
TEST(flrpack_text_inputs, pieces_that_go_back_below_runs_given_before)
{
	auto ela = [](std::uint32_t a) {
		return ihex_record(4, 0, std::string{char(a >> 24), char((a >> 16) & 0xFF)});
	};
	auto value = [](std::uint32_t a) { return char(a * 13 + (a >> 8) + 1); };
	enum target { FIRST_RUN, LAST_RUN, A_GAP };
	for (bool beyond : {false, true})
	for (std::uint32_t runs : {1u, 2u, 63u, 64u, 65u, 200u})
	for (target where : {FIRST_RUN, LAST_RUN, A_GAP})
	for (bool differs : {false, true}) {
		if (where == A_GAP && differs)
			continue;
		SCOPED_TRACE(std::string(beyond ? "past 16 MiB, " : "") + std::to_string(runs) +
		    " runs, " + (where == FIRST_RUN ? "first" : where == LAST_RUN ? "last" : "gap") +
		    (differs ? ", differs" : ""));
		// Run i, 32 bytes in two records; past 16 MiB the last run is at
		// 0x01000000, reached by running on from the piece that goes back.
		auto run_at = [&](std::uint32_t i) {
			return beyond ? (i + 1 == runs ? 0x1000000u : 0xF00000u + i * 0x100) :
			    0x10000u + i * 0x100;
		};
		std::map<std::uint32_t, char> model;
		std::string hex, in_order;
		std::uint32_t segment = ~0u;
		int line = 0;
		auto give = [&](std::string &to, std::uint32_t a, const std::string &bytes) {
			if ((a >> 16) != segment) {
				segment = a >> 16;
				to += ela(a);
				line++;
			}
			to += ihex_record(0, a & 0xFFFF, bytes);
			line++;
		};
		auto bytes_at = [&](std::uint32_t a, std::size_t n) {
			std::string b;
			for (std::uint32_t i = 0; i < n; i++)
				b += value(a + i);
			return b;
		};
		for (std::uint32_t i = 0; i < runs; i++)
			for (std::uint32_t r = 0; r < 2; r++) {
				const std::uint32_t a = run_at(i) + r * 16;
				give(hex, a, bytes_at(a, 16));
				for (std::uint32_t k = 0; k < 16; k++)
					model[a + k] = value(a + k);
			}
		if (beyond) {
			give(hex, 0xFFFFF0, bytes_at(0xFFFFF0, 16));
			for (std::uint32_t k = 0; k < 16; k++)
				model[0xFFFFF0 + k] = value(0xFFFFF0 + k);
		}
		const std::uint32_t back = where == FIRST_RUN ? run_at(0) + 5 : where == LAST_RUN ?
		    run_at(runs - 1) + 5 : beyond ? 0xF00040u : run_at(0) + 0x40;
		const char given = differs ? char(~value(back)) : value(back);
		give(hex, back, std::string(1, given));
		const int back_line = line;
		model[back] = value(back);
		hex += eof;
		// The same bytes in address order, as the passes of an input in
		// order are counted.
		segment = ~0u;
		for (auto it = model.begin(); it != model.end(); ++it)
			give(in_order, it->first, std::string(1, it->second));
		in_order += eof;

		scratch_dir dir;
		dir.put("in.hex", hex);
		dir.put("ordered.hex", in_order);
		// The seeks, _llseek on a 32-bit host.
		auto passes = [&](const std::string &input, tool_result &r) {
			return passes_in(traced_calls(dir, {.args = {"-I", "ihex", "-o", "out.flr", input},
			    .program = flrpack_path()}, "/lseek", {}, (dir.work() / input).string(), &r));
		};
		tool_result ordered, r;
		const int in_order_passes = passes("ordered.hex", ordered);
		ASSERT_EQ(ordered.status, 0) << ordered.err;
		const int out_of_order_passes = passes("in.hex", r);
		if (differs) {
			char said[160];
			std::snprintf(said, sizeof said, "flrpack: in.hex:%d:10: address 0x%08X is given %s "
			    "here and %s on line ", back_line, unsigned(back), hex_byte(given).c_str(),
			    hex_byte(value(back)).c_str());
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.err.substr(0, std::strlen(said)), said);
			continue;
		}
		ASSERT_EQ(r.status, 0) << r.err;
		// A byte given twice alike is compared in a pass of its own; past
		// 16 MiB the map is made in the pass that gathers the bytes.
		EXPECT_EQ(out_of_order_passes, in_order_passes + (where != A_GAP) +
		    (!beyond && runs > 64));
		ASSERT_EQ(check(dir, {"-q", "-O", "ihex", "-o", "got.hex", "out.flr"}).status, 0);
		ASSERT_TRUE(peer_tools(dir, "objcopy -I ihex -O srec got.hex x.srec && mv x.srec got.srec && "
		    "objcopy -I ihex -O srec ordered.hex x.srec && cmp x.srec got.srec"));
	}
}

// Bytes that lie outside what a part's flash holds, left out with --crop;
// and the hints when an address lies beyond what address records reach.
TEST(flrpack_addresses, crop_and_change)
{
	// Flash at 0x08000000 and option bytes at 0x1FFFF800, as in an STM32
	// file.
	const std::string stm32 = ":020000040800F2\n:0400000001020304F2\n:02000004" "1FFF" "DC\n"
	    ":02F80000AA5507\n" + eof;
	const std::vector<odd_case> cases = {
	    {"flash_only", "ihex", stm32,
		{"--crop=0x08000000,0x08100000", "--change-addresses=-0x08000000"},
		"\x01\x02\x03\x04", ""},
	    {"crop_cuts_within_a_record", "ihex", stm32,
		{"--crop=0x08000001,0x08000003", "--change-addresses=-0x08000000"},
		std::string("\0\x02\x03", 3), ""},
	    {"nothing_within_the_crop", "ihex", stm32, {"--crop=0x100,0x200"}, "",
		": no byte of it lies within --crop=0x100,0x200\n"},
	    // Bytes the crop leaves out are not moved, so none of them can
	    // fall below 0: a boot block at 0x100 beside the flash.
	    {"bytes_cropped_away_are_not_moved", "ihex", ":0101000011ED\n" + stm32,
		{"--crop=0x08000000,0x08100000", "--change-addresses=-0x08000000"},
		"\x01\x02\x03\x04", ""},
	    {"bytes_kept_must_move_within_4_gib", "ihex", ":0101000011ED\n" + stm32,
		{"--crop=0x100,0x08100000", "--change-addresses=-0x08000000"}, "",
		":1:10: address 0x100 moved by -134217728 lies outside 0..0xFFFFFFFF\n"},
	    {"span_too_wide", "ihex", stm32, {"--change-addresses=-0x08000000"}, "",
		":4:4: a piece starts at 0x17FFF800, beyond the 0xFFFFFF an address record can give; "
		"the input spans 0x08000000..0x1FFFF801, 402651138 bytes, more than the 16 MiB that "
		"address records reach: pack a part of it with --crop=LOW,HIGH, or -j SECTION for "
		"ELF input\n"},
	    // The hint is the whole change that works, whatever was given.
	    {"hint_accounts_for_the_change_given", "ihex", ":020000040800F2\n:0100100011DE\n" + eof,
		{"--change-addresses=-0x100"}, "",
		":2:4: a piece starts at 0x07FFFF10, beyond the 0xFFFFFF an address record can give; "
		"move it with --change-addresses=-0x8000000\n"},
	    {"hint_moves_the_lowest_byte_to_0", "ihex",
		":020000040800F2\n:01800000116E\n:020000040900F1\n:01000000AA55\n" + eof, {}, "",
		":2:4: a piece starts at 0x08008000, beyond the 0xFFFFFF an address record can give; "
		"move it with --change-addresses=-0x8008000\n"},
	};
	for (const auto &c : cases)
		expect_packed_or_refused(c);

	// A flat binary's ADDRESS is checked once moved.
	scratch_dir dir;
	dir.put("app.bin", "\x01\x02\x03");
	tool_result p = pack(dir, {"--change-addresses=-0x08000000", "-o", "app.flr", "app.bin",
	    "8000000"});
	ASSERT_EQ(p.status, 0) << p.err;
	ASSERT_EQ(run_tool(dir, {.args = {"app.flr"}}).status, 0);
	EXPECT_EQ(dir.get("out.bin"), "\x01\x02\x03");
	// --crop takes a flat binary's input addresses, from ADDRESS.
	p = pack(dir, {"--crop=0x1001,0x1002", "-o", "app.flr", "app.bin", "1000"});
	ASSERT_EQ(p.status, 0) << p.err;
	ASSERT_EQ(run_tool(dir, {.args = {"app.flr"}}).status, 0);
	EXPECT_EQ(dir.get("out.bin"), at(0x1001, "\x02"));
	// A crop to the end of 4 GiB, moved by a change, still ends there: the
	// part beyond it holds no address.
	p = pack(dir, {"--crop=0,0x100000000", "--change-addresses=0x10", "-o", "app.flr", "app.bin",
	    "1000"});
	ASSERT_EQ(p.status, 0) << p.err;
	ASSERT_EQ(run_tool(dir, {.args = {"app.flr"}}).status, 0);
	EXPECT_EQ(dir.get("out.bin"), at(0x1010, "\x01\x02\x03"));
}

// Standard input as INPUT: a pipe for the text formats, read again from a
// copy where the passes need it; a flat binary's length is then unknown.
TEST(flrpack_standard_input, pipes_and_files)
{
	scratch_dir dir;
	dir.put("in.hex", ":04010000AABBCCDDED\n:020100000000FD\n" + eof);
	dir.put("in.s19", "S1050100AABB94\nS9030000FC\n");
	dir.put("in.bin", "\x01\x02\n");
	ASSERT_TRUE(script_succeeds(dir, "cat in.hex | " + std::string(flrpack_path()) +
	    " -I ihex --overwrite - >hex.flr"
	    " && cat in.s19 | " + flrpack_path() + " -I srec - >srec.flr"
	    " && cat in.bin | " + flrpack_path() + " - 10 >bin.flr"));
	const struct {
		const char *file;
		std::string comment, image;
	} loads[] = {
	    {"hex.flr", ";image (standard input), Intel HEX\n", at(0x100, std::string("\0\0\xCC\xDD", 4))},
	    {"srec.flr", ";image (standard input), S-records\n", at(0x100, "\xAA\xBB")},
	    {"bin.flr", ";image (standard input), at 0x000010\n", at(0x10, "\x01\x02\n")},
	};
	for (const auto &l : loads) {
		SCOPED_TRACE(l.file);
		const std::string records = dir.get(l.file);
		EXPECT_EQ(records.substr(0, records.find('\n') + 1), l.comment);
		tool_result r = run_tool(dir, {.args = {l.file}});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(dir.get("out.bin"), l.image);
	}

	// A conflict through a pipe is found as in a file.
	tool_result r = run_tool(dir, {.args = {"-c", "cat in.hex | " + std::string(flrpack_path()) +
	    " -I ihex -"}, .program = "/bin/sh"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "flrpack: (standard input):2:10: addresses 0x00000100..0x00000101 (2 bytes) "
	    "are given 0x00.. here and 0xAA.. on line 1 (column 10); --overwrite lets the later byte "
	    "win\n");

	// ELF cannot come through a pipe; redirected from a file it can.
	ASSERT_TRUE(script_succeeds(dir, "printf '\\t.section .text,\"ax\"\\n\\t.byte 1,2,3\\n' >p.s && as -o p.o p.s &&"
	    " ld -Ttext=0x100 -o p.elf p.o && objcopy -O binary p.elf p.bin"));
	r = run_tool(dir, {.args = {"-c", "cat p.elf | " + std::string(flrpack_path()) +
	    " -I elf -"}, .program = "/bin/sh"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "flrpack: (standard input): ELF input must be a file that can be read "
	    "from any point, not a pipe: give its name, or redirect it\n");
	ASSERT_TRUE(script_succeeds(dir, std::string(flrpack_path()) + " -I elf - <p.elf >elf.flr"));
	ASSERT_EQ(run_tool(dir, {.args = {"elf.flr"}}).status, 0);
	EXPECT_EQ(dir.get("out.bin"), at(0x100, dir.get("p.bin")));
}

} // namespace

namespace {

// A byte every 64 addresses over 16 MiB, each its own piece: 262,144
// pieces, in address order or in reverse; reversed, the last record gives
// the byte at address 0 again, with the same value.
std::string
sparse_hex(bool reversed)
{
	std::string text;
	for (unsigned i = 0; i < 256; i++) {
		unsigned segment = reversed ? 255 - i : i;
		text += ihex_record(4, 0, std::string{char(segment >> 8), char(segment & 0xFF)});
		for (unsigned k = 0; k < 1024; k++) {
			unsigned slot = reversed ? 1023 - k : k;
			text += ihex_record(0, slot * 64, std::string(1, char(1 + (segment + slot) % 255)));
		}
	}
	if (reversed)
		text += ihex_record(0, 0, "\x01");
	return text + eof;
}

// The check for bytes given twice costs nothing for an input in address
// order, however many pieces it has, and one bit an address of the range
// used for one out of order: never a record a piece, nor a byte an
// address.
TEST(flrpack_memory, flat_in_address_order_bounded_out_of_it)
{
	scratch_dir dir;
	dir.put("tiny.hex", ihex_record(0, 0, "\x01") + eof);
	dir.put("ordered.hex", sparse_hex(false));
	dir.put("reversed.hex", sparse_hex(true));
	tool_result tiny = pack(dir, {"-I", "ihex", "-o", "tiny.flr", "tiny.hex"});
	tool_result ordered = pack(dir, {"-I", "ihex", "-o", "ordered.flr", "ordered.hex"});
	tool_result reversed = pack(dir, {"-I", "ihex", "-o", "reversed.flr", "reversed.hex"});
	ASSERT_EQ(tiny.status, 0) << tiny.err;
	ASSERT_EQ(ordered.status, 0) << ordered.err;
	ASSERT_EQ(reversed.status, 0) << reversed.err;
	EXPECT_LT(ordered.peak_rss_kib - tiny.peak_rss_kib, 1024);
	// The map of 16 MiB is 2 MiB; the one address given twice costs one
	// page of values.
	EXPECT_LT(reversed.peak_rss_kib - tiny.peak_rss_kib, 16 * 1024);
	// Both load into the same image.
	for (const char *name : {"ordered", "reversed"}) {
		tool_result c = run_tool(dir, {.args = {"-q", "-o", std::string(name) + ".bin",
		    std::string(name) + ".flr"}, .program = flrcheck_path()});
		EXPECT_EQ(c.status, 0) << name;
	}
	const std::string ordered_image = dir.get("ordered.bin");
	EXPECT_EQ(ordered_image.size(), 0xFFFFC1u);
	EXPECT_TRUE(ordered_image == dir.get("reversed.bin"));
}

// Bytes past 0xFFFFFF given before the bytes they run on from: the
// records go in address order, and each input is read twice whatever the
// image's size (once for its order, once for the map and the bytes), not
// once more for every few MiB of the image. Here: a byte every 64
// addresses up to 0xF00000, then 2 MiB given whole across 16 MiB, the 64
// KiB segments from the top down.
TEST(flrpack_memory, out_of_address_order_past_16_mib_reads_each_input_twice)
{
	scratch_dir dir;
	std::string text;
	std::string image(0x1100000, '\0');
	for (int segment = 0x10F; segment >= 0; segment--) {
		text += ihex_record(4, 0, std::string{char(segment >> 8), char(segment & 0xFF)});
		const std::uint32_t base = std::uint32_t(segment) << 16;
		for (unsigned at = 0; at < 0x10000;) {
			const std::uint32_t a = base + at;
			if (a < 0xF00000) {
				const char byte = char(1 + (a >> 6) % 251);
				text += ihex_record(0, at, std::string(1, byte));
				image[a] = byte;
				at += 64;
				continue;
			}
			std::string run;
			for (unsigned i = 0; i < 16; i++)
				run += char((a + i) * 7 % 253 + 1);
			text += ihex_record(0, at, run);
			image.replace(a, 16, run);
			at += 16;
		}
	}
	dir.put("far.hex", text + eof);
	tool_result r = run_tool(dir, {.args = {"-I", "ihex", "-o", "far.flr", "far.hex"},
	    .program = flrpack_path(), .wrapper = {"strace", "-f", "--seccomp-bpf", "-qq", "-e",
	    "trace=read,pread64", "-e", "signal=none", "-o", "calls.txt"}});
	ASSERT_EQ(r.status, 0) << r.err;
	// Every byte read, the program's own start-up included.
	std::uint64_t bytes_read = 0;
	std::istringstream calls(dir.get("calls.txt"));
	for (std::string line; std::getline(calls, line);) {
		const std::size_t eq = line.rfind("= ");
		if (eq != std::string::npos)
			bytes_read += std::strtoull(line.c_str() + eq + 2, nullptr, 10);
	}
	const std::uint64_t size = text.size() + eof.size();
	EXPECT_GE(bytes_read, 2 * size);
	EXPECT_LT(bytes_read, 2 * size + 256 * 1024) << "read " << bytes_read << " of " << size;
	tool_result c = run_tool(dir, {.args = {"-q", "-o", "far.bin", "far.flr"},
	    .program = flrcheck_path()});
	ASSERT_EQ(c.status, 0) << c.err;
	EXPECT_TRUE(dir.get("far.bin") == image);
}

} // namespace

namespace {

// A data record's last group pads its missing bytes with zeros, whatever
// follows them in the buffer they were read into: bytes cut off by
// --crop, or left there by a longer record before. Only the records
// themselves show it, since the loader drops the padding.
TEST(flrpack_records, last_group_pads_with_zeros)
{
	scratch_dir dir;
	dir.put("six.bin", "\x01\x02\x03\x04\x05\x06");
	dir.put("two.hex", ihex_record(0, 0, "\x11\x12\x13\x14\x15\x16\x17\x18") +
	    ihex_record(0, 0x20, "\xAA\xBB") + ihex_record(0, 0x40, "\xCC") + eof);
	const struct {
		std::vector<std::string> args;
		std::string records;
	} cases[] = {
	    {{"--crop=0,4", "six.bin"}, ";image six.bin, 6 bytes at 0x000000\n" + addr_record(0) +
		data_record("\x01\x02\x03\x04") + check_record(data_sum_of("\x01\x02\x03\x04")) + "X\n"},
	    {{"-I", "ihex", "two.hex"}, ";image two.hex, Intel HEX\n" + addr_record(0) +
		data_record("\x11\x12\x13\x14\x15\x16\x17\x18") + check_record(data_sum_of("\x11\x12\x13\x14\x15\x16\x17\x18")) +
		addr_record(0x20) + data_record("\xAA\xBB") + check_record(data_sum_of("\xAA\xBB")) +
		addr_record(0x40) + data_record("\xCC") + check_record(0xCC) + "X\n"},
	};
	for (const auto &c : cases) {
		tool_result r = pack(dir, c.args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, c.records);
	}
}

} // namespace

namespace {

// A file whose last record has no line end, ending at every offset
// around the reader's 64 KiB buffer and twice it, its other lines ended
// by LF or CR LF: flrpack packs the bytes objcopy reads from it, and a
// fill shorter than the one before leaves stale bytes past the text. A
// CR alone ends no line (objcopy takes it): it is refused where it
// stands, however long the text after it.
TEST(flrpack_text_inputs, a_last_record_without_its_line_end_at_every_buffer_edge)
{
	const std::string data(16, '\x5A');
	for (const char *kind : {"ihex", "srec"})
	for (const char *end : {"\n", "\r\n", "\r"})
	for (std::size_t edge : {std::size_t(65536), std::size_t(131072)})
	for (int k = -2; k <= 2; k++) {
		SCOPED_TRACE(std::string(kind) + " edge " + std::to_string(edge) + std::to_string(k) +
		    (end[0] == '\n' ? " LF" : end[1] == '\n' ? " CR LF" : " CR"));
		const bool hex = std::string(kind) == "ihex";
		auto line = [&](const std::string &record) {
			return record.substr(0, record.size() - 1);	// its LF left out
		};
		const std::string last = line(hex ? ihex_record(1, 0, "") : srec_record(9, 0, ""));
		const std::size_t total = edge + std::size_t(k);
		std::string text;
		for (unsigned at = 0;; at += 16) {
			const std::string record = line(hex ? ihex_record(0, at & 0xFFFF, data) :
			    srec_record(1, at & 0xFFFF, data)) + end;
			if (text.size() + record.size() + last.size() > total || at >= 0x10000)
				break;
			text += record;
		}
		// Blank lines make up the rest, one byte each.
		text.append(total - last.size() - text.size(), '\n');
		text += last;
		ASSERT_EQ(text.size(), total);
		scratch_dir dir;
		dir.put("in.txt", text);
		tool_result p = pack(dir, {"-I", kind, "-o", "in.flr", "in.txt"});
		if (std::string(end) == "\r") {
			EXPECT_EQ(p.status, 1);
			EXPECT_EQ(p.err, "flrpack: in.txt:1:" + std::to_string(text.find('\r') + 1) +
			    ": 0x0D is not a hex digit\n");
			continue;
		}
		ASSERT_TRUE(peer_tools(dir, std::string("objcopy -I ") + (hex ? "ihex" : "srec") +
		    " -O binary in.txt peer.bin"));
		ASSERT_EQ(p.status, 0) << p.err;
		ASSERT_EQ(check(dir, {"-q", "--from-lowest", "-o", "ours.bin", "in.flr"}).status, 0);
		EXPECT_TRUE(dir.get("ours.bin") == dir.get("peer.bin"));
	}
}

} // namespace

namespace {

// A piece that starts beyond 0xFFFFFF, at every edge up to the top of the
// address space, moved or not: the refusal names the first such piece's
// record and where it would start, and its hint is the change that keeps
// every offset within a 16 MiB window if one does, else the one that moves
// the lowest byte to 0, else it says the span is too wide. The hint,
// followed, packs the bytes objcopy moves by it.
TEST(flrpack_addresses, the_hint_of_a_piece_beyond_24_bits_packs_when_followed)
{
	const std::uint64_t limit = 0xFFFFFF;
	const struct {
		std::vector<std::uint32_t> pieces;	// two bytes at each
		std::int64_t change;
	} cases[] = {
	    {{0x1000000}, 0}, {{0xFFFFFE, 0x1000000}, 0}, {{0xFFFFFFFE}, 0},
	    {{0xFF000000, 0xFFFFFFFE}, 0}, {{0x20, 0x1000000}, 0}, {{0x20, 0x1000020}, 0},
	    {{0x1FFFFFE, 0x2000000}, 0}, {{0x10}, 0xFFFFFF0}, {{0xFFFFFE}, 1}, {{0xFFFFFE}, 2},
	    {{0x2000010, 0x1000000}, 0}, {{0x1000000, 0x2000010}, 0},
	    {{0xFFFFFE, 0x1000000, 0x1000004}, 0},
	};
	for (const auto &c : cases) {
		std::string text, trace;
		for (std::uint32_t at : c.pieces) {
			text += srec_record(3, at, "\x11\x22");
			trace += std::to_string(at) + " ";
		}
		SCOPED_TRACE(trace + "moved by " + std::to_string(c.change));
		scratch_dir dir;
		dir.put("in.srec", text + srec_record(7, 0, ""));
		std::vector<std::string> args = {"-I", "srec", "-o", "out.flr", "in.srec"};
		if (c.change != 0)
			args.insert(args.begin(), "--change-addresses=" + std::to_string(c.change));
		// The model.
		std::uint64_t lowest = ~0ull, highest_start = 0, highest = 0;
		// The line of the lowest piece beyond (0: none); a piece that runs
		// on from the one before is no piece of its own.
		std::size_t beyond = 0;
		for (std::size_t i = 0; i < c.pieces.size(); i++) {
			lowest = std::min<std::uint64_t>(lowest, c.pieces[i]);
			highest_start = std::max<std::uint64_t>(highest_start, c.pieces[i]);
			highest = std::max<std::uint64_t>(highest, c.pieces[i] + 1ull);
			const bool runs_on = i > 0 && c.pieces[i] == c.pieces[i - 1] + 2;
			if (!runs_on && std::int64_t(c.pieces[i]) + c.change > std::int64_t(limit) &&
			    (beyond == 0 || c.pieces[i] < c.pieces[beyond - 1]))
				beyond = i + 1;
		}
		tool_result r = pack(dir, args);
		if (beyond == 0) {
			EXPECT_EQ(r.status, 0) << r.err;
			continue;
		}
		const std::uint64_t window = lowest & ~limit;
		const std::uint64_t move = highest_start - window <= limit ? window :
		    highest_start - lowest <= limit ? lowest : ~0ull;
		char want[400];
		if (move != ~0ull)
			std::snprintf(want, sizeof want, "move it with --change-addresses=%s0x%llX",
			    move == 0 ? "" : "-", (unsigned long long)move);
		else
			std::snprintf(want, sizeof want, "the input spans 0x%08llX..0x%08llX, %llu bytes, "
			    "more than the 16 MiB that address records reach: pack a part of it with "
			    "--crop=LOW,HIGH, or -j SECTION for ELF input", (unsigned long long)lowest,
			    (unsigned long long)highest, (unsigned long long)(highest - lowest + 1));
		char at[16];
		std::snprintf(at, sizeof at, "0x%08llX",
		    (unsigned long long)(std::int64_t(c.pieces[beyond - 1]) + c.change));
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "flrpack: in.srec:" + std::to_string(beyond) + ":5: a piece starts at " +
		    at + ", beyond the 0xFFFFFF an address record can give; " + want + "\n");
		if (move == ~0ull)
			continue;
		const std::string followed = "--change-addresses=" + std::string(move ? "-" : "") +
		    std::to_string(move);
		r = pack(dir, {followed, "-I", "srec", "-o", "out.flr", "in.srec"});
		ASSERT_EQ(r.status, 0) << followed << r.err;
		ASSERT_EQ(check(dir, {"-q", "--from-lowest", "-o", "ours.bin", "out.flr"}).status, 0);
		ASSERT_TRUE(peer_tools(dir, "objcopy -I srec -O binary --change-addresses " +
		    std::string(move ? "-" : "") + std::to_string(move) + " in.srec peer.bin"));
		EXPECT_TRUE(dir.get("ours.bin") == dir.get("peer.bin"));
	}
}

} // namespace

namespace {

// Every read of a text or binary input failing in turn (EIO), in every
// pass flrpack makes over it (out of address order and given twice, it
// is read again to verify): refused, status 1, in one line that names the
// input and the reason, the old output kept; so is each seek back to its
// start. Interrupted instead (EINTR), each read is made again and the
// output is the same.
TEST(flrpack_text_inputs, every_read_failing_or_interrupted_in_turn)
{
	const std::string twice = ihex_record(0, 0x20, "\x11\x22") + ihex_record(0, 0x10, "\x33") +
	    ihex_record(0, 0x20, "\x11\x22") + ihex_record(1, 0, "");
	const struct {
		const char *format, *name;
		std::string text;
	} inputs[] = {
	    {"ihex", "in.hex", twice},
	    {"srec", "in.srec", srec_record(1, 0x20, "ab") + srec_record(1, 0x10, "c") +
		srec_record(9, 0, "")},
	    {"binary", "in.bin", std::string(3000, '\x5A')},
	};
	for (const auto &in : inputs) {
		SCOPED_TRACE(in.format);
		scratch_dir dir;
		dir.put(in.name, in.text);
		const tool_run how = {.args = {"-I", in.format, "-o", "out.flr", in.name},
		    .program = flrpack_path()};
		const tool_result plain = run_tool(dir, how);
		ASSERT_EQ(plain.status, 0) << plain.err;
		const std::string packed = dir.get("out.flr");
		const std::string path = (dir.work() / in.name).string();
		each_call_failed_then_interrupted(dir, how, "read", path, "out.flr",
		    [&](int nth, const tool_result &r) {
			    EXPECT_EQ(r.status, 1) << nth;
			    EXPECT_EQ(r.err, "flrpack: read(" + std::string(in.name) +
				"): Input/output error\n") << nth;
			    EXPECT_TRUE(dir.get("out.flr") == packed) << nth;
		    });
		// Each pass begins with a seek to the input's start (_llseek on a
		// 32-bit host); one that fails is said likewise. The first seek
		// only asks where the input stands, and one that cannot tell is
		// read as a pipe.
		const int passes = passes_in(traced_calls(dir, how, "/lseek", {}, path));
		int refused = 0;
		auto records = [](const std::string &f) { return f.substr(f.find('\n')); };
		for_each_call(dir, how, "/lseek", "error=EIO", [&](int nth, const tool_result &r) {
			// Read as a pipe, a flat binary's comment gives no length.
			if (r.status == 0) {
				EXPECT_TRUE(records(dir.get("out.flr")) == records(packed)) << nth;
				dir.put("out.flr", packed);
				return;
			}
			EXPECT_TRUE(dir.get("out.flr") == packed) << nth;
			refused++;
			EXPECT_EQ(r.status, 1) << nth;
			EXPECT_EQ(r.err, "flrpack: lseek(" + std::string(in.name) + "): Input/output error\n")
			    << nth;
		}, {}, path);
		EXPECT_EQ(refused, passes);
		EXPECT_GE(passes, 1);
	}
}

} // namespace
