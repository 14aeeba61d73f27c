// The image file: bytes gathered while they are contiguous and written
// with one pwrite per run, in the order they were placed, so that a later
// byte at an address wins as it does in flrload. Gaps are never written
// and stay holes.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/types.h>
#include <unistd.h>

#include "flrcheck.h"
#include "output_file.h"

static output_file image;
static bool failed;		// a write failed; said so already
static unsigned char run[1 << 18];
static std::size_t run_len;
static std::uint64_t run_start;	// load address of run[0]
static std::uint64_t run_next;	// the address that continues the run

static void
write_run()
{
	std::size_t done = 0;

	while (done < run_len && !failed) {
		ssize_t n = pwrite(image.fd, run + done, run_len - done, off_t(run_start + done));
		if (n == -1 && errno == EINTR)
			continue;
		if (n <= 0) {
			std::fprintf(stderr, "%s: write(%s): %s\n", TOOL, image.path,
			    n == 0 ? "nothing written" : std::strerror(errno));
			failed = true;
		}
		done += n > 0 ? std::size_t(n) : 0;
	}
	run_len = 0;
}

bool
open_image(const char *path)
{
	failed = false;
	run_len = 0;
	run_next = ~0ull;
	return open_output(image, path, TOOL);
}

void
image_place(std::uint8_t byte, std::uint32_t addr)
{
	if (addr != run_next || run_len == sizeof run) {
		write_run();
		run_start = addr;
	}
	run[run_len++] = byte;
	run_next = addr + 1ull;
}

bool
close_image(bool keep)
{
	write_run();
	if (!keep || failed) {
		discard_output(image);
		return false;
	}
	return commit_output(image, TOOL);
}
