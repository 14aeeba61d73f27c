// The image file: bytes gathered while they are contiguous and written
// with one pwrite per run, in the order they were placed, so that a later
// byte at an address wins as it does in flrload. In a new file gaps are
// never written and stay holes. An output written through (a device, a
// standard output that can seek) may hold old bytes, and one that cannot
// seek (a pipe, a terminal) takes bytes in order: both get the image from
// the work file in address order, gaps as zeros. Intel HEX and S-records
// carry only the placed bytes, at their final values: they too are made
// from the work file and the map of the addresses placed.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "address_bits.h"
#include "flrcheck.h"
#include "messages.h"
#include "output_file.h"
#include "write_all.h"

// n bytes from p (zeros when p is null) at the output's current end.
static void
stream_bytes(memory_image &image, const unsigned char *p, std::uint64_t n)
{
	static const unsigned char zeros[1 << 16] = {};

	while (n > 0 && !image.failed) {
		std::size_t chunk = p != nullptr ? std::size_t(n) :
		    std::size_t(n < sizeof zeros ? n : sizeof zeros);
		if (!image_output(image, p != nullptr ? p : zeros, chunk))
			break;
		n -= chunk;
		if (p != nullptr)
			p += chunk;
		image.stream_at += chunk;
	}
}

// The run gathered, to the output or the work file; it is empty after.
static void
write_run(memory_image &image)
{
	byte_run &run = image.run;
	if (run.len == 0 || image.failed) {
		run.len = 0;
		return;
	}
	if (image.streaming) {
		if (run.start < image.stream_at)
			write_failed(image, "a block goes back below bytes already written, which "
			    "this output cannot take: give a regular file");
		else
			stream_bytes(image, nullptr, run.start - image.stream_at);
		stream_bytes(image, run.bytes, run.len);
	} else if (!write_all_at(image.fd, run.bytes, run.len, run.start,
	    image.worked || image.no_output ? IMAGE_WORK_FILE : image.output.path)) {
		image.failed = true;
	}
	run.len = 0;
}

bool
open_image(memory_image &image, const char *path, const file_identity *input, flr_format format,
    const char *source)
{
	const image_shape &shape = image.shape;
	image.failed = false;
	image.run.len = 0;
	image.stream_at = 0;
	image.streaming = false;
	image.end = 0;
	image.format = format;
	image.source = source;
	image.worked = format != FLR_FORMAT_BINARY || shape.from_lowest || shape.cropped ||
	    shape.filled || image.keep_places || image.release != nullptr;
	image.no_output = path == nullptr;
	image.fd = -1;
	if (image.no_output) {
		// Where the bytes lie is all a map needs.
		return !image.keep_bytes || (image.fd = open_work_file(TOOL)) != -1;
	}
	output_file &out = image.output;
	if (!open_output(out, path, TOOL, input))
		return false;
	image.fd = out.fd;
	if (image.worked) {
		if ((image.fd = open_work_file(TOOL)) == -1) {
			discard_output(out);
			return false;
		}
		return true;
	}
	if (out.direct) {
		// Where a seekable output stands is where address 0 goes, and
		// what it held there is written over, gaps too: the image is
		// gathered by address in the work file and copied out from there
		// at the end. Appended to, or unseekable, it takes the bytes in
		// order.
		image.streaming = seek_position(out.fd) == -1 || appends(out.fd);
		if (!image.streaming && (image.fd = open_work_file(TOOL)) == -1) {
			discard_output(out);
			return false;
		}
		image.worked = !image.streaming;
	}
	return true;
}

void
image_write(memory_image &image, std::uint32_t addr, const unsigned char *bytes, std::size_t n)
{
	// The release steps work on the bytes the crop keeps, and on no others.
	const image_shape &shape = image.shape;
	if (image.release != nullptr && shape.cropped) {
		std::uint64_t low = addr > shape.low ? addr : shape.low;
		std::uint64_t high = addr + std::uint64_t(n) < shape.high ? addr + std::uint64_t(n) :
		    shape.high;
		if (low >= high)
			return;
		bytes += low - addr;
		addr = std::uint32_t(low);
		n = std::size_t(high - low);
	}
	if (image.worked && !image.failed &&
	    !bits_add(image.work.placed, addr, addr + std::uint64_t(n), nullptr)) {
		say(TOOL, "out of memory for the map of the bytes placed");
		image.failed = true;
	}
	if (addr + std::uint64_t(n) > image.end)
		image.end = addr + std::uint64_t(n);
	if (image.fd != -1)
		gather(image.run, addr, bytes, n, [&image](byte_run &) { write_run(image); });
}

bool
image_ready(memory_image &image)
{
	write_run(image);
	return !image.failed;
}

bool
close_image(memory_image &image, bool keep)
{
	write_run(image);
	if (image.no_output) {
		if (image.fd != -1)
			(void)close(image.fd);
		image.fd = -1;
		release_clear(image.work);
		return true;
	}
	bool hex = image.format != FLR_FORMAT_BINARY;
	bool ok = keep && !image.failed &&
	    (!image.worked || (hex ? write_record_form(image) : write_shaped_binary(image)));
	if (image.worked) {
		(void)close(image.fd);
		release_clear(image.work);
	}
	image.fd = -1;
	if (!ok) {
		discard_output(image.output);
		return false;
	}
	return commit_output(image.output, TOOL);
}
