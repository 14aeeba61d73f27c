// What the work file and its map of placed addresses become once a FILE is
// read: the placed bytes as Intel HEX or S-records, or a binary shaped by
// --from-lowest, --crop and --gap-fill.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "address_bits.h"
#include "address_frame.h"
#include "flrcheck.h"
#include "messages.h"

static int
records_to_output(void *user, const unsigned char *bytes, std::size_t n)
{
	return image_output(*static_cast<memory_image *>(user), bytes, n) ? 0 : 1;
}

// The placed bytes, run by run from the map, read back from the work file
// and written as records.
bool
write_record_form(memory_image &image)
{
	const image_shape &shape = image.shape;
	std::uint64_t from = shape.cropped ? shape.low : 0;
	std::uint64_t to = shape.cropped && shape.high < image.end ? shape.high : image.end;
	return write_records_of(image, from, to);
}

bool
write_records_of(memory_image &image, std::uint64_t from, std::uint64_t to)
{
	// --offset moves every record; none may land outside 4 GiB.
	const std::int64_t offset = image.offset;
	std::uint64_t first = bits_next(image.work.placed, from, to), moved;
	if (first < to && (!move_within(first, offset, ADDRESS_LIMIT - 1, moved) ||
	    !move_within(to - 1, offset, ADDRESS_LIMIT - 1, moved))) {
		say(TOOL, "--offset=%s0x%" PRIX64 " moves the image's addresses 0x%08" PRIX64
		    "..0x%08" PRIX64 " outside 0..0xFFFFFFFF", offset < 0 ? "-" : "",
		    offset < 0 ? std::uint64_t(-offset) : std::uint64_t(offset), first, to - 1);
		return false;
	}
	std::uint32_t highest = to > 0 ? std::uint32_t(to - 1 + std::uint64_t(offset)) : 0;
	flr_hex_writer *w = flr_hex_writer_new(image.format, image.source, highest,
	    records_to_output, &image);
	if (w == nullptr) {
		say(TOOL, "out of memory for the records");
		return false;
	}
	byte_run &run = image.run;
	flr_error error = FLR_ERROR_INIT;
	flr_status status = image.start_given ? flr_hex_writer_start(w, image.start, &error) :
	    FLR_OK;
	for (std::uint64_t a = bits_next(image.work.placed, from, to); a < to && status == FLR_OK;) {
		std::uint64_t end = bits_next_clear(image.work.placed, a, to);
		for (; a < end && status == FLR_OK;) {
			std::size_t n = end - a < sizeof run.bytes ? std::size_t(end - a) : sizeof run.bytes;
			std::size_t got = read_some_at(image.fd, run.bytes, n, a, IMAGE_WORK_FILE);
			if (got == 0) {
				flr_hex_writer_free(w);
				return false;
			}
			status = flr_hex_writer_bytes(w, std::uint32_t(a + std::uint64_t(offset)), run.bytes,
			    got, &error);
			a += got;
		}
		a = bits_next(image.work.placed, end, to);
	}
	if (status == FLR_OK)
		status = flr_hex_writer_finish(w, &error);
	flr_hex_writer_free(w);
	// A failed write has said why already.
	if (status != FLR_OK && status != FLR_ERR_OUTPUT)
		say(TOOL, "%s", error.message);
	return status == FLR_OK;
}

// n fill bytes, or n bytes of the work file from address a, to the output.
// Without --gap-fill a new file's gaps are holes, skipped over; so are
// they with the release steps, which have filled what the fill covers.
static bool
copy_out(memory_image &image, std::uint64_t a, std::uint64_t n, bool fill)
{
	const output_file &out = image.output;
	const bool filled = image.shape.filled && image.release == nullptr;
	if (fill && !filled && !out.direct) {
		if (lseek(out.fd, off_t(n), SEEK_CUR) == -1) {
			say_call(TOOL, "lseek", out.path);
			return false;
		}
		return true;
	}
	// The run is empty once the file is read: its buffer carries the copy.
	unsigned char *buf = image.run.bytes;
	const std::size_t size = sizeof image.run.bytes;
	if (fill)
		std::memset(buf, filled ? image.shape.fill : 0, size);
	while (n > 0) {
		std::size_t want = n < size ? std::size_t(n) : size;
		if (!fill && (want = read_some_at(image.fd, buf, want, a, IMAGE_WORK_FILE)) == 0)
			return false;
		if (!image_output(image, buf, want))
			return false;
		a += want;
		n -= want;
	}
	return true;
}

// A shaped binary: from where it starts to where it ends, the placed bytes
// and the fill between them.
bool
write_shaped_binary(memory_image &image)
{
	const image_shape &shape = image.shape;
	std::uint64_t start = 0, end = image.end;
	if (shape.cropped) {
		start = shape.low;
		end = shape.high;
	} else if (shape.from_lowest) {
		start = bits_next(image.work.placed, 0, image.end);
	}
	return write_binary_of(image, start, end);
}

bool
write_binary_of(memory_image &image, std::uint64_t start, std::uint64_t end)
{
	const address_bits &placed = image.work.placed;
	// Nothing is placed at or past image.end: only fill comes from there.
	std::uint64_t placed_end = end < image.end ? end : image.end;
	for (std::uint64_t a = start; a < end;) {
		std::uint64_t p = a < placed_end ? bits_next(placed, a, placed_end) : end;
		if (p == placed_end)
			p = end;
		if (p > a && !copy_out(image, a, p - a, true))
			return false;
		if (p == end)
			break;
		std::uint64_t q = bits_next_clear(placed, p, placed_end);
		if (!copy_out(image, p, q - p, false))
			return false;
		a = q;
	}
	// A hole at the end is the file's length.
	const output_file &out = image.output;
	if (out.direct)
		return true;
	off_t length = lseek(out.fd, 0, SEEK_CUR);
	if (length == -1 || ftruncate(out.fd, length) == -1) {
		say_call(TOOL, length == -1 ? "lseek" : "ftruncate", out.path);
		return false;
	}
	return true;
}
