/*
 * Thin wrappers over POSIX calls on a caller's descriptor; failure comes back as -1, null or
 * false, with no message.
 */
#include <fcntl.h>
#include <sys/mman.h>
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
	// A failed fcntl gives -1, whose bits are all set and would otherwise read as O_APPEND.
	return flags != -1 && (flags & O_APPEND) != 0;
}

const unsigned char *
map_file(int fd, std::uint64_t offset, std::uint64_t length)
{
	// mmap refuses an empty length, and one above SIZE_MAX would be cut short by the cast.
	if (length == 0 || length > std::uint64_t(SIZE_MAX))
		return nullptr;
	void *at = mmap(nullptr, std::size_t(length), PROT_READ, MAP_SHARED, fd, off_t(offset));
	return at == MAP_FAILED ? nullptr : static_cast<const unsigned char *>(at);
}

void
unmap_file(const unsigned char *at, std::uint64_t length)
{
	if (at != nullptr)
		(void)munmap(const_cast<unsigned char *>(at), std::size_t(length));
}
