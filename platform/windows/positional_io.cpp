#include <cerrno>

#include <io.h>
#include <windows.h>

#include "platform.h"

// A transfer at an offset through the descriptor's handle. The handle's
// own position moves too, which no caller relies on.
static ssize_t
transfer(int fd, void *buf, std::size_t n, std::uint64_t offset, bool writing)
{
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
	if (h == INVALID_HANDLE_VALUE) {
		errno = EBADF;
		return -1;
	}
	OVERLAPPED at{};
	at.Offset = DWORD(offset);
	at.OffsetHigh = DWORD(offset >> 32);
	DWORD want = n > 0x40000000 ? 0x40000000 : DWORD(n), done = 0;
	BOOL ok = writing ? WriteFile(h, buf, want, &done, &at) : ReadFile(h, buf, want, &done, &at);
	if (ok)
		return ssize_t(done);
	DWORD error = GetLastError();
	if (!writing && error == ERROR_HANDLE_EOF)
		return 0;
	errno = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
	return -1;
}

ssize_t
read_at(int fd, void *buf, std::size_t n, std::uint64_t offset)
{
	return transfer(fd, buf, n, offset, false);
}

ssize_t
write_at(int fd, const void *buf, std::size_t n, std::uint64_t offset)
{
	return transfer(fd, const_cast<void *>(buf), n, offset, true);
}

std::int64_t
seek_position(int fd)
{
	// A pipe or a console has no position, whatever _lseeki64 says of it.
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
	if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK)
		return -1;
	return _lseeki64(fd, 0, SEEK_CUR);
}

bool
appends(int)
{
	return false;
}

// The callers read what is not mapped.
const unsigned char *
map_file(int, std::uint64_t, std::uint64_t)
{
	return nullptr;
}

void
unmap_file(const unsigned char *, std::uint64_t)
{
}
