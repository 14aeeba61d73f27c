// The C API's release steps over the caller's runs: the runs into a work
// image, the steps there as flrpack takes them, and the image that comes
// of it handed back in address order.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "address_bits.h"
#include "caller_structs.h"
#include "flr.h"
#include "formats.h"
#include "platform.h"
#include "release_image.h"
#include "release_request.h"

namespace {

// The ELF file whose symbols LOW, HIGH and DEST may name; the runs are at
// their final addresses already, so the symbols are not moved.
struct run_symbols {
	// -1 stands for no file named: find_run_symbol then refuses the symbol, and flr_release_runs
	// has nothing to close.
	int fd = -1;
	const char *name = nullptr;
};

// The callback place_values gets for resolving names; user must point to the run_symbols that
// release_runs was given.
bool
find_run_symbol(void *user, const char *name, std::uint64_t &value, image_failure &f)
{
	const run_symbols &from = *static_cast<const run_symbols *>(user);
	if (from.fd == -1)
		return keep_failure(f, FLR_ERR_INPUT, 0, "symbol %s: options->symbols names no ELF "
		    "file to find it in", name);
	return find_elf_symbol(from.fd, from.name, name, value, f);
}

// Puts the runs in the caller's order and stops at the first bad one, with the runs before it
// already in the image.
bool
put_runs(release_image &img, const flr_run *runs, std::size_t count, image_failure &f)
{
	for (std::size_t i = 0; i < count; i++) {
		// A null pointer is accepted for an empty run.
		if (runs[i].n > 0 && runs[i].bytes == nullptr)
			return keep_failure(f, FLR_ERR_STATE, 0, "runs[%zu].bytes is null", i);
		// The sum is the address after the run's last byte, so one byte at 0xFFFFFFFF ends at
		// 0x100000000 and still fits.
		if (runs[i].address + std::uint64_t(runs[i].n) > ADDRESS_LIMIT)
			return keep_failure(f, FLR_ERR_STATE, 0, "runs[%zu] runs past 0xFFFFFFFF", i);
		if (!release_put(img, runs[i].address, runs[i].bytes, runs[i].n, f))
			return false;
	}
	return true;
}

// Every byte the image holds, in address order, to handlers->bytes: false
// when a handler stopped it, or with why kept.
bool
hand_image(release_image &img, const flr_handlers &handlers, bool &stopped, image_failure &f)
{
	const address_bits &placed = img.placed;
	// Each turn takes one unbroken range of placed bytes, a up to but not including end; a search
	// that gives ADDRESS_LIMIT found no more.
	for (std::uint64_t a = bits_next(placed, 0, ADDRESS_LIMIT); a < ADDRESS_LIMIT;) {
		const std::uint64_t end = bits_next_clear(placed, a, ADDRESS_LIMIT);
		while (a < end) {
			// A range longer than img.buf reaches the handler in several calls, each starting
			// where the last one ended.
			const std::size_t n = end - a < sizeof img.buf ? std::size_t(end - a) :
			    sizeof img.buf;
			const unsigned char *bytes = release_bytes(img, a, n, f);
			if (bytes == nullptr)
				return false;
			if (handlers.bytes != nullptr &&
			    handlers.bytes(handlers.user, std::uint32_t(a), bytes, n) != 0) {
				// No failure is kept here: this flag is all that tells a handler's stop from an
				// error, since both return false.
				stopped = true;
				return false;
			}
			a += n;
		}
		a = bits_next(placed, end, ADDRESS_LIMIT);
	}
	return true;
}

// Leaves img.fd open on every path, for flr_release_runs to close.
bool
release_runs(release_image &img, const release_request &r, const flr_run *runs,
    std::size_t count, run_symbols &from, const flr_handlers &handlers, bool &stopped,
    image_failure &f)
{
	char why[160];
	if ((img.fd = make_work_file("flr", why, sizeof why)) == -1)
		return keep_failure(f, FLR_ERR_IO, errno, "%s", why);
	if (!put_runs(img, runs, count, f))
		return false;
	const release_steps &s = r.steps;
	// One entry more than needed keeps the size above zero: calloc may return null for zero bytes,
	// which would pass for running out of memory.
	value_place *places = static_cast<value_place *>(std::calloc(s.value_count + 1,
	    sizeof *places));
	if (places == nullptr)
		return keep_failure(f, FLR_ERR_NOMEM, 0, "out of memory for the stored values");
	// The order matters: fills go in before the values are computed, and the image is handed over
	// last, so a step that fails leaves the handlers uncalled.
	bool ok = apply_fills(img, s, img.low, img.end, f) &&
	    place_values(s, find_run_symbol, &from, places, f) &&
	    apply_values(img, s, places, nullptr, nullptr, f) && hand_image(img, handlers, stopped, f);
	std::free(places);
	return ok;
}

} // namespace

flr_status
flr_release_runs(const flr_run *runs, size_t count, const flr_image_options *o,
    const flr_handlers *handlers, flr_error *error)
{
	flr_image_options options;
	flr_handlers taken = FLR_HANDLERS_INIT;
	if (!take_options_and_handlers(o, options, handlers, taken, error))
		return FLR_ERR_STATE;
	if (count > 0 && runs == nullptr) {
		set_error(error, "runs is null, with a count");
		return FLR_ERR_STATE;
	}
	release_request r;
	if (flr_status refused = take_release_steps(options, false, r, error))
		return refused;
	// malloc with placement new reports a shortage as null, so no exception from the allocation
	// crosses the C interface; the destructor and free must then be called by hand below.
	void *memory = std::malloc(sizeof(release_image));
	release_image *img = memory != nullptr ? new (memory) release_image : nullptr;
	if (img == nullptr) {
		free_release(r);
		set_error(error, "out of memory for the image");
		return FLR_ERR_NOMEM;
	}
	image_failure failure;
	run_symbols from;
	from.name = options.symbols;
	// A failed open is kept, not returned, so that it passes through the same cleanup as every
	// later outcome.
	if (from.name != nullptr && (from.fd = open(from.name, O_RDONLY | OPEN_BINARY)) == -1)
		keep_failure(failure, FLR_ERR_IO, errno, "open(%s): %s", from.name,
		    std::strerror(errno));
	bool stopped = false;
	// The result can be dropped because failure and stopped together hold the outcome.
	if (failure.status == FLR_OK)
		(void)release_runs(*img, r, runs, count, from, taken, stopped, failure);
	if (from.fd != -1)
		(void)close(from.fd);
	if (img->fd != -1)
		(void)close(img->fd);
	release_clear(*img);
	img->~release_image();
	std::free(memory);
	free_release(r);
	if (failure.status != FLR_OK) {
		// Only an I/O failure carries a system error number; the others report 0.
		set_error(error, failure.status == FLR_ERR_IO ? failure.sys_errno : 0, "%s",
		    failure.message);
		return failure.status;
	}
	return stopped ? FLR_STOPPED : FLR_OK;
}
