#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

const char *
hold_standard_descriptors()
{
	for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		// The lowest free descriptor is fd, since those below it are open.
		if (open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) == -1)
			return "/dev/null";
	}
	return nullptr;
}

void
binary_standard_streams()
{
	// Bytes are bytes here.
}
