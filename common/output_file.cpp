/*
 * Creates a hidden temporary file in the target's directory, then either renames it onto the
 * target or removes it. A successful open_output is followed by writes to fd and one commit_output
 * or discard_output. path is kept as a pointer, so its text must outlive the output_file.
 */
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

static void
report(const char *tool, const char *operation, const char *path)
{
	std::fprintf(stderr, "%s: %s(%s): %s\n", tool, operation, path, std::strerror(errno));
}

bool
open_output(output_file &out, const char *path, const char *tool)
{
	const char *slash = std::strrchr(path, '/');
	int dir_len = slash != nullptr ? int(slash - path + 1) : 0;
	// "out/a.bin" becomes "out/.a.bin.XXXXXX"; mkstemp fills in the X's.
	int n = std::snprintf(out.temp_path, sizeof out.temp_path, "%.*s.%s.XXXXXX", dir_len,
	    path, path + dir_len);

	out.path = path;
	if (n < 0 || std::size_t(n) >= sizeof out.temp_path) {
		errno = ENAMETOOLONG;
		report(tool, "create", path);
		return false;
	}
	if ((out.fd = mkstemp(out.temp_path)) == -1) {
		report(tool, "create", path);
		return false;
	}
	// umask can only be read by setting it, so it is put back at once.
	mode_t mask = umask(0);
	umask(mask);
	if (fchmod(out.fd, 0644 & ~mask) == -1) {
		report(tool, "chmod", path);
		discard_output(out);
		return false;
	}
	return true;
}

bool
commit_output(output_file &out, const char *tool)
{
	int fd = out.fd;

	// Cleared before close, so that discard_output does not close the descriptor a second time.
	out.fd = -1;
	if (close(fd) == -1) {
		report(tool, "close", out.path);
		discard_output(out);
		return false;
	}
	if (rename(out.temp_path, out.path) == -1) {
		report(tool, "rename", out.path);
		discard_output(out);
		return false;
	}
	return true;
}

void
discard_output(output_file &out)
{
	if (out.fd != -1)
		(void)close(out.fd);
	out.fd = -1;
	(void)unlink(out.temp_path);
}
