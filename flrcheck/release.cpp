// The release steps over the image read from a FILE, and the values that
// --verify checks in it, with a report of each value.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "flrcheck.h"
#include "messages.h"

namespace {

struct value_reports {
	const reports *r;
	const char *file;
};

void
report_stored(void *user, const stored_value &v, const value_place &at, const value_result &res)
{
	const value_reports &to = *static_cast<value_reports *>(user);
	report_value(*to.r, to.file, v, at, res, false);
}

// Where the image starts for --gap-fill: where its binary would.
std::uint64_t
gap_start(const memory_image &image)
{
	const image_shape &shape = image.shape;
	if (shape.cropped)
		return shape.low;
	return shape.from_lowest ? bits_next(image.work.placed, 0, image.end) : 0;
}

} // namespace

bool
apply_release(const reports &r, memory_image &image, const char *file, const value_place *places)
{
	const release_steps &s = *image.release;
	release_image &w = image.work;
	w.fd = image.fd;
	w.low = bits_next(w.placed, 0, ADDRESS_LIMIT);
	w.end = image.end;
	image_failure failure;
	value_reports to = {&r, file};
	std::uint64_t gap_end = image.shape.cropped ? image.shape.high : image.end;
	bool ok = image_ready(image) && apply_fills(w, s, gap_start(image), gap_end, failure) &&
	    apply_values(w, s, places, report_stored, &to, failure);
	if (w.end > image.end)
		image.end = w.end;
	if (!ok && failure.status != FLR_OK)
		say(TOOL, "%s: %s", file, failure.message);
	// The crop came first, and the output covers it alone: a byte a step
	// made outside it would be lost there.
	const image_shape &shape = image.shape;
	if (ok && shape.cropped && (bits_any(w.made, 0, shape.low) ||
	    bits_any(w.made, shape.high, ADDRESS_LIMIT))) {
		say(TOOL, "%s: a fill, a pad or a stored value lies outside --crop=0x%" PRIX64 ",0x%"
		    PRIX64 ", which the output covers alone: give a crop that holds it", file,
		    shape.low, shape.high);
		ok = false;
	}
	return ok;
}

int
verify_values(const reports &r, memory_image &image, const char *file, const stored_value *values,
    const value_place *places, std::size_t count)
{
	release_image &w = image.work;
	w.fd = image.fd;
	if (!image_ready(image))
		return 2;
	int status = 0;
	for (std::size_t i = 0; i < count; i++) {
		image_failure failure;
		value_result res;
		if (!check_value(w, values[i], places[i], res, failure)) {
			say(TOOL, "%s: %s", file, failure.message);
			return 2;
		}
		report_value(r, file, values[i], places[i], res, true);
		if (!res.matched)
			status = 1;
	}
	return status;
}
