// A flat binary: one piece, loaded at ADDRESS, its length known up front
// for the opening comment.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "flrpack.h"

bool
read_binary(int fd, const char *name, std::uint32_t address)
{
	static unsigned char buf[1 << 18];
	struct stat st;

	if (fstat(fd, &st) == -1)
		fail_call("fstat", name);
	std::uint64_t size = std::uint64_t(st.st_size);
	if (address + size > 0x100000000ull) {
		std::fprintf(stderr, "%s: %s does not fit below 4 GiB at 0x%06" PRIx32 "\n", TOOL,
		    name, address);
		return false;
	}
	char comment[PATH_MAX + 64];
	std::snprintf(comment, sizeof comment, "%s, %" PRIu64 " byte%s at 0x%06" PRIx32, name,
	    size, size == 1 ? "" : "s", address);
	pack_comment(comment);
	// The loaded image is address zeros and then the image: the zeros are
	// the run that the first block skips.
	(void)pack_piece(0);
	(void)pack_zeros(address);

	std::uint64_t total = 0;
	for (;;) {
		ssize_t n = read(fd, buf, sizeof buf);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1)
			fail_call("read", name);
		if (n == 0)
			break;
		total += std::uint64_t(n);
		if (total > size)
			break;
		(void)pack_bytes(buf, std::size_t(n));
	}
	if (total != size) {
		std::fprintf(stderr, "%s: %s changed while it was read\n", TOOL, name);
		return false;
	}
	return true;
}
