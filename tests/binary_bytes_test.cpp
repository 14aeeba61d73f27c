// Bytes that a system's text mode would change: 0x0A (written as 0D 0A),
// 0x0D and 0x1A (taken for the end of the input), through every tool and
// every stream, files and standard input and output; and -o over a file
// that exists. They pass on any system; the Windows build runs them too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "record_writer.h"
#include "support/tool_harness.h"

namespace {

// An image of the bytes text mode changes, in runs and alone, among others.
std::string
text_mode_bytes()
{
	std::string image;
	for (int i = 0; i < 300; i++)
		image += "\x0A\x0D\x1A" + std::string(1, char(i)) + "\x1A\x0A\x0D\x0D\x0A";
	return image;
}

// 70,000 bytes of a linear congruential sequence.
std::string
random_bytes()
{
	std::string image;
	std::uint32_t x = 12345;
	for (int i = 0; i < 70000; i++) {
		x = x * 1103515245u + 12345u;
		image.push_back(char(x >> 23));
	}
	return image;
}

int
open_file(const scratch_dir &dir, const std::string &name)
{
	return open((dir.work() / name).c_str(), O_RDONLY);
}

TEST(binary_bytes, every_tool_and_stream_keeps_them)
{
	for (const std::string &image : {text_mode_bytes(), random_bytes()}) {
		SCOPED_TRACE(image.size());
		scratch_dir dir;
		dir.put("img.bin", image);

		// flrpack to standard output and to -o, from a file and from
		// standard input: the same records.
		tool_result out = run_tool(dir, {.args = {"img.bin", "1000"}, .program = flrpack_path()});
		ASSERT_EQ(out.status, 0) << out.err;
		ASSERT_EQ(run_tool(dir, {.args = {"-o", "img.flr", "img.bin", "1000"},
		    .program = flrpack_path()}).status, 0);
		int in = open_file(dir, "img.bin");
		tool_result piped = run_tool(dir, {.args = {"-", "1000"}, .program = flrpack_path(),
		    .stdin_fd = in});
		close(in);
		EXPECT_TRUE(out.out == dir.get("img.flr"));
		ASSERT_EQ(piped.status, 0) << piped.err;
		// Through a pipe the length is unknown, so only the comment differs.
		EXPECT_TRUE(piped.out.substr(piped.out.find('\n')) == out.out.substr(out.out.find('\n')));

		// flrload and flrcheck load it back, from a file and from standard input.
		tool_result loaded = run_tool(dir, {.args = {"img.flr"}});
		EXPECT_EQ(loaded.status, 0) << loaded.err;
		EXPECT_TRUE(dir.get("out.bin") == image_at(0x1000, image));
		tool_result checked = run_tool(dir, {.args = {"-q", "-o", "checked.bin", "img.flr"},
		    .program = flrcheck_path()});
		EXPECT_EQ(checked.status, 0) << checked.err;
		EXPECT_TRUE(dir.get("checked.bin") == image_at(0x1000, image));
		in = open_file(dir, "img.flr");
		tool_result to_stdout = run_tool(dir, {.args = {"-q", "-o", "-", "-"},
		    .program = flrcheck_path(), .stdin_fd = in});
		close(in);
		EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
		EXPECT_TRUE(to_stdout.out == image_at(0x1000, image));

		// The same bytes as Intel HEX and back.
		ASSERT_EQ(run_tool(dir, {.args = {"-q", "-O", "ihex", "-o", "img.hex", "img.flr"},
		    .program = flrcheck_path()}).status, 0);
		ASSERT_EQ(run_tool(dir, {.args = {"-I", "ihex", "-o", "again.flr", "img.hex"},
		    .program = flrpack_path()}).status, 0);
		ASSERT_EQ(run_tool(dir, {.args = {"again.flr"}}).status, 0);
		EXPECT_TRUE(dir.get("out.bin") == image_at(0x1000, image));
		tool_result compared = run_tool(dir, {.args = {"--compare=img.hex", "-I", "ihex",
		    "img.flr"}, .program = flrcheck_path()});
		EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
	}
}

// The console carries a comment's bytes as they are.
TEST(binary_bytes, console_keeps_a_comment_line_as_it_is)
{
	scratch_dir dir;
	tool_result r = load(dir, ";a\x1A" "b\n" + addr_record(0) + data_record("\x0A\x1A") + "X\n");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "a\x1A" "b\nBase: 0x00000000\n");
	EXPECT_EQ(dir.get("out.bin"), "\x0A\x1A");
}

// -o replaces a file that exists, whole, for both tools, unless it is the
// input.
TEST(binary_bytes, output_replaces_a_file_that_exists)
{
	scratch_dir dir;
	const std::string image = text_mode_bytes();
	dir.put("img.bin", image);
	dir.put("old.flr", "old records\n");
	dir.put("old.bin", "old image");
	ASSERT_EQ(run_tool(dir, {.args = {"-o", "old.flr", "img.bin"}, .program = flrpack_path()})
	    .status, 0);
	ASSERT_EQ(run_tool(dir, {.args = {"-q", "-o", "old.bin", "old.flr"},
	    .program = flrcheck_path()}).status, 0);
	EXPECT_TRUE(dir.get("old.bin") == image);
	EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{"img.bin", "old.bin", "old.flr"}));

	// But never the file it reads, by any name.
	tool_result r = run_tool(dir, {.args = {"-o", "./img.bin", "img.bin"}, .program = flrpack_path()});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "flrpack: ./img.bin: the output is the input file; give another name\n");
	r = run_tool(dir, {.args = {"-q", "-o", "old.flr", "old.flr"}, .program = flrcheck_path()});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "flrcheck: old.flr: the output is the input file; give another name\n");
	EXPECT_TRUE(dir.get("img.bin") == image);
	EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{"img.bin", "old.bin", "old.flr"}));
}

} // namespace
