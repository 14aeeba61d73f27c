// The sink: what the readers hand their pieces to, through the crop and
// the change of addresses to the stage of the pass at hand.
#include <cstdio>
#include <cstring>

#include "address_frame.h"
#include "flrload.h"
#include "image_pipeline.h"
#include "pipeline.h"
#include "record_file_writer.h"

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
	// The bytes as they go into the records, or into the work image the
	// release steps make them from.
	if (bytes != nullptr && p.settings.placed != nullptr &&
	    ((s.writes_records && &s != &gather_stage) ||
	    (&s == &read_stage && p.settings.release != nullptr)))
		p.settings.placed(p.settings.placed_user, at, count, p.sink.input_name);
	s.take(p, stage_bytes{bytes, at, count, low, high, skip});
	return nullptr;
}

const char *
sink_piece(piece_sink &s, std::uint64_t addr, const piece_place &place)
{
	image_pipeline &p = *s.to;
	p.in.start = addr;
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
	// Read before the records (into the work image, say), the comment
	// waits for them.
	if (!p.pass->writes_records && p.kept_comment == nullptr &&
	    (p.kept_comment = strdup(text)) == nullptr)
		out_of_memory(s);
	write_input_comment(p, text, s.input);
}

void
sink_start(piece_sink &s, std::uint64_t address)
{
	pipeline_findings &f = s.to->found;
	if (address == 0)
		return;
	if (f.start_given) {
		if (address != f.start)
			report_start_conflict(*s.to, s.input, address);
		return;
	}
	f.start_given = true;
	f.start = address;
	f.start_input = s.input;
}
