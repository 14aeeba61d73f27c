/*
 * Words diagnostics for standard error. The failed-call and bad-value forms put their text
 * together through say, which adds the tool's name and the line end; usage_exit does so for its
 * reason, then prints the usage and ends the process. option_complaint only fills the caller's
 * buffer and prints nothing.
 */
#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The line goes out in one write, as stderr is unbuffered, so that it is
// never split among other writers' lines; one too long for the buffer (a
// long Windows path) goes in pieces.
void
say(const char *tool, const char *format, ...)
{
	char line[16384];
	std::va_list args, again;
	va_start(args, format);
	// The first vsnprintf uses up args, so the fallback needs a copy of its own to format the text
	// again.
	va_copy(again, args);
	int head = std::snprintf(line, sizeof line, "%s: ", tool);
	int body = head < 0 || std::size_t(head) >= sizeof line ? -1 :
	    std::vsnprintf(line + head, sizeof line - std::size_t(head), format, args);
	// body is the full length wanted, even if cut short; the extra 1 is for the line end.
	if (body >= 0 && std::size_t(head) + std::size_t(body) + 1 < sizeof line) {
		line[head + body] = '\n';
		std::fwrite(line, 1, std::size_t(head + body + 1), stderr);
	} else {
		std::fprintf(stderr, "%s: ", tool);
		std::vfprintf(stderr, format, again);
		std::fputc('\n', stderr);
	}
	va_end(again);
	va_end(args);
}

void
say_call(const char *tool, const char *operation, const char *file, const char *reason)
{
	// strerror(errno) is evaluated before say runs, so its formatting and output cannot change the
	// reason.
	say(tool, "%s(%s): %s", operation, file, reason != nullptr ? reason : std::strerror(errno));
}

void
say_bad_value(const char *tool, const char *what, const char *text, const char *expected)
{
	say(tool, "bad %s \"%s\": %s", what, text, expected);
}

void
usage_exit(const char *tool, const char *usage, int status, const char *why)
{
	if (why != nullptr)
		say(tool, "%s", why);
	std::fputs(usage, stderr);
	std::fprintf(stderr, "Try '%s --help' for more.\n", tool);
	std::exit(status);
}

const char *
option_complaint(char *buf, std::size_t size, int code, int short_option, const char *given)
{
	if (code == ':')
		std::snprintf(buf, size, "option '%s' requires an argument", given);
	else if (short_option != 0)
		std::snprintf(buf, size, "invalid option -- '%c'", short_option);
	else
		std::snprintf(buf, size, "unrecognized option '%s'", given);
	return buf;
}
