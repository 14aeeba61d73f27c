// Bytes by address in a file: the image's, or REF's in its work file.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "flrcheck.h"
#include "platform.h"

bool
write_all_at(int fd, const unsigned char *bytes, std::size_t n, std::uint64_t offset,
    const char *what)
{
	for (std::size_t done = 0; done < n;) {
		ssize_t w = write_at(fd, bytes + done, n - done, offset + done);
		if (w == -1 && errno == EINTR)
			continue;
		if (w <= 0) {
			std::fprintf(stderr, "%s: write(%s): %s\n", TOOL, what,
			    w == 0 ? "nothing written" : std::strerror(errno));
			return false;
		}
		done += std::size_t(w);
	}
	return true;
}

std::size_t
read_some_at(int fd, unsigned char *buf, std::size_t n, std::uint64_t offset, const char *what)
{
	for (;;) {
		ssize_t got = read_at(fd, buf, n, offset);
		if (got > 0)
			return std::size_t(got);
		if (got == -1 && errno == EINTR)
			continue;
		std::fprintf(stderr, "%s: read(%s): %s\n", TOOL, what,
		    got == 0 ? "it ends early" : std::strerror(errno));
		return 0;
	}
}
