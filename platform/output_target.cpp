// What -o does alike on every system, before the file is made.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "output_file.h"
#include "platform.h"

void
report_output_call(const char *tool, const char *operation, const char *path)
{
	// errno is read here, so a caller must report before any call that could change it.
	std::fprintf(stderr, "%s: %s(%s): %s\n", tool, operation, path, std::strerror(errno));
}

int
open_work_file(const char *tool)
{
	char why[PATH_MAX + 100];
	int fd = make_work_file(tool, why, sizeof why);
	if (fd == -1)
		std::fprintf(stderr, "%s: %s\n", tool, why);
	return fd;
}

bool
take_output_target(output_file &out, const char *path, const char *tool,
    const file_identity *input)
{
	file_identity id;
	// A path with no regular file behind it fails identify_path, so a new output passes.
	if (input != nullptr && identify_path(path, id) && same_file(id, *input)) {
		std::fprintf(stderr, "%s: %s: the output is the input file; give another name\n",
		    tool, path);
		return false;
	}
	int len = std::snprintf(out.target, sizeof out.target, "%s", path);
	// snprintf returns the length it needed: a 4096-byte path in a 4096-byte target loses its last
	// byte to the terminator, so equality fails too.
	if (len < 0 || std::size_t(len) >= sizeof out.target) {
		errno = ENAMETOOLONG;
		report_output_call(tool, "create", path);
		return false;
	}
	return true;
}
