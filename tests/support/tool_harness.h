// Runs the real flrload the way a user does: in a directory of its own,
// with real files, its console and exit status captured.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// A temporary directory, removed with everything in it at scope end.
// The tool runs in work(); root() has room for what a test keeps beside it.
class scratch_dir {
public:
	scratch_dir();
	~scratch_dir();
	scratch_dir(const scratch_dir &) = delete;
	scratch_dir &operator=(const scratch_dir &) = delete;

	std::filesystem::path root() const { return root_; }
	std::filesystem::path work() const { return root_ / "work"; }

	// Files in work().
	void put(const std::string &name, const std::string &bytes) const;
	std::string get(const std::string &name) const;
	bool has(const std::string &name) const;

private:
	std::filesystem::path root_;
};

// The paths of the tools under test: the ones this build made, or those
// in the directory that FLRLOAD_TEST_TOOLS names (another build of the
// same tools, for a 32-bit host say).
const char *flrload_path();
const char *flrpack_path();
const char *flrcheck_path();

struct tool_run {
	std::vector<std::string> args = {"in.flr"};	// after the program name
	const char *program = flrload_path();
	std::vector<std::string> wrapper;		// run before the tool, e.g. strace
	mode_t umask_bits = 022;
	rlim_t file_size_limit = RLIM_INFINITY;		// SIGXFSZ left to the tool
	// Past it, SIGXCPU ends the run: a tool caught in a loop does not
	// outlive its test.
	rlim_t cpu_seconds_limit = 300;
	int stdin_fd = -1;				// -1: /dev/null
	int stdout_fd = -1;				// -1: captured in out
	bool close_stdin = false;			// started with the stream closed
	bool close_stdout = false;
	bool close_stderr = false;			// its messages then go nowhere
	// Called with the tool's pid once it runs, before its output is
	// collected: a test that signals it or feeds it does so here.
	std::function<void(pid_t)> while_running;
};

struct tool_result {
	int status;		// exit status, or 128 + signal
	std::string out;
	std::string err;
	long peak_rss_kib;	// of the process the run started
};

tool_result run_tool(const scratch_dir &dir, const tool_run &how = {});

// Waits (up to a minute) until process pid holds a descriptor open on a file
// in dir, whatever its name (an unnamed one included); false if it never
// did.
bool wait_for_open_file(pid_t pid, const std::filesystem::path &dir);

// The names in dir, sorted.
std::vector<std::string> names_in(const std::filesystem::path &dir);

// Writes the input to in.flr and runs the tool on it.
tool_result load(const scratch_dir &dir, const std::string &input);
