// An output file written under a temporary name beside its path and
// renamed onto it at the end, so that the path never holds a half-written
// file: after a failure it is left as it was.
#pragma once

#include <climits>

struct output_file {
	int fd = -1;
	const char *path = nullptr;
	char temp_path[PATH_MAX];
};

// Creates the temporary file with mode 0644 less the umask, as a file
// opened by name would get. On failure prints "tool: create(path): reason"
// and returns false.
bool open_output(output_file &out, const char *path, const char *tool);

// Closes the file and renames it onto its path; on failure prints the
// operation and the reason, removes the temporary file and returns false.
bool commit_output(output_file &out, const char *tool);

// Closes and removes the temporary file, leaving the path as it was.
void discard_output(output_file &out);
