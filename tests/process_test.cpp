// The tool as a process: its command line, its files, and the system
// calls that fail under it, provoked for real.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "record_writer.h"
#include "support/faults.h"
#include "support/tool_harness.h"

namespace fs = std::filesystem;

namespace {

// The five data bytes add up to 1 + 2 + 3 + 10 + 255 = 271 = 0x10F, the sum the check record
// carries, so a correct load prints no checksum complaint.
const std::string example = addr_record(0x1000) + data_record("\x01\x02\x03\x0A\xFF") +
    check_record(0x10F);
const std::string example_image = image_at(0x1000, "\x01\x02\x03\x0A\xFF");

// The expected text starts with the path the harness gives for the tool, so it follows the build
// and not a fixed program name.
std::string
usage_text()
{
	return std::string("Usage: ") + flrload_path() + " firmware.flr\n\n"
	    "Creates out.bin with a memory image of the loaded firmware\n";
}

TEST(example, bundled_file_loads)
{
	scratch_dir dir;
	tool_result r = run_tool(dir, {.args = {FLRLOAD_EXAMPLE}});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	// Comments and the base address must come out in the order of their records. A failed check
	// would add its own text here, so the exact match also proves the sum.
	EXPECT_EQ(r.out, "flrload example: five bytes at 0x1000\n"
			 "Base: 0x00001000\n"
			 "the check record below expects their sum, 0x10F\n");
	EXPECT_EQ(dir.get("out.bin"), example_image);
}

TEST(command_line, wrong_argument_count_prints_usage)
{
	// None, two and three arguments. In the second list in.flr exists, so only the count can be
	// what makes the run fail.
	const std::vector<std::vector<std::string>> arg_lists = {{}, {"in.flr", "in.flr"},
	    {"a", "b", "c"}};
	for (const auto &args : arg_lists) {
		scratch_dir dir;
		dir.put("in.flr", example);
		tool_result r = run_tool(dir, {.args = args});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, usage_text());
		EXPECT_EQ(r.out, "");
		EXPECT_FALSE(dir.has("out.bin"));
	}
}

TEST(files, missing_input_leaves_out_bin_alone)
{
	scratch_dir dir;
	dir.put("out.bin", "keep");
	tool_result r = run_tool(dir, {.args = {"missing.flr"}});
	EXPECT_EQ(r.status, 1);
	// The message has firmware.flr in it although the argument was missing.flr; the comparison is
	// with the exact text.
	EXPECT_EQ(r.err, "open(firmware.flr): No such file or directory\n");
	EXPECT_EQ(r.out, "");
	// The input has to be opened before out.bin is truncated, or a mistyped name would cost the
	// user the old image.
	EXPECT_EQ(dir.get("out.bin"), "keep");
}

TEST(files, existing_image_is_truncated)
{
	// Neither input places a byte, so nothing would overwrite the old image: only truncation at
	// the open can empty it.
	const struct {
		std::string input, out;
	} runs[] = {{"", ""}, {";no data here\n", "no data here\n"}};
	for (const auto &run : runs) {
		scratch_dir dir;
		dir.put("out.bin", "old image");
		tool_result r = load(dir, run.input);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, run.out);
		EXPECT_EQ(dir.get("out.bin"), "");
	}
}

TEST(files, image_gets_mode_0644_under_umask_0)
{
	scratch_dir dir;
	dir.put("in.flr", example);
	// With no umask bits set, the file's mode is exactly what the tool asked for when it created
	// it.
	tool_result r = run_tool(dir, {.umask_bits = 0});
	EXPECT_EQ(r.status, 0);
	struct stat st;
	ASSERT_EQ(stat((dir.work() / "out.bin").c_str(), &st), 0);
	// The mask drops the file type and keeps the permission, set-id and sticky bits, so a stray
	// special bit fails too.
	EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(files, out_bin_a_directory)
{
	scratch_dir dir;
	fs::create_directory(dir.work() / "out.bin");
	tool_result r = load(dir, example);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "open(out.bin): Is a directory\n");
	// No base line appears although the input has an address record: the image is opened before
	// any record is reported.
	EXPECT_EQ(r.out, "");
}

TEST(files, input_a_directory_fails_at_read)
{
	scratch_dir dir;
	// Linux lets a directory be opened for reading and refuses only the read, so this reaches the
	// read's error path and not the open's.
	tool_result r = run_tool(dir, {.args = {"."}});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "read: Is a directory\n");
	EXPECT_EQ(dir.get("out.bin"), "");
}

TEST(files, write_to_a_full_device)
{
	scratch_dir dir;
	// /dev/full accepts the open and the seek and fails each write with ENOSPC. The base line is
	// still expected, since the address record comes before the first data byte.
	fs::create_symlink("/dev/full", dir.work() / "out.bin");
	tool_result r = load(dir, example);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "write: No space left on device\n");
	EXPECT_EQ(r.out, "Base: 0x00001000\n");
}

TEST(files, file_size_limit_keeps_the_bytes_before_it)
{
	const std::string data = "0123456789abcdef";
	scratch_dir dir;
	dir.put("in.flr", addr_record(0) + data_record(data));
	// Of the 16 bytes, those at offsets 0 to 9 fit and the one at offset 10 fails with EFBIG. The
	// kernel also sends SIGXFSZ at that point, so the message can appear only if that signal does
	// not end the process.
	tool_result r = run_tool(dir, {.file_size_limit = 10});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "write: File too large\n");
	EXPECT_EQ(r.out, "Base: 0x00000000\n");
	EXPECT_EQ(dir.get("out.bin"), data.substr(0, 10));
}

// A byte written after a failed seek would land at the wrong offset.
TEST(files, image_that_cannot_seek)
{
	scratch_dir dir;
	fs::path fifo = dir.work() / "out.bin";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
	// The reader must exist before the tool starts, because opening a FIFO for writing blocks
	// until there is one. O_NONBLOCK lets this open itself return with no writer yet.
	int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(reader, 0);
	tool_result r = load(dir, example);
	close(reader);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "lseek: Illegal seek\n");
	EXPECT_EQ(r.out, "Base: 0x00001000\n");
}

TEST(files, lost_console_output_is_a_failure)
{
	scratch_dir dir;
	dir.put("in.flr", ";hello\n" + example);
	int full = open("/dev/full", O_WRONLY);
	ASSERT_GE(full, 0);
	tool_result r = run_tool(dir, {.stdout_fd = full});
	close(full);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "write(stdout): No space left on device\n");
	// Losing the console changes the status and the error text but must not cut the load short.
	EXPECT_EQ(dir.get("out.bin"), example_image);
}

// Started with standard input and output closed, the record file would
// become descriptor 0 and out.bin descriptor 1, and the console text would
// be written into the image once its buffer filled. It must go nowhere,
// and the lost console is a failure as on a full disk.
TEST(files, closed_standard_streams_never_reach_the_image)
{
	scratch_dir dir;
	std::string comments;
	// Each line prints 54 bytes, so 200 of them make 10800, enough to overflow a buffer of 4096 or
	// 8192 bytes while records are still being read.
	for (int i = 0; i < 200; i++)
		comments += ";a comment line long enough to fill the console buffer\n";
	dir.put("in.flr", comments + example);
	tool_result r = run_tool(dir, {.close_stdin = true, .close_stdout = true});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "write(stdout): Bad file descriptor\n");
	EXPECT_EQ(dir.get("out.bin"), example_image);
}

TEST(end_mark, rest_of_a_pipe_stays_unread)
{
	scratch_dir dir;
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	const std::string input = example + "X;after the end mark\n";
	// The input is far smaller than a pipe's capacity, so this write finishes although nobody is
	// reading yet.
	ASSERT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
	// With the write end closed, reading past the data gives end of file; left open, it would
	// block for ever.
	close(fds[1]);
	tool_result r = run_tool(dir, {.args = {"/dev/stdin"}, .stdin_fd = fds[0]});
	char rest[64];
	// Whatever the tool did not consume is still in the pipe. A tool that read in blocks would
	// have taken the 20 bytes after the mark with it.
	ssize_t n = read(fds[0], rest, sizeof rest);
	close(fds[0]);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "Base: 0x00001000\n");
	EXPECT_EQ(dir.get("out.bin"), example_image);
	EXPECT_EQ(std::string(rest, n > 0 ? size_t(n) : 0), ";after the end mark\n");
}

// One system call of a traced run.
struct traced_call {
	std::string name;
	std::string args;	// as strace shows them, without the parentheses
	// Everything after the last " = ", so a failed call holds its error name as well as the -1.
	std::string ret;
};

// Runs the tool under strace, which must succeed, and splits each logged call into name, arguments
// and result. The log goes under dir.root(), while the tool's files are in dir.work().
std::vector<traced_call>
trace_tool(const scratch_dir &dir, const char *calls)
{
	fs::path log = dir.root() / "trace";
	tool_result r = run_tool(dir, {.wrapper = {"strace", "-o", log.string(), "-e", calls}});
	EXPECT_EQ(r.status, 0) << r.err;
	std::vector<traced_call> trace;
	std::ifstream in(log);
	for (std::string line; std::getline(in, line);) {
		// The first parenthesis and the last " = " are taken because the arguments between them
		// may contain either. From 'close(3) = 0' come "close", "3" and "0".
		auto open_paren = line.find('('), eq = line.rfind(" = ");
		// Lines that are not calls, such as strace's closing exit line, lack one of the two.
		if (open_paren == std::string::npos || eq == std::string::npos)
			continue;
		// Searching backwards from the equals sign steps over strace's padding and ignores
		// parentheses in the error text after it.
		auto close_paren = line.rfind(')', eq);
		trace.push_back({line.substr(0, open_paren),
		    line.substr(open_paren + 1, close_paren - open_paren - 1), line.substr(eq + 3)});
	}
	return trace;
}

// The calls on the file that the run opened under name, from its open on.
struct file_calls {
	std::string fd;
	std::vector<traced_call> calls;
};

// Finds the first openat of the name, then collects the calls whose first argument is the
// descriptor it returned. Calls before that open are dropped, since the same number may have
// served another file.
file_calls
calls_on(const std::vector<traced_call> &trace, const std::string &name)
{
	file_calls on_file;
	for (const auto &c : trace) {
		const std::string &fd = on_file.fd;
		if (fd.empty()) {
			// The quotes make the whole path match, so a longer path ending in the same name does
			// not. Below, a descriptor must be the only argument or be followed by a comma, so
			// that 3 does not match 30.
			if (c.name == "openat" && c.args.find("\"" + name + "\"") != std::string::npos)
				on_file.fd = c.ret;
		} else if (c.args == fd || c.args.rfind(fd + ",", 0) == 0)
			on_file.calls.push_back(c);
	}
	EXPECT_FALSE(on_file.fd.empty()) << "no open of " << name;
	return on_file;
}

TEST(system_calls, one_read_per_byte_one_seek_and_write_per_data_byte)
{
	for (bool end_mark : {false, true}) {
		scratch_dir dir;
		dir.put("in.flr", example + (end_mark ? "X;never read\n" : ""));
		auto trace = trace_tool(dir, "trace=openat,read,lseek,write,close");

		file_calls input = calls_on(trace, "in.flr"), image = calls_on(trace, "out.bin");
		std::vector<std::string> on_input, on_image;
		for (const auto &c : input.calls)
			on_input.push_back(c.name + "=" + c.ret);
		for (const auto &c : image.calls)
			on_image.push_back(c.name + "(" + c.args + ")");

		// The end mark is the last byte read; without it, end of input.
		std::vector<std::string> input_calls(example.size() + end_mark, "read=1");
		// The example is 36 bytes long. With the mark that makes 37 reads of one byte and then the
		// close, with nothing read after X; without it, 36 reads, one that returns 0, and the
		// close.
		input_calls.push_back(end_mark ? "close=0" : "read=0");
		if (!end_mark)
			input_calls.push_back("close=0");
		EXPECT_EQ(on_input, input_calls) << "end mark " << end_mark;

		const std::string &fd = image.fd;
		std::vector<std::string> image_calls;
		// The data bytes as strace prints them: C escapes, octal where there is no letter, so 0xFF
		// is \377.
		const char *bytes[] = {"\\1", "\\2", "\\3", "\\n", "\\377"};
		for (int i = 0; i < 5; i++) {
			// A seek is expected before every byte, even though the offsets 4096 to 4100 follow
			// one another. strace prints them in decimal.
			image_calls.push_back("lseek(" + fd + ", " + std::to_string(0x1000 + i) +
			    ", SEEK_SET)");
			image_calls.push_back("write(" + fd + ", \"" + bytes[i] + "\", 1)");
		}
		image_calls.push_back("close(" + fd + ")");
		EXPECT_EQ(on_image, image_calls) << "end mark " << end_mark;

		// out.bin is closed first, then the input.
		std::vector<std::string> closes;
		// Program start-up opens and closes files of its own under the same low numbers, so closes
		// count only once in.flr has been opened.
		bool opened = false;
		for (const auto &c : trace) {
			opened = opened || (c.name == "openat" && c.args.find("\"in.flr\"") != std::string::npos);
			if (opened && c.name == "close" && (c.args == input.fd || c.args == image.fd))
				closes.push_back(c.args == image.fd ? "out.bin" : "in.flr");
		}
		EXPECT_EQ(closes, (std::vector<std::string>{"out.bin", "in.flr"}));
	}
}

// A run under strace that fails the nth call of a kind on one file: -P
// keeps every other file's calls, the start-up's and a sanitizer's among
// them, out of the count.
tool_result
run_failing(const scratch_dir &dir, const std::string &file, const std::string &call, int nth)
{
	// The injected error replaces the call, which the kernel does not carry out. nth counts from
	// 1.
	return run_tool(dir, {.wrapper = with_faults({{call, "error=EIO", std::to_string(nth)}},
	    (dir.work() / file).string())});
}

TEST(system_calls, failed_close_of_the_image)
{
	// Loading can finish at the end of input or at the end mark, and both ways out must report the
	// failed close.
	for (const char *tail : {"", "X"}) {
		scratch_dir dir;
		dir.put("in.flr", example + tail);
		tool_result r = run_failing(dir, "out.bin", "close", 1);
		EXPECT_EQ(r.status, 1) << "tail '" << tail << "'";
		EXPECT_EQ(r.err, "close(out.bin): Input/output error\n");
		EXPECT_EQ(r.out, "Base: 0x00001000\n");
		EXPECT_EQ(dir.get("out.bin"), example_image);
	}
}

TEST(system_calls, failed_read_keeps_what_was_loaded)
{
	const std::string addr = addr_record(0x100);
	scratch_dir dir;
	// Each read takes one byte, so the failing one is number 11 + 3 + 4 + 2 = 20: the address
	// record, the data record's three leading bytes, the first group of four characters, and the
	// second character of the next group.
	dir.put("in.flr", addr + data_record("\x11\x22\x33\x44\x55\x66"));
	// Fail in the middle of the second data group: the first is placed.
	tool_result r = run_failing(dir, "in.flr", "read", int(addr.size()) + 3 + 4 + 2);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "read: Input/output error\n");
	EXPECT_EQ(r.out, "Base: 0x00000100\n");
	// A group gives its three bytes only when complete, so 0x44, 0x55 and 0x66 never reach the
	// image.
	EXPECT_EQ(dir.get("out.bin"), image_at(0x100, "\x11\x22\x33"));
}

} // namespace
