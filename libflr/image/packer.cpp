// The packer: what the readers hand their sink, through the pass at hand.
// The scan finds the inputs' order and reach (and in a read hands the
// bytes to the caller), the map the addresses given twice,
// the verify pass their values, the locate pass the place of a clash,
// the gather pass a window in address order; the pack pass hands them to
// the record output (record_output.cpp). The failures are kept in the
// sink, here.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "flrload.h"
#include "pack.h"

bool
fail_call(piece_sink &p, const char *operation, const char *file, const char *reason)
{
	if (p.status == FLR_OK) {
		p.sys_errno = errno;
		std::snprintf(p.message, sizeof p.message, "%s(%s): %s", operation, file,
		    reason != nullptr ? reason : std::strerror(p.sys_errno));
		p.status = FLR_ERR_IO;
	}
	return false;
}

bool
keep_text_failure(piece_sink &p, const text_input &in)
{
	const text_failure &f = in.failure;
	if (f.operation != nullptr) {
		errno = f.sys_errno;
		return fail_call(p, f.operation, f.file[0] != '\0' ? f.file : in.name, f.message);
	}
	return input_fault(p, in.name, f.line, f.column, "%s", f.message);
}

bool
input_fault(piece_sink &p, const char *name, std::uint64_t line, std::uint64_t column,
    const char *format, ...)
{
	if (p.status != FLR_OK)
		return false;
	va_list args;
	int n;
	if (line != 0)
		n = std::snprintf(p.message, sizeof p.message, "%s:%" PRIu64 ":%" PRIu64 ": ", name,
		    line, column);
	else
		n = std::snprintf(p.message, sizeof p.message, "%s: ", name);
	if (n < 0 || std::size_t(n) >= sizeof p.message)
		n = 0;
	va_start(args, format);
	std::vsnprintf(p.message + n, sizeof p.message - std::size_t(n), format, args);
	va_end(args);
	p.status = FLR_ERR_INPUT;
	return false;
}

bool
out_of_memory(piece_sink &p)
{
	if (p.status == FLR_OK) {
		std::snprintf(p.message, sizeof p.message, "out of memory for the map of addresses given");
		p.status = FLR_ERR_NOMEM;
	}
	return false;
}

void
pack_release(flr_packer &p)
{
	bits_clear(p.given);
	bits_clear(p.twice);
	values_clear(p.first_values);
	std::free(p.window);
	p.window = nullptr;
}

void
pack_setup(flr_packer &p, const pack_settings &s)
{
	pack_release(p);
	p.sink.to = &p;
	p.settings = s;
	p.found = {};
	p.found.in_order = true;
	p.found.lowest = ~0ull;
}

void
pack_begin(flr_packer &p, pack_pass pass)
{
	p.pass = pass;
	p.out_len = 0;
	p.st = {};
	p.in = {};
	p.in.locate = p.found.locate_addr;
}

const char *
pack_piece(flr_packer &p, std::uint64_t addr, const piece_place &place)
{
	p.in.next = addr;
	p.in.place = place;
	p.in.place.file = p.sink.input_name;
	p.in.fresh = true;
	return nullptr;
}

// The first byte kept of a reader's piece, or of what the crop range
// leaves of it, at load address at: a piece of the image begins there,
// unless it runs on from the one before. Inlined: take() meets it at
// every record of a text input.
[[gnu::always_inline]] static inline void
start_piece(flr_packer &p, std::uint64_t at, std::uint64_t in_addr)
{
	switch (p.pass) {
	case pack_pass::SCAN:
	case pack_pass::READ:
		scan_piece_start(p, at, in_addr);
		break;
	case pack_pass::PACK:
		if (p.st.piece_started && at == p.st.addr + p.st.zero_run)
			break;
		end_piece(p);
		close_record_block(p);
		p.st.piece_started = true;
		p.st.addr = at;
		p.st.zero_run = 0;
		break;
	default:
		break;
	}
}

// Bytes read rather than packed, to the caller's handler (if there is
// one), which may stop the reading.
static void
deliver(flr_packer &p, std::uint32_t at, const unsigned char *bytes, std::uint64_t n)
{
	if (p.handlers == nullptr || p.handlers->bytes == nullptr)
		return;
	while (n > 0 && p.sink.status == FLR_OK) {
		// A run never goes past address 0xFFFFFFFF.
		std::uint64_t run = std::min<std::uint64_t>(n, 0x100000000ull - at);
		if (p.handlers->bytes(p.handlers->user, at, bytes, std::size_t(run)) != 0) {
			std::snprintf(p.sink.message, sizeof p.sink.message, "the reading was stopped");
			p.sink.status = FLR_STOPPED;
		}
		at = std::uint32_t(at + run);
		bytes += run;
		n -= run;
	}
}

// n bytes of the reader's piece (zeros when bytes is null): what of them
// lies within the crop range, through the pass at hand.
static const char *
take(flr_packer &p, const unsigned char *bytes, std::uint64_t n)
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
	std::int64_t change = p.settings.change;
	if ((change < 0 && low < std::uint64_t(-change)) ||
	    (change > 0 && low + std::uint64_t(change) >= ADDRESS_LIMIT)) {
		std::snprintf(p.why, sizeof p.why, "address 0x%llX moved by %lld lies outside "
		    "0..0xFFFFFFFF", static_cast<unsigned long long>(low), static_cast<long long>(change));
		return p.why;
	}
	std::uint64_t at = low + std::uint64_t(change);
	if (bytes != nullptr)
		bytes += skip;
	if (at + count > ADDRESS_LIMIT)
		return "the image runs on past load address 0xFFFFFFFF";
	if (p.in.fresh || skip > 0)
		start_piece(p, at, low);
	p.in.fresh = false;
	if (bytes != nullptr)
		p.st.given += count;

	switch (p.pass) {
	case pack_pass::READ:
		// The bytes are handed over as they come, in the scan: the
		// one pass that reads them all once.
		if (bytes != nullptr)
			deliver(p, std::uint32_t(at), bytes, count);
		[[fallthrough]];
	case pack_pass::SCAN:
		scan_bytes(p, at, count, low, high);
		break;
	case pack_pass::MAP:
		map_bytes(p, at, count);
		break;
	case pack_pass::VERIFY:
		compare_values(p, bytes, at, count, skip);
		break;
	case pack_pass::LOCATE:
		locate_bytes(p, at, count, skip);
		break;
	case pack_pass::GATHER: {
		std::uint64_t from = std::max(at, p.window_low);
		std::uint64_t to = std::min(at + count, p.window_low + WINDOW_BYTES);
		if (from < to && bytes != nullptr)
			std::memcpy(p.window + (from - p.window_low), bytes + (from - at), to - from);
		break;
	}
	case pack_pass::PACK:
		pack_run(p, bytes, count);
		break;
	}
	return nullptr;
}

bool
pack_window(flr_packer &p)
{
	std::uint64_t end = p.window_low + WINDOW_BYTES;
	p.pass = pack_pass::PACK;
	for (std::uint64_t a = bits_next(p.given, p.window_low, end); a < end;) {
		std::uint64_t run_end = bits_next_clear(p.given, a, end);
		start_piece(p, a, a);
		pack_run(p, p.window + (a - p.window_low), run_end - a);
		a = bits_next(p.given, run_end, end);
	}
	return p.sink.status == FLR_OK;
}

const char *
pack_bytes(flr_packer &p, const unsigned char *bytes, std::size_t n)
{
	return take(p, bytes, n);
}

const char *
sink_piece(piece_sink &s, std::uint64_t addr, const piece_place &place)
{
	return pack_piece(*s.to, addr, place);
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
	flr_packer &p = *s.to;
	pack_comment_begin(p);
	pack_comment_text(p, text);
	pack_comment_start(p, s.input);
	pack_comment_end(p);
}

void
sink_start(piece_sink &s, std::uint64_t address)
{
	pack_findings &f = s.to->found;
	if (address == 0 || f.start_given)
		return;
	f.start_given = true;
	f.start = address;
	f.start_input = s.input;
}
