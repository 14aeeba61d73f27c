// flrpack, checked through flrload: what it packs must load back into the
// image it was given, and nothing else may show on the console.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "support/faults.h"
#include "support/tool_harness.h"

namespace {

// Bytes 1..255, so that no zero run appears but where a case puts one.
std::string
nonzero(unsigned seed, std::size_t n)
{
	std::string bytes;
	for (std::size_t i = 0; i < n; i++) {
		seed = seed * 1103515245u + 12345u;
		bytes += char(1 + (seed >> 16) % 255);
	}
	return bytes;
}

std::string
zeros(std::size_t n)
{
	return std::string(n, '\0');
}

std::string
hex(std::uint32_t value, const char *format)
{
	char text[32];
	std::snprintf(text, sizeof text, format, unsigned(value));
	return text;
}

// Each case packs twice: as given, every byte one block from ADDRESS on;
// and with --skip-zeros, whose address records are listed.
struct pack_case {
	const char *name;
	std::string image;
	std::vector<std::string> address;	// empty: the default, 0
	std::uint32_t start;
	std::vector<std::uint32_t> bases;	// every address record with --skip-zeros, in order
};

const std::string kib = nonzero(7, 4096);

const std::vector<pack_case> cases = {
    {"empty", "", {}, 0, {}},
    // No byte is given; with --skip-zeros the zeros below the address are
    // loaded too: the last of them is written so that the image keeps its
    // length.
    {"empty_at_an_address", "", {"1000"}, 0x1000, {0xFFF}},
    {"one_byte", nonzero(1, 1), {}, 0, {0}},
    {"two_bytes", nonzero(2, 2), {}, 0, {0}},
    {"three_bytes", nonzero(3, 3), {}, 0, {0}},
    {"one_short_of_a_record", nonzero(47, 47), {"0"}, 0, {0}},
    {"one_record", nonzero(48, 48), {"0x0"}, 0, {0}},
    {"one_past_a_record", nonzero(49, 49), {"10"}, 0x10, {0x10}},
    {"kib_with_zero_runs_at_start_middle_and_end",
	zeros(100) + kib.substr(0, 1000) + zeros(64) + kib.substr(1000, 1000) + zeros(63) +
	kib.substr(2000) + zeros(100), {"0x1000"}, 0x1000,
	{0x1000 + 100, 0x1000 + 1164, 0x1000 + 100 + 1000 + 64 + 1000 + 63 + 2096 + 99}},
    {"leading_zeros_are_a_gap", zeros(10) + nonzero(4, 3), {"100"}, 0x100, {0x10A}},
    {"one_zero_below_the_address", nonzero(4, 3), {"1"}, 1, {1}},
    {"one_leading_zero", zeros(1) + nonzero(4, 3), {"1"}, 1, {2}},
    {"all_zeros_keeps_its_length", zeros(100), {}, 0, {99}},
    {"short_zero_image_keeps_its_length", zeros(10), {"20"}, 0x20, {0x29}},
    {"zero_run_of_exactly_64_at_the_end", kib.substr(0, 5) + zeros(64), {}, 0, {0, 68}},
    {"zero_run_of_63_at_the_end", kib.substr(0, 5) + zeros(63), {}, 0, {0}},
    {"data_runs_on_past_24_bits", nonzero(9, 200), {"fffff0"}, 0xFFFFF0, {0xFFFFF0}},
    // A zero run that ends at or past the last address an address record
    // can give is skipped up to that address, and written on from there.
    {"zero_run_ending_at_the_last_address", nonzero(10, 8) + zeros(0xF7) + nonzero(11, 8),
	{"FFFF00"}, 0xFFFF00, {0xFFFF00, 0xFFFFFF}},
    {"zero_run_ending_one_past_the_last_address", nonzero(10, 8) + zeros(0xF8) +
	nonzero(11, 8), {"FFFF00"}, 0xFFFF00, {0xFFFF00, 0xFFFFFF}},
    {"zero_run_crossing_the_last_address", nonzero(10, 8) + zeros(100) + nonzero(11, 8),
	{"FFFFA0"}, 0xFFFFA0, {0xFFFFA0, 0xFFFFFF}},
    {"zero_run_beyond_the_last_address_is_data", nonzero(10, 32) + zeros(100) +
	nonzero(11, 8), {"FFFFF0"}, 0xFFFFF0, {0xFFFFF0}},
    {"short_zero_run_below_the_last_address_is_data", nonzero(10, 8) + zeros(100) +
	nonzero(11, 8), {"FFFFC0"}, 0xFFFFC0, {0xFFFFC0}},
    {"last_address", nonzero(12, 1), {"0xFFFFFF"}, 0xFFFFFF, {0xFFFFFF}},
};

void
PrintTo(const pack_case &c, std::ostream *os)
{
	*os << c.name;
}

class round_trip : public testing::TestWithParam<std::tuple<pack_case, bool>> {};

TEST_P(round_trip, loads_back_into_the_image)
{
	const pack_case &c = std::get<0>(GetParam());
	const bool skip_zeros = std::get<1>(GetParam());
	scratch_dir dir;
	dir.put("image.bin", c.image);
	std::vector<std::string> args = {"image.bin"};
	args.insert(args.end(), c.address.begin(), c.address.end());
	if (skip_zeros)
		args.push_back("--skip-zeros");
	std::vector<std::uint32_t> bases = c.bases;
	std::string loaded = zeros(c.start) + c.image;
	if (!skip_zeros)
		bases = c.image.empty() ? std::vector<std::uint32_t>{} : std::vector{c.start};
	if (!skip_zeros && c.image.empty())
		loaded = "";
	tool_result pack = run_tool(dir, {.args = args, .program = flrpack_path()});
	ASSERT_EQ(pack.status, 0) << pack.err;
	EXPECT_EQ(pack.err, "");

	dir.put("in.flr", pack.out);
	tool_result load = run_tool(dir);
	EXPECT_EQ(load.status, 0);
	EXPECT_EQ(load.err, "");
	std::string console = "image image.bin, " + std::to_string(c.image.size()) +
	    (c.image.size() == 1 ? " byte" : " bytes") + " at " + hex(c.start, "0x%06x") + "\n";
	for (std::uint32_t base : bases)
		console += "Base: " + hex(base, "0x%08x") + "\n";
	EXPECT_EQ(load.out, console);
	EXPECT_EQ(dir.get("out.bin"), loaded);
	// What flrpack writes passes flrcheck with nothing to say.
	tool_result verdict = run_tool(dir, {.args = {"in.flr"}, .program = flrcheck_path()});
	EXPECT_EQ(verdict.status, 0);
	EXPECT_NE(verdict.out.find(" records, 0 errors, 0 notes\n"), std::string::npos) << verdict.out;
}

INSTANTIATE_TEST_SUITE_P(flrpack, round_trip, testing::Combine(testing::ValuesIn(cases),
    testing::Bool()), [](const testing::TestParamInfo<std::tuple<pack_case, bool>> &info) {
	    return std::string(std::get<0>(info.param).name) +
		(std::get<1>(info.param) ? "_skipping_zeros" : "");
    });

TEST(flrpack, remakes_the_worked_example)
{
	scratch_dir dir;
	dir.put("five.bin", "\x01\x02\x03\x0A\xFF");
	tool_result r = run_tool(dir, {.args = {"five.bin", "1000"}, .program = flrpack_path()});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, ";image five.bin, 5 bytes at 0x001000\n"
			 "\x5B\x41\x30\x30\x31\x30\x30\x30\x42\x44\x0A"
			 "\x5B\x44\x85\x81\x88\xB0\x80\x8A\xBC\x8F\x80\x42\x32\x0A"
			 "\x5B\x43\x30\x30\x30\x30\x30\x31\x30\x46\x0A"
			 "X\n");
}

// A line end in the image's name must not end the opening comment and
// let the rest of the name be read as records.
TEST(flrpack, line_end_in_the_name_stays_in_the_comment)
{
	scratch_dir dir;
	const std::string name = "a\n[A0000007B\r.bin";
	dir.put(name, "\x42");
	tool_result pack = run_tool(dir, {.args = {name}, .program = flrpack_path()});
	ASSERT_EQ(pack.status, 0);
	dir.put("in.flr", pack.out);
	tool_result load = run_tool(dir);
	EXPECT_EQ(load.out, "image a?[A0000007B?.bin, 1 byte at 0x000000\nBase: 0x00000000\n");
	EXPECT_EQ(dir.get("out.bin"), "\x42");
}

// An INPUT's name is what comes before its last @ only when hex digits
// follow it: a name that ends in @, holds one before no address, or is
// itself all hex digits is the file's name. What each run packs is named
// in its opening comment, with the address it went to.
TEST(flrpack, names_that_hold_an_at_or_look_like_an_address)
{
	scratch_dir dir;
	for (const char *name : {"cafe", "fw@", "a@b", "fw@zz", "0x10"})
		dir.put(name, "AB");
	dir.put("lo.srec", srec_record(1, 0x8000, "\x5A") + srec_record(9, 0, ""));
	const struct {
		std::vector<std::string> args;
		std::string comment;
	} cases[] = {
	    {{"cafe"}, ";image cafe, 2 bytes at 0x000000\n"},
	    {{"fw@"}, ";image fw@, 2 bytes at 0x000000\n"},
	    {{"a@b@10"}, ";image a@b, 2 bytes at 0x000010\n"},
	    {{"fw@zz"}, ";image fw@zz, 2 bytes at 0x000000\n"},
	    {{"0x10", "cafe"}, ";image 0x10, 2 bytes at 0x00cafe\n"},
	    // A change with its sign, and an ADDRESS after a -I that names no
	    // other input.
	    {{"--change-addresses=+0x10", "cafe"}, ";image cafe, 2 bytes at 0x000010\n"},
	    {{"-I", "binary", "cafe", "-I", "ihex", "10"}, ";image cafe, 2 bytes at 0x000010\n"},
	    // The largest change either way: 2^32 - 1.
	    {{"--change-addresses=-0xFFFFFFFF", "cafe@FFFFFFFF"}, ";image cafe, 2 bytes at "
		"0x000000\n"},

	    {{"-I", "srec", "lo.srec", "-I", "binary", "cafe@20", "fw@"},
		";image lo.srec, S-records + cafe, flat binary at 0x000020 + fw@, flat binary at "
		"0x000000\n"},
	    {{"-I", "srec", "lo.srec", "-I", "binary", "fw@zz", "a@b@10"},
		";image lo.srec, S-records + fw@zz, flat binary at 0x000000 + a@b, flat binary at "
		"0x000010\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.back());
		tool_result r = run_tool(dir, {.args = c.args, .program = flrpack_path()});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.comment);
	}
	// A number is hex with 0x or 0X, or decimal, up to 2^32 for a crop's end.
	const tool_result lower = run_tool(dir, {.args = {"--crop=0x0,0x1", "cafe"},
	    .program = flrpack_path()});
	ASSERT_EQ(lower.status, 0) << lower.err;
	for (const char *crop : {"--crop=0X0,0X1", "--crop=0,1"}) {
		tool_result r = run_tool(dir, {.args = {crop, "cafe"}, .program = flrpack_path()});
		EXPECT_EQ(r.status, 0) << crop << r.err;
		EXPECT_EQ(r.out, lower.out) << crop;
	}
	EXPECT_EQ(run_tool(dir, {.args = {"--crop=0,0x100000000", "cafe"},
	    .program = flrpack_path()}).out, run_tool(dir, {.args = {"cafe"},
	    .program = flrpack_path()}).out);
}

std::string
pack_usage(const std::string &why)
{
	return "flrpack: " + why + "\n"
	    "Usage: flrpack [-I binary|ihex|srec|elf] [--change-addresses=N] [--crop=LOW,HIGH]\n"
	    "               [-j SECTION] [-R SECTION] [--overwrite] [--gap-fill=BYTE]\n"
	    "               [--pad-to=ADDRESS] [--fill=BYTE:LOW,HIGH] [--align=N[:BYTE]]\n"
	    "               [--checksum=ALGORITHM:LOW,HIGH@DEST[:be|:le]] [--symbols=ELF]\n"
	    "               [--map] [--json] [-o OUTPUT] INPUT [ADDRESS]\n"
	    "       flrpack [OPTION...] [-I FORMAT] INPUT[@ADDRESS] [-I FORMAT] INPUT[@ADDRESS]...\n"
	    "Try 'flrpack --help' for more.\n";
}

struct pack_error {
	const char *name;
	std::vector<std::string> args;
	std::string err;
};

TEST(flrpack, refuses_what_it_cannot_pack)
{
	const std::vector<pack_error> errors = {
	    {"no_argument", {}, pack_usage("no INPUT given")},
	    {"three_arguments", {"image.bin", "0", "0"}, pack_usage("one INPUT and one ADDRESS at "
		"most")},
	    // An ADDRESS with another input after it, which would else be dropped.
	    {"address_then_an_input", {"image.bin", "100", "other.bin"},
		pack_usage("one INPUT and one ADDRESS at most")},
	    {"unknown_long_option", {"--bogus", "image.bin"},
		pack_usage("unrecognized option '--bogus'")},
	    {"unknown_short_option", {"-z", "image.bin"}, pack_usage("invalid option -- 'z'")},
	    {"bad_crop", {"--crop=9,9", "image.bin"},
		"flrpack: bad crop range \"9,9\": give LOW,HIGH or LOW+LENGTH with LOW < HIGH <= 2^32, "
		"each hex with 0x or decimal, K, M or G after it for a size\n"},
	    {"crop_without_its_comma", {"--crop=0x100", "image.bin"},
		"flrpack: bad crop range \"0x100\": give LOW,HIGH or LOW+LENGTH with LOW < HIGH <= "
		"2^32, each hex with 0x or decimal, K, M or G after it for a size\n"},
	    {"crop_past_4_gib", {"--crop=0,0x100000001", "image.bin"},
		"flrpack: bad crop range \"0,0x100000001\": give LOW,HIGH or LOW+LENGTH with LOW < "
		"HIGH <= 2^32, each hex with 0x or decimal, K, M or G after it for a size\n"},
	    {"option_without_its_argument", {"image.bin", "-o"},
		pack_usage("option '-o' requires an argument")},
	    // Each says what to write instead.
	    {"standard_input_at_an_address", {"image.bin@0", "-@5"},
		pack_usage("-@5: standard input at an address is an INPUT, not an option: write -- "
		"before it")},
	    {"standard_input_at_an_address_last", {"image.bin@0", "-@"},
		pack_usage("-@: standard input at an address is an INPUT, not an option: write -- "
		"before it")},
	    {"second_binary_without_its_address", {"image.bin@0", "image.bin"},
		pack_usage("image.bin: a flat binary among several inputs takes its address as "
		"INPUT@ADDRESS: write image.bin@0 to load it at 0")},
	    {"sections_of_a_binary", {"-j", ".text", "image.bin"},
		pack_usage("-j and -R choose the sections of ELF input (-I elf)")},
	    {"missing_image", {"nosuch"},
		"flrpack: open(nosuch): No such file or directory\n"},
	    {"directory", {"."}, "flrpack: .: not a regular file (give - to read standard input)\n"},
	    // Refused at once: waiting for a writer would hang the build.
	    {"fifo", {"fifo"}, "flrpack: fifo: not a regular file (give - to read standard input)\n"},
	    {"address_not_hex", {"image.bin", "12G4"},
		"flrpack: bad address \"12G4\": give 0 to FFFFFFFF in hex\n"},
	    {"address_over_24_bits", {"image.bin", "0x1000000"},
		"flrpack: bad address \"0x1000000\": it must lie in 0 to FFFFFF; --change-addresses "
		"can move it there\n"},
	    {"address_over_32_bits", {"image.bin", "100000000"},
		"flrpack: bad address \"100000000\": give 0 to FFFFFFFF in hex\n"},
	    {"address_moved_out_of_range", {"--change-addresses=-0x10", "image.bin", "0x1000080"},
		"flrpack: bad address \"0x1000080\": moved by --change-addresses it must lie in 0 "
		"to FFFFFF\n"},
	    {"no_address_moved_below_0", {"--change-addresses=-1", "image.bin"},
		"flrpack: bad address \"0\": moved by --change-addresses it must lie in 0 to FFFFFF\n"},
	    {"address_at_the_top_unmoved", {"image.bin@FFFFFFFF"},
		"flrpack: bad address \"FFFFFFFF\": it must lie in 0 to FFFFFF; --change-addresses "
		"can move it there\n"},
	    {"largest_change_up_taken_and_too_far", {"--change-addresses=4294967295", "image.bin"},
		"flrpack: bad address \"0\": moved by --change-addresses it must lie in 0 to FFFFFF\n"},
	    {"change_past_32_bits", {"--change-addresses=-0x100000000", "image.bin@FFFFFFFF"},
		"flrpack: bad address change \"-0x100000000\": give a signed number below 2^32, hex "
		"with 0x or decimal\n"},
	    {"at_address_of_a_hex_file", {"-I", "ihex", "image.bin@10"},
		pack_usage("image.bin@10: @ADDRESS goes with a flat binary only")},
	    // With ADDRESS as an operand of its own, INPUT is the name as it stands.
	    {"at_address_and_an_address", {"image.bin@10", "20"},
		"flrpack: open(image.bin@10): No such file or directory\n"},
	    {"address_without_digits", {"image.bin", "0x"},
		"flrpack: bad address \"0x\": give 0 to FFFFFFFF in hex\n"},
	    {"beyond_4_gib", {"huge.bin", "2"},
		"flrpack: huge.bin: does not fit below 4 GiB at 0x000002\n"},
	    // Longer than its size says: a file of the kernel's.
	    {"grows_while_read", {"/proc/self/status"},
		"flrpack: /proc/self/status: changed while it was read\n"},
	};
	for (const auto &e : errors) {
		scratch_dir dir;
		dir.put("image.bin", "\x01");
		ASSERT_EQ(mkfifo((dir.work() / "fifo").c_str(), 0644), 0);
		// Sparse: 4 GiB less one byte, which fits at 1 but not at 2.
		dir.put("huge.bin", "");
		ASSERT_EQ(truncate((dir.work() / "huge.bin").c_str(), 0xFFFFFFFFLL), 0);
		tool_result r = run_tool(dir, {.args = e.args, .program = flrpack_path()});
		EXPECT_EQ(r.status, 1) << e.name;
		EXPECT_EQ(r.err, e.err) << e.name;
		EXPECT_EQ(r.out, "") << e.name;
	}
}

// The image reads short: its file shrank after flrpack took its size.
TEST(flrpack, shrinks_while_read)
{
	scratch_dir dir;
	dir.put("image.bin", nonzero(5, 1000));
	tool_result r = run_tool(dir, {.args = {"image.bin"}, .program = flrpack_path(),
	    .wrapper = with_faults({{"read", "retval=0"}}, (dir.work() / "image.bin").string())});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "flrpack: image.bin: changed while it was read\n");
}

// A read of the input that a signal interrupts before it reads anything
// is made again, in every reader: the first two reads fail with EINTR and
// the file still packs to its image, and checks as its image.
TEST(flrpack, reads_interrupted_by_a_signal_are_made_again)
{
	scratch_dir dir;
	dir.put("in.hex", ":0400000001020304F2\n:00000001FF\n");
	dir.put("in.srec", "S107000001020304EE\nS9030000FC\n");
	dir.put("in.bin", std::string("\x01\x02\x03\x04"));
	const struct {
		std::vector<std::string> args;
		const char *file;
	} inputs[] = {{{"-I", "ihex", "-o", "hex.flr", "in.hex"}, "in.hex"},
	    {{"-I", "srec", "-o", "srec.flr", "in.srec"}, "in.srec"},
	    {{"-o", "bin.flr", "in.bin"}, "in.bin"}};
	for (const auto &in : inputs) {
		tool_result r = run_tool(dir, {.args = in.args, .program = flrpack_path(),
		    .wrapper = with_faults({{"read", "error=EINTR", "1..2"}}, (dir.work() / in.file).string())});
		EXPECT_EQ(r.status, 0) << in.file << r.err;
		EXPECT_EQ(r.err, "") << in.file;
		const std::string packed = in.args[in.args.size() - 2];
		tool_result c = run_tool(dir, {.args = {"-q", "-o", packed + ".bin", packed},
		    .program = flrcheck_path(), .wrapper = with_faults({{"read", "error=EINTR", "1..2"}},
			(dir.work() / packed).string())});
		EXPECT_EQ(c.status, 0) << packed << c.err;
		EXPECT_EQ(dir.get(packed + ".bin"), "\x01\x02\x03\x04") << in.file;
	}
}

// 20 MiB of zeros with --skip-zeros: the run is skipped up to the last
// address an address record gives, and the zeros past it are written,
// since data must run on to them. The record file's size is known to the
// byte.
TEST(flrpack, zeros_beyond_24_bits_are_written_from_the_last_address)
{
	scratch_dir dir;
	dir.put("big", "");
	const std::uint64_t size = 20 << 20, written = size - 0xFFFFFF;
	ASSERT_EQ(truncate((dir.work() / "big").c_str(), off_t(size)), 0);
	tool_result r = run_tool(dir, {.args = {"--skip-zeros", "big"}, .program = flrpack_path()});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::string comment = ";image big, 20971520 bytes at 0x000000\n";
	const std::string first_block = "[AFFFFFF40\n";
	const std::uint64_t full = written / 48, last = written % 48;
	const std::uint64_t records = full * 70 + (last ? 3 + 4 * ((last + 2) / 3) + 3 : 0);
	EXPECT_EQ(r.out.substr(0, comment.size() + first_block.size()), comment + first_block);
	EXPECT_EQ(r.out.size(), comment.size() + first_block.size() + records + 11 + 2);
	EXPECT_EQ(r.out.substr(r.out.size() - 13), "[C00000000\nX\n");
}

TEST(flrpack, failed_writes_are_failures)
{
	int full = open("/dev/full", O_WRONLY);
	ASSERT_GE(full, 0);
	int no_reader[2];
	ASSERT_EQ(pipe(no_reader), 0);
	close(no_reader[0]);
	const struct {
		int fd;
		const char *err;
	} sinks[] = {{full, "flrpack: write(stdout): No space left on device\n"},
	    {no_reader[1], "flrpack: write(stdout): Broken pipe\n"}};
	for (auto sink : sinks) {
		scratch_dir dir;
		dir.put("image.bin", nonzero(3, 1000));
		tool_result r = run_tool(dir,
		    {.args = {"image.bin"}, .program = flrpack_path(), .stdout_fd = sink.fd});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, sink.err);
	}
	close(full);
	close(no_reader[1]);

	scratch_dir dir;
	dir.put("image.bin", nonzero(3, 1000));
	tool_result r = run_tool(dir, {.args = {"image.bin"}, .program = flrpack_path(),
	    .close_stdin = true, .close_stdout = true});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "flrpack: write(stdout): Bad file descriptor\n");
	EXPECT_EQ(dir.get("image.bin"), nonzero(3, 1000));
}

// Standard input that fails to be read, or whose copy for a second reading
// cannot be written (a full TMPDIR), ends the run with the call and the
// reason, alone or among other inputs, and writes no record.
TEST(flrpack, standard_input_that_fails_is_said)
{
	scratch_dir dir;
	dir.put("in.hex", ihex_record(0, 0x10, "\x11\x22") + ihex_record(1, 0, ""));
	dir.put("z.bin", "Z");
	const std::vector<std::string> alone = {"-I", "ihex", "-"};
	const std::vector<std::string> among = {"-I", "ihex", "-", "-I", "binary", "z.bin@100"};
	const std::vector<std::string> no_space = with_faults({{"write", "error=ENOSPC", "1"}});
	for (const auto &args : {alone, among}) {
		SCOPED_TRACE(args.size() == alone.size() ? "alone" : "among others");
		// A directory to read from: read fails with EISDIR.
		const int here = open(dir.work().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		ASSERT_GE(here, 0);
		tool_result r = run_tool(dir, {.args = args, .program = flrpack_path(), .stdin_fd = here});
		close(here);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "flrpack: read((standard input)): Is a directory\n");
		EXPECT_EQ(r.out, "");

		int fds[2];
		ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
		const std::string text = dir.get("in.hex");
		ASSERT_EQ(write(fds[1], text.data(), text.size()), ssize_t(text.size()));
		close(fds[1]);
		r = run_tool(dir, {.args = args, .program = flrpack_path(), .wrapper = no_space,
		    .stdin_fd = fds[0]});
		close(fds[0]);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "flrpack: write(the copy of standard input): No space left on device\n");
		EXPECT_EQ(r.out, "");
	}

	// A binary without its @ADDRESS after another format is one more input,
	// at 0, not the ADDRESS operand.
	tool_result r = pack(dir, {"-I", "ihex", "in.hex", "-I", "binary", "z.bin"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
	    ";image in.hex, Intel HEX + z.bin, flat binary at 0x000000\n");
}

// With --skip-zeros, a lone byte at each place among zero runs (every
// offset in an eight-byte word, after runs short and long) is kept: the
// loaded image is the input, byte for byte.
TEST(flrpack, skip_zeros_keeps_every_lone_byte)
{
	std::string image;
	for (std::size_t run : {1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 200}) {
		for (std::size_t shift = 0; shift < 8; shift++) {
			image += std::string(run + shift, '\0');
			image += char(0x40 + shift);
		}
	}
	image += std::string(100, '\0') + "\x7F";
	scratch_dir dir;
	dir.put("in.bin", image);
	for (bool skip : {false, true}) {
		SCOPED_TRACE(skip ? "--skip-zeros" : "every zero");
		std::vector<std::string> args = {"-o", "in.flr", "in.bin"};
		if (skip)
			args.insert(args.begin(), "--skip-zeros");
		ASSERT_EQ(pack(dir, args).status, 0);
		ASSERT_EQ(run_tool(dir, {.args = {"in.flr"}}).status, 0);
		EXPECT_TRUE(dir.get("out.bin") == image);
	}
	// What is left to the gaps: a run of 64 zeros or more between bytes
	// (a block ends before it and the next starts after it), at every
	// place within a word; a shorter run stays within its block.
	for (std::size_t run : {63, 64, 65, 130})
	for (std::size_t lead = 1; lead <= 9; lead++) {
		SCOPED_TRACE("run " + std::to_string(run) + " after " + std::to_string(lead));
		const std::string bytes = std::string(lead, 'A') + std::string(run, '\0') + "B";
		dir.put("z.bin", bytes);
		ASSERT_EQ(pack(dir, {"--skip-zeros", "-o", "z.flr", "z.bin"}).status, 0);
		tool_result r = check(dir, {"--json", "z.flr"});
		std::string blocks;
		for (std::size_t at = 0; (at = r.out.find("\"type\": \"block\"", at)) != std::string::npos;
		    at++) {
			const std::size_t a = r.out.find("\"address\": ", at) + 11;
			const std::size_t l = r.out.find("\"length\": ", at) + 10;
			blocks += r.out.substr(a, r.out.find(',', a) - a) + "+" +
			    r.out.substr(l, r.out.find(',', l) - l) + " ";
		}
		EXPECT_EQ(blocks, run >= 64 ? "0+" + std::to_string(lead) + " " +
		    std::to_string(lead + run) + "+1 " : "0+" + std::to_string(lead + run + 1) + " ");
	}
}

} // namespace
