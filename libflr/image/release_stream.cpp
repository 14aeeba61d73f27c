// Stored values computed as the records go out, with no work image:
// where the only steps are values, without --skip-zeros, over a lone flat
// binary whose bytes hold every value's range, each value stored past the
// binary's end. The bytes then come in address order, each once, and no
// refusal can wait until after a record is written; the records are the
// ones the work image would give. Anything else goes through the work
// image, which also gives every refusal (release_pass.cpp).
#include <cstdlib>

#include <sys/stat.h>

#include "address_frame.h"
#include "flrload.h"
#include "formats.h"
#include "pipeline.h"
#include "record_file_writer.h"

// The sums being fed, one for each stored value.
struct value_feed {
	const release_steps *steps;
	const value_place *places;
	checksum_state *sums;
};

namespace {

// The load addresses the lone binary's bytes take, low..high-1, through
// the crop and the change; false when they cannot be known up front (a
// pipe), are none, or do not land within 4 GiB.
bool
binary_extent(const image_pipeline &p, const input_file &in, std::uint64_t &low,
    std::uint64_t &high)
{
	struct stat st;
	if (in.start == -1 || fstat(in.fd, &st) == -1 || !S_ISREG(st.st_mode) || st.st_size <= in.start)
		return false;
	const pipeline_settings &s = p.settings;
	std::uint64_t from = in.address, to = from + std::uint64_t(st.st_size - in.start);
	from = from > s.crop_low ? from : s.crop_low;
	to = to < s.crop_high ? to : s.crop_high;
	return from < to && move_within(from, s.change, ADDRESS_LIMIT - 1, low) &&
	    (high = low + (to - from)) <= ADDRESS_LIMIT;
}

bool
overlap(std::uint64_t a_low, std::uint64_t a_high, std::uint64_t b_low, std::uint64_t b_high)
{
	return a_low < b_high && b_low < a_high;
}

// The value after (in address order) the DEST at or past from, or count.
std::size_t
next_dest(const release_steps &s, const value_place *places, std::uint64_t from)
{
	std::size_t best = s.value_count;
	for (std::size_t i = 0; i < s.value_count; i++)
		if (places[i].dest >= from && (best == s.value_count || places[i].dest < places[best].dest))
			best = i;
	return best;
}

void
feed_piece_start(image_pipeline &p, std::uint64_t at, std::uint64_t in_addr)
{
	write_stage.piece_start(p, at, in_addr);
}

// The bytes to the records, and those within each value's range to its sum.
void
feed_bytes(image_pipeline &p, const stage_bytes &b)
{
	const value_feed &feed = *p.feed;
	if (b.bytes != nullptr)
		for (std::size_t i = 0; i < feed.steps->value_count; i++) {
			const value_place &at = feed.places[i];
			std::uint64_t low = b.at > at.low ? b.at : at.low;
			std::uint64_t high = b.at + b.count < at.high ? b.at + b.count : at.high;
			if (low < high)
				checksum_feed(feed.sums[i], b.bytes + (low - b.at), std::size_t(high - low));
		}
	write_stage.take(p, b);
}

const stage feed_stage = {"write", feed_piece_start, feed_bytes, true};

} // namespace

bool
values_stream(const image_pipeline &p, const input_file *in, std::size_t count,
    const value_place *places)
{
	const release_steps &s = *p.settings.release;
	std::uint64_t low, high;
	if (s.gap_fill || s.pad_to || s.fill_count > 0 || s.align > 1 || p.settings.skip_zeros ||
	    count != 1 || !in[0].form->flat || !binary_extent(p, in[0], low, high) || low > ADDR_MAX)
		return false;
	for (std::size_t i = 0; i < s.value_count; i++) {
		const value_place &at = places[i];
		const unsigned size = s.values[i].algorithm.value_bytes;
		if (at.low < low || at.high > high || at.dest < high)
			return false;
		for (std::size_t j = 0; j < i; j++)
			if (overlap(at.dest, at.dest + size, places[j].dest,
			    places[j].dest + s.values[j].algorithm.value_bytes))
				return false;
	}
	// Each value either runs on from the bytes before it or opens a block
	// an address record reaches.
	std::uint64_t end = high;
	for (std::size_t i = next_dest(s, places, 0); i < s.value_count;
	    i = next_dest(s, places, end)) {
		if (places[i].dest != end && places[i].dest > ADDR_MAX)
			return false;
		end = places[i].dest + s.values[i].algorithm.value_bytes;
	}
	return true;
}

bool
pack_values_streamed(image_pipeline &p, input_file *in, const value_place *places)
{
	const release_steps &s = *p.settings.release;
	checksum_state *sums = static_cast<checksum_state *>(std::calloc(s.value_count,
	    sizeof *sums));
	if (sums == nullptr)
		return out_of_memory(p.sink);
	for (std::size_t i = 0; i < s.value_count; i++)
		checksum_begin(sums[i], s.values[i].algorithm);
	value_feed feed{&s, places, sums};
	p.feed = &feed;
	in[0].among_others = false;
	bool ok = run_pass(p, feed_stage, in, 1);
	p.feed = nullptr;
	// The values in address order, past the binary's bytes.
	for (std::size_t i = next_dest(s, places, 0), done = 0; ok && done < s.value_count;
	    i = next_dest(s, places, places[i].dest + 1), done++) {
		unsigned char bytes[32];
		const std::uint64_t dest = places[i].dest;
		const unsigned size = s.values[i].algorithm.value_bytes;
		checksum_value_bytes(sums[i], s.values[i].big_endian, bytes);
		write_stage.piece_start(p, dest, dest);
		write_stage.take(p, stage_bytes{bytes, dest, size, dest, dest + size, 0});
		if (p.settings.placed != nullptr)
			p.settings.placed(p.settings.placed_user, dest, size, nullptr);
	}
	std::free(sums);
	return ok && write_finish(p);
}
