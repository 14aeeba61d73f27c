// The image the release steps work on, and the fill steps over it.
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "platform.h"
#include "release_image.h"
#include "write_all.h"

// How much of the work file is mapped at a time.
static const std::uint64_t MAP_WINDOW = 4u << 20;

static void
unmap(release_image &img)
{
	unmap_file(img.map, img.map_end - img.map_low);
	img.map = nullptr;
	img.map_low = img.map_end = 0;
}

void
release_clear(release_image &img)
{
	unmap(img);
	bits_clear(img.placed);
	bits_clear(img.made);
	bits_clear(img.kept);
	img.low = ADDRESS_LIMIT;
	img.end = 0;
}

static bool
no_memory(image_failure &f)
{
	return keep_failure(f, FLR_ERR_NOMEM, 0, "out of memory for the map of the image's bytes");
}

bool
release_put(release_image &img, std::uint64_t at, const unsigned char *bytes, std::size_t n,
    image_failure &f)
{
	if (n == 0)
		return true;
	if (const char *why = write_all(img.fd, bytes, n, std::int64_t(at)))
		return keep_failure(f, FLR_ERR_IO, errno, "write(%s): %s", img.name, why);
	if (!bits_add(img.placed, at, at + n, nullptr))
		return no_memory(f);
	if (at < img.low)
		img.low = at;
	if (at + n > img.end)
		img.end = at + n;
	return true;
}

bool
release_flush(release_image &img, release_run &r, image_failure &f)
{
	const bool ok = r.len == 0 || release_put(img, r.start, r.bytes, r.len, f);
	r.len = 0;
	return ok;
}

bool
release_gather(release_image &img, release_run &r, std::uint64_t at, const unsigned char *bytes,
    std::uint64_t n, image_failure &f)
{
	while (n > 0) {
		if (r.len > 0 && (at != r.start + r.len || r.len == RELEASE_RUN_BYTES) &&
		    !release_flush(img, r, f))
			return false;
		if (r.len == 0)
			r.start = at;
		const std::size_t take = n < RELEASE_RUN_BYTES - r.len ? std::size_t(n) :
		    RELEASE_RUN_BYTES - r.len;
		if (bytes != nullptr) {
			std::memcpy(r.bytes + r.len, bytes, take);
			bytes += take;
		} else {
			std::memset(r.bytes + r.len, 0, take);
		}
		r.len += take;
		at += take;
		n -= take;
	}
	return true;
}

bool
release_read(const release_image &img, std::uint64_t at, unsigned char *buf, std::size_t n,
    image_failure &f)
{
	while (n > 0) {
		ssize_t got = read_at(img.fd, buf, n, at);
		if (got == -1 && errno == EINTR)
			continue;
		if (got <= 0)
			return keep_failure(f, FLR_ERR_IO, got == 0 ? 0 : errno, "read(%s): %s", img.name,
			    got == 0 ? "it ends early" : std::strerror(errno));
		buf += got;
		at += std::uint64_t(got);
		n -= std::size_t(got);
	}
	return true;
}

// Every address in low..high-1 that holds no byte yet gets byte, made.
static bool
fill_gaps(release_image &img, std::uint64_t low, std::uint64_t high, unsigned char byte,
    image_failure &f)
{
	std::memset(img.buf, byte, sizeof img.buf);
	for (std::uint64_t a = bits_next_clear(img.placed, low, high); a < high;) {
		std::uint64_t end = bits_next(img.placed, a, high);
		if (!bits_add(img.made, a, end, nullptr) || !bits_add(img.kept, a, end, nullptr))
			return no_memory(f);
		for (; a < end;) {
			std::size_t n = end - a < sizeof img.buf ? std::size_t(end - a) : sizeof img.buf;
			if (!release_put(img, a, img.buf, n, f))
				return false;
			a += n;
		}
		a = bits_next_clear(img.placed, end, high);
	}
	return true;
}

// Each block, as it stands, rounded out to a multiple of unit.
static bool
align_blocks(release_image &img, std::uint64_t unit, unsigned char byte, image_failure &f)
{
	for (std::uint64_t a = bits_next(img.placed, 0, ADDRESS_LIMIT); a < ADDRESS_LIMIT;) {
		std::uint64_t b = bits_next_clear(img.placed, a, ADDRESS_LIMIT);
		std::uint64_t down = a & ~(unit - 1), up = (b + unit - 1) & ~(unit - 1);
		if (up > ADDRESS_LIMIT)
			up = ADDRESS_LIMIT;
		if (!fill_gaps(img, down, a, byte, f) || !fill_gaps(img, b, up, byte, f))
			return false;
		a = bits_next(img.placed, up, ADDRESS_LIMIT);
	}
	return true;
}

bool
apply_fills(release_image &img, const release_steps &s, std::uint64_t gap_low,
    std::uint64_t gap_high, image_failure &f)
{
	// The image ends here, whatever a fill adds.
	const std::uint64_t given_end = gap_high;
	for (std::size_t i = 0; i < s.fill_count; i++)
		if (!fill_gaps(img, s.fills[i].low, s.fills[i].high, s.fills[i].byte, f))
			return false;
	if (s.gap_fill && gap_low < given_end && !fill_gaps(img, gap_low, given_end, s.gap_byte, f))
		return false;
	if (s.pad_to && s.pad_address > given_end &&
	    !fill_gaps(img, given_end, s.pad_address, s.gap_fill ? s.gap_byte : 0, f))
		return false;
	return s.align <= 1 || align_blocks(img, s.align, s.align_byte, f);
}

const unsigned char *
release_bytes(release_image &img, std::uint64_t at, std::size_t n, image_failure &f)
{
	if (at < img.map_low || at + n > img.map_end) {
		// A window of the file from the 64 KiB that holds at, so that
		// what is mapped stays a few MiB whatever the image's size; no
		// further than the file holds bytes, since a mapping past its end
		// would fault.
		unmap(img);
		const std::uint64_t low = at & ~std::uint64_t(0xFFFF);
		std::uint64_t end = low + MAP_WINDOW;
		if (end > img.end)
			end = img.end;
		if (end >= at + n && (img.map = map_file(img.fd, low, end - low)) != nullptr) {
			img.map_low = low;
			img.map_end = end;
		}
	}
	if (img.map != nullptr && at >= img.map_low && at + n <= img.map_end)
		return img.map + (at - img.map_low);
	return release_read(img, at, img.buf, n, f) ? img.buf : nullptr;
}
