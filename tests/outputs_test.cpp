// What -o does to what is already there, for flrcheck's image and
// flrpack's records: devices, FIFOs and "-" written through; links kept;
// the input never overwritten; modes kept or taken from the umask; the
// longest names; and after a signal, a closed pipe, a size limit or a
// failed close, the old file as it was and nothing left beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "record_writer.h"
#include "support/faults.h"
#include "support/tool_harness.h"

namespace fs = std::filesystem;

namespace {

const std::string five = "\x01\x02\x03\x0A\xFF";
const std::string records = addr_record(0x1000) + data_record(five) + "X\n";
const std::string image = image_at(0x1000, five);

// A tool that writes an output through -o, its input, and how to read
// what it wrote back to an image.
struct writer {
	const char *tool;
	const char *program;
	int trouble;			// its status when the output cannot be written
	std::vector<std::string> options;	// before -o
	const char *input;		// a file in work holding `contents`
	std::string contents;
	std::string from_stdin_option;	// read "-" with these
};

std::vector<writer>
writers()
{
	return {
	    {"flrcheck", flrcheck_path(), 2, {"-q"}, "in.flr", records, "-q"},
	    {"flrpack", flrpack_path(), 1, {}, "in.bin", image, ""},
	};
}

std::vector<std::string>
args_for(const writer &w, const std::string &output)
{
	std::vector<std::string> args = w.options;
	args.insert(args.end(), {"-o", output, w.input});
	return args;
}

// The image that an output holds: flrcheck's is one already, flrpack's
// records are loaded by flrcheck in a directory of their own.
std::string
image_in(const writer &w, const std::string &written)
{
	if (std::string(w.tool) == "flrcheck")
		return written;
	scratch_dir dir;
	dir.put("r.flr", written);
	tool_result r = run_tool(dir, {.args = {"-q", "-o", "r.bin", "r.flr"},
	    .program = flrcheck_path()});
	EXPECT_EQ(r.status, 0) << "the records written do not load";
	return dir.has("r.bin") ? dir.get("r.bin") : "";
}

tool_result
run(const scratch_dir &dir, const writer &w, std::vector<std::string> args, tool_run how = {})
{
	dir.put(w.input, w.contents);
	how.args = std::move(args);
	how.program = w.program;
	return run_tool(dir, how);
}

mode_t
mode_of(const fs::path &p)
{
	struct stat st;
	EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
	return st.st_mode;
}

std::string
drain(int fd)
{
	std::string got;
	char buf[65536];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		got.append(buf, std::size_t(n));
	return got;
}

// Whatever exists and is no regular file is written through and stays
// what it was; "-" is standard output.
TEST(outputs, devices_fifos_and_dash_are_written_through)
{
	for (const writer &w : writers()) {
		SCOPED_TRACE(w.tool);
		scratch_dir dir;
		ASSERT_EQ(mkfifo((dir.work() / "fifo").c_str(), 0644), 0);
		// Open already, so the tool's open finds a reader; what it
		// writes fits the pipe.
		int reader = open((dir.work() / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
		ASSERT_GE(reader, 0);
		tool_result r = run(dir, w, args_for(w, "fifo"));
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(image_in(w, drain(reader)) == image);
		close(reader);
		EXPECT_TRUE(S_ISFIFO(mode_of(dir.work() / "fifo")));

		// A device of its own where the test may make one (as root),
		// else the system's.
		std::string null = (dir.work() / "null").string();
		if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
			null = "/dev/null";
		r = run(dir, w, args_for(w, null));
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(S_ISCHR(mode_of(null)));

		r = run(dir, w, args_for(w, "-"));
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(image_in(w, r.out) == image);

		// A socket is no file either, and cannot be opened: said so,
		// and left as it was.
		const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
		ASSERT_GE(sock, 0);
		sockaddr_un at{};
		at.sun_family = AF_UNIX;
		const std::string sock_path = (dir.work() / "sock").string();
		ASSERT_LT(sock_path.size(), sizeof at.sun_path);
		std::memcpy(at.sun_path, sock_path.c_str(), sock_path.size() + 1);
		ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr *>(&at), sizeof at), 0);
		r = run(dir, w, args_for(w, "sock"));
		close(sock);
		EXPECT_EQ(r.status, w.trouble);
		EXPECT_EQ(r.err, std::string(w.tool) + ": open(sock): No such device or address\n");
		EXPECT_TRUE(S_ISSOCK(mode_of(dir.work() / "sock")));
	}
}

// Standard output has the image to itself; the reports go to standard
// error. A pipe takes the blocks in address order only, gaps as zeros.
TEST(outputs, image_on_standard_output)
{
	scratch_dir dir;
	dir.put("in.flr", records);
	tool_result r = run_tool(dir, {.args = {"-o", "-", "in.flr"}, .program = flrcheck_path()});
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(r.out == image);
	EXPECT_EQ(r.err, "in.flr:1: block 0x00001000..0x00001004: 5 bytes, data sum 0x0000010F, "
	    "check records: 0 matched, 0 failed\n"
	    "in.flr: image of 4101 bytes, end mark on line 3; 0 comment lines, 2 records, "
	    "0 errors, 0 notes\n");

	dir.put("gaps.flr", addr_record(2) + data_record("A") + addr_record(0x10) +
	    data_record("B") + "X\n");
	r = run_tool(dir, {.args = {"-q", "-o", "-", "gaps.flr"}, .program = flrcheck_path()});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, image_at(2, "A") + std::string(13, '\0') + "B");

	dir.put("back.flr", addr_record(0x10) + data_record("B") + addr_record(2) +
	    data_record("A") + "X\n");
	r = run_tool(dir, {.args = {"-q", "-o", "-", "back.flr"}, .program = flrcheck_path()});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "flrcheck: write(-): a block goes back below bytes already written, "
	    "which this output cannot take: give a regular file\n");
}

// A link stays a link, through a chain of them: the file at its end is
// replaced, in its own directory, and keeps its mode. A dangling link
// makes the file it names.
TEST(outputs, links_lead_to_the_file_replaced)
{
	for (const writer &w : writers()) {
		SCOPED_TRACE(w.tool);
		scratch_dir dir;
		fs::create_directory(dir.work() / "sub");
		dir.put("sub/real", "old");
		ASSERT_EQ(chmod((dir.work() / "sub/real").c_str(), 0604), 0);
		fs::create_symlink("sub/real", dir.work() / "link");
		fs::create_symlink("link", dir.work() / "chain");
		fs::create_symlink("sub/new", dir.work() / "dangling");
		// A link by its absolute path leads where it says, not below
		// the link's own directory.
		dir.put("sub/far", "old");
		fs::create_symlink(fs::absolute(dir.work() / "sub/far"), dir.work() / "absolute");
		tool_result r = run(dir, w, args_for(w, "chain"));
		EXPECT_EQ(r.status, 0) << r.err;
		r = run(dir, w, args_for(w, "dangling"));
		EXPECT_EQ(r.status, 0) << r.err;
		r = run(dir, w, args_for(w, "absolute"));
		EXPECT_EQ(r.status, 0) << r.err;
		for (const char *l : {"chain", "link", "dangling", "absolute"})
			EXPECT_TRUE(S_ISLNK(mode_of(dir.work() / l))) << l;
		EXPECT_TRUE(image_in(w, dir.get("sub/real")) == image);
		EXPECT_TRUE(image_in(w, dir.get("sub/new")) == image);
		EXPECT_TRUE(image_in(w, dir.get("sub/far")) == image);
		EXPECT_EQ(mode_of(dir.work() / "sub/real") & 07777, 0604u);
		EXPECT_EQ(mode_of(dir.work() / "sub/new") & 07777, 0644u);
		EXPECT_EQ(names_in(dir.work() / "sub"), (std::vector<std::string>{"far", "new", "real"}));
		EXPECT_EQ(names_in(dir.work()),
		    (std::vector<std::string>{"absolute", "chain", "dangling", w.input, "link", "sub"}));
	}
}

// Nothing reads what it is writing over: an output that is the input,
// by any name, is refused before anything is written.
TEST(outputs, the_input_is_never_the_output)
{
	scratch_dir dir;
	dir.put("in.bin", image);
	dir.put("in.hex", ":0100000001FE\n:00000001FF\n");
	dir.put("in.flr", records);
	fs::create_symlink("in.bin", dir.work() / "link");
	const std::vector<std::string> names = names_in(dir.work());
	const struct {
		const char *program;
		std::vector<std::string> args;
		const char *output;	// as the message names it
		const char *input;	// the file that must stay as it was
		int status;
		bool from_stdin;
	} cases[] = {
	    {flrpack_path(), {"-o", "in.bin", "in.bin"}, "in.bin", "in.bin", 1, false},
	    {flrpack_path(), {"-o", "link", "in.bin"}, "link", "in.bin", 1, false},
	    {flrpack_path(), {"-I", "ihex", "-o", "./in.hex", "in.hex"}, "./in.hex", "in.hex", 1, false},
	    {flrcheck_path(), {"-o", "in.flr", "in.flr"}, "in.flr", "in.flr", 2, false},
	    {flrcheck_path(), {"-o", "in.flr", "-"}, "in.flr", "in.flr", 2, true},
	};
	for (const auto &c : cases) {
		const std::string before = dir.get(c.input);
		int in = c.from_stdin ? open((dir.work() / c.input).c_str(), O_RDONLY) : -1;
		tool_result r = run_tool(dir, {.args = c.args, .program = c.program, .stdin_fd = in});
		if (in >= 0)
			close(in);
		const std::string tool = fs::path(c.program).filename().string();
		EXPECT_EQ(r.status, c.status) << c.output;
		EXPECT_EQ(r.err, tool + ": " + c.output + ": the output is the input file; give "
		    "another name\n");
		EXPECT_EQ(dir.get(c.input), before) << c.output;
		EXPECT_EQ(names_in(dir.work()), names) << c.output;
	}
}

// A file replaced keeps its permission bits; a new one is 0644 less the
// umask, as flrload makes out.bin.
TEST(outputs, modes_are_kept_or_come_from_the_umask)
{
	for (const writer &w : writers()) {
		SCOPED_TRACE(w.tool);
		scratch_dir dir;
		dir.put("kept", "old");
		ASSERT_EQ(chmod((dir.work() / "kept").c_str(), 0600), 0);
		EXPECT_EQ(run(dir, w, args_for(w, "kept"), {.umask_bits = 0}).status, 0);
		EXPECT_EQ(mode_of(dir.work() / "kept") & 07777, 0600u);
		for (mode_t mask : {mode_t(0), mode_t(027), mode_t(077)}) {
			const std::string name = "new" + std::to_string(mask);
			EXPECT_EQ(run(dir, w, args_for(w, name), {.umask_bits = mask}).status, 0);
			EXPECT_EQ(mode_of(dir.work() / name) & 07777, 0644u & ~mask) << mask;
		}
	}
	scratch_dir dir;
	dir.put("in.flr", records);
	for (mode_t mask : {mode_t(0), mode_t(027)}) {
		fs::remove(dir.work() / "out.bin");
		EXPECT_EQ(run_tool(dir, {.umask_bits = mask}).status, 0);
		EXPECT_EQ(mode_of(dir.work() / "out.bin") & 07777, 0644u & ~mask) << "flrload";
	}
}

// A name the file system takes is one -o takes: 255 bytes. One past it
// is refused by the file system, and so before any work.
TEST(outputs, the_longest_names)
{
	for (const writer &w : writers()) {
		SCOPED_TRACE(w.tool);
		scratch_dir dir;
		const std::string longest(255, 'n'), too_long(256, 'n');
		tool_result r = run(dir, w, args_for(w, longest));
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(image_in(w, dir.get(longest)) == image);
		r = run(dir, w, args_for(w, too_long));
		EXPECT_EQ(r.status, w.trouble);
		EXPECT_EQ(r.err, std::string(w.tool) + ": stat(" + too_long + "): File name too long\n");
		EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{w.input, longest}));
	}
}

// Where the file system has no unnamed files, the output is made under a
// temporary name; failing the check for /proc makes a run take that way.
const fault no_proc = {"access", "error=ENOENT"};
const std::vector<std::string> named_temporary = with_faults({no_proc});

// -o as a product: each target that is a file or leads to one (new, there
// already, a relative link from a subdirectory, an absolute link) x both
// ways of making the new file (unnamed, and under a temporary name) x each
// ending (success, trouble with the input, a file size limit) x both
// tools. Every cell checks the file's bytes and mode, that a link stays a
// link, and that nothing is left beside them.
TEST(outputs, matrix_of_targets_ways_and_endings)
{
	enum target { NEW, EXISTING, RELATIVE_LINK, ABSOLUTE_LINK };
	enum ending { SUCCESS, TROUBLE, SIZE_LIMIT };
	for (const writer &w : writers())
	for (target t : {NEW, EXISTING, RELATIVE_LINK, ABSOLUTE_LINK})
	for (bool named : {false, true})
	for (ending e : {SUCCESS, TROUBLE, SIZE_LIMIT}) {
		SCOPED_TRACE(std::string(w.tool) + " target " + std::to_string(t) +
		    (named ? " named" : " unnamed") + " ending " + std::to_string(e));
		scratch_dir dir;
		dir.put(w.input, w.contents);
		fs::create_directory(dir.work() / "sub");
		// The file written, and the path -o is given.
		const fs::path file = dir.work() / "out.x";
		std::string path = "out.x";
		if (t != NEW) {
			dir.put("out.x", "old");
			ASSERT_EQ(chmod(file.c_str(), 0640), 0);
		}
		if (t == RELATIVE_LINK) {
			fs::create_symlink("../out.x", dir.work() / "sub/link");
			path = "sub/link";
		} else if (t == ABSOLUTE_LINK) {
			fs::create_symlink(file, dir.work() / "sub/link");
			path = (dir.work() / "sub/link").string();
		}
		std::vector<std::string> args = w.options;
		args.insert(args.end(), {"-o", path, e == TROUBLE ? "." : w.input});
		tool_result r = run_tool(dir, {.args = args, .program = w.program,
		    .wrapper = named ? named_temporary : std::vector<std::string>{},
		    .file_size_limit = e == SIZE_LIMIT ? 16 : RLIM_INFINITY});
		const bool written = e == SUCCESS;
		EXPECT_EQ(r.status, written ? 0 : w.trouble) << r.err;
		EXPECT_EQ(r.err.empty(), written) << r.err;
		if (written) {
			EXPECT_TRUE(image_in(w, dir.get("out.x")) == image);
		} else if (t == NEW) {
			EXPECT_FALSE(dir.has("out.x"));
		} else {
			EXPECT_EQ(dir.get("out.x"), "old");
		}
		if (dir.has("out.x")) {
			EXPECT_EQ(mode_of(file) & 07777, t == NEW ? 0644u : 0640u);
		}
		std::vector<std::string> top = {w.input, "sub"};
		if (dir.has("out.x"))
			top.insert(top.begin() + (std::string(w.input) < "out.x" ? 1 : 0), "out.x");
		EXPECT_EQ(names_in(dir.work()), top);
		const bool link = t == RELATIVE_LINK || t == ABSOLUTE_LINK;
		EXPECT_EQ(names_in(dir.work() / "sub"), link ? std::vector<std::string>{"link"} :
		    std::vector<std::string>{});
		if (link) {
			EXPECT_TRUE(S_ISLNK(mode_of(dir.work() / "sub/link")));
		}
	}
}

// -o written through, as a product: each target that is no file to replace
// (a device, a FIFO with a reader, standard output as a pipe, as a file
// appended to, as a file open to read and write at its start) x success
// and trouble x both tools. What each target receives is the output in
// order (gaps as zeros), after what it held; after trouble, nothing; and
// nothing is ever made beside it.
TEST(outputs, matrix_of_targets_written_through)
{
	enum target { DEVICE, FIFO, PIPE, APPENDED, SEEKABLE };
	for (const writer &w : writers())
	for (target t : {DEVICE, FIFO, PIPE, APPENDED, SEEKABLE})
	for (bool trouble : {false, true}) {
		SCOPED_TRACE(std::string(w.tool) + " target " + std::to_string(t) +
		    (trouble ? " trouble" : ""));
		scratch_dir dir;
		dir.put(w.input, w.contents);
		const std::string input = trouble ? "." : w.input;
		// What flrcheck writes is the image; flrpack's records come from
		// a run into a file of its own.
		std::string expected = image;
		if (std::string(w.tool) == "flrpack") {
			tool_result r = run(dir, w, args_for(w, "ref.x"));
			ASSERT_EQ(r.status, 0);
			expected = dir.get("ref.x");
			fs::remove(dir.work() / "ref.x");
		}
		if (trouble)
			expected = "";
		const std::string old(0x2000, '\xAA');
		tool_result r;
		std::string got;
		std::vector<std::string> args = w.options;
		if (t == DEVICE || t == FIFO) {
			std::string cmd = std::string(w.program);
			for (const auto &a : args)
				cmd += " " + a;
			if (t == DEVICE) {
				r = run_tool(dir, {.args = {"-c", cmd + " -o /dev/null " + input}, .program = "/bin/sh"});
			} else {
				ASSERT_EQ(mkfifo((dir.work() / "fifo").c_str(), 0644), 0);
				// The shell opens both ends before anything starts:
				// cat reads the one (descriptor 4), and the shell holds
				// the other (3) until the tool has ended, so that cat
				// sees the end only then, however the tool ended, and
				// no open waits on another process.
				r = run_tool(dir, {.args = {"-c", "exec 3<>fifo 4<fifo; cat <&4 3>&- 4<&- > ../got & " +
				    cmd + " -o fifo " + input + " 3>&- 4<&-; s=$?; exec 3>&- 4<&-; wait; exit $s"},
				    .program = "/bin/sh"});
				std::ifstream in(dir.root() / "got", std::ios::binary);
				got.assign(std::istreambuf_iterator<char>(in), {});
			}
		} else {
			args.insert(args.end(), {"-o", "-", input});
			int fd = -1;
			if (t != PIPE) {
				dir.put("held.x", old);
				fd = open((dir.work() / "held.x").c_str(), t == APPENDED ? O_WRONLY | O_APPEND : O_RDWR);
				ASSERT_GE(fd, 0);
			}
			r = run_tool(dir, {.args = args, .program = w.program, .stdout_fd = fd});
			if (fd != -1)
				close(fd);
			got = t == PIPE ? r.out : dir.get("held.x");
			if (t == APPENDED)
				expected = old + expected;
			if (t == SEEKABLE)
				expected += old.substr(expected.size());
		}
		EXPECT_EQ(r.status, trouble ? w.trouble : 0) << r.err;
		if (t != DEVICE) {
			EXPECT_TRUE(got == expected) << got.size() << " bytes, not " << expected.size();
		}
		std::vector<std::string> names = {w.input};
		if (t == FIFO)
			names.push_back("fifo");
		if (t == APPENDED || t == SEEKABLE)
			names.push_back("held.x");
		std::sort(names.begin(), names.end());
		EXPECT_EQ(names_in(dir.work()), names);
	}
}

// The ordinal, among a run's read calls, of the first one after the named
// temporary file is made: located by a run under strace, so that a second
// run can signal the tool at just that call.
int
read_ordinal_after_output(const scratch_dir &dir, const tool_run &how)
{
	tool_result r;
	const std::vector<std::string> lines = traced_calls(dir, how, "openat,read,access", {no_proc}, "", &r);
	EXPECT_EQ(r.status, 0) << r.err;
	bool made = false;
	int reads = 0;
	for (const std::string &line : lines) {
		if (line.rfind("read(", 0) == 0) {
			reads++;
			if (made)
				return reads;
		} else if (line.rfind("openat(", 0) == 0 && line.find("O_CREAT|O_EXCL") != std::string::npos) {
			made = true;
		}
	}
	return -1;
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT while the output is open: the run
// ends with the signal, the old file is as it was, and no temporary file
// is left, named or not. The unnamed file's run is signalled from outside
// once the tool holds it; the named one's (where the check for /proc
// fails under strace) by strace, at the tool's first read after making it.
TEST(outputs, ending_signals_leave_the_old_output)
{
	// Unnamed, even SIGKILL leaves nothing behind.
	for (const writer &w : writers()) {
		for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
			SCOPED_TRACE(std::string(w.tool) + " unnamed " + strsignal(sig));
			scratch_dir dir;
			dir.put("out.x", "old");
			int fds[2];
			ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
			bool saw_output = false;
			std::vector<std::string> args = {"-o", "out.x", "-"};
			if (!w.from_stdin_option.empty())
				args.insert(args.begin(), w.from_stdin_option);
			tool_result r = run_tool(dir, {.args = args, .program = w.program,
			    .stdin_fd = fds[0],
			    .while_running = [&](pid_t pid) {
				    // A start of input, and the rest not yet: for
				    // flrpack, enough that records are written and
				    // its output made.
				    const std::string start = w.from_stdin_option.empty() ?
					std::string(400 << 10, '\x5A') : w.contents.substr(0, 3);
				    (void)!write(fds[1], start.data(), start.size());
				    saw_output = wait_for_open_file(pid, dir.work());
				    if (saw_output)
					    kill(pid, sig);
				    // A tool the signal missed reads to the end and
				    // exits, failing the test, not hanging it.
				    close(fds[1]);
				    fds[1] = -1;
			    }});
			close(fds[0]);
			if (fds[1] >= 0)
				close(fds[1]);
			EXPECT_TRUE(saw_output) << "the tool never held its output open";
			EXPECT_EQ(r.status, 128 + sig) << r.err;
			EXPECT_TRUE(dir.get("out.x") == "old");
			EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{"out.x"}));
		}
	}

	for (const writer &w : writers()) {
		scratch_dir dir;
		// Long enough that flrpack writes records, and makes its output,
		// before its last read.
		const std::string input = std::string(w.tool) == "flrpack" ?
		    std::string(400 << 10, '\x5A') : w.contents;
		dir.put(w.input, input);
		dir.put("out.x", "old");
		tool_run how = {.args = {"-o", "out.x", w.input}, .program = w.program};
		int nth = read_ordinal_after_output(dir, how);
		ASSERT_GT(nth, 0) << w.tool;
		dir.put("out.x", "old");
		for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
			SCOPED_TRACE(std::string(w.tool) + " named " + strsignal(sig));
			how.wrapper = with_faults({no_proc,
			    {"read", "signal=" + std::to_string(sig), std::to_string(nth)}});
			tool_result r = run_tool(dir, how);
			EXPECT_EQ(r.status, 128 + sig) << r.err;
			EXPECT_TRUE(dir.get("out.x") == "old");
			EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{w.input, "out.x"}));
		}
	}
}

// A signal the tool was started with ignored (nohup, a rig's trap) stays
// ignored while the output is open: the run goes on to its end and puts
// the whole output in place. The unnamed file's run is signalled from
// outside once the tool holds it; the named one's (where the check for
// /proc fails under strace) by strace, at the tool's first read after
// making it.
TEST(outputs, ignored_signals_stay_ignored)
{
	const std::vector<std::string> ignoring = {"/bin/sh", "-c",
	    "trap \"\" HUP INT TERM QUIT; exec \"$0\" \"$@\""};
	const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
	for (const writer &w : writers())
	for (int sig : signals) {
		SCOPED_TRACE(std::string(w.tool) + " unnamed " + strsignal(sig));
		scratch_dir dir;
		dir.put("out.x", "old");
		const bool packing = w.from_stdin_option.empty();
		const std::string input = packing ? std::string(400 << 10, '5') : w.contents;
		int fds[2];
		ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
		bool saw_output = false;
		std::vector<std::string> args = {"-o", "out.x", "-"};
		if (!packing)
			args.insert(args.begin(), w.from_stdin_option);
		tool_result r = run_tool(dir, {.args = args, .program = w.program,
		    .wrapper = ignoring, .stdin_fd = fds[0],
		    .while_running = [&](pid_t pid) {
			    const size_t first = packing ? input.size() : 3;
			    (void)!write(fds[1], input.data(), first);
			    saw_output = wait_for_open_file(pid, dir.work());
			    if (saw_output)
				    kill(pid, sig);
			    (void)!write(fds[1], input.data() + first, input.size() - first);
			    close(fds[1]);
		    }});
		close(fds[0]);
		EXPECT_TRUE(saw_output) << "the tool never held its output open";
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(image_in(w, dir.get("out.x")) == (packing ? input : image));
		EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{"out.x"}));
	}

	for (const writer &w : writers()) {
		scratch_dir dir;
		const bool packing = std::string(w.tool) == "flrpack";
		const std::string input = packing ? std::string(400 << 10, '5') : w.contents;
		dir.put(w.input, input);
		dir.put("out.x", "old");
		tool_run how = {.args = {"-o", "out.x", w.input}, .program = w.program};
		int nth = read_ordinal_after_output(dir, how);
		ASSERT_GT(nth, 0) << w.tool;
		for (int sig : signals) {
			SCOPED_TRACE(std::string(w.tool) + " named " + strsignal(sig));
			dir.put("out.x", "old");
			how.wrapper = ignoring;
			const std::vector<std::string> faults = with_faults({no_proc,
			    {"read", "signal=" + std::to_string(sig), std::to_string(nth)}});
			how.wrapper.insert(how.wrapper.end(), faults.begin(), faults.end());
			tool_result r = run_tool(dir, how);
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_TRUE(image_in(w, dir.get("out.x")) == (packing ? input : image));
			EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{w.input, "out.x"}));
		}
	}
}

// A pipe whose reader has gone is a failed write like any other: the
// message, the status, and the old image kept.
TEST(outputs, closed_pipe_is_a_failed_write)
{
	scratch_dir dir;
	dir.put("in.flr", records);
	dir.put("in.bin", image);
	dir.put("img", "old");
	const struct {
		const char *program;
		std::vector<std::string> args;
		int status;
		const char *err;
	} cases[] = {
	    {flrcheck_path(), {"--json", "-o", "img", "in.flr"}, 2,
		"flrcheck: write(stdout): Broken pipe\n"},
	    {flrpack_path(), {"in.bin"}, 1, "flrpack: write(stdout): Broken pipe\n"},
	};
	for (const auto &c : cases) {
		int fds[2];
		ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
		close(fds[0]);
		tool_result r = run_tool(dir, {.args = c.args, .program = c.program,
		    .stdout_fd = fds[1]});
		close(fds[1]);
		EXPECT_EQ(r.status, c.status) << c.err;
		EXPECT_EQ(r.err, c.err);
	}
	EXPECT_EQ(dir.get("img"), "old");
	EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{"img", "in.bin", "in.flr"}));
}

// flrcheck's image goes in place only once every report is out.
TEST(outputs, reports_go_out_before_the_image)
{
	scratch_dir dir;
	dir.put("in.flr", records);
	dir.put("keep.img", "old");
	int full = open("/dev/full", O_WRONLY);
	ASSERT_GE(full, 0);
	tool_result r = run_tool(dir, {.args = {"-o", "keep.img", "in.flr"},
	    .program = flrcheck_path(), .stdout_fd = full});
	close(full);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "flrcheck: write(stdout): No space left on device\n");
	EXPECT_EQ(dir.get("keep.img"), "old");
	EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{"in.flr", "keep.img"}));
}

// A size limit fails flrpack's write too, and leaves the old file.
TEST(outputs, size_limit_is_a_failed_write)
{
	scratch_dir dir;
	std::string big;
	for (int i = 0; i < 65536; i++)
		big.push_back(char(i % 251 + 1));
	dir.put("in.bin", big);
	dir.put("out.flr", "old");
	tool_result r = run_tool(dir, {.args = {"-o", "out.flr", "in.bin"},
	    .program = flrpack_path(), .file_size_limit = 0x1000});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "flrpack: write(out.flr): File too large\n");
	EXPECT_EQ(dir.get("out.flr"), "old");
	EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{"in.bin", "out.flr"}));

	// Where the image goes to a work file first, the message names that.
	dir.put("in.flr", records);
	dir.put("ref.bin", image);
	const std::string no_work_dir = "flrcheck: create(a work file in /nonexistent, which TMPDIR "
	    "names): No such file or directory\n";
	const std::vector<std::string> work_file_first[] = {
	    {"-q", "-O", "ihex", "-o", "out.flr", "in.flr"},
	    {"-q", "--from-lowest", "-o", "out.flr", "in.flr"},
	    {"-q", "--compare=ref.bin", "in.flr"},
	};
	for (const auto &args : work_file_first) {
		r = run_tool(dir, {.args = args, .program = flrcheck_path(), .file_size_limit = 0x800});
		EXPECT_EQ(r.status, 2) << args[1];
		EXPECT_EQ(r.err, "flrcheck: write(the work file in TMPDIR): File too large\n") << args[1];
		EXPECT_EQ(dir.get("out.flr"), "old");
	}

	// Once a write failed, the blocks after it are not tried: one message,
	// whatever the number of blocks past the limit.
	std::string blocks;
	for (std::uint32_t at : {0x2000u, 0x3000u, 0x4000u})
		blocks += addr_record(at) + data_record(five);
	dir.put("in.flr", blocks + "X\n");
	// (Standard output appended to takes the bytes in order, as they come.)
	const struct {
		std::vector<std::string> args;
		const char *message;
	} each_block_too_far[] = {
	    {{"-q", "-o", "out.flr", "in.flr"}, "flrcheck: write(out.flr): File too large\n"},
	    {{"-q", "-o", "-", "in.flr"}, "flrcheck: write(-): File too large\n"},
	    {{"-q", "-O", "ihex", "-o", "out.flr", "in.flr"},
		"flrcheck: write(the work file in TMPDIR): File too large\n"},
	};
	for (const auto &c : each_block_too_far) {
		const int out = open((dir.work() / "stdout.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC |
		    O_APPEND | O_CLOEXEC, 0644);
		ASSERT_GE(out, 0);
		r = run_tool(dir, {.args = c.args, .program = flrcheck_path(),
		    .file_size_limit = 0x1000, .stdout_fd = out});
		close(out);
		EXPECT_EQ(r.status, 2) << c.message;
		EXPECT_EQ(r.err, c.message);
		EXPECT_EQ(dir.get("out.flr"), "old");
	}
}

// The ordinal, among a run's close calls, of the one that closes the
// descriptor found by `opened` in strace's lines: located by a run under
// strace, so that a second run can fail just that call.
int
close_ordinal(const scratch_dir &dir, const tool_run &how, const std::vector<fault> &ways,
    const std::function<int(const std::string &)> &opened)
{
	tool_result r;
	const std::vector<std::string> lines = traced_calls(dir, how, "openat,linkat,close,access", ways,
	    "", &r);
	EXPECT_EQ(r.status, 0) << r.err;
	int fd = -1, closes = 0;
	for (const std::string &line : lines) {
		if (line.rfind("close(", 0) == 0) {
			closes++;
			if (fd >= 0 && line.rfind("close(" + std::to_string(fd) + ")", 0) == 0)
				return closes;
		} else if (fd < 0) {
			fd = opened(line);
		}
	}
	return -1;
}

// The descriptor of the output being made: the one linked in from /proc,
// or the one opened under a temporary name.
int
output_descriptor(const std::string &line)
{
	std::size_t at = line.find("\"/proc/self/fd/");
	if (line.rfind("linkat(", 0) == 0 && at != std::string::npos)
		return std::stoi(line.substr(at + 15));
	if (line.rfind("openat(", 0) == 0 && line.find("O_CREAT|O_EXCL") != std::string::npos &&
	    (line.find("/.flrcheck-") != std::string::npos || line.find("\".flrcheck-") != std::string::npos ||
	     line.find("\".flrpack-") != std::string::npos))
		return std::stoi(line.substr(line.rfind("= ") + 2));
	return -1;
}

// A close that fails is a write that may not have happened: the new file
// is not put in place. flrpack's standard output is closed and checked
// too.
TEST(outputs, failed_close_is_not_put_in_place)
{
	for (const writer &w : writers()) {
		for (bool named : {false, true}) {
			SCOPED_TRACE(std::string(w.tool) + (named ? " named" : " unnamed"));
			scratch_dir dir;
			dir.put("out.x", "old");
			dir.put(w.input, w.contents);
			std::vector<fault> ways = named ? std::vector<fault>{no_proc} : std::vector<fault>{};
			tool_run how = {.args = args_for(w, "out.x"), .program = w.program};
			int nth = close_ordinal(dir, how, ways, output_descriptor);
			ASSERT_GT(nth, 0);
			dir.put("out.x", "old");
			ways.push_back({"close", "error=EIO", std::to_string(nth)});
			how.wrapper = with_faults(ways);
			tool_result r = run_tool(dir, how);
			EXPECT_EQ(r.status, w.trouble);
			EXPECT_EQ(r.err, std::string(w.tool) + ": close(out.x): Input/output error\n");
			EXPECT_TRUE(dir.get("out.x") == "old");
			EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{w.input, "out.x"}));
		}
	}

	scratch_dir dir;
	dir.put("in.bin", image);
	tool_run how = {.args = {"in.bin"}, .program = flrpack_path()};
	int nth = close_ordinal(dir, how, {}, [](const std::string &line) {
		return line.rfind("openat(", 0) == 0 && line.find("\"in.bin\"") != std::string::npos ?
		    1 : -1;
	});
	ASSERT_GT(nth, 0);
	how.wrapper = with_faults({{"close", "error=EIO", std::to_string(nth)}});
	tool_result r = run_tool(dir, how);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "flrpack: close(stdout): Input/output error\n");
}

// A seekable output written through holds old bytes: the image's gaps are
// written over with zeros, from where it stands, as flrload's out.bin has
// them. A new file's gaps, a crop's among them, are holes.
TEST(outputs, gaps_are_zeros_written_through_and_holes_in_new_files)
{
	for (const char *shape : {"", "--from-lowest"}) {
		SCOPED_TRACE(shape);
		scratch_dir dir;
		dir.put("in.flr", records);
		const std::string old(0x2000, '\xAA');
		dir.put("old.bin", old);
		int fd = open((dir.work() / "old.bin").c_str(), O_RDWR);
		ASSERT_GE(fd, 0);
		std::vector<std::string> args = {"-q", "-o", "-", "in.flr"};
		if (*shape != '\0')
			args.insert(args.begin(), shape);
		tool_result r = run_tool(dir, {.args = args, .program = flrcheck_path(), .stdout_fd = fd});
		close(fd);
		ASSERT_EQ(r.status, 0) << r.err;
		const std::string want = *shape != '\0' ? five : image;
		EXPECT_TRUE(dir.get("old.bin") == want + old.substr(want.size()));
	}

	scratch_dir dir;
	dir.put("in.flr", records);
	tool_result r = run_tool(dir, {.args = {"-q", "--crop=0,0x10000000", "-o", "c.bin", "in.flr"},
	    .program = flrcheck_path()});
	ASSERT_EQ(r.status, 0) << r.err;
	struct stat st;
	ASSERT_EQ(stat((dir.work() / "c.bin").c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 0x10000000);
	EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the gaps were written";
	int fd = open((dir.work() / "c.bin").c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	std::string head(image.size() + 1, '?');
	EXPECT_EQ(pread(fd, head.data(), head.size(), 0), ssize_t(head.size()));
	close(fd);
	EXPECT_TRUE(head == image + '\0');
}

// Every form of the image into every kind of output: a new file, a file
// already open for reading and writing at an offset (the form goes there,
// over what stood, and what lies past it stays), an appending one, a pipe
// and a device. The form's bytes are the same in each.
TEST(outputs, every_form_into_every_kind_of_output)
{
	const std::string two = addr_record(0x1000) + data_record(five) + addr_record(0x1008) +
	    data_record("AB") + "X\n";
	const std::string three_zeros(3, '\0');
	const std::string hex_eof = ihex_record(1, 0, "");
	const struct {
		std::vector<std::string> options;
		std::string form;
	} forms[] = {
	    {{}, image_at(0x1000, five) + three_zeros + "AB"},
	    {{"-O", "ihex"}, ihex_record(0, 0x1000, five) + ihex_record(0, 0x1008, "AB") + hex_eof},
	    {{"-O", "srec"}, srec_record(0, 0, "in.flr") + srec_record(1, 0x1000, five) +
		srec_record(1, 0x1008, "AB") + srec_record(5, 2, "") + srec_record(9, 0, "")},
	    {{"--from-lowest"}, five + three_zeros + "AB"},
	    {{"--crop=0x1002,0x100C"}, "\x03\x0A\xFF" + three_zeros + "AB" + std::string(2, '\0')},
	    {{"--gap-fill=0xEE"}, std::string(0x1000, '\xEE') + five + "\xEE\xEE\xEE" + "AB"},
	    {{"--from-lowest", "--gap-fill=0xEE"}, five + "\xEE\xEE\xEE" + "AB"},
	    {{"-O", "ihex", "--crop=0x1002,0x1009"},
		ihex_record(0, 0x1002, "\x03\x0A\xFF") + ihex_record(0, 0x1008, "A") + hex_eof},
	};
	enum target { NEW_FILE, AT_OFFSET, APPENDED, PIPE, DEVICE };
	const std::string old(0x1100, '\xAA');
	for (const auto &f : forms)
	for (target t : {NEW_FILE, AT_OFFSET, APPENDED, PIPE, DEVICE}) {
		std::string options;
		for (const auto &o : f.options)
			options += o + " ";
		SCOPED_TRACE(options + "into target " + std::to_string(t));
		scratch_dir dir;
		dir.put("in.flr", two);
		std::vector<std::string> args = f.options;
		args.insert(args.begin(), "-q");
		int fd = -1;
		if (t == AT_OFFSET || t == APPENDED) {
			dir.put("held.x", old);
			fd = open((dir.work() / "held.x").c_str(), t == APPENDED ? O_WRONLY | O_APPEND : O_RDWR);
			ASSERT_GE(fd, 0);
		}
		if (t == AT_OFFSET) {
			ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
		}
		const char *output = t == NEW_FILE ? "new.x" : t == DEVICE ? "/dev/null" : "-";
		args.insert(args.end(), {"-o", output, "in.flr"});
		tool_result r = run_tool(dir, {.args = args, .program = flrcheck_path(), .stdout_fd = fd});
		if (fd != -1)
			close(fd);
		ASSERT_EQ(r.status, 0) << r.err;
		std::string want = f.form, got = r.out;
		if (t == NEW_FILE) {
			got = dir.get("new.x");
		} else if (t == AT_OFFSET) {
			got = dir.get("held.x");
			want = old.substr(0, 4) + f.form;
			if (want.size() < old.size())
				want += old.substr(want.size());
		} else if (t == APPENDED) {
			got = dir.get("held.x");
			want = old + f.form;
		} else if (t == DEVICE) {
			want = "";
		}
		EXPECT_TRUE(got == want) << got.size() << " bytes, not " << want.size();
	}
}

// A write that fails says why, in every form of the image, and a work
// file that cannot be made is said once, with nothing after it (--map
// needs none).
TEST(outputs, failures_say_what_failed)
{
	scratch_dir dir;
	dir.put("in.flr", records);
	for (const char *form : {"binary", "ihex", "srec"}) {
		tool_result r = run_tool(dir, {.args = {"-q", "-O", form, "-o", "/dev/full", "in.flr"},
		    .program = flrcheck_path()});
		EXPECT_EQ(r.status, 2) << form;
		EXPECT_EQ(r.err, "flrcheck: write(/dev/full): No space left on device\n") << form;
	}
	const std::string no_work_dir = "flrcheck: create(a work file in /nonexistent, which TMPDIR "
	    "names): No such file or directory\n";
	const std::vector<std::string> work_file_first[] = {
	    {"--compare=in.flr", "in.flr"}, {"-O", "ihex", "-o", "x", "in.flr"}};
	for (const auto &args : work_file_first) {
		tool_result r = run_tool(dir, {.args = args, .program = flrcheck_path(),
		    .wrapper = {"env", "TMPDIR=/nonexistent"}});
		EXPECT_EQ(r.status, 2) << args[0];
		EXPECT_EQ(r.err, no_work_dir);
		EXPECT_FALSE(dir.has("x"));
	}
	// flrpack's copy of a pipe it must read twice is such a file too.
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	const std::string hex = ihex_record(0, 0x10, "AB") + ihex_record(1, 0, "");
	ASSERT_EQ(write(fds[1], hex.data(), hex.size()), ssize_t(hex.size()));
	close(fds[1]);
	tool_result p = run_tool(dir, {.args = {"-I", "ihex", "-o", "x", "-"}, .program = flrpack_path(),
	    .wrapper = {"env", "TMPDIR=/nonexistent"}, .stdin_fd = fds[0]});
	close(fds[0]);
	EXPECT_EQ(p.status, 1);
	EXPECT_EQ(p.err, "flrpack: create(a work file in /nonexistent, which TMPDIR names): "
	    "No such file or directory\n");
	EXPECT_FALSE(dir.has("x"));
	// A seekable output written through goes by the work file too.
	dir.put("held.x", "old");
	int fd = open((dir.work() / "held.x").c_str(), O_RDWR);
	ASSERT_GE(fd, 0);
	tool_result r = run_tool(dir, {.args = {"-q", "-o", "-", "in.flr"}, .program = flrcheck_path(),
	    .wrapper = {"env", "TMPDIR=/nonexistent"}, .stdout_fd = fd});
	close(fd);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, no_work_dir);
	EXPECT_EQ(dir.get("held.x"), "old");
}

// Where the file system has no unnamed files (an open of TMPDIR with
// O_TMPFILE refused, as strace makes it), the work file is made under a
// name and removed at once: the image is the same and TMPDIR is left
// empty. A name that TMPDIR makes too long is said so, naming TMPDIR.
TEST(outputs, work_files_where_there_are_no_unnamed_files)
{
	scratch_dir dir;
	dir.put("in.flr", records);
	const std::string tmp = (dir.root() / "tmp").string();
	ASSERT_TRUE(fs::create_directory(tmp));
	auto no_tmpfile = [](const std::string &at) {
		std::vector<std::string> wrapper = {"env", "TMPDIR=" + at};
		for (const std::string &arg : with_faults({{"openat", "error=EOPNOTSUPP"}}, at))
			wrapper.push_back(arg);
		return wrapper;
	};
	tool_result r = run_tool(dir, {.args = {"-q", "-O", "ihex", "-o", "out.hex", "in.flr"},
	    .program = flrcheck_path(), .wrapper = no_tmpfile(tmp)});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(dir.get("out.hex"), ihex_record(0, 0x1000, five) + ihex_record(1, 0, ""));
	EXPECT_TRUE(names_in(tmp).empty());

	// A directory whose name leaves just room for the work file's within
	// PATH_MAX (4096 with its NUL: "/flrcheck.XXXXXX" is 16 more), and
	// one that leaves one byte too few.
	for (std::size_t length : {4096u - 17, 4096u - 16}) {
		SCOPED_TRACE(length);
		std::string deep = tmp;
		while (deep.size() < length) {
			std::size_t part = std::min<std::size_t>(200, length - deep.size() - 1);
			if (length - deep.size() - 1 - part == 1)
				part--;	// no name of one byte with nothing in it
			deep += "/" + std::string(part, 'd');
		}
		ASSERT_EQ(deep.size(), length);
		ASSERT_TRUE(fs::create_directories(deep));
		r = run_tool(dir, {.args = {"-q", "-O", "ihex", "-o", "deep.hex", "in.flr"},
		    .program = flrcheck_path(), .wrapper = no_tmpfile(deep)});
		if (length == 4096 - 17) {
			EXPECT_EQ(r.status, 0) << r.err;
			EXPECT_EQ(dir.get("deep.hex"), ihex_record(0, 0x1000, five) + ihex_record(1, 0, ""));
			EXPECT_TRUE(names_in(deep).empty());
			continue;
		}
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err, "flrcheck: create(a work file in " + deep + ", which TMPDIR names): "
		    "File name too long\n");
	}
}

// A file the user may not write is not replaced, as cp leaves it: run as
// nobody, in a directory anyone may write, over a file of mode 0444.
TEST(outputs, files_the_user_may_not_write_are_left_alone)
{
	for (const writer &w : writers()) {
		SCOPED_TRACE(w.tool);
		scratch_dir dir;
		dir.put(w.input, w.contents);
		dir.put("out.x", "old");
		ASSERT_EQ(chmod(dir.root().c_str(), 0755), 0);
		ASSERT_EQ(chmod(dir.work().c_str(), 0777), 0);
		ASSERT_EQ(chmod((dir.work() / "out.x").c_str(), 0444), 0);
		tool_result r = run_tool(dir, {.args = args_for(w, "out.x"), .program = w.program,
		    .wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}});
		EXPECT_EQ(r.status, w.trouble);
		EXPECT_EQ(r.err, std::string(w.tool) + ": open(out.x): Permission denied\n");
		EXPECT_EQ(dir.get("out.x"), "old");
		EXPECT_EQ(mode_of(dir.work() / "out.x") & 07777, 0444u);
		EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{w.input, "out.x"}));
	}
}

// A new file is linked in under its own name, so that no temporary name
// ever stands beside it; a file replaced comes in through a rename. A
// new file whose close fails is taken away again.
TEST(outputs, new_files_are_linked_in_under_their_own_name)
{
	for (const writer &small : writers()) {
		// Past 8 MiB a file that a plain rename puts over another is
		// flushed first, so that the rename has nothing left to write; an
		// exchange of names writes nothing, and a new file is linked in:
		// neither is flushed.
		writer large = small;
		std::string large_image;
		if (std::string(small.tool) == "flrcheck") {
			large.contents = addr_record(0x900000) + data_record("A") + "X\n";
			large_image = image_at(0x900000, "A");
		} else {
			large.contents = large_image = pattern_bytes(3, 0x900000);
		}
		for (bool big : {false, true})
		for (bool exists : {false, true}) {
			const writer &w = big ? large : small;
			SCOPED_TRACE(std::string(w.tool) + (big ? " large" : " small") +
			    (exists ? " over a file" : " new"));
			scratch_dir dir;
			if (exists)
				dir.put("out.x", "old");
			dir.put(w.input, w.contents);
			tool_result r;
			const std::vector<std::string> lines = traced_calls(dir, {.args = args_for(w, "out.x"),
			    .program = w.program}, "linkat,rename,renameat,renameat2,unlink,fdatasync,fsync,openat", {},
			    "", &r);
			ASSERT_EQ(r.status, 0) << r.err;
			EXPECT_TRUE(image_in(w, dir.get("out.x")) == (big ? large_image : image));
			std::string calls;
			// The file replaced is held open (O_PATH) over the exchange of
			// the two names and the removal of the old one's, so that
			// freeing its blocks is part of neither.
			for (const std::string &line : lines)
				if (line.find("+++") == std::string::npos && (line.rfind("openat", 0) != 0 ||
				    line.find("O_PATH") != std::string::npos))
					calls += line.substr(0, line.find('(')) + " " +
					    (line.find("\"out.x\"") != std::string::npos ? "out.x" : "other") + "\n";
			const std::string replace = "linkat other\nopenat out.x\nrenameat2 out.x\n"
			    "unlink other\n";
			// The temporary name is the one the manual gives, beside the
			// file replaced: .TOOL-XXXXXX.
			const std::regex temporary(std::string("linkat\\(.*, \"\\.") + w.tool +
			    "-[0-9a-f]{6}\", AT_SYMLINK_FOLLOW\\) = 0");
			for (const std::string &line : lines)
				if (exists && line.rfind("linkat", 0) == 0) {
					EXPECT_TRUE(std::regex_search(line, temporary)) << line;
				}
			EXPECT_EQ(calls, !exists ? "linkat out.x\n" : replace);
			EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{w.input, "out.x"}));
			if (!big || !exists)
				continue;
			// Without exchanges: a flush that fails leaves the old file,
			// and nothing beside it.
			r = run(dir, w, args_for(w, "out.x"), {.wrapper = with_faults({{"renameat2",
			    "error=EINVAL"}, {"fdatasync", "error=EIO"}})});
			EXPECT_EQ(r.status, w.trouble);
			EXPECT_EQ(r.err, std::string(w.tool) + ": fdatasync(out.x): Input/output error\n");
			EXPECT_TRUE(image_in(w, dir.get("out.x")) == large_image);
			EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{w.input, "out.x"}));
		}
		const writer &w = small;
		if (std::string(w.tool) == "flrcheck") {
			// The bound, where the rename is a plain one: an image of
			// exactly 8 MiB is not flushed, one byte more is, and then
			// before the rename.
			for (std::uint32_t last : {0x7FFFFFu, 0x800000u}) {
				scratch_dir dir;
				dir.put("out.x", "old");
				dir.put("in.flr", addr_record(last) + data_record("A") + "X\n");
				tool_result r;
				const std::vector<std::string> lines = traced_calls(dir, {.args = {"-q", "-o",
				    "out.x", "in.flr"}, .program = w.program}, "renameat2,fdatasync,rename",
				    {{"renameat2", "error=EINVAL"}}, "", &r);
				ASSERT_EQ(r.status, 0) << r.err;
				std::string calls;
				for (const std::string &line : lines)
					if (line.find("+++") == std::string::npos)
						calls += line.substr(0, line.find('(')) + "\n";
				EXPECT_EQ(calls, last == 0x800000u ? "renameat2\nfdatasync\nrename\n" :
				    "renameat2\nrename\n") << last;
				EXPECT_EQ(dir.get("out.x").size(), std::size_t(last) + 1);
			}
		}
		scratch_dir dir;
		dir.put(w.input, w.contents);
		tool_run how = {.args = args_for(w, "out.x"), .program = w.program};
		int nth = close_ordinal(dir, how, {}, output_descriptor);
		ASSERT_GT(nth, 0);
		fs::remove(dir.work() / "out.x");
		how.wrapper = with_faults({{"close", "error=EIO", std::to_string(nth)}});
		tool_result r = run_tool(dir, how);
		EXPECT_EQ(r.status, w.trouble);
		EXPECT_EQ(r.err, std::string(w.tool) + ": close(out.x): Input/output error\n");
		EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{w.input}));
	}
}

// The calls around the new file fail as the kernel can make them fail: a
// chmod refused leaves nothing, and a device whose close fails says so.
TEST(outputs, failed_calls_around_the_file_are_said)
{
	for (const writer &w : writers()) {
		SCOPED_TRACE(w.tool);
		scratch_dir dir;
		dir.put(w.input, w.contents);
		// Made unnamed, or under a temporary name, which goes with it.
		for (const auto &ways : {std::vector<fault>{}, std::vector<fault>{no_proc}}) {
			std::vector<fault> faults = ways;
			faults.push_back({"fchmod", "error=EPERM"});
			tool_result r = run_tool(dir, {.args = args_for(w, "out.x"), .program = w.program,
			    .wrapper = with_faults(faults)});
			EXPECT_EQ(r.status, w.trouble);
			EXPECT_EQ(r.err, std::string(w.tool) + ": chmod(out.x): Operation not permitted\n");
			EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{w.input}));
		}
		tool_result r;

		tool_run how = {.args = args_for(w, "/dev/null"), .program = w.program};
		int nth = close_ordinal(dir, how, {}, [](const std::string &line) {
			return line.rfind("openat(", 0) == 0 && line.find("\"/dev/null\"") != std::string::npos ?
			    std::stoi(line.substr(line.rfind("= ") + 2)) : -1;
		});
		ASSERT_GT(nth, 0);
		how.wrapper = with_faults({{"close", "error=EIO", std::to_string(nth)}});
		r = run_tool(dir, how);
		EXPECT_EQ(r.status, w.trouble);
		EXPECT_EQ(r.err, std::string(w.tool) + ": close(/dev/null): Input/output error\n");
	}

	// A shaped binary's length is set by ftruncate once its last hole is
	// skipped (ftruncate64 on a 32-bit host).
	scratch_dir dir;
	dir.put("in.flr", records);
	tool_result r = run_tool(dir, {.args = {"-q", "--from-lowest", "-o", "out.x", "in.flr"},
	    .program = flrcheck_path(), .wrapper = with_faults({{"/ftruncate", "error=EIO"}})});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, "flrcheck: ftruncate(out.x): Input/output error\n");
	EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{"in.flr"}));
}

// Started with standard error closed (and standard input too), a tool's
// messages must go nowhere, never into a file it opened: each one's write
// fails.
TEST(outputs, closed_standard_error_never_reaches_an_output)
{
	scratch_dir dir;
	dir.put("far.flr", addr_record(0x100000) + data_record(five) + "X\n");
	std::string big;
	for (int i = 0; i < 65536; i++)
		big.push_back(char(i % 251 + 1));
	dir.put("big.bin", big);
	const struct {
		const char *program;
		std::vector<std::string> args;
		const char *message;
		bool close_stdin;
	} cases[] = {
	    {flrload_path(), {"far.flr"}, "write: File too large", false},
	    {flrcheck_path(), {"-q", "-o", "img", "far.flr"}, "flrcheck: write(img): File too large",
		false},
	    {flrcheck_path(), {"-q", "-o", "img", "far.flr"}, "flrcheck: write(img): File too large",
		true},
	    {flrpack_path(), {"-o", "out.flr", "big.bin"}, "flrpack: write(out.flr): File too large",
		false},
	    {flrpack_path(), {"-o", "out.flr", "big.bin"}, "flrpack: write(out.flr): File too large",
		true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.message) + (c.close_stdin ? ", stdin closed" : ""));
		const std::string trace = (dir.root() / "trace").string();
		tool_result r = run_tool(dir, {.args = c.args, .program = c.program,
		    .wrapper = {"strace", "-f", "-o", trace, "-s", "200", "-e", "trace=write",
			"-e", "status=failed"},
		    .file_size_limit = 0x1000, .close_stdin = c.close_stdin, .close_stderr = true});
		EXPECT_NE(r.status, 0);
		std::ifstream in(trace);
		std::stringstream text;
		text << in.rdbuf();
		// strace writes the message's line end as \n.
		const std::string failed = "\"" + std::string(c.message) + "\\n\", ";
		std::size_t at = text.str().find(failed);
		ASSERT_NE(at, std::string::npos) << text.str();
		EXPECT_NE(text.str().find("= -1 EBADF", at), std::string::npos) << text.str();
	}
}

} // namespace

namespace {

// The link that puts a new output in place, or gives it its temporary
// name before it replaces the old one, and the rename that replaces it,
// fail as a file system can make them fail: said, the old file kept,
// nothing left beside it. --help and
// --version into a full device are failed writes; "-o -" is standard
// output, never a file named "-".
TEST(outputs, failed_links_full_info_and_dash)
{
	for (const writer &w : writers())
	for (bool exists : {false, true}) {
		SCOPED_TRACE(std::string(w.tool) + (exists ? " over a file" : " new"));
		scratch_dir dir;
		if (exists)
			dir.put("out.x", "old");
		tool_result r = run(dir, w, args_for(w, "out.x"),
		    {.wrapper = with_faults({{"linkat", "error=EPERM"}})});
		EXPECT_EQ(r.status, w.trouble);
		EXPECT_EQ(r.err, std::string(w.tool) + ": link(out.x): Operation not permitted\n");
		EXPECT_EQ(names_in(dir.work()), exists ? (std::vector<std::string>{w.input, "out.x"}) :
		    std::vector<std::string>{w.input});
		if (exists) {
			EXPECT_EQ(dir.get("out.x"), "old");
		}
	}
	// A rename that fails leaves the old file and takes its temporary
	// name away; so does a removal of the old file's name that fails once
	// the names are exchanged. A file system without exchanges gets a
	// plain rename.
	for (const writer &w : writers()) {
		const struct {
			const char *call, *effect, *when;
			const char *said;	// or null: the new file in place
		} faults[] = {{"/rename", "error=EIO", "", "rename(out.x): Input/output error"},
		    {"unlink", "error=EBUSY", "1", "unlink(out.x): Device or resource busy"},
		    {"renameat2", "error=EINVAL", "", nullptr}};
		for (const auto &fault : faults) {
			SCOPED_TRACE(std::string(w.tool) + " " + fault.call);
			scratch_dir dir;
			dir.put("out.x", "old");
			tool_result r = run(dir, w, args_for(w, "out.x"),
			    {.wrapper = with_faults({{fault.call, fault.effect, fault.when}})});
			if (fault.said != nullptr) {
				EXPECT_EQ(r.status, w.trouble);
				EXPECT_EQ(r.err, std::string(w.tool) + ": " + fault.said + "\n");
				EXPECT_EQ(dir.get("out.x"), "old");
			} else {
				EXPECT_EQ(r.status, 0) << r.err;
				EXPECT_TRUE(image_in(w, dir.get("out.x")) == image);
			}
			EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{w.input, "out.x"}));
		}
	}
	for (const writer &w : writers())
	for (const char *info : {"--help", "--version"}) {
		scratch_dir dir;
		const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
		ASSERT_GE(full, 0);
		tool_result r = run_tool(dir, {.args = {info}, .program = w.program, .stdout_fd = full});
		close(full);
		EXPECT_EQ(r.status, w.trouble) << info;
		EXPECT_EQ(r.err, std::string(w.tool) + ": write(stdout): No space left on device\n")
		    << info;
	}
	scratch_dir dir;
	dir.put("in.bin", image);
	tool_result plain = run_tool(dir, {.args = {"in.bin"}, .program = flrpack_path()});
	tool_result dash = run_tool(dir, {.args = {"-o", "-", "in.bin"}, .program = flrpack_path()});
	EXPECT_EQ(dash.status, 0) << dash.err;
	EXPECT_EQ(dash.out, plain.out);
	EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{"in.bin"}));
}

// A chain of links as long as the kernel follows (40) leads to the file
// replaced, every link left a link; one more is refused as the kernel
// refuses it, nothing changed, and so is a link that leads to a path too
// long.
TEST(outputs, chains_of_links_as_long_as_the_kernel_follows)
{
	for (const writer &w : writers()) {
		SCOPED_TRACE(w.tool);
		scratch_dir dir;
		dir.put("target", "old");
		std::string previous = "target";
		for (int i = 1; i <= 41; i++) {
			const std::string name = "l" + std::to_string(i);
			ASSERT_EQ(symlink(previous.c_str(), (dir.work() / name).c_str()), 0);
			previous = name;
		}
		tool_result r = run(dir, w, args_for(w, "l41"));
		EXPECT_EQ(r.status, w.trouble);
		EXPECT_EQ(r.err, std::string(w.tool) + ": stat(l41): Too many levels of symbolic links\n");
		EXPECT_EQ(dir.get("target"), "old");
		r = run(dir, w, args_for(w, "l40"));
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(image_in(w, dir.get("target")) == image);
		for (int i = 1; i <= 41; i++)
			EXPECT_TRUE(fs::is_symlink(dir.work() / ("l" + std::to_string(i)))) << i;
		EXPECT_EQ(names_in(dir.work()).size(), 43u);	// the input, the target, the links
		// A link whose target, put after the link's directory, is longer
		// than a path can be is refused as the kernel refuses it, the
		// link left a link.
		fs::create_directory(dir.work() / "sub");
		ASSERT_EQ(symlink(std::string(4095, 'x').c_str(), (dir.work() / "sub/long").c_str()), 0);
		r = run(dir, w, args_for(w, "sub/long"));
		EXPECT_EQ(r.status, w.trouble);
		EXPECT_EQ(r.err, std::string(w.tool) + ": stat(sub/long): File name too long\n");
		EXPECT_TRUE(fs::is_symlink(dir.work() / "sub/long"));
		EXPECT_EQ(names_in(dir.work() / "sub"), (std::vector<std::string>{"long"}));
	}
}

// A tool started with a standard stream closed opens the null device in
// its place; where that fails, it says so in its own words and ends with
// its own status for trouble, before it reads or writes anything.
TEST(outputs, a_null_device_that_cannot_be_opened_is_trouble)
{
	const struct {
		const char *program;
		std::vector<std::string> args;
		int status;
		const char *message;
	} tools[] = {
	    {flrload_path(), {"in.flr"}, 1, "open(/dev/null): Too many open files\n"},
	    {flrcheck_path(), {"-o", "out.x", "in.flr"}, 2,
		"flrcheck: open(/dev/null): Too many open files\n"},
	    {flrpack_path(), {"-o", "out.x", "in.flr"}, 1,
		"flrpack: open(/dev/null): Too many open files\n"},
	};
	for (const auto &t : tools)
	for (int closed : {0, 1, 2}) {
		SCOPED_TRACE(std::string(t.program) + " stream " + std::to_string(closed));
		scratch_dir dir;
		dir.put("in.flr", records);
		tool_result r = run_tool(dir, {.args = t.args, .program = t.program,
		    .wrapper = with_faults({{"openat", "error=EMFILE"}}, "/dev/null"),
		    .close_stdin = closed == 0, .close_stdout = closed == 1, .close_stderr = closed == 2});
		EXPECT_EQ(r.status, t.status);
		EXPECT_EQ(r.err, closed == 2 ? "" : t.message);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(names_in(dir.work()), (std::vector<std::string>{"in.flr"}));
	}
	// Where it opens, the null device is opened once for each stream
	// closed, and for no other.
	for (const auto &t : tools)
	for (int closed : {1, 2, 4, 1 | 2, 1 | 4, 2 | 4, 1 | 2 | 4}) {
		SCOPED_TRACE(std::string(t.program) + " streams " + std::to_string(closed));
		scratch_dir dir;
		dir.put("in.flr", records);
		const std::vector<std::string> opens = traced_calls(dir, {.args = t.args,
		    .program = t.program, .close_stdin = (closed & 1) != 0,
		    .close_stdout = (closed & 2) != 0, .close_stderr = (closed & 4) != 0}, "openat", {},
		    "/dev/null");
		EXPECT_EQ(count_of(opens, "openat"), (closed & 1) + (closed >> 1 & 1) + (closed >> 2 & 1));
	}
}

// A write or a read back that a signal interrupts before it moved anything
// (EINTR) is made again, and a write that the kernel takes only in part
// goes on from
// where it stopped: with each write of a run interrupted in turn, and
// with every write cut to a few bytes, each tool and form writes the
// whole output and says what it says without either, status 0.
TEST(outputs, interrupted_and_short_writes_are_made_again)
{
	for (const writer &w : writers())
	for (const char *form : {"binary", "ihex"}) {
		if (std::string(w.tool) == "flrpack" && std::string(form) == "ihex")
			continue;
		SCOPED_TRACE(std::string(w.tool) + " " + form);
		scratch_dir dir;
		dir.put(w.input, w.contents);
		std::vector<std::string> args = w.options;
		if (std::string(form) == "ihex")
			args.insert(args.end(), {"-O", "ihex"});
		args.insert(args.end(), {"-o", "out.x", w.input});
		const tool_run how = {.args = args, .program = w.program};
		const tool_result plain = run_tool(dir, how);
		ASSERT_EQ(plain.status, 0) << plain.err;
		auto same = [&](const tool_result &r, const std::string &what) {
			EXPECT_EQ(r.status, 0) << what << r.err;
			EXPECT_EQ(r.out, plain.out) << what;
			EXPECT_EQ(r.err, plain.err) << what;
			if (std::string(form) == "ihex")
				EXPECT_EQ(dir.get("out.x"), ihex_record(0, 0x1000, five) + ihex_record(1, 0, ""))
				    << what;
			else
				EXPECT_TRUE(image_in(w, dir.get("out.x")) == image) << what;
		};
		// The work file's reads (pread64) are made again alike.
		int interrupted = 0;
		for (const char *call : {"write", "pwrite64", "pread64"})
			interrupted += for_each_call(dir, how, call, "error=EINTR",
			    [&](int nth, const tool_result &r) {
				    // The dynamic loader's own reads are not the tool's.
				    if (r.status == 127 && r.err.find("error while loading shared "
					"libraries") != std::string::npos)
					    return;
				    same(r, std::string(call) + " #" + std::to_string(nth));
			    });
		EXPECT_GE(interrupted, 1);

		tool_run cut = how;
		cut.wrapper = short_writes(3);
		same(run_tool(dir, cut), "writes of at most 3 bytes");
		// The shim is in the way: there are more writes than without it.
		auto writes = [&](const tool_run &run) {
			const std::vector<std::string> lines = traced_calls(dir, run, "write,pwrite64");
			return count_of(lines, "write") + count_of(lines, "pwrite64");
		};
		EXPECT_GT(writes(cut), writes(how));
	}
}

} // namespace
