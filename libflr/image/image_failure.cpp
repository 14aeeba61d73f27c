// The failures of reading or packing an image, each kept only if none
// was before: whoever finds one (a reader, a stage, the record file
// writer, the caller's handlers) keeps it here.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "piece_sink.h"

bool
keep_failure(piece_sink &s, flr_status status, int sys_errno, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	keep_failure_va(s.failure, status, sys_errno, format, args);
	va_end(args);
	return false;
}

bool
fail_call(piece_sink &s, const char *operation, const char *file, const char *reason)
{
	const int err = errno;
	return keep_failure(s, FLR_ERR_IO, err, "%s(%s): %s", operation, file,
	    reason != nullptr ? reason : std::strerror(err));
}

bool
keep_text_failure(piece_sink &s, const text_input &in)
{
	const text_failure &f = in.failure;
	if (f.operation != nullptr) {
		errno = f.sys_errno;
		return fail_call(s, f.operation, f.file[0] != '\0' ? f.file : in.name, f.message);
	}
	return input_fault(s, in.name, f.line, f.column, "%s", f.message);
}

bool
input_fault(piece_sink &s, const char *name, std::uint64_t line, std::uint64_t column,
    const char *format, ...)
{
	char words[sizeof s.failure.message];
	va_list args;
	va_start(args, format);
	std::vsnprintf(words, sizeof words, format, args);
	va_end(args);
	// A name that leaves no room for the words is left out for them.
	const int place = line != 0 ? std::snprintf(nullptr, 0, "%s:%" PRIu64 ":%" PRIu64 ": ", name,
	    line, column) : std::snprintf(nullptr, 0, "%s: ", name);
	if (place < 0 || std::size_t(place) >= sizeof s.failure.message)
		return keep_failure(s, FLR_ERR_INPUT, 0, "%s", words);
	if (line != 0)
		return keep_failure(s, FLR_ERR_INPUT, 0, "%s:%" PRIu64 ":%" PRIu64 ": %s", name, line,
		    column, words);
	return keep_failure(s, FLR_ERR_INPUT, 0, "%s: %s", name, words);
}

bool
out_of_memory(piece_sink &s)
{
	return keep_failure(s, FLR_ERR_NOMEM, 0, "out of memory for the map of addresses given");
}
