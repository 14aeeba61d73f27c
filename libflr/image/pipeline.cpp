// The passes over the inputs, each over all of them in the order given:
// the scan, and the map and comparison of the addresses given twice where
// the pieces are not in order, before the pass that writes the records.
// The pipeline's order is pipeline.h's.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "address_frame.h"
#include "flrload.h"
#include "formats.h"
#include "pipeline.h"
#include "record_file_writer.h"

void
pipeline_release(image_pipeline &p)
{
	bits_clear(p.overlaps.given);
	bits_clear(p.overlaps.twice);
	bits_clear(p.overlaps.conflicts);
	values_clear(p.overlaps.first_values);
	std::free(p.gather.run.bytes);
	p.gather.run = {};
	release_clear(p.work);
	if (p.work.fd != -1)
		(void)close(p.work.fd);
	p.work.fd = -1;
	std::free(p.kept_comment);
	p.kept_comment = nullptr;
}

void
pipeline_setup(image_pipeline &p, const pipeline_settings &s)
{
	pipeline_release(p);
	p.sink.to = &p;
	p.settings = s;
	p.found = {};
	p.found.in_order = true;
	p.found.lowest = ~0ull;
}

void
begin_pass(image_pipeline &p, const stage &s)
{
	p.pass = &s;
	p.writer.out_len = 0;
	p.writer.block = {};
	p.given_this_pass = 0;
	p.in = {};
	p.scan = {};
	p.overlaps.locate = p.found.locate_addr;
	p.overlaps.located = false;
}

// One input through the pass begun.
static bool
read_input(image_pipeline &p, input_file &in)
{
	int fd = in.spooled ? in.spool_fd : in.fd;
	if (in.spooled || in.start != -1) {
		if (lseek(fd, in.spooled ? 0 : in.start, SEEK_SET) == -1)
			return fail_call(p.sink, "lseek", in.name);
	}
	int spool_fd = in.start == -1 && !in.spooled ? in.spool_fd : -1;
	p.sink.input_name = in.name;
	p.sink.input = &in;
	bool ok = in.form->read(p.sink, in, fd, spool_fd);
	in.spooled = in.spool_fd != -1;
	// Memory that ran out or records that could not be written stop the
	// pass as a reader's refusal does.
	return ok && p.sink.failure.status == FLR_OK;
}

// A pass over every input, in the order given.
bool
run_pass(image_pipeline &p, const stage &pass, input_file *in, std::size_t count)
{
	begin_pass(p, pass);
	for (std::size_t i = 0; i < count; i++)
		if (!read_input(p, in[i]))
			return false;
	return true;
}

// The change that would bring every piece start within 0..FFFFFF: the one
// that keeps offsets within 16 MiB windows if it can, else the one that
// moves the lowest byte to 0.
static void
report_beyond(image_pipeline &p, const char *name, const pipeline_findings &f, std::int64_t change)
{
	std::uint64_t at = image_address(f.beyond_addr, change);
	char hint[256];
	std::uint64_t window = f.lowest & ~std::uint64_t(ADDR_MAX);
	std::uint64_t move = f.highest_start - window <= ADDR_MAX ? window :
	    f.highest_start - f.lowest <= ADDR_MAX ? f.lowest : ADDRESS_LIMIT;
	if (move != ADDRESS_LIMIT)
		std::snprintf(hint, sizeof hint, "move it with --change-addresses=%s0x%" PRIX64,
		    move == 0 ? "" : "-", move);
	else
		std::snprintf(hint, sizeof hint, "the input spans 0x%08" PRIX64 "..0x%08" PRIX64
		    ", %" PRIu64 " bytes, more than the 16 MiB that address records reach: pack "
		    "a part of it with --crop=LOW,HIGH, or -j SECTION for ELF input", f.lowest,
		    f.highest, f.highest - f.lowest + 1);
	const piece_place &b = f.beyond_place;
	char where[300] = "";
	if (b.section != nullptr)
		std::snprintf(where, sizeof where, "section %s: ", b.section);
	input_fault(p.sink, name, b.line, b.addr_column, "%sa piece starts at 0x%08" PRIX64 ", beyond the "
	    "0xFFFFFF an address record can give; %s", where, at, hint);
}

// Why an input gave nothing to pack.
static bool
report_empty(image_pipeline &p, const input_file &in, bool cropped)
{
	if (cropped)
		return input_fault(p.sink, in.name, 0, 0, "no byte of it lies within --crop=0x%" PRIX64
		    ",0x%" PRIX64, p.settings.crop_low, p.settings.crop_high);
	if (in.form->flat)
		return input_fault(p.sink, in.name, 0, 0, "it is empty: nothing to pack");
	return input_fault(p.sink, in.name, 0, 0, "no data record: nothing to pack");
}

void
comment_inputs(image_pipeline &p, const input_file *in, std::size_t count)
{
	comment_begin(p);
	for (std::size_t i = 0; i < count; i++) {
		char kind[64];
		if (in[i].form->flat)
			std::snprintf(kind, sizeof kind, ", flat binary at 0x%06" PRIx32, in[i].address);
		else
			std::snprintf(kind, sizeof kind, ", %s", in[i].form->kind);
		comment_text(p, i == 0 ? "" : " + ");
		comment_text(p, in[i].name);
		comment_text(p, kind);
		comment_start(p, &in[i]);
	}
	comment_end(p);
}

bool
refuse_block_beyond(image_pipeline &p, input_file *in, std::size_t count, std::uint64_t at)
{
	pipeline_findings &f = p.found;
	f.locate_addr = at;
	if (!run_pass(p, locate_stage, in, count))
		return false;
	f.beyond_addr = input_address(at, p.settings.change);
	f.beyond_place = f.first_place;
	report_beyond(p, f.beyond_place.file, f, p.settings.change);
	return false;
}

// Where the inputs give bytes beyond 0xFFFFFF out of order, the records
// go in address order, so that those bytes run on from the ones below
// them: the loaded image is the same as long as no address is given twice
// with the order deciding which byte wins. A run of bytes that starts
// beyond 0xFFFFFF can be reached in no order at all.
static bool
pack_in_address_order(image_pipeline &p, input_file *in, std::size_t count)
{
	pipeline_findings &f = p.found;
	if (f.twice && p.settings.overwrite)
		return input_fault(p.sink, f.beyond_place.file, f.beyond_place.line,
		    f.beyond_place.addr_column, "a piece starts at 0x%08" PRIX64 ", beyond the 0xFFFFFF "
		    "an address record can give, before the bytes it runs on from; with addresses "
		    "given more than once and --overwrite, the records cannot be put in address "
		    "order: pack the input in address order", image_address(f.beyond_addr, p.settings.change));
	std::uint64_t first = bits_next(p.overlaps.given, ADDR_MAX, ADDRESS_LIMIT);
	std::uint64_t alone = first > ADDR_MAX ? first :
	    bits_next(p.overlaps.given, bits_next_clear(p.overlaps.given, first, ADDRESS_LIMIT), ADDRESS_LIMIT);
	if (alone < ADDRESS_LIMIT)
		return refuse_block_beyond(p, in, count, alone);
	begin_pass(p, write_stage);
	if (count > 1)
		comment_inputs(p, in, count);
	else if (p.kept_comment != nullptr)
		write_input_comment(p, p.kept_comment, &in[0]);
	if (!write_gathered(p))
		return false;
	return write_finish(p);
}

// The passes that read the inputs (reading: the scan hands their bytes to
// the caller, and nothing is packed) or pack them.
static bool
run_passes(image_pipeline &p, input_file *in, std::size_t count, bool cropped, bool reading)
{
	const pipeline_settings &settings = p.settings;
	const pipeline_findings &f = p.found;
	// A flat binary alone is in order by its nature: one pass packs it.
	bool lone_binary = count == 1 && in[0].form->flat;
	for (std::size_t i = 0; i < count; i++)
		in[i].among_others = count > 1;
	if (!lone_binary) {
		begin_pass(p, reading ? read_stage : scan_stage);
		for (std::size_t i = 0; i < count; i++) {
			std::uint64_t before = f.bytes;
			if (!read_input(p, in[i]))
				return false;
			if (f.bytes == before)
				return report_empty(p, in[i], cropped);
		}
		// Only an address record's reach limits where a piece may start:
		// read, not packed, a piece may start anywhere. In order, a
		// piece beyond it that does not run on never can.
		bool beyond = f.beyond && !reading;
		if (beyond && f.in_order) {
			report_beyond(p, f.beyond_place.file, f, settings.change);
			return false;
		}
		// Records that must go in address order are gathered as the map
		// is made, where the scan did not make it: one pass over the
		// inputs serves both.
		const bool gather = beyond && !f.in_order;
		if (gather && !begin_gather(p))
			return false;
		if ((gather || (!f.in_order && !f.mapped)) &&
		    !run_pass(p, gather ? gather_stage : map_stage, in, count))
			return false;
		if (f.twice && !settings.overwrite && !run_pass(p, verify_stage, in, count))
			return false;
		if (f.conflict)
			return report_conflicts(p, in, count);
		if (reading)
			return true;
		if (beyond)
			return pack_in_address_order(p, in, count);
	}
	begin_pass(p, reading ? read_stage : write_stage);
	if (count > 1)
		comment_inputs(p, in, count);
	for (std::size_t i = 0; i < count; i++)
		if (!read_input(p, in[i]))
			return false;
	// A lone flat binary is read in one pass: only now is it known that
	// the crop left none of its bytes, before any record went out.
	if (lone_binary && cropped && p.given_this_pass == 0)
		return report_empty(p, in[0], cropped);
	return reading || write_finish(p);
}

bool
pack_inputs(image_pipeline &p, input_file *in, std::size_t count, bool cropped)
{
	if (p.settings.release != nullptr && release_asked(*p.settings.release))
		return pack_released(p, in, count, cropped);
	return run_passes(p, in, count, cropped, false);
}

bool
read_inputs(image_pipeline &p, input_file *in, std::size_t count, bool cropped)
{
	return run_passes(p, in, count, cropped, true);
}
