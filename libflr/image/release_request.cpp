/*
 * Checks the caller's options and turns them into release_steps, held in a release_request whose
 * fills and values arrays the steps point into. take_options lays the caller's struct over this
 * library's defaults, and take_release_steps runs take_release on such options and reports a
 * refusal. take_release leaves arrays it has allocated in place when it returns false, so its
 * caller has to run free_release then, as take_release_steps does.
 */
#include "release_request.h"

#include <cstdio>
#include <cstdlib>

#include "address_bits.h"
#include "caller_structs.h"

namespace {

bool
refuse(char (&why)[320], const char *text)
{
	std::snprintf(why, sizeof why, "%s", text);
	return false;
}

bool
is_byte(int value)
{
	return value >= 0 && value <= 0xFF;
}

} // namespace

// Resets r.steps alone: r.fills and r.values are overwritten without being freed, so r must come
// in fresh or emptied by free_release.
bool
take_release(const flr_image_options &o, release_request &r, char (&why)[320], bool &nomem)
{
	nomem = false;
	release_steps &s = r.steps;
	s = {};
	if (o.gap_fill != -1 && !is_byte(o.gap_fill))
		return refuse(why, "options->gap_fill is neither -1 nor a byte");
	s.gap_fill = o.gap_fill != -1;
	// -1 turns filling off and leaves the byte 0, whereas a gap_fill of 0 asks for filling with
	// zeros.
	s.gap_byte = static_cast<unsigned char>(s.gap_fill ? o.gap_fill : 0);
	if (o.pad_to > ADDRESS_LIMIT)
		return refuse(why, "options->pad_to lies past 2^32");
	s.pad_to = o.pad_to != 0;
	s.pad_address = o.pad_to;
	// A power of two shares no bit with the number below it: 16 & 15 is 0, but 12 & 11 is 8 and is
	// refused. Zero skips the test and is stored as it is.
	if (o.align != 0 && ((o.align & (o.align - 1)) != 0 || o.align > ADDRESS_LIMIT))
		return refuse(why, "options->align is no power of two up to 2^32");
	if (!is_byte(o.align_fill))
		return refuse(why, "options->align_fill is no byte");
	s.align = o.align;
	s.align_byte = static_cast<unsigned char>(o.align_fill);
	if (o.fill_count > 0) {
		if (o.fills == nullptr)
			return refuse(why, "options->fills is null, with a fill_count");
		if ((r.fills = static_cast<fill_range *>(std::calloc(o.fill_count, sizeof *r.fills))) == nullptr)
			return nomem = true, refuse(why, "out of memory for the fills");
		for (std::size_t i = 0; i < o.fill_count; i++) {
			const flr_fill &f = o.fills[i];
			// Ranges are half-open, so high may be 2^32 itself to take in address 0xFFFFFFFF, and
			// low equal to high is refused as empty.
			if (!is_byte(f.byte) || !(f.low < f.high && f.high <= ADDRESS_LIMIT)) {
				std::snprintf(why, sizeof why, "options->fills[%zu] is no range within 0..2^32 "
				    "with a byte", i);
				return false;
			}
			r.fills[i] = {f.low, f.high, static_cast<unsigned char>(f.byte)};
		}
		s.fills = r.fills;
		s.fill_count = o.fill_count;
	}
	if (o.checksum_count > 0) {
		if (o.checksums == nullptr)
			return refuse(why, "options->checksums is null, with a checksum_count");
		if ((r.values = static_cast<stored_value *>(std::calloc(o.checksum_count,
		    sizeof *r.values))) == nullptr)
			return nomem = true, refuse(why, "out of memory for the checksums");
		for (std::size_t i = 0; i < o.checksum_count; i++) {
			char words[160];
			if (o.checksums[i] == nullptr ||
			    !parse_stored_value(o.checksums[i], r.values[i], words)) {
				// The cut at 100 characters keeps the reason from being truncated: with a 20-digit
				// index and 159 characters of words the message takes 304 of the 320 bytes.
				std::snprintf(why, sizeof why, "options->checksums[%zu] \"%.100s\": %s", i,
				    o.checksums[i] != nullptr ? o.checksums[i] : "(null)",
				    o.checksums[i] != nullptr ? words : "no text");
				return false;
			}
		}
		s.values = r.values;
		s.value_count = o.checksum_count;
	}
	return release_steps_agree(s, why);
}

void
free_release(release_request &r)
{
	std::free(r.fills);
	std::free(r.values);
	// Clears the pointers in r and those in its steps, so nothing dangles and a second call frees
	// only nulls.
	r = {};
}

bool
take_options(const flr_image_options *o, flr_image_options &to, flr_error *error)
{
	if (!caller_room(error))
		return false;
	flr_image_options defaults;
	flr_image_options_init_size(&defaults, sizeof defaults);
	// A caller built against an earlier header has the defaults of the
	// fields added since.
	to = defaults;
	if (o == nullptr || take_caller_struct(to, o, defaults))
		return true;
	refuse_caller_struct<flr_image_options>(error, "options", o);
	return false;
}

bool
take_options_and_handlers(const flr_image_options *o, flr_image_options &to,
    const flr_handlers *handlers, flr_handlers &taken, flr_error *error)
{
	if (!take_options(o, to, error))
		return false;
	// Null handlers leave taken unwritten, so the caller must have initialised it.
	if (handlers != nullptr && !take_caller_struct(taken, handlers)) {
		refuse_caller_struct<flr_handlers>(error, "handlers", handlers);
		return false;
	}
	return true;
}

flr_status
take_release_steps(const flr_image_options &o, bool reading, release_request &r, flr_error *error)
{
	char why[320];
	bool nomem = false;
	if (!take_release(o, r, why, nomem)) {
		free_release(r);
		set_error(error, 0, "%s", why);
		return nomem ? FLR_ERR_NOMEM : FLR_ERR_STATE;
	}
	// Checked after take_release, so a malformed option gets its own message even when reading.
	if (reading && release_asked(r.steps)) {
		free_release(r);
		set_error(error, 0, "the release steps (gap_fill, pad_to, fills, align, checksums) are "
		    "for packing: a reading hands over the bytes the input gives");
		return FLR_ERR_STATE;
	}
	return FLR_OK;
}
