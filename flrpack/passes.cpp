// The passes over one input: the scan, and the map and comparison of the
// addresses given twice where the pieces are not in order, before the
// pass that writes the records.
#include <cinttypes>
#include <cstdio>

#include <unistd.h>

#include "flrload.h"
#include "flrpack.h"

// One reading of the input through its format's reader. The source is the spool once an earlier
// pass has filled it, else the input itself, taken back to in.start; a start of -1 skips the seek,
// and the input is read from where it stands.
static bool
run_pass(pack_pass pass, input_file &in)
{
	int fd = in.spooled ? in.spool_fd : in.fd;
	if (in.spooled || in.start != -1) {
		if (lseek(fd, in.spooled ? 0 : in.start, SEEK_SET) == -1)
			fail_call("lseek", in.name);
	}
	// Only the first reading of an input with no start to return to fills the spool; later passes
	// read from it, so they hand the reader -1.
	int spool_fd = in.start == -1 && !in.spooled ? in.spool_fd : -1;
	// Clears the state of one pass; the findings stay for the passes after it.
	pack_begin(pass);
	bool ok = false;
	switch (in.format) {
	case input_format::BINARY:
		ok = read_binary(fd, in.name, in.address, in.start != -1);
		break;
	case input_format::IHEX:
		ok = read_ihex(fd, in.name, spool_fd);
		break;
	case input_format::SREC:
		ok = read_srec(fd, in.name, spool_fd);
		break;
	case input_format::ELF:
		ok = read_elf(fd, in.name, in.choice);
		break;
	}
	in.spooled = in.spool_fd != -1;
	return ok;
}

// The change that would bring every piece start within 0..FFFFFF: the one
// that keeps offsets within 16 MiB windows if it can, else the one that
// moves the lowest byte to 0.
static void
report_beyond(const char *name, const pack_findings &f, std::int64_t change)
{
	std::uint64_t at = f.beyond_addr + std::uint64_t(change);
	char hint[256];
	std::uint64_t window = f.lowest & ~std::uint64_t(ADDR_MAX);
	// From lowest 0x08000100 and highest start 0x08020000, window is 0x08000000 and the hint says
	// -0x8000000. From 0x08FFF000 and 0x09001000, window would leave 0x1001000, too far, so lowest
	// is the move and the last piece starts at 0x2000. ADDRESS_LIMIT stands for no move. These are
	// input addresses, so the hint replaces the change given and does not add to it.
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
	const piece_place &p = f.beyond_place;
	char where[300] = "";
	if (p.section != nullptr)
		std::snprintf(where, sizeof where, "section %s: ", p.section);
	input_fault(name, p.line, p.addr_column, "%sa piece starts at 0x%08" PRIX64 ", beyond the "
	    "0xFFFFFF an address record can give; %s", where, at, hint);
}

static void
report_conflict(const char *name, const pack_findings &f)
{
	const piece_place &later = f.conflict_place, &first = f.first_place;
	if (later.section != nullptr)
		input_fault(name, 0, 0, "address 0x%08" PRIX64 " is given 0x%02X by section %s and "
		    "0x%02X by section %s before it; --overwrite lets the later byte win",
		    f.conflict_addr, f.later_value, later.section, f.first_value,
		    first.section != nullptr ? first.section : "?");
	else
		input_fault(name, later.line, later.data_column, "address 0x%08" PRIX64 " is given "
		    "0x%02X here and 0x%02X on line %" PRIu64 " (column %" PRIu64 "); --overwrite "
		    "lets the later byte win", f.conflict_addr, f.later_value, f.first_value,
		    first.line, first.data_column);
}

bool
pack_input(input_file &in, const pack_settings &settings, bool cropped, const char *output,
    const struct stat &input)
{
	output_file out;
	pack_setup(settings, output != nullptr ? &out : nullptr);
	if (in.format != input_format::BINARY) {
		if (!run_pass(pack_pass::SCAN, in))
			return false;
		// A reference to the packer's own findings, so the tests below see what MAP and VERIFY
		// add.
		const pack_findings &f = pack_found();
		if (f.bytes == 0) {
			if (cropped)
				return input_fault(in.name, 0, 0, "no byte of it lies within --crop=0x%"
				    PRIX64 ",0x%" PRIX64, settings.crop_low, settings.crop_high);
			return input_fault(in.name, 0, 0, "no data record: nothing to pack");
		}
		if (f.beyond) {
			report_beyond(in.name, f, settings.change);
			return false;
		}
		// Pieces in order cannot give an address twice. Under --overwrite the map is still needed:
		// settle_zero_run consults it to write, not skip, zeros that land on bytes given before.
		if (!f.in_order && (!run_pass(pack_pass::MAP, in) ||
		    (f.twice && !settings.overwrite && !run_pass(pack_pass::VERIFY, in))))
			return false;
		if (f.conflict) {
			// VERIFY keeps the first value but not its place, so one more pass finds that.
			if (run_pass(pack_pass::LOCATE, in))
				report_conflict(in.name, f);
			return false;
		}
	}
	if (output != nullptr && !open_output(out, output, TOOL, &input))
		return false;
	if (!run_pass(pack_pass::PACK, in)) {
		if (output != nullptr)
			discard_output(out);
		return false;
	}
	// Ends the process on failure, so true means the records are written out.
	pack_finish();
	return true;
}
