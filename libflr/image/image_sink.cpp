// The sink: what the readers hand their pieces to, through the crop and
// the change of addresses to the stage of the pass at hand; and the
// failures, kept in the sink, first one first.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "address_frame.h"
#include "flrload.h"
#include "pipeline.h"

bool
keep_failure(piece_sink &s, flr_status status, int sys_errno, const char *format, ...)
{
	image_failure &f = s.failure;
	if (f.status != FLR_OK)
		return false;
	va_list args;
	va_start(args, format);
	std::vsnprintf(f.message, sizeof f.message, format, args);
	va_end(args);
	f.status = status;
	f.sys_errno = sys_errno;
	return false;
}

bool
fail_call(piece_sink &s, const char *operation, const char *file, const char *reason)
{
	const int err = errno;
	return keep_failure(s, FLR_ERR_IO, err, "%s(%s): %s", operation, file,
	    reason != nullptr ? reason : std::strerror(err));
}

bool
keep_text_failure(piece_sink &s, const text_input &in)
{
	const text_failure &f = in.failure;
	if (f.operation != nullptr) {
		errno = f.sys_errno;
		return fail_call(s, f.operation, f.file[0] != '\0' ? f.file : in.name, f.message);
	}
	return input_fault(s, in.name, f.line, f.column, "%s", f.message);
}

bool
input_fault(piece_sink &s, const char *name, std::uint64_t line, std::uint64_t column,
    const char *format, ...)
{
	char words[sizeof s.failure.message];
	va_list args;
	va_start(args, format);
	std::vsnprintf(words, sizeof words, format, args);
	va_end(args);
	// A name that leaves no room for the words is left out for them.
	const int place = line != 0 ? std::snprintf(nullptr, 0, "%s:%" PRIu64 ":%" PRIu64 ": ", name,
	    line, column) : std::snprintf(nullptr, 0, "%s: ", name);
	if (place < 0 || std::size_t(place) >= sizeof s.failure.message)
		return keep_failure(s, FLR_ERR_INPUT, 0, "%s", words);
	if (line != 0)
		return keep_failure(s, FLR_ERR_INPUT, 0, "%s:%" PRIu64 ":%" PRIu64 ": %s", name, line,
		    column, words);
	return keep_failure(s, FLR_ERR_INPUT, 0, "%s: %s", name, words);
}

bool
out_of_memory(piece_sink &s)
{
	return keep_failure(s, FLR_ERR_NOMEM, 0, "out of memory for the map of addresses given");
}

// n bytes of the reader's piece (zeros when bytes is null): what of them
// lies within the crop range, moved, through the stage at hand.
static const char *
take(image_pipeline &p, const unsigned char *bytes, std::uint64_t n)
{
	std::uint64_t in_start = p.in.next, in_end = p.in.next + n;
	p.in.next = in_end;
	std::uint64_t low = in_start > p.settings.crop_low ? in_start : p.settings.crop_low;
	std::uint64_t high = in_end < p.settings.crop_high ? in_end : p.settings.crop_high;
	if (low >= high)
		return nullptr;
	std::uint64_t skip = low - in_start, count = high - low;
	// Only the bytes the crop keeps are moved, so only theirs must land
	// within 4 GiB.
	const std::int64_t change = p.settings.change;
	std::uint64_t at;
	if (!move_within(low, change, ADDRESS_LIMIT - 1, at)) {
		std::snprintf(p.why, sizeof p.why, "address 0x%llX moved by %lld lies outside "
		    "0..0xFFFFFFFF", static_cast<unsigned long long>(low), static_cast<long long>(change));
		return p.why;
	}
	if (bytes != nullptr)
		bytes += skip;
	if (at + count > ADDRESS_LIMIT)
		return "the image runs on past load address 0xFFFFFFFF";
	const stage &s = *p.pass;
	if ((p.in.fresh || skip > 0) && s.piece_start != nullptr)
		s.piece_start(p, at, low);
	p.in.fresh = false;
	if (bytes != nullptr)
		p.given_this_pass += count;
	s.take(p, stage_bytes{bytes, at, count, low, high, skip});
	return nullptr;
}

piece_place
keep_place(image_pipeline &p, const piece_place &place, std::uint64_t offset, place_slot slot)
{
	piece_place kept = place;
	if (place.line != 0)
		kept.data_column = place.data_column + 2 * offset;
	if (place.section != nullptr) {
		std::snprintf(p.section_names[slot], sizeof p.section_names[slot], "%s", place.section);
		kept.section = p.section_names[slot];
	}
	return kept;
}

const char *
sink_piece(piece_sink &s, std::uint64_t addr, const piece_place &place)
{
	image_pipeline &p = *s.to;
	p.in.next = addr;
	p.in.place = place;
	p.in.place.file = s.input_name;
	p.in.fresh = true;
	return nullptr;
}

const char *
sink_bytes(piece_sink &s, const unsigned char *bytes, std::size_t n)
{
	return take(*s.to, bytes, n);
}

const char *
sink_zeros(piece_sink &s, std::uint64_t n)
{
	return take(*s.to, nullptr, n);
}

void
sink_comment(piece_sink &s, const char *text)
{
	image_pipeline &p = *s.to;
	comment_begin(p);
	comment_text(p, text);
	comment_start(p, s.input);
	comment_end(p);
}

void
sink_start(piece_sink &s, std::uint64_t address)
{
	pipeline_findings &f = s.to->found;
	if (address == 0 || f.start_given)
		return;
	f.start_given = true;
	f.start = address;
	f.start_input = s.input;
}
