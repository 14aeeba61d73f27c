#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

ssize_t
read_at(int fd, void *buf, std::size_t n, std::uint64_t offset)
{
	return pread(fd, buf, n, off_t(offset));
}

ssize_t
write_at(int fd, const void *buf, std::size_t n, std::uint64_t offset)
{
	return pwrite(fd, buf, n, off_t(offset));
}

std::int64_t
seek_position(int fd)
{
	return lseek(fd, 0, SEEK_CUR);
}

bool
appends(int fd)
{
	int flags = fcntl(fd, F_GETFL);
	return flags != -1 && (flags & O_APPEND) != 0;
}
