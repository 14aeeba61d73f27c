// One record file through libflr's reader, its findings printed as they
// come and its bytes sent to the image.
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "flrcheck.h"
#include "messages.h"

namespace {

// Handed to each callback as user; it lives on check_file's stack, so it is good only during the
// read.
struct check_run {
	const reports *to;
	const char *name;	// as the reports give it
	memory_image *image;	// or null
};

// Returns 0 even after a failed write, which image_write marks in the image, so the rest of the
// file is still checked.
int
on_bytes(void *user, std::uint32_t address, const unsigned char *bytes, std::size_t n)
{
	if (memory_image *image = static_cast<check_run *>(user)->image)
		image_write(*image, address, bytes, n);
	return 0;
}

int
on_diagnostic(void *user, const flr_diagnostic *d)
{
	const check_run &run = *static_cast<check_run *>(user);
	report_diagnostic(*run.to, run.name, *d);
	return 0;
}

int
on_block(void *user, const flr_block *b)
{
	const check_run &run = *static_cast<check_run *>(user);
	report_block(*run.to, run.name, *b);
	return 0;
}

} // namespace

bool
check_file(const reports &r, const char *name, memory_image *image, flr_summary &summary)
{
	// Only exactly "-" is standard input; "./-" opens a file of that name.
	bool from_stdin = std::strcmp(name, "-") == 0;
	check_run run = {&r, from_stdin ? "(standard input)" : name, image};
	// Set by position, so the order must match the members of flr_handlers.
	flr_handlers handlers = {sizeof(flr_handlers), &run, on_bytes, on_diagnostic, on_block, nullptr};
	flr_error error = FLR_ERROR_INIT;
	flr_status status = from_stdin ?
	    flr_read_fd(STDIN_FILENO, run.name, &handlers, &summary, &error) :
	    flr_read_path(name, &handlers, &summary, &error);
	if (status == FLR_ERR_NOMEM) {
		say(TOOL, "%s: %s", run.name, error.message);
		return false;
	}
	if (status != FLR_OK) {
		say(TOOL, "%s", error.message);
		return false;
	}
	// Record errors still give true: they are counted in summary, so the caller must look there
	// too.
	report_summary(r, run.name, summary);
	return true;
}
