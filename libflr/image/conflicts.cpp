// What the inputs give twice with different values: every range of such
// addresses, coalesced, with the place and value of its first byte in the
// input that gave it first and in the one that gave another value after,
// found in one more pass; each told to the caller's conflict handler in
// address order, and kept as the failure. And a start address that a
// later input gives otherwise than the first, told as a note.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "address_frame.h"
#include "pipeline.h"

namespace {

// A place kept past the reader's call, its section's name copied.
struct kept_place {
	bool found;
	unsigned char value;
	piece_place place;
	std::uint64_t offset;		// into its section, or its binary
	char section[256];
};

struct conflict_range {
	std::uint64_t low, high;	// load addresses
	kept_place first, later;
};

} // namespace

struct conflict_list {
	conflict_range *ranges;
	std::size_t count;
};

namespace {

void
keep(image_pipeline &p, const stage_bytes &b, std::uint64_t a, kept_place &k)
{
	k.found = true;
	k.value = b.bytes != nullptr ? b.bytes[a - b.at] : 0;
	k.place = p.in.place;
	if (k.place.line != 0)
		k.place.data_column += 2 * (b.offset + (a - b.at));
	k.offset = b.low + (a - b.at) - p.in.start;
	if (k.place.section != nullptr) {
		std::snprintf(k.section, sizeof k.section, "%s", k.place.section);
		k.place.section = k.section;
	}
}

// The pass that finds each range's places: the first input to give its
// first byte, and the first after it to give another value.
void
locate_conflicts(image_pipeline &p, const stage_bytes &b)
{
	conflict_list &l = *p.conflicts;
	std::size_t lo = 0, hi = l.count;
	while (lo < hi) {
		const std::size_t mid = lo + (hi - lo) / 2;
		if (l.ranges[mid].low < b.at)
			lo = mid + 1;
		else
			hi = mid;
	}
	for (std::size_t i = lo; i < l.count && l.ranges[i].low < b.at + b.count; i++) {
		conflict_range &r = l.ranges[i];
		const unsigned char value = b.bytes != nullptr ? b.bytes[r.low - b.at] : 0;
		if (!r.first.found)
			keep(p, b, r.low, r.first);
		else if (!r.later.found && value != r.first.value)
			keep(p, b, r.low, r.later);
	}
}

const stage conflict_stage = {"conflicts", nullptr, locate_conflicts, false};

// "FILE:LINE:COLUMN", "FILE, section S at offset 0xN" or "FILE at offset
// 0xN", for the earlier place.
void
describe_place(char *buf, std::size_t size, const kept_place &k)
{
	const piece_place &at = k.place;
	if (at.line != 0)
		std::snprintf(buf, size, "%s:%" PRIu64 ":%" PRIu64, at.file, at.line, at.data_column);
	else if (at.section != nullptr)
		std::snprintf(buf, size, "%s, section %s at offset 0x%" PRIX64, at.file, at.section,
		    k.offset);
	else
		std::snprintf(buf, size, "%s at offset 0x%" PRIX64, at.file, k.offset);
}

// Two places in one input: the byte given again is the later byte.
bool
one_input(const conflict_range &r)
{
	return r.first.place.file == r.later.place.file;
}

// The words for a range, after its later place, without the hint; a long
// file name is cut short with them.
void
range_words(char *buf, std::size_t size, const conflict_range &r, std::int64_t change)
{
	int n_written;
	const piece_place &later = r.later.place, &first = r.first.place;
	const std::uint64_t low = input_address(r.low, change), n = r.high - r.low;
	char subject[96];
	if (n == 1)
		std::snprintf(subject, sizeof subject, "address 0x%08" PRIX64 " is given", low);
	else
		std::snprintf(subject, sizeof subject, "addresses 0x%08" PRIX64 "..0x%08" PRIX64 " (%"
		    PRIu64 " bytes) are given", low, low + n - 1, n);
	const char *more = n == 1 ? "" : "..", *them = n == 1 ? "it" : "them";
	if (!one_input(r)) {
		char where[PATH_MAX + 300], by[300] = "here";
		describe_place(where, sizeof where, r.first);
		if (later.section != nullptr)
			std::snprintf(by, sizeof by, "by section %s at offset 0x%" PRIX64, later.section,
			    r.later.offset);
		else if (later.line == 0)
			std::snprintf(by, sizeof by, "at offset 0x%" PRIX64, r.later.offset);
		n_written = std::snprintf(buf, size, "%s 0x%02X%s %s and 0x%02X%s by %s before %s", subject,
		    r.later.value, more, by, r.first.value, more, where, them);
	} else if (later.section != nullptr) {
		n_written = std::snprintf(buf, size, "%s 0x%02X%s by section %s at offset 0x%" PRIX64
		    " and 0x%02X%s by section %s at offset 0x%" PRIX64 " before %s", subject,
		    r.later.value, more, later.section, r.later.offset, r.first.value, more,
		    first.section != nullptr ? first.section : "?", r.first.offset, them);
	} else {
		n_written = std::snprintf(buf, size, "%s 0x%02X%s here and 0x%02X%s on line %" PRIu64
		    " (column %" PRIu64 ")", subject, r.later.value, more, r.first.value, more, first.line,
		    first.data_column);
	}
	if (n_written < 0)
		buf[0] = '\0';
}

// Where a message about a range begins: its later place.
std::uint64_t
line_of(const conflict_range &r)
{
	return one_input(r) && r.later.place.section != nullptr ? 0 : r.later.place.line;
}

flr_place
place_of(const kept_place &k)
{
	return flr_place{k.place.file, k.place.line, k.place.data_column, k.place.section, k.offset};
}

// Each range to the handler, in address order, until it says stop.
void
tell_ranges(image_pipeline &p, const conflict_list &l)
{
	const pipeline_settings &s = p.settings;
	for (std::size_t i = 0; i < l.count; i++) {
		const conflict_range &r = l.ranges[i];
		char words[sizeof p.sink.failure.message], message[sizeof words + PATH_MAX + 48];
		range_words(words, sizeof words, r, s.change);
		const std::uint64_t line = line_of(r);
		if (line != 0)
			std::snprintf(message, sizeof message, "%s:%" PRIu64 ":%" PRIu64 ": %s",
			    r.later.place.file, line, r.later.place.data_column, words);
		else
			std::snprintf(message, sizeof message, "%s: %s", r.later.place.file, words);
		flr_conflict c = {};
		c.size = sizeof c;
		c.kind = FLR_CONFLICT_BYTES;
		c.address = input_address(r.low, s.change);
		c.length = r.high - r.low;
		c.first_value = r.first.value;
		c.later_value = r.later.value;
		c.first = place_of(r.first);
		c.later = place_of(r.later);
		c.index = i;
		c.count = l.count;
		c.message = message;
		if (s.conflict(s.conflict_user, &c) != 0)
			return;
	}
}

} // namespace

bool
report_conflicts(image_pipeline &p, input_file *in, std::size_t count)
{
	const address_bits &marked = p.overlaps.conflicts;
	conflict_list l = {nullptr, 0};
	std::uint64_t bytes = 0;
	for (std::uint64_t a = bits_next(marked, 0, ADDRESS_LIMIT); a < ADDRESS_LIMIT;) {
		const std::uint64_t end = bits_next_clear(marked, a, ADDRESS_LIMIT);
		l.count++;
		bytes += end - a;
		a = bits_next(marked, end, ADDRESS_LIMIT);
	}
	if ((l.ranges = static_cast<conflict_range *>(std::calloc(l.count, sizeof *l.ranges))) ==
	    nullptr)
		return out_of_memory(p.sink);
	std::size_t i = 0;
	for (std::uint64_t a = bits_next(marked, 0, ADDRESS_LIMIT); a < ADDRESS_LIMIT; i++) {
		l.ranges[i].low = a;
		l.ranges[i].high = bits_next_clear(marked, a, ADDRESS_LIMIT);
		a = bits_next(marked, l.ranges[i].high, ADDRESS_LIMIT);
	}
	p.conflicts = &l;
	const bool located = run_pass(p, conflict_stage, in, count);
	p.conflicts = nullptr;
	if (located) {
		const pipeline_settings &s = p.settings;
		if (s.conflict != nullptr)
			tell_ranges(p, l);
		const conflict_range &r = l.ranges[0];
		const char *hint = one_input(r) ? "--overwrite lets the later byte win" :
		    "--overwrite lets the later input win";
		if (s.conflict != nullptr && l.count > 1) {
			keep_failure(p.sink, FLR_ERR_INPUT, 0, "%zu ranges of addresses, %" PRIu64 " bytes in "
			    "all, are given two values; --overwrite lets the later input win", l.count, bytes);
		} else {
			char words[sizeof p.sink.failure.message], more[96] = "";
			range_words(words, sizeof words, r, s.change);
			if (l.count > 1)
				std::snprintf(more, sizeof more, "; %zu ranges of addresses conflict, %" PRIu64
				    " bytes in all", l.count, bytes);
			input_fault(p.sink, r.later.place.file, line_of(r), r.later.place.data_column,
			    "%s; %s%s", words, hint, more);
		}
	}
	std::free(l.ranges);
	return false;
}

void
report_start_conflict(image_pipeline &p, const input_file *later, std::uint64_t start)
{
	pipeline_findings &f = p.found;
	const pipeline_settings &s = p.settings;
	if (s.conflict == nullptr || f.start_conflict)
		return;
	f.start_conflict = true;
	const char *first_name = f.start_input != nullptr ? f.start_input->name : "?";
	char message[2 * PATH_MAX + 160];
	std::snprintf(message, sizeof message, "%s: gives the start address 0x%08" PRIX64 ", and %s "
	    "0x%08" PRIX64 " before it; the record file's comment keeps the first", later->name, start,
	    first_name, f.start);
	flr_conflict c = {};
	c.size = sizeof c;
	c.kind = FLR_CONFLICT_START;
	c.address = f.start;
	c.later_start = start;
	c.first.file = first_name;
	c.later.file = later->name;
	c.message = message;
	(void)s.conflict(s.conflict_user, &c);
}
