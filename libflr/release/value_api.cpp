// The C API's check of a stored value: the caller's runs into a work
// image, and the value computed there as flrcheck --verify computes it.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

#include "caller_structs.h"
#include "flr.h"
#include "platform.h"
#include "release_image.h"

flr_status
flr_check_value(const char *check, const flr_run *runs, size_t count, flr_value *result,
    flr_error *error)
{
	if (!caller_room(error))
		return FLR_ERR_STATE;
	if (result == nullptr || caller_size(result) < sizeof(flr_value)) {
		set_error(error, "result is null, or smaller than flr_value");
		return FLR_ERR_STATE;
	}
	stored_value v;
	char why[160];
	if (check == nullptr || !parse_stored_value(check, v, why)) {
		set_error(error, 0, "check: %s", check == nullptr ? "null" : why);
		return FLR_ERR_STATE;
	}
	// place_values and compute begin their messages with option and text, so these read
	// "--verify=" and the caller's check.
	v.option = "--verify";
	if (v.low.symbol[0] != '\0' || v.high.symbol[0] != '\0' || v.dest.symbol[0] != '\0') {
		set_error(error, 0, "check: a symbol is named, which this call cannot look up: give "
		    "its address");
		return FLR_ERR_STATE;
	}
	if (count > 0 && runs == nullptr) {
		set_error(error, "runs is null, with a count");
		return FLR_ERR_STATE;
	}
	// Building the image in malloc's memory lets a shortage end in FLR_ERR_NOMEM. The destructor
	// and free must then be called by hand below.
	void *memory = std::malloc(sizeof(release_image));
	release_image *img = memory != nullptr ? new (memory) release_image : nullptr;
	if (img == nullptr) {
		set_error(error, "out of memory for the image");
		return FLR_ERR_NOMEM;
	}
	// From here on errors collect in failure instead of returning at once, so that the file and
	// the image are released on every path. The loop and the check below go on only while status
	// is FLR_OK.
	image_failure failure;
	if ((img->fd = make_work_file("flr", why, sizeof why)) == -1)
		keep_failure(failure, FLR_ERR_IO, errno, "%s", why);
	for (std::size_t i = 0; i < count && failure.status == FLR_OK; i++) {
		// The sum is taken in 64 bits: address 0xFFFFFFF0 with 0x20 bytes gives 0x100000010, past
		// the limit, rather than wrapping to 0x10.
		if (runs[i].n > 0 && runs[i].bytes == nullptr)
			keep_failure(failure, FLR_ERR_STATE, 0, "runs[%zu].bytes is null", i);
		else if (runs[i].address + std::uint64_t(runs[i].n) > ADDRESS_LIMIT)
			keep_failure(failure, FLR_ERR_STATE, 0, "runs[%zu] runs past 0xFFFFFFFF", i);
		else
			release_put(*img, runs[i].address, runs[i].bytes, runs[i].n, failure);
	}
	release_steps steps;
	steps.values = &v;
	steps.value_count = 1;
	value_place at;
	value_result r;
	if (failure.status == FLR_OK && place_values(steps, nullptr, nullptr, &at, failure))
		check_value(*img, v, at, r, failure);
	if (img->fd != -1)
		(void)close(img->fd);
	release_clear(*img);
	img->~release_image();
	std::free(memory);
	if (failure.status != FLR_OK) {
		set_error(error, failure.status == FLR_ERR_IO ? failure.sys_errno : 0, "%s",
		    failure.message);
		return failure.status;
	}
	// The caller's size has to outlive the memset. Only sizeof(flr_value) bytes are cleared, so a
	// longer struct keeps its tail, and a failure has returned before this with result untouched.
	const std::size_t size = result->size;
	std::memset(result, 0, sizeof(flr_value));
	result->size = size;
	result->low = at.low;
	result->high = at.high;
	result->dest = at.dest;
	result->length = r.size;
	std::memcpy(result->value, r.bytes, sizeof result->value);
	std::memcpy(result->stored, r.held, sizeof result->stored);
	// A mismatch still returns FLR_OK; only matched tells the caller of it.
	result->matched = r.matched;
	return FLR_OK;
}
