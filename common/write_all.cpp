/*
 * Retries interrupted calls and advances through short ones, turning the first real failure into
 * text.
 */
#include "write_all.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "platform.h"

const char *
write_all(int fd, const void *bytes, std::size_t n, std::int64_t offset)
{
	const unsigned char *p = static_cast<const unsigned char *>(bytes);
	for (std::size_t done = 0; done < n;) {
		ssize_t w = offset == -1 ? write(fd, p + done, n - done) :
		    write_at(fd, p + done, n - done, std::uint64_t(offset) + done);
		if (w == -1 && errno == EINTR)
			continue;
		// Zero bytes is no progress, so looping again could spin forever.
		if (w == 0) {
			errno = 0;
			return "nothing written";
		}
		if (w == -1)
			return std::strerror(errno);
		done += std::size_t(w);
	}
	return nullptr;
}
