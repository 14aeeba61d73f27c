// The image file: bytes gathered while they are contiguous and written
// with one pwrite per run, in the order they were placed, so that a later
// byte at an address wins as it does in flrload. In a new file gaps are
// never written and stay holes. An output written through (a device, a
// standard output that can seek) may hold old bytes, and one that cannot
// seek (a pipe, a terminal) takes bytes in order: both get the image from
// the work file in address order, gaps as zeros.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "address_bits.h"
#include "flrcheck.h"
#include "output_file.h"

static output_file image;
static int image_fd = -1;	// where the runs go: the output, or the work file

// Intel HEX and S-records carry only the placed bytes, at their final
// values: the image is made in an unnamed work file first, with a bitmap
// of the addresses placed, and the records are written from the two.
static flr_format hex_format;	// FLR_FORMAT_BINARY: the image itself
static const char *hex_source;	// the record file's name, for the header
static address_bits placed;
static std::uint64_t image_end;	// one past the highest byte placed
static image_shape shape;
static bool worked;		// the image goes through the work file
static bool kept_places, kept_bytes;	// --map and --compare read the image
static bool no_output;		// kept only for them: no -o
static bool failed;		// a write failed; said so already
static byte_run run;
static bool streaming;		// written in order with write, not pwrite
static std::int64_t seek_base;	// the offset of address 0 in the output
static std::uint64_t stream_at;	// streaming: the address the output has reached

void
set_image_shape(const image_shape &s)
{
	shape = s;
}

void
keep_image(bool bytes)
{
	kept_places = true;
	kept_bytes = kept_bytes || bytes;
}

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
		ssize_t done = write(image_fd, p != nullptr ? p : zeros, chunk);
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

// The run gathered, to the output or the work file; it is empty after.
static void
write_run()
{
	if (run.len == 0 || failed) {
		run.len = 0;
		return;
	}
	if (streaming) {
		if (run.start < stream_at)
			write_failed("a block goes back below bytes already written, which this "
			    "output cannot take: give a regular file");
		else
			stream_bytes(nullptr, run.start - stream_at);
		stream_bytes(run.bytes, run.len);
	} else if (!write_all_at(image_fd, run.bytes, run.len, std::uint64_t(seek_base) + run.start,
	    worked || no_output ? IMAGE_WORK_FILE : image.path)) {
		failed = true;
	}
	run.len = 0;
}

bool
open_image(const char *path, const file_identity *input, flr_format format, const char *source)
{
	failed = false;
	run.len = 0;
	stream_at = 0;
	streaming = false;
	seek_base = 0;
	image_end = 0;
	hex_format = format;
	hex_source = source;
	worked = format != FLR_FORMAT_BINARY || shape.from_lowest || shape.cropped || shape.filled ||
	    kept_places;
	no_output = path == nullptr;
	image_fd = -1;
	if (no_output) {
		// Where the bytes lie is all a map needs.
		return !kept_bytes || (image_fd = open_work_file(TOOL)) != -1;
	}
	if (!open_output(image, path, TOOL, input))
		return false;
	image_fd = image.fd;
	if (worked) {
		if ((image_fd = open_work_file(TOOL)) == -1) {
			discard_output(image);
			return false;
		}
		return true;
	}
	if (image.direct) {
		// Where a seekable output stands is where address 0 goes, and
		// what it held there is written over, gaps too; appended to, or
		// unseekable, it takes the bytes in order.
		seek_base = seek_position(image.fd);
		streaming = seek_base == -1 || appends(image.fd);
		if (!streaming && (image_fd = open_work_file(TOOL)) == -1) {
			discard_output(image);
			return false;
		}
		worked = !streaming;
	}
	return true;
}

void
image_write(std::uint32_t addr, const unsigned char *bytes, std::size_t n)
{
	if (worked && !failed &&
	    !bits_add(placed, addr, addr + std::uint64_t(n), nullptr)) {
		std::fprintf(stderr, "%s: out of memory for the map of the bytes placed\n", TOOL);
		failed = true;
	}
	if (addr + std::uint64_t(n) > image_end)
		image_end = addr + std::uint64_t(n);
	if (image_fd != -1)
		gather(run, addr, bytes, n, [](byte_run &) { write_run(); });
}

static int
write_records(void *, const unsigned char *bytes, std::size_t n)
{
	for (std::size_t done = 0; done < n;) {
		ssize_t w = write(image.fd, bytes + done, n - done);
		if (w == -1 && errno == EINTR)
			continue;
		if (w <= 0) {
			std::fprintf(stderr, "%s: write(%s): %s\n", TOOL, image.path,
			    w == 0 ? "nothing written" : std::strerror(errno));
			return 1;
		}
		done += std::size_t(w);
	}
	return 0;
}

int
image_work_fd()
{
	return image_fd;
}

// The placed bytes, run by run from the bitmap, read back from the work
// file and written as records.
static bool
write_hex()
{
	std::uint64_t from = shape.cropped ? shape.low : 0;
	std::uint64_t to = shape.cropped && shape.high < image_end ? shape.high : image_end;
	std::uint32_t highest = to > 0 ? std::uint32_t(to - 1) : 0;
	flr_hex_writer *w = flr_hex_writer_new(hex_format, hex_source, highest, write_records,
	    nullptr);
	if (w == nullptr) {
		std::fprintf(stderr, "%s: out of memory for the records\n", TOOL);
		return false;
	}
	flr_status status = FLR_OK;
	flr_error error;
	for (std::uint64_t a = bits_next(placed, from, to); a < to && status == FLR_OK;) {
		std::uint64_t end = bits_next_clear(placed, a, to);
		for (; a < end && status == FLR_OK;) {
			std::size_t n = end - a < sizeof run.bytes ? std::size_t(end - a) : sizeof run.bytes;
			std::size_t got = read_some_at(image_fd, run.bytes, n, a, IMAGE_WORK_FILE);
			if (got == 0) {
				flr_hex_writer_free(w);
				return false;
			}
			status = flr_hex_writer_bytes(w, std::uint32_t(a), run.bytes, got, &error);
			a += got;
		}
		a = bits_next(placed, end, to);
	}
	if (status == FLR_OK)
		status = flr_hex_writer_finish(w, &error);
	flr_hex_writer_free(w);
	// A failed write has said why already.
	if (status != FLR_OK && status != FLR_ERR_OUTPUT)
		std::fprintf(stderr, "%s: %s\n", TOOL, error.message);
	return status == FLR_OK;
}

// n fill bytes, or n bytes of the work file from address a, to the output.
// Without --gap-fill a new file's gaps are holes, skipped over.
static bool
copy_out(std::uint64_t a, std::uint64_t n, bool fill)
{
	static unsigned char buf[1 << 16];
	if (fill && !shape.filled && !image.direct) {
		if (lseek(image.fd, off_t(n), SEEK_CUR) == -1) {
			std::fprintf(stderr, "%s: lseek(%s): %s\n", TOOL, image.path, std::strerror(errno));
			return false;
		}
		return true;
	}
	if (fill)
		std::memset(buf, shape.fill, sizeof buf);
	while (n > 0) {
		std::size_t want = n < sizeof buf ? std::size_t(n) : sizeof buf;
		if (!fill && (want = read_some_at(image_fd, buf, want, a, IMAGE_WORK_FILE)) == 0)
			return false;
		if (write_records(nullptr, buf, want) != 0)
			return false;
		a += want;
		n -= want;
	}
	return true;
}

// A shaped binary: from where it starts to where it ends, the placed bytes
// and the fill between them.
static bool
write_shaped()
{
	std::uint64_t start = 0, end = image_end;
	if (shape.cropped) {
		start = shape.low;
		end = shape.high;
	} else if (shape.from_lowest) {
		start = bits_next(placed, 0, image_end);
	}
	// Nothing is placed at or past image_end: only fill comes from there.
	std::uint64_t placed_end = end < image_end ? end : image_end;
	for (std::uint64_t a = start; a < end;) {
		std::uint64_t p = a < placed_end ? bits_next(placed, a, placed_end) : end;
		if (p == placed_end)
			p = end;
		if (p > a && !copy_out(a, p - a, true))
			return false;
		if (p == end)
			break;
		std::uint64_t q = bits_next_clear(placed, p, placed_end);
		if (!copy_out(p, q - p, false))
			return false;
		a = q;
	}
	// A hole at the end is the file's length.
	if (image.direct)
		return true;
	off_t length = lseek(image.fd, 0, SEEK_CUR);
	if (length == -1 || ftruncate(image.fd, length) == -1) {
		std::fprintf(stderr, "%s: %s(%s): %s\n", TOOL, length == -1 ? "lseek" : "ftruncate",
		    image.path, std::strerror(errno));
		return false;
	}
	return true;
}

bool
image_ready()
{
	write_run();
	return !failed;
}

const address_bits &
image_places()
{
	return placed;
}

std::uint64_t
image_end_address()
{
	return image_end;
}

bool
close_image(bool keep)
{
	write_run();
	if (no_output) {
		if (image_fd != -1)
			(void)close(image_fd);
		image_fd = -1;
		bits_clear(placed);
		return true;
	}
	bool hex = hex_format != FLR_FORMAT_BINARY;
	bool ok = keep && !failed && (!worked || (hex ? write_hex() : write_shaped()));
	if (worked) {
		(void)close(image_fd);
		bits_clear(placed);
	}
	image_fd = -1;
	if (!ok) {
		discard_output(image);
		return false;
	}
	return commit_output(image, TOOL);
}
