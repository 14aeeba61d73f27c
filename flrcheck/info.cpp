// --info: what an image holds, for the record of a release. Each block
// (a run of placed bytes) with its CRC-32 and SHA-256; the whole image's,
// over its placed bytes in address order; its extent and how much of it
// is placed; its start address; and how full each --region is, with the
// bytes that lie outside every region.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "flrcheck.h"
#include "messages.h"
#include "numbers.h"

namespace {

// CRC-32/ISO-HDLC and SHA-256 (where this build has it) fed together.
struct digests {
	checksum_state crc, sha;
	bool sha_built;
};

void
digests_begin(digests &d)
{
	checksum_algorithm a;
	char why[160];
	(void)parse_checksum_algorithm("crc-32/iso-hdlc", a, why);
	checksum_begin(d.crc, a);
	// Without SHA-256, built or loaded, the report leaves it out.
	d.sha_built = checksum_sha256_built() && parse_checksum_algorithm("sha256", a, why);
	if (d.sha_built)
		checksum_begin(d.sha, a);
}

void
digests_feed(digests &d, const unsigned char *bytes, std::size_t n)
{
	checksum_feed(d.crc, bytes, n);
	if (d.sha_built)
		checksum_feed(d.sha, bytes, n);
}

void
digests_end(digests &d, info_digest &out)
{
	out.crc32 = std::uint32_t(checksum_end(d.crc));
	out.sha256[0] = '\0';
	if (!d.sha_built)
		return;
	unsigned char digest[32];
	checksum_value_bytes(d.sha, false, digest);
	for (unsigned i = 0; i < 32; i++)
		std::snprintf(out.sha256 + 2 * i, sizeof out.sha256 - 2 * i, "%02x", digest[i]);
}

// The bytes of low..high-1, every one placed, into both sets of digests.
bool
feed_range(memory_image &image, std::uint64_t low, std::uint64_t high, digests &block,
    digests &whole, const char *file)
{
	release_image &w = image.work;
	for (std::uint64_t a = low; a < high;) {
		std::size_t n = high - a < sizeof w.buf ? std::size_t(high - a) : sizeof w.buf;
		image_failure failure;
		const unsigned char *bytes = release_bytes(w, a, n, failure);
		if (bytes == nullptr) {
			say(TOOL, "%s: %s", file, failure.message);
			return false;
		}
		digests_feed(block, bytes, n);
		digests_feed(whole, bytes, n);
		a += n;
	}
	return true;
}

// The placed bytes of low..high-1 that lie in no region, each run reported.
void
report_outside(const reports &r, const char *file, const info_request &ask, std::uint64_t low,
    std::uint64_t high)
{
	for (std::uint64_t a = low; a < high;) {
		// The furthest a region holding a reaches, or the nearest one
		// that begins past a.
		std::uint64_t covered = a, next = high;
		for (std::size_t i = 0; i < ask.region_count; i++) {
			const info_region &g = ask.regions[i];
			if (g.low <= a && g.high > covered)
				covered = g.high;
			else if (g.low > a && g.low < next)
				next = g.low;
		}
		if (covered > a) {
			a = covered;
			continue;
		}
		report_outside_range(r, file, a, next - a);
		a = next;
	}
}

} // namespace

bool
parse_region(const char *text, info_region &g, char (&why)[160])
{
	const char *colon = std::strchr(text, ':');
	const std::size_t n = colon == nullptr ? 0 : std::size_t(colon - text);
	if (n == 0 || n >= sizeof g.name) {
		std::snprintf(why, sizeof why, "give NAME:LOW,HIGH or NAME:LOW+LENGTH, NAME of 1 to %zu "
		    "bytes", sizeof g.name - 1);
		return false;
	}
	if (!parse_range(colon + 1, g.low, g.high)) {
		std::snprintf(why, sizeof why, "%s", CROP_EXPECTED);
		return false;
	}
	std::memcpy(g.name, text, n);
	g.name[n] = '\0';
	return true;
}

bool
report_info(const reports &r, memory_image &image, const char *file, const info_request &ask)
{
	if (!image_ready(image))
		return false;
	release_image &w = image.work;
	w.fd = image.fd;
	const address_bits &placed = w.placed;
	const std::uint64_t end = image.end;
	image_figures fig;
	fig.lowest = bits_next(placed, 0, end);
	digests whole;
	digests_begin(whole);
	// Each block as it is read, the whole image after them.
	for (std::uint64_t a = fig.lowest; a < end; a = bits_next(placed, a, end)) {
		const std::uint64_t run_end = bits_next_clear(placed, a, end);
		digests block;
		digests_begin(block);
		if (!feed_range(image, a, run_end, block, whole, file))
			return false;
		info_digest d;
		digests_end(block, d);
		report_info_block(r, file, a, run_end - a, d);
		fig.blocks++;
		fig.bytes += run_end - a;
		fig.highest = run_end - 1;
		a = run_end;
	}
	digests_end(whole, fig.digest);
	report_image_figures(r, file, fig, image.start_given, image.start);
	for (std::size_t i = 0; i < ask.region_count; i++) {
		const info_region &g = ask.regions[i];
		report_region(r, file, g, bits_count(placed, g.low, g.high));
	}
	if (ask.region_count > 0)
		for (std::uint64_t a = fig.lowest; a < end; a = bits_next(placed, a, end)) {
			const std::uint64_t run_end = bits_next_clear(placed, a, end);
			report_outside(r, file, ask, a, run_end);
			a = run_end;
		}
	return true;
}
