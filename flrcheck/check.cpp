// One record file through libflr's reader, its findings printed as they
// come and its bytes sent to the image.
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "flrcheck.h"

namespace {

struct check_run {
	const char *name;	// as the reports give it
	bool with_image;
};

int
on_bytes(void *user, std::uint32_t address, const unsigned char *bytes, std::size_t n)
{
	if (static_cast<check_run *>(user)->with_image)
		image_write(address, bytes, n);
	return 0;
}

int
on_diagnostic(void *user, const flr_diagnostic *d)
{
	report_diagnostic(static_cast<check_run *>(user)->name,
	    d->kind == FLR_ERROR ? "error" : "note", d->line, d->column, d->message);
	return 0;
}

int
on_block(void *user, const flr_block *b)
{
	report_block(static_cast<check_run *>(user)->name, *b);
	return 0;
}

} // namespace

bool
check_file(const char *name, bool with_image, flr_summary &summary)
{
	bool from_stdin = std::strcmp(name, "-") == 0;
	check_run run = {from_stdin ? "(standard input)" : name, with_image};
	flr_handlers handlers = {&run, on_bytes, on_diagnostic, on_block};
	flr_error error;
	flr_status status = from_stdin ?
	    flr_read_fd(STDIN_FILENO, run.name, &handlers, &summary, &error) :
	    flr_read_path(name, &handlers, &summary, &error);
	if (status == FLR_ERR_NOMEM) {
		std::fprintf(stderr, "%s: %s: %s\n", TOOL, run.name, error.message);
		return false;
	}
	if (status != FLR_OK) {
		std::fprintf(stderr, "%s: %s\n", TOOL, error.message);
		return false;
	}
	report_summary(run.name, summary);
	return true;
}
