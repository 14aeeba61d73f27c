// Work files on POSIX systems: unnamed where the file system has them
// (O_TMPFILE), else made under a name and unlinked at once.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

unsigned long
temporary_seed()
{
	return (unsigned long)getpid() * 2654435761ul ^ (unsigned long)time(nullptr);
}

int
make_work_file(const char *prefix, char *why, std::size_t why_size)
{
	const char *env = std::getenv("TMPDIR");
	const char *dir = env != nullptr && *env != '\0' ? env : "/tmp";
	int fd = open(dir, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
	if (fd != -1)
		return fd;
	char path[PATH_MAX];
	int len = std::snprintf(path, sizeof path, "%s/%s.XXXXXX", dir, prefix);
	if (len < 0 || std::size_t(len) >= sizeof path) {
		errno = ENAMETOOLONG;
		fd = -1;
	} else if ((fd = mkstemp(path)) != -1) {
		(void)unlink(path);
	}
	if (fd == -1)
		describe_work_file_failure(why, why_size, dir, dir == env);
	return fd;
}
