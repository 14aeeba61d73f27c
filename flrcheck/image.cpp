// The image file: bytes gathered while they are contiguous and written
// with one pwrite per run, in the order they were placed, so that a later
// byte at an address wins as it does in flrload. Gaps are never written
// and stay holes. An output that cannot seek (a pipe, a terminal) takes
// the runs in address order, gaps as zeros.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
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
static bool streaming;		// written in order with write, not pwrite
static off_t seek_base;		// the offset of address 0 in the output
static std::uint64_t stream_at;	// streaming: the address the output has reached

static void
write_failed(const char *why)
{
	std::fprintf(stderr, "%s: write(%s): %s\n", TOOL, image.path, why);
	failed = true;
}

// n bytes from p (zeros when p is null) at the output's current end.
static void
stream_bytes(const unsigned char *p, std::uint64_t n)
{
	static const unsigned char zeros[1 << 16] = {};

	while (n > 0 && !failed) {
		std::size_t chunk = p != nullptr ? std::size_t(n) :
		    std::size_t(n < sizeof zeros ? n : sizeof zeros);
		ssize_t done = write(image.fd, p != nullptr ? p : zeros, chunk);
		if (done == -1 && errno == EINTR)
			continue;
		if (done <= 0) {
			write_failed(done == 0 ? "nothing written" : std::strerror(errno));
			break;
		}
		n -= std::uint64_t(done);
		if (p != nullptr)
			p += done;
		stream_at += std::uint64_t(done);
	}
}

static void
write_run()
{
	if (run_len == 0 || failed) {
		run_len = 0;
		return;
	}
	if (streaming) {
		if (run_start < stream_at)
			write_failed("a block goes back below bytes already written, which this "
			    "output cannot take: give a regular file");
		else
			stream_bytes(nullptr, run_start - stream_at);
		stream_bytes(run, run_len);
		run_len = 0;
		return;
	}
	for (std::size_t done = 0; done < run_len && !failed;) {
		ssize_t n = pwrite(image.fd, run + done, run_len - done,
		    seek_base + off_t(run_start + done));
		if (n == -1 && errno == EINTR)
			continue;
		if (n <= 0)
			write_failed(n == 0 ? "nothing written" : std::strerror(errno));
		done += n > 0 ? std::size_t(n) : 0;
	}
	run_len = 0;
}

bool
open_image(const char *path, const struct stat *input)
{
	failed = false;
	run_len = 0;
	run_next = ~0ull;
	stream_at = 0;
	streaming = false;
	seek_base = 0;
	if (!open_output(image, path, TOOL, input))
		return false;
	if (image.direct) {
		// Where a seekable output stands is where address 0 goes;
		// appended to, or unseekable, it takes the bytes in order.
		int flags = fcntl(image.fd, F_GETFL);
		seek_base = lseek(image.fd, 0, SEEK_CUR);
		streaming = seek_base == -1 || (flags != -1 && (flags & O_APPEND) != 0);
	}
	return true;
}

void
image_write(std::uint32_t addr, const unsigned char *bytes, std::size_t n)
{
	if (addr != run_next) {
		write_run();
		run_start = addr;
	}
	run_next = addr + std::uint64_t(n);
	while (n > 0) {
		if (run_len == sizeof run) {
			write_run();
			run_start = run_next - n;
		}
		std::size_t take = n < sizeof run - run_len ? n : sizeof run - run_len;
		std::memcpy(run + run_len, bytes, take);
		run_len += take;
		bytes += take;
		n -= take;
	}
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
