/*
 * Runs a tool under strace to make chosen system calls fail or to log them. The strace arguments
 * go at the end of the run's wrapper, and the log, written in the scratch directory, is read back
 * once the tool has ended. Sweeps over a call run the tool afresh for each occurrence and learn
 * from the log when there are no more.
 */
#include "faults.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

// A fault on write with effect error=EIO and when 2 becomes "inject=write:error=EIO:when=2". With
// an empty when, the fault hits every matching call.
std::vector<std::string>
with_faults(const std::vector<fault> &faults, const std::string &path, const std::string &log)
{
	std::vector<std::string> args = {"strace", "-f", "-o", log};
	if (!path.empty())
		args.insert(args.end(), {"-P", path});
	std::string traced;
	for (const fault &f : faults) {
		traced += (traced.empty() ? "" : ",") + f.call;
		args.insert(args.end(), {"-e", "inject=" + f.call + ":" + f.effect +
		    (f.when.empty() ? "" : ":when=" + f.when)});
	}
	if (!traced.empty())
		args.insert(args.end(), {"-e", "trace=" + traced});
	return args;
}

namespace {

std::vector<std::string>
lines_of(const std::string &path)
{
	std::ifstream in(path);
	std::vector<std::string> lines;
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

// With -f, strace starts a line with the process id, padded with spaces
// to five places.
std::string
without_pid(const std::string &line)
{
	std::size_t i = 0;
	while (i < line.size() && line[i] >= '0' && line[i] <= '9')
		i++;
	// Only digits followed by a space are taken as a process id; other lines come back whole.
	if (i == 0 || i == line.size() || line[i] != ' ')
		return line;
	while (i < line.size() && line[i] == ' ')
		i++;
	return line.substr(i);
}

} // namespace

std::vector<std::string>
traced_calls(const scratch_dir &dir, tool_run how, const std::string &calls,
    const std::vector<fault> &faults, const std::string &path, tool_result *result)
{
	const std::string log = (dir.root() / "strace.log").string();
	std::vector<std::string> wrapper = with_faults(faults, path, log);
	// Traced as asked, whatever the faults' calls are.
	for (std::size_t i = 0; i + 1 < wrapper.size(); i++)
		if (wrapper[i] == "-e" && wrapper[i + 1].rfind("trace=", 0) == 0)
			wrapper.erase(wrapper.begin() + std::ptrdiff_t(i), wrapper.begin() + std::ptrdiff_t(i) + 2);
	// One trace filter is left, so the log holds the calls asked for.
	wrapper.insert(wrapper.end(), {"-e", "trace=" + calls});
	how.wrapper.insert(how.wrapper.end(), wrapper.begin(), wrapper.end());
	tool_result r = run_tool(dir, how);
	if (result != nullptr)
		*result = r;
	std::vector<std::string> lines;
	for (const std::string &line : lines_of(log))
		lines.push_back(without_pid(line));
	return lines;
}

int
ordinal_of(const std::vector<std::string> &lines, const std::string &call,
    const std::function<bool(const std::string &)> &chosen)
{
	int n = 0;
	// The "(" keeps "open" from matching "openat(". If the second and third writes are chosen, the
	// result is 2, counting from 1 as strace's when does; 0 means none was.
	for (const std::string &line : lines)
		if (line.rfind(call + "(", 0) == 0) {
			n++;
			if (chosen(line))
				return n;
		}
	return 0;
}

int
count_of(const std::vector<std::string> &lines, const std::string &call)
{
	int n = 0;
	for (const std::string &line : lines)
		n += line.rfind(call + "(", 0) == 0;
	return n;
}

int
for_each_call(const scratch_dir &dir, const tool_run &how, const std::string &call,
    const std::string &effect, const std::function<void(int nth, const tool_result &)> &check,
    const std::vector<fault> &also, const std::string &path)
{
	const std::string log = (dir.root() / "faults.log").string();
	int checked = 0;
	// With three matching calls, rounds 1 to 3 are checked; the fourth injects nothing, which ends
	// the loop and returns 3.
	for (int nth = 1;; nth++) {
		std::vector<fault> faults = also;
		faults.push_back({call, effect, std::to_string(nth)});
		tool_run run = how;
		std::vector<std::string> wrapper = with_faults(faults, path, log);
		run.wrapper.insert(run.wrapper.end(), wrapper.begin(), wrapper.end());
		tool_result r = run_tool(dir, run);
		// strace marks a call it failed, and a signal it sent.
		const std::string name = call[0] == '/' ? call.substr(1) : call;
		const bool signalled = effect.rfind("signal=", 0) == 0;
		bool met = false;
		for (const std::string &line : lines_of(log)) {
			const std::string text = without_pid(line);
			const std::size_t open = text.find('(');
			// The name must stand before the "(", so that a path or data among the arguments
			// cannot match it.
			const bool this_call = open != std::string::npos && text.find(name) < open;
			met = met || (this_call && text.find("(INJECTED)") != std::string::npos) ||
			    (signalled && text.find("si_code=SI_KERNEL") != std::string::npos);
		}
		if (!met)
			return checked;
		check(nth, r);
		checked++;
	}
}

void
each_call_failed_then_interrupted(const scratch_dir &dir, const tool_run &how,
    const std::string &call, const std::string &path, const std::string &output,
    const std::function<void(int nth, const tool_result &)> &failed)
{
	// Read before any fault is injected, so an undisturbed run must already have made the output.
	const std::string made = dir.get(output);
	const int failures = for_each_call(dir, how, call, "error=EIO", failed, {}, path);
	EXPECT_GT(failures, 0) << call;
	const int interrupted = for_each_call(dir, how, call, "error=EINTR",
	    [&](int nth, const tool_result &r) {
		    EXPECT_EQ(r.status, 0) << call << " #" << nth << " " << r.err;
		    EXPECT_TRUE(dir.get(output) == made) << call << " #" << nth;
	    }, {}, path);
	// Each run carries a single fault, so a retry after EINTR adds no round and both sweeps should
	// meet the same number of calls.
	EXPECT_EQ(interrupted, failures) << call;
}

std::vector<std::string>
short_writes(std::size_t most)
{
	// Tools of another build (a 32-bit one) take that build's shim.
	std::string shim = FLR_SHORT_WRITES;
	if (const char *tools = std::getenv("FLRLOAD_TEST_TOOLS"))
		shim = std::string(tools) + "/../tests/support/libshort_writes.so";
	// env sets these for the command after it in the wrapper, leaving the test's own environment
	// alone.
	return {"env", "LD_PRELOAD=" + shim, "FLR_SHORT_WRITES=" + std::to_string(most)};
}
