// What the tools need from the system beyond the C and C++ libraries, one
// need at a time, each built from platform/posix or platform/windows. On a
// POSIX system every call here is the one the tools made before there was
// a Windows build: nothing is added to any loop.
#pragma once

#include <cstddef>
#include <cstdint>
// Where it is mingw's, <cstdio> says which printf the build links
// (__MINGW_PRINTF_FORMAT), for PRINTF_LIKE below.
#include <cstdio>

#include <fcntl.h>
#include <sys/types.h>

// Flags for open(2): the file's bytes as they are, with no line-end
// translation and no end at 0x1A (Windows' text mode), the descriptor not
// inherited by programs started later, and a FIFO opened without waiting
// for a writer (it is refused afterwards). 0 where the system has no such
// notion.
#ifdef _WIN32
inline constexpr int OPEN_BINARY = O_BINARY;
inline constexpr int OPEN_NO_INHERIT = O_NOINHERIT;
inline constexpr int OPEN_NO_WAIT = 0;
#else
inline constexpr int OPEN_BINARY = 0;
inline constexpr int OPEN_NO_INHERIT = O_CLOEXEC;
inline constexpr int OPEN_NO_WAIT = O_NONBLOCK;
#endif

// A printf-like routine, checked against the printf the build links:
// on Windows mingw's own, which has C99's %zu and %llu, not msvcrt's.
#ifdef __MINGW_PRINTF_FORMAT
#define PRINTF_LIKE(string_index, first_index) \
	__attribute__((format(__MINGW_PRINTF_FORMAT, string_index, first_index)))
#else
#define PRINTF_LIKE(string_index, first_index) \
	__attribute__((format(printf, string_index, first_index)))
#endif

// standard_streams.cpp.
// Opens the null device on any of descriptors 0, 1 and 2 that the caller
// left closed, the wrong way round (stdin write-only, stdout and stderr
// read-only). The next open then cannot hand a standard descriptor to a
// file, where console text would land, and using the stream still fails
// as it did while it was closed. Null when all three are open; else the
// null device's name, with errno saying why it could not be opened: the
// caller says so, in its own words and with its own status.
const char *hold_standard_descriptors();
// Standard input, output and error carry bytes as they are (Windows would
// write 0x0A as 0D 0A and end input at 0x1A).
void binary_standard_streams();

// signals.cpp.
// A file-size limit fails the write that passes it, with its message,
// rather than ending the process (SIGXFSZ).
void ignore_size_limit_signal();
// The above, and a closed pipe is a failed write too (SIGPIPE), reported
// and cleaned up like any other.
void ignore_write_signals();

// positional_io.cpp.
// pread(2) and pwrite(2): n bytes at offset, the file's position aside.
ssize_t read_at(int fd, void *buf, std::size_t n, std::uint64_t offset);
ssize_t write_at(int fd, const void *buf, std::size_t n, std::uint64_t offset);
// length bytes of fd from offset (a multiple of the page size) mapped for
// reading, or null where they cannot be (then read them with read_at);
// freed by unmap_file with the same length.
const unsigned char *map_file(int fd, std::uint64_t offset, std::uint64_t length);
void unmap_file(const unsigned char *at, std::uint64_t length);
// Where fd stands, or -1 when it cannot seek (a pipe, a terminal).
std::int64_t seek_position(int fd);
// Whether every write to fd goes to its end (O_APPEND), whatever its position.
bool appends(int fd);

// file_identity.cpp. Which regular file a path or a descriptor is, so
// that an output is never the file it is made from, by any name.
struct file_identity {
	std::uint64_t volume, file;
};
// False when there is no such regular file, or it cannot be told.
bool identify_path(const char *path, file_identity &id);
bool identify_fd(int fd, file_identity &id);
inline bool
same_file(const file_identity &a, const file_identity &b)
{
	return a.volume == b.volume && a.file == b.file;
}

// work_file.cpp. A file for a program's own use, gone when it is closed:
// unnamed where the file system allows it, else made under a name from
// prefix and removed at once, in TMPDIR (or the system's own directory).
// -1 with errno set and why given "create(a work file in DIR, which
// TMPDIR names): reason" (without the TMPDIR words when the directory is
// the system's own): the directory is what a user can mend, not a random
// name inside it.
int make_work_file(const char *prefix, char *why, std::size_t why_size);
void describe_work_file_failure(char *why, std::size_t size, const char *dir, bool from_env);
// The seed of temporary names: the process and the time.
unsigned long temporary_seed();
