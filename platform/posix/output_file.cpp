// -o on a POSIX system: an unnamed file linked in, or a temporary name
// renamed, with the ending signals caught or held around the name.
#include "output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The signals that end a run early and must not leave a temporary name.
static const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The temporary name to remove if one of them comes. A process has one
// output, so one name is all the handler needs.
static char pending_name[PATH_MAX];
static volatile sig_atomic_t name_pending;

extern "C" void
remove_pending_and_die(int sig)
{
	if (name_pending)
		(void)unlink(pending_name);
	// The default action again, and the signal's own status.
	(void)signal(sig, SIG_DFL);
	(void)raise(sig);
}

static void
catch_ending_signals()
{
	static bool installed;

	if (installed)
		return;
	installed = true;
	for (int sig : ENDING_SIGNALS) {
		struct sigaction old, action{};
		action.sa_handler = remove_pending_and_die;
		sigemptyset(&action.sa_mask);
		// A signal the caller ignores (nohup) stays ignored.
		if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
			(void)sigaction(sig, &action, nullptr);
	}
}

// The ending signals held back, or let through again: the name is made,
// moved or removed with none of them in between.
static void
hold_ending_signals(bool hold, sigset_t &saved)
{
	sigset_t set;
	sigemptyset(&set);
	for (int sig : ENDING_SIGNALS)
		sigaddset(&set, sig);
	if (hold)
		(void)sigprocmask(SIG_BLOCK, &set, &saved);
	else
		(void)sigprocmask(SIG_SETMASK, &saved, nullptr);
}

// The length of path's directory part, its last '/' included; 0 for a
// name in the working directory.
static int
dir_length(const char *path)
{
	const char *slash = std::strrchr(path, '/');
	return slash != nullptr ? int(slash - path + 1) : 0;
}

// target becomes the file its links lead to, in the directory of each
// link. False with errno set when the chain is broken in some other way
// than a missing last file.
static bool
follow_links(char (&target)[PATH_MAX])
{
	// As many links as the kernel follows (40), and the file they lead to.
	for (int hops = 0; hops <= 40; hops++) {
		struct stat st;
		if (lstat(target, &st) == -1)
			return errno == ENOENT;
		if (!S_ISLNK(st.st_mode))
			return true;
		char link[PATH_MAX];
		ssize_t n = readlink(target, link, sizeof link - 1);
		if (n == -1)
			return false;
		link[n] = '\0';
		int dir_len = link[0] == '/' ? 0 : dir_length(target);
		char next[PATH_MAX];
		int len = std::snprintf(next, sizeof next, "%.*s%s", dir_len, target, link);
		if (len < 0 || std::size_t(len) >= sizeof next) {
			errno = ENAMETOOLONG;
			return false;
		}
		std::memcpy(target, next, std::size_t(len) + 1);
	}
	errno = ELOOP;
	return false;
}

// An unnamed file in target's directory, where the file system has them
// and /proc can link one in; -1 otherwise.
static int
open_unnamed(const char *target)
{
	char dir[PATH_MAX];
	int dir_len = dir_length(target);
	std::snprintf(dir, sizeof dir, "%.*s", dir_len > 0 ? dir_len : 1, dir_len > 0 ? target : ".");
	if (access("/proc/self/fd", X_OK) == -1)
		return -1;
	return open(dir, O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
}

bool
open_output(output_file &out, const char *path, const char *tool, const file_identity *input)
{
	out.path = path;
	out.fd = -1;
	out.direct = out.unnamed = out.replaces = false;
	out.temp_path[0] = '\0';
	if (std::strcmp(path, "-") == 0) {
		out.direct = true;
		out.fd = STDOUT_FILENO;
		return true;
	}

	struct stat st;
	bool exists = stat(path, &st) == 0;
	if (!exists && errno != ENOENT) {
		report_output_call(tool, "stat", path);
		return false;
	}
	if (exists && !S_ISREG(st.st_mode)) {
		// Written through, as it stands: a device is no file to replace.
		out.direct = true;
		if ((out.fd = open(path, O_WRONLY | O_CLOEXEC)) == -1) {
			report_output_call(tool, "open", path);
			return false;
		}
		return true;
	}
	if (!take_output_target(out, path, tool, exists ? input : nullptr))
		return false;
	if (!follow_links(out.target)) {
		report_output_call(tool, "readlink", path);
		return false;
	}
	// A file the user may not write is not replaced, as cp leaves it:
	// asked as open would ask, by the effective user.
	if (exists && faccessat(AT_FDCWD, out.target, W_OK, AT_EACCESS) == -1) {
		report_output_call(tool, "open", path);
		return false;
	}
	mode_t mask = umask(0);
	umask(mask);
	out.mode = exists ? st.st_mode & 0777 : 0644 & ~mask;
	out.replaces = exists;

	if ((out.fd = open_unnamed(out.target)) != -1) {
		out.unnamed = true;
	} else {
		catch_ending_signals();
		sigset_t saved;
		hold_ending_signals(true, saved);
		if (try_temporary_names(out.temp_path, sizeof out.temp_path, out.target,
		    dir_length(out.target), tool, true, [&out](const char *name) {
			    return (out.fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
				0600)) != -1;
		    })) {
			std::memcpy(pending_name, out.temp_path, sizeof pending_name);
			name_pending = 1;
		}
		hold_ending_signals(false, saved);
		if (out.fd == -1) {
			report_output_call(tool, "create", path);
			return false;
		}
	}
	if (fchmod(out.fd, out.mode) == -1) {
		report_output_call(tool, "chmod", path);
		discard_output(out);
		return false;
	}
	return true;
}

// The unnamed file under the target's name, if nothing stands there yet.
static bool
link_in_place(output_file &out)
{
	char proc_path[64];
	std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", out.fd);
	return linkat(AT_FDCWD, proc_path, AT_FDCWD, out.target, AT_SYMLINK_FOLLOW) == 0;
}

// The unnamed file under a temporary name of its own, so that rename can
// put it in place whole.
static bool
link_unnamed(output_file &out, const char *tool)
{
	char proc_path[64];
	std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", out.fd);
	if (try_temporary_names(out.temp_path, sizeof out.temp_path, out.target,
	    dir_length(out.target), tool, true, [&proc_path](const char *name) {
		    return linkat(AT_FDCWD, proc_path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
	    })) {
		std::memcpy(pending_name, out.temp_path, sizeof pending_name);
		name_pending = 1;
		return true;
	}
	out.temp_path[0] = '\0';
	report_output_call(tool, "link", out.path);
	return false;
}

// A file that a plain rename puts over another is flushed first when it
// is larger than this: ext4 writes such a file's data out inside the
// rename, so the time in which a kill leaves the temporary name behind
// would grow with the file. Smaller files are not worth the wait. An
// exchange of names writes nothing out, so it needs no flush.
constexpr off_t FLUSH_ABOVE = off_t(8) << 20;

// The file under its temporary name written out to the disk, if it is
// large. Its own descriptor is closed by now; any descriptor of the file
// will do. A size that cannot be told is taken for a large one.
static bool
flush_large_file(const output_file &out, const char *tool)
{
	int fd = open(out.temp_path, O_RDONLY | O_CLOEXEC);
	struct stat st;
	bool flushed = fd != -1 && ((fstat(fd, &st) == 0 && st.st_size <= FLUSH_ABOVE) ||
	    fdatasync(fd) == 0);
	const int failure = errno;
	if (fd != -1)
		(void)close(fd);
	if (!flushed) {
		errno = failure;
		report_output_call(tool, "fdatasync", out.path);
	}
	return flushed;
}

// The new file in place of the old, whole at once. The two names are
// exchanged, then the old file's is removed: ext4 writes out a file that a
// plain rename puts over another within the rename, which costs a small
// output more than all the rest of its run and a large one a flush, and an
// exchange is no such rename. A file system without exchanges gets the
// plain rename.
static bool
replace_target(output_file &out, const char *tool)
{
#ifdef RENAME_EXCHANGE
	if (renameat2(AT_FDCWD, out.temp_path, AT_FDCWD, out.target, RENAME_EXCHANGE) == 0) {
		if (unlink(out.temp_path) == 0)
			return true;
		// The old file back under its name, the new one left to be
		// taken away, as after a rename that failed.
		const int failure = errno;
		(void)renameat2(AT_FDCWD, out.temp_path, AT_FDCWD, out.target, RENAME_EXCHANGE);
		errno = failure;
		report_output_call(tool, "unlink", out.path);
		return false;
	}
#endif
	if (!flush_large_file(out, tool))
		return false;
	if (rename(out.temp_path, out.target) == 0)
		return true;
	report_output_call(tool, "rename", out.path);
	return false;
}

bool
commit_output(output_file &out, const char *tool)
{
	if (out.direct) {
		int fd = out.fd;
		out.fd = -1;
		if (fd != STDOUT_FILENO && close(fd) == -1) {
			report_output_call(tool, "close", out.path);
			return false;
		}
		return true;
	}

	sigset_t saved;
	hold_ending_signals(true, saved);
	// A file that is new is linked in under its own name, whole and at
	// once: no temporary name ever stands beside it. A close that fails
	// takes it away again, as the path held nothing before.
	if (out.unnamed && !out.replaces && link_in_place(out)) {
		int fd = out.fd;
		out.fd = -1;
		bool closed = close(fd) == 0;
		if (!closed) {
			report_output_call(tool, "close", out.path);
			(void)unlink(out.target);
		}
		hold_ending_signals(false, saved);
		return closed;
	}
	bool ok = !out.unnamed || link_unnamed(out, tool);
	int fd = out.fd;
	out.fd = -1;
	if (close(fd) == -1 && ok) {
		report_output_call(tool, "close", out.path);
		ok = false;
	}
	// The file replaced is held until the rename is done, so that its
	// blocks are freed after it, not inside it: the temporary name then
	// stands for the rename of a name alone, whatever either file's size.
#ifdef O_PATH
	int old = ok ? open(out.target, O_PATH | O_CLOEXEC) : -1;
#else
	int old = -1;
#endif
	ok = ok && replace_target(out, tool);
	if (old != -1)
		(void)close(old);
	if (!ok && out.temp_path[0] != '\0')
		(void)unlink(out.temp_path);
	name_pending = 0;
	hold_ending_signals(false, saved);
	return ok;
}

void
discard_output(output_file &out)
{
	if (out.direct) {
		if (out.fd != -1 && out.fd != STDOUT_FILENO)
			(void)close(out.fd);
		out.fd = -1;
		return;
	}
	sigset_t saved;
	hold_ending_signals(true, saved);
	if (out.fd != -1)
		(void)close(out.fd);
	out.fd = -1;
	if (out.temp_path[0] != '\0' && !out.unnamed)
		(void)unlink(out.temp_path);
	name_pending = 0;
	hold_ending_signals(false, saved);
}
