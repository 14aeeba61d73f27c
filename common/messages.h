// What flrpack and flrcheck say on standard error, each line after the
// tool's name: "TOOL: ...". One way to word a failed call, a bad option
// value and a misused command line.
#pragma once

#include "platform.h"

// "tool: " and the text, then a line end.
void say(const char *tool, const char *format, ...) PRINTF_LIKE(2, 3);
// A failed call: "tool: operation(file): reason", strerror(errno) when
// reason is null.
void say_call(const char *tool, const char *operation, const char *file,
    const char *reason = nullptr);
// A value an option or operand cannot take: "tool: bad WHAT "TEXT": EXPECTED".
void say_bad_value(const char *tool, const char *what, const char *text, const char *expected);
// "tool: why" (none when why is null), the usage lines and "Try 'tool
// --help' for more.", then exit with status.
[[noreturn]] void usage_exit(const char *tool, const char *usage, int status, const char *why);
// What getopt_long found wrong with the option before argv[optind], as
// getopt words it: code is what it returned (':' for a missing argument),
// short_option its optopt. Written to buf, which it returns.
const char *option_complaint(char *buf, std::size_t size, int code, int short_option,
    const char *given);
