// Faults planted in a tool's system calls, as a full disk, a failing
// device or a signal would make them: strace fails or interrupts the
// calls chosen, and one routine walks a fault through every call of a
// kind in turn, as a user's machine could meet it at any of them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tool_harness.h"

struct fault {
	std::string call;	// a system call, or strace's /REGEX of them
	std::string effect;	// strace's: "error=EIO", "signal=2", "retval=0"
	std::string when;	// strace's when=: "3", "1..2", "2+"; empty: every call
};

// strace's options for a run with the faults planted: the wrapper of a
// tool_run. With path, only the calls on that file are traced and
// counted (so the start-up's, a sanitizer's, are not); log takes
// strace's own record of the calls.
std::vector<std::string> with_faults(const std::vector<fault> &faults, const std::string &path = "",
    const std::string &log = "/dev/null");

// The calls of the kinds named (strace's trace= list) that a run makes,
// one line each as strace writes them ("read(3, ...) = 5"), with the
// faults planted; the run's own status is checked by the caller through
// result, when given.
std::vector<std::string> traced_calls(const scratch_dir &dir, tool_run how, const std::string &calls,
    const std::vector<fault> &faults = {}, const std::string &path = "", tool_result *result = nullptr);

// The ordinal (from 1) of the first traced call for which chosen is
// true, among the calls of the kind named; 0 if none.
int ordinal_of(const std::vector<std::string> &lines, const std::string &call,
    const std::function<bool(const std::string &)> &chosen);

// The number of traced calls of the kind named.
int count_of(const std::vector<std::string> &lines, const std::string &call);

// Runs how again and again with one more fault: the nth call of call
// given effect, for n = 1, 2, ... until the run makes fewer than n such
// calls, so that no count taken beforehand can miss one. check sees each
// run in which the fault was met, with its n, and puts back whatever the
// next run needs. The faults in also are planted in every run. Returns
// the number of runs checked.
int for_each_call(const scratch_dir &dir, const tool_run &how, const std::string &call,
    const std::string &effect, const std::function<void(int nth, const tool_result &)> &check,
    const std::vector<fault> &also = {}, const std::string &path = "");

// Each call of call on path failing in turn (EIO), then each interrupted
// in turn (EINTR): failed checks every failing run; every interrupted run
// must end with status 0 and output, a file in dir's work, as it was
// before. Both walks must meet the same calls, at least one.
void each_call_failed_then_interrupted(const scratch_dir &dir, const tool_run &how,
    const std::string &call, const std::string &path, const std::string &output,
    const std::function<void(int nth, const tool_result &)> &failed);

// The shim preloaded by short_writes(): each write or pwrite hands the
// kernel at most this many bytes, as a pipe or a slow device may take
// them, and the caller must write the rest.
std::vector<std::string> short_writes(std::size_t most);
