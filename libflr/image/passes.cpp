// The passes over one input: the scan, and the map and comparison of the
// addresses given twice where the pieces are not in order, before the
// pass that writes the records.
#include <cinttypes>
#include <cstdio>

#include <unistd.h>

#include "flrload.h"
#include "pack.h"

static bool
run_pass(flr_packer &p, pack_pass pass, input_file &in)
{
	int fd = in.spooled ? in.spool_fd : in.fd;
	if (in.spooled || in.start != -1) {
		if (lseek(fd, in.spooled ? 0 : in.start, SEEK_SET) == -1)
			return fail_call(p, "lseek", in.name);
	}
	int spool_fd = in.start == -1 && !in.spooled ? in.spool_fd : -1;
	pack_begin(p, pass);
	bool ok = false;
	switch (in.format) {
	case FLR_FORMAT_BINARY:
		ok = read_binary(p, fd, in.name, in.address, in.start != -1);
		break;
	case FLR_FORMAT_IHEX:
		ok = read_ihex(p, fd, in.name, spool_fd);
		break;
	case FLR_FORMAT_SREC:
		ok = read_srec(p, fd, in.name, spool_fd);
		break;
	case FLR_FORMAT_ELF:
		ok = read_elf(p, fd, in.name, in.choice);
		break;
	}
	in.spooled = in.spool_fd != -1;
	// Memory that ran out or records that could not be written stop the
	// pass as a reader's refusal does.
	return ok && p.status == FLR_OK;
}

// The change that would bring every piece start within 0..FFFFFF: the one
// that keeps offsets within 16 MiB windows if it can, else the one that
// moves the lowest byte to 0.
static void
report_beyond(flr_packer &p, const char *name, const pack_findings &f, std::int64_t change)
{
	std::uint64_t at = f.beyond_addr + std::uint64_t(change);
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
	input_fault(p, name, b.line, b.addr_column, "%sa piece starts at 0x%08" PRIX64 ", beyond the "
	    "0xFFFFFF an address record can give; %s", where, at, hint);
}

static void
report_conflict(flr_packer &p, const char *name, const pack_findings &f)
{
	const piece_place &later = f.conflict_place, &first = f.first_place;
	if (later.section != nullptr)
		input_fault(p, name, 0, 0, "address 0x%08" PRIX64 " is given 0x%02X by section %s and "
		    "0x%02X by section %s before it; --overwrite lets the later byte win",
		    f.conflict_addr, f.later_value, later.section, f.first_value,
		    first.section != nullptr ? first.section : "?");
	else
		input_fault(p, name, later.line, later.data_column, "address 0x%08" PRIX64 " is given "
		    "0x%02X here and 0x%02X on line %" PRIu64 " (column %" PRIu64 "); --overwrite "
		    "lets the later byte win", f.conflict_addr, f.later_value, f.first_value,
		    first.line, first.data_column);
}

bool
pack_input(flr_packer &p, input_file &in, bool cropped)
{
	const pack_settings &settings = p.settings;
	if (in.format != FLR_FORMAT_BINARY) {
		if (!run_pass(p, pack_pass::SCAN, in))
			return false;
		const pack_findings &f = p.found;
		if (f.bytes == 0) {
			if (cropped)
				return input_fault(p, in.name, 0, 0, "no byte of it lies within --crop=0x%"
				    PRIX64 ",0x%" PRIX64, settings.crop_low, settings.crop_high);
			return input_fault(p, in.name, 0, 0, "no data record: nothing to pack");
		}
		if (f.beyond) {
			report_beyond(p, in.name, f, settings.change);
			return false;
		}
		if (!f.in_order && (!run_pass(p, pack_pass::MAP, in) ||
		    (f.twice && !settings.overwrite && !run_pass(p, pack_pass::VERIFY, in))))
			return false;
		if (f.conflict) {
			if (run_pass(p, pack_pass::LOCATE, in))
				report_conflict(p, in.name, f);
			return false;
		}
	}
	return run_pass(p, pack_pass::PACK, in) && pack_finish(p);
}
