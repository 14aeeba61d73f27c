// Work files on Windows: made under a name, deleted when they are closed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include "output_file.h"
#include "platform.h"

unsigned long
temporary_seed()
{
	return (unsigned long)_getpid() * 2654435761ul ^ (unsigned long)std::time(nullptr);
}

int
make_work_file(const char *prefix, char *why, std::size_t why_size)
{
	char dir[MAX_PATH + 1];
	const char *env = std::getenv("TMPDIR");
	bool from_env = env != nullptr && *env != '\0';
	if (from_env)
		std::snprintf(dir, sizeof dir, "%s\\", env);
	else if (GetTempPathA(sizeof dir, dir) == 0)
		std::snprintf(dir, sizeof dir, ".\\");
	char path[PATH_MAX];
	int fd = -1;
	// Deleted when it is closed, by the process's end at the latest.
	if (!try_temporary_names(path, sizeof path, dir, int(std::strlen(dir)), prefix, false,
	    [&fd](const char *name) {
		    return (fd = _open(name, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY |
			_O_NOINHERIT, _S_IREAD | _S_IWRITE)) != -1;
	    })) {
		// The directory as it was given, without the separator added.
		std::size_t len = std::strlen(dir);
		if (len > 1)
			dir[len - 1] = '\0';
		describe_work_file_failure(why, why_size, dir, from_env);
	}
	return fd;
}

