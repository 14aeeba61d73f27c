// -o on Windows: the new file under a temporary name beside the one it
// replaces, moved over it whole with MoveFileEx at the end (rename does not
// replace there); Ctrl-C, Ctrl-Break and SIGTERM remove it first. Windows
// has no unnamed files, and links and permission bits are not kept.
#include "output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

static const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGBREAK};

// The temporary name to remove if one of them comes, and its descriptor,
// which must be closed before the name can go.
static char pending_name[OUTPUT_PATH_MAX];
static volatile sig_atomic_t name_pending;
static volatile int pending_fd = -1;

// errno for the last Windows error, as far as the tools' messages go.
static void
set_errno_from_windows()
{
	switch (GetLastError()) {
	case ERROR_ACCESS_DENIED:
	case ERROR_SHARING_VIOLATION:
		errno = EACCES;
		break;
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
		errno = ENOENT;
		break;
	case ERROR_DISK_FULL:
	case ERROR_HANDLE_DISK_FULL:
		errno = ENOSPC;
		break;
	case ERROR_FILENAME_EXCED_RANGE:
		errno = ENAMETOOLONG;
		break;
	default:
		errno = EIO;
	}
}

extern "C" void
remove_pending_and_die(int sig)
{
	if (name_pending) {
		if (pending_fd != -1)
			(void)_close(pending_fd);
		(void)_unlink(pending_name);
	}
	(void)std::signal(sig, SIG_DFL);
	(void)std::raise(sig);
}

static void
catch_ending_signals()
{
	static bool installed;

	if (installed)
		return;
	installed = true;
	for (int sig : ENDING_SIGNALS) {
		// A signal the caller ignores stays ignored.
		if (std::signal(sig, remove_pending_and_die) == SIG_IGN)
			(void)std::signal(sig, SIG_IGN);
	}
}

// The length of path's directory part, its last separator included.
static int
dir_length(const char *path)
{
	int len = 0;
	for (int i = 0; path[i] != '\0'; i++)
		if (path[i] == '/' || path[i] == '\\' || (i == 1 && path[i] == ':'))
			len = i + 1;
	return len;
}

// The devices a name reaches in any directory, whatever follows a dot
// or a colon after it ("nul.bin", "sub\\NUL:", "COM1"), and \\.\ paths:
// written through, never replaced.
static bool
is_device(const char *path)
{
	static const char *const devices[] = {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$",
	    "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
	    "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
	if (std::strncmp(path, "\\\\.\\", 4) == 0)
		return true;
	const char *name = path + dir_length(path);
	std::size_t len = std::strcspn(name, ".:");
	while (len > 0 && name[len - 1] == ' ')
		len--;
	for (const char *d : devices)
		if (std::strlen(d) == len && _strnicmp(name, d, len) == 0)
			return true;
	return false;
}

bool
open_output(output_file &out, const char *path, const char *tool, const file_identity *input)
{
	out.path = path;
	out.fd = -1;
	out.direct = out.unnamed = false;
	out.temp_path[0] = '\0';
	if (std::strcmp(path, "-") == 0) {
		out.direct = true;
		out.fd = 1;
		return true;
	}
	struct _stat64 st;
	bool exists = _stat64(path, &st) == 0;
	if (is_device(path) || (exists && (st.st_mode & _S_IFMT) != _S_IFREG)) {
		out.direct = true;
		if ((out.fd = _open(path, _O_WRONLY | _O_BINARY | _O_NOINHERIT)) == -1) {
			report_output_call(tool, "open", path);
			return false;
		}
		// A \\.\ path may name the input itself: told by the handle.
		file_identity id;
		if (input != nullptr && identify_fd(out.fd, id) && same_file(id, *input)) {
			std::fprintf(stderr, "%s: %s: the output is the input file; give another name\n",
			    tool, path);
			(void)_close(out.fd);
			out.fd = -1;
			return false;
		}
		return true;
	}
	if (!take_output_target(out, path, tool, exists ? input : nullptr))
		return false;
	catch_ending_signals();
	if (!try_temporary_names(out.temp_path, sizeof out.temp_path, out.target,
	    dir_length(out.target), tool, true, [&out](const char *name) {
		    return (out.fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY |
			_O_NOINHERIT, _S_IREAD | _S_IWRITE)) != -1;
	    })) {
		out.temp_path[0] = '\0';
		report_output_call(tool, "create", path);
		return false;
	}
	std::memcpy(pending_name, out.temp_path, sizeof pending_name);
	pending_fd = out.fd;
	name_pending = 1;
	return true;
}

// The new file moved over the old one; through the wide-character call,
// which alone takes \\?\ paths past MAX_PATH.
static bool
move_over(const char *from, const char *to)
{
	int from_len = MultiByteToWideChar(CP_ACP, 0, from, -1, nullptr, 0);
	int to_len = MultiByteToWideChar(CP_ACP, 0, to, -1, nullptr, 0);
	if (from_len == 0 || to_len == 0)
		return false;
	std::vector<wchar_t> wide_from(static_cast<std::size_t>(from_len));
	std::vector<wchar_t> wide_to(static_cast<std::size_t>(to_len));
	return MultiByteToWideChar(CP_ACP, 0, from, -1, wide_from.data(), from_len) != 0 &&
	    MultiByteToWideChar(CP_ACP, 0, to, -1, wide_to.data(), to_len) != 0 &&
	    MoveFileExW(wide_from.data(), wide_to.data(),
		MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool
commit_output(output_file &out, const char *tool)
{
	int fd = out.fd;
	out.fd = -1;
	if (out.direct) {
		if (fd != 1 && _close(fd) == -1) {
			report_output_call(tool, "close", out.path);
			return false;
		}
		return true;
	}
	pending_fd = -1;
	bool ok = true;
	if (_close(fd) == -1) {
		report_output_call(tool, "close", out.path);
		ok = false;
	}
	if (ok && !move_over(out.temp_path, out.target)) {
		set_errno_from_windows();
		report_output_call(tool, "rename", out.path);
		ok = false;
	}
	if (!ok)
		(void)_unlink(out.temp_path);
	name_pending = 0;
	return ok;
}

void
discard_output(output_file &out)
{
	if (out.fd != -1 && !(out.direct && out.fd == 1))
		(void)_close(out.fd);
	out.fd = -1;
	pending_fd = -1;
	if (!out.direct && out.temp_path[0] != '\0')
		(void)_unlink(out.temp_path);
	name_pending = 0;
}
