// Bytes by address in a file: the image's, or REF's in its work file.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "flrcheck.h"
#include "messages.h"
#include "platform.h"
#include "write_all.h"

bool
write_all_at(int fd, const unsigned char *bytes, std::size_t n, std::uint64_t offset,
    const char *what)
{
	if (const char *why = write_all(fd, bytes, n, std::int64_t(offset))) {
		say_call(TOOL, "write", what, why);
		return false;
	}
	return true;
}

// May return fewer than n bytes, so a caller that needs all n must loop; 0 means failure, already
// reported.
std::size_t
read_some_at(int fd, unsigned char *buf, std::size_t n, std::uint64_t offset, const char *what)
{
	for (;;) {
		ssize_t got = read_at(fd, buf, n, offset);
		if (got > 0)
			return std::size_t(got);
		if (got == -1 && errno == EINTR)
			continue;
		// End of file is a failure here too, and gets its own text since no errno describes it.
		say_call(TOOL, "read", what, got == 0 ? "it ends early" : nullptr);
		return 0;
	}
}
