// An output named by -o. A regular file (or one yet to be made) is
// written unnamed, or under a short temporary name, in the directory of
// the file it replaces, and linked or renamed onto it at the end: the
// path never holds a half-written file, and after any failure, or
// SIGINT, SIGTERM, SIGHUP or SIGQUIT, it is left as it was and nothing is
// left beside it. A symbolic link stays a link: the file it names is
// replaced. Anything else that exists (a device, a FIFO, a socket) and
// "-", standard output, are written through.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>

#include <sys/types.h>

#include "platform.h"

// The longest name an output may have: Windows takes \\?\ paths of up to
// 32767 characters.
#ifdef _WIN32
inline constexpr std::size_t OUTPUT_PATH_MAX = 32768;
#else
inline constexpr std::size_t OUTPUT_PATH_MAX = PATH_MAX;
#endif

struct output_file {
	int fd = -1;
	const char *path = nullptr;	// as given, for messages
	bool direct = false;		// written through: never renamed or removed
	bool unnamed = false;		// an O_TMPFILE file, linked in at the end
	bool replaces = false;		// a file stood at the path when it was opened
	mode_t mode = 0;		// that the replacement gets
	char target[OUTPUT_PATH_MAX] = {};	// path with its links followed
	char temp_path[OUTPUT_PATH_MAX] = {};	// the temporary name, when there is one
};

// Opens the output. A new file gets mode 0644 less the umask; a file that
// is replaced keeps its permission bits. An output that is the input (the
// same file as *input, when input is not null), by any name, is refused,
// so that nothing reads what it is writing over. On failure prints
// "tool: operation(path): reason" (or why the output is refused) and
// returns false.
bool open_output(output_file &out, const char *path, const char *tool,
    const file_identity *input);

// Closes the file and puts it in place; on failure prints the operation
// and the reason, leaves the path as it was and returns false. A direct
// output is only closed (standard output not even that: the tool closes
// it with its other reports).
bool commit_output(output_file &out, const char *tool);

// Drops the new file, leaving the path as it was. Bytes already written
// through to a direct output stay written.
void discard_output(output_file &out);

// For the platform units (output_target.cpp): "tool: operation(path):
// reason"; and the output refused (said) when it is the input file, or
// its path kept as the target to replace.
void report_output_call(const char *tool, const char *operation, const char *path);

// The one loop over temporary names: up to 100 of them, letters from a
// seed of the process and the time, each given to make until it succeeds
// (true) or fails for any reason but the name being taken (errno EEXIST).
// A name is DIR.TOOL-NNNNNN beside a file to replace (beside), else
// DIRTOOL.NNNNNN, DIR being the first dir_len bytes of dir. False, with
// errno set, when none was made: ENAMETOOLONG for a name too long for name.
template <class Make>
bool
try_temporary_names(char *name, std::size_t size, const char *dir, int dir_len, const char *tool,
    bool beside, Make make)
{
	unsigned long seed = temporary_seed();
	for (int tries = 0; tries < 100; tries++, seed = seed * 69069 + 1) {
		int n = std::snprintf(name, size, beside ? "%.*s.%s-%06lx" : "%.*s%s.%06lx", dir_len, dir,
		    tool, seed & 0xFFFFFF);
		if (n < 0 || std::size_t(n) >= size) {
			errno = ENAMETOOLONG;
			return false;
		}
		if (make(name))
			return true;
		if (errno != EEXIST)
			return false;
	}
	return false;
}
bool take_output_target(output_file &out, const char *path, const char *tool,
    const file_identity *input);

// A work file for the tool alone: unnamed where the file system allows
// it, else unlinked at once, in TMPDIR (or /tmp). -1 after printing
// "tool: create(a work file in DIR, which TMPDIR names): reason" (without
// the TMPDIR words when the directory is the system's own): the directory
// is what the user can mend, not a random name inside it.
int open_work_file(const char *tool);
