// --compare: the image a record file places against the build it came
// from. REF is read by libflr's image readers into a work file and a
// bitmap of its own (a flat binary that is a file is read where it lies),
// then both are swept in address order, so memory stays that of the two
// bitmaps whatever the order of either side's blocks.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "address_bits.h"
#include "address_frame.h"
#include "heap_object.h"
#include "flrcheck.h"
#include "formats.h"
#include "messages.h"
#include "output_file.h"

namespace {

// REF as read: its bytes in a work file at their addresses, gathered
// while contiguous into one write, and where they lie.
struct ref_image {
	int fd = -1;
	const char *name;
	char work_file[PATH_MAX + 48];	// "the work file in TMPDIR for NAME", for messages
	address_bits placed{};
	std::uint64_t end = 0;		// one past its highest byte
	bool failed = false;
	byte_run run;
};

// The run gathered, to the work file; it is empty after.
void
write_ref_run(ref_image &ref)
{
	if (!ref.failed && !write_all_at(ref.fd, ref.run.bytes, ref.run.len, ref.run.start,
	    ref.work_file))
		ref.failed = true;
	ref.run.len = 0;
}

int
take_ref_bytes(void *user, std::uint32_t address, const unsigned char *bytes, std::size_t n)
{
	auto *ref = static_cast<ref_image *>(user);
	if (!bits_add(ref->placed, address, address + std::uint64_t(n), nullptr)) {
		say(TOOL, "out of memory for the map of %s", ref->name);
		return ref->failed = true, 1;
	}
	if (address + std::uint64_t(n) > ref->end)
		ref->end = address + std::uint64_t(n);
	gather(ref->run, address, bytes, n, [ref](byte_run &) { write_ref_run(*ref); });
	return ref->failed ? 1 : 0;
}

// One side of the comparison, as the sweep sees it: the addresses it has
// a value for, and those values.
struct side {
	// Null: every value in [low, high) is in the file, at its address
	// plus offset.
	const address_bits *placed;
	int fd;				// holding the values, at their addresses
	const char *what;		// that file, for messages
	// A binary side has a value everywhere in [low, high): where nothing
	// was placed, the fill byte.
	bool whole;
	std::uint64_t low, high;
	unsigned char fill;
	std::int64_t offset = 0;
};

// The ELF names in path (REF's own descriptor, fd, when own), false after
// saying why they could not be had.
bool
load_names(elf_names &n, const char *path, int fd, bool own)
{
	int from = own ? fd : open(path, O_RDONLY | OPEN_BINARY);
	if (from == -1) {
		say_call(TOOL, "open", path);
		return false;
	}
	image_failure failure;
	bool ok = load_elf_names(from, path, n, failure);
	if (!ok)
		say(TOOL, "%s", failure.message);
	if (!own)
		(void)close(from);
	return ok;
}

bool
has(const side &s, std::uint64_t a)
{
	return s.whole ? a >= s.low && a < s.high : bits_next(*s.placed, a, a + 1) == a;
}

// The first address at or after a, below end, where s has (want) or
// lacks a value.
std::uint64_t
next_change(const side &s, std::uint64_t a, std::uint64_t end, bool want)
{
	if (!s.whole)
		return want ? bits_next(*s.placed, a, end) : bits_next_clear(*s.placed, a, end);
	std::uint64_t at = want ? (a < s.low ? s.low : a < s.high ? a : end) :
	    (a < s.low || a >= s.high ? a : s.high);
	return at < end ? at : end;
}

// n values of s from address a into buf.
bool
values(const side &s, std::uint64_t a, unsigned char *buf, std::size_t n)
{
	std::uint64_t end = a + n;
	while (s.placed == nullptr && a < end) {
		std::size_t got = read_some_at(s.fd, buf, std::size_t(end - a),
		    std::uint64_t(std::int64_t(a) + s.offset), s.what);
		if (got == 0)
			return false;
		buf += got;
		a += got;
	}
	while (a < end) {
		std::uint64_t placed = bits_next(*s.placed, a, end);
		if (placed > a) {
			std::memset(buf, s.fill, std::size_t(placed - a));
			buf += placed - a;
			a = placed;
			continue;
		}
		std::uint64_t run_end = bits_next_clear(*s.placed, a, end);
		while (a < run_end) {
			std::size_t got = read_some_at(s.fd, buf, std::size_t(run_end - a), a, s.what);
			if (got == 0)
				return false;
			buf += got;
			a += got;
		}
	}
	return true;
}

// The differences found, gathered into ranges of one kind: both sides
// placed and unequal, or one side alone placed.
struct tally {
	const reports *to;
	const char *file, *ref;
	// Below it, with --gaps-as-zero, an address the record file leaves to
	// a gap holds the zero byte flrload loads there (0 otherwise, and for
	// a binary REF: the binary side has a value everywhere already).
	std::uint64_t gaps_end = 0;
	// The ranges reported one by one; past them only counted.
	std::uint64_t shown = 10;
	// The names of an ELF file for where a range lies, in its addresses:
	// those of the image less change.
	const elf_names *names = nullptr;
	std::int64_t change = 0;
	bool open = false;
	std::uint64_t start = 0, next = 0;
	int file_value = -1, ref_value = -1;	// at start; -1: not placed
	std::uint64_t bytes = 0, ranges = 0;
};

void
close_range(tally &t)
{
	if (!t.open)
		return;
	t.open = false;
	if (++t.ranges > t.shown)
		return;
	named_place where;
	if (t.names != nullptr) {
		const std::uint64_t a = input_address(t.start, t.change);
		const elf_names &n = *t.names;
		if (const elf_name *sym = name_at(n.symbols, n.symbol_count, a)) {
			where.symbol = sym->name;
			where.offset = a - sym->low;
		}
		if (const elf_name *sec = name_at(n.sections, n.section_count, a))
			where.section = sec->name;
	}
	report_difference(*t.to, t.file, t.ref, t.start, t.next - t.start, t.file_value,
	    t.ref_value, t.names != nullptr ? &where : nullptr);
}

void
differ(tally &t, std::uint64_t a, std::uint64_t n, int file_value, int ref_value)
{
	bool same_kind = (file_value == -1) == (t.file_value == -1) &&
	    (ref_value == -1) == (t.ref_value == -1);
	if (!t.open || a != t.next || !same_kind) {
		close_range(t);
		t.open = true;
		t.start = a;
		t.file_value = file_value;
		t.ref_value = ref_value;
	}
	t.next = a + n;
	t.bytes += n;
}

// [a, end), where both sides have values: their unequal bytes.
bool
compare_both(tally &t, const side &file, const side &ref, std::uint64_t a, std::uint64_t end)
{
	static unsigned char x[1 << 16], y[1 << 16];
	while (a < end) {
		std::size_t n = end - a < sizeof x ? std::size_t(end - a) : sizeof x;
		if (!values(file, a, x, n) || !values(ref, a, y, n))
			return false;
		if (std::memcmp(x, y, n) == 0) {
			close_range(t);
		} else {
			for (std::size_t i = 0; i < n; i++) {
				if (x[i] != y[i])
					differ(t, a + i, 1, x[i], y[i]);
				else
					close_range(t);
			}
		}
		a += n;
	}
	return true;
}

// [a, end), where s alone has values: every byte differs, and the first
// one's value is reported; but below gaps_end a zero byte of REF where the
// record file has a gap is what flrload loads there.
bool
one_side(tally &t, const side &s, bool is_file, std::uint64_t a, std::uint64_t end)
{
	static unsigned char x[1 << 16];
	if (is_file || a >= t.gaps_end) {
		if (!values(s, a, x, 1))
			return false;
		differ(t, a, end - a, is_file ? x[0] : -1, is_file ? -1 : x[0]);
		return true;
	}
	std::uint64_t stop = end < t.gaps_end ? end : t.gaps_end;
	while (a < stop) {
		std::size_t n = stop - a < sizeof x ? std::size_t(stop - a) : sizeof x;
		if (!values(s, a, x, n))
			return false;
		for (std::size_t i = 0; i < n; i++) {
			if (x[i] == 0)
				close_range(t);
			else
				differ(t, a + i, 1, -1, x[i]);
		}
		a += n;
	}
	return a == end || one_side(t, s, false, a, end);
}

// [low, high) in address order, segment by segment: where both sides
// have values, where one alone has, and where neither has (skipped).
bool
sweep(tally &t, const side &file, const side &ref, std::uint64_t low, std::uint64_t high)
{
	for (std::uint64_t a = low; a < high;) {
		bool in_file = has(file, a), in_ref = has(ref, a);
		if (!in_file && !in_ref) {
			std::uint64_t f = next_change(file, a, high, true);
			std::uint64_t r = next_change(ref, a, high, true);
			a = f < r ? f : r;
			continue;
		}
		std::uint64_t f = next_change(file, a, high, !in_file);
		std::uint64_t r = next_change(ref, a, high, !in_ref);
		std::uint64_t end = f < r ? f : r;
		if (!(in_file && in_ref ? compare_both(t, file, ref, a, end) :
		    one_side(t, in_file ? file : ref, in_file, a, end)))
			return false;
		a = end;
	}
	close_range(t);
	return true;
}

} // namespace

int
compare_image(const reports &r, memory_image &image, const char *file, const char *ref_name,
    const ref_reading &how)
{
	const flr_format format = how.format;
	const bool gaps_as_zero = how.gaps_as_zero;
	if (!image_ready(image))
		return 2;
	const image_shape &shape = image.shape;
	const address_bits &placed = image.work.placed;
	std::uint64_t image_end = image.end;
	bool binary = format == FLR_FORMAT_BINARY && !how.record_file;

	// A binary REF lies where the binary image would start.
	std::uint64_t start = shape.cropped ? shape.low :
	    shape.from_lowest ? bits_next(placed, 0, image_end) : 0;
	flr_image_options options;
	flr_image_options_init(&options);
	options.format = format;
	options.address = std::uint32_t(start);
	options.change = how.change;
	options.no_end_record = how.no_end_record;
	if (shape.cropped)
		crop_in_image_addresses(options, shape.low, shape.high);

	bool from_stdin = std::strcmp(ref_name, "-") == 0;
	const char *name = from_stdin ? "(standard input)" : ref_name;
	// Too large for the stack.
	heap_object<ref_image> kept = new_zeroed_heap_object<ref_image>();
	if (kept == nullptr) {
		say(TOOL, "out of memory for %s", name);
		return 2;
	}
	ref_image &ref = *kept;
	ref.name = name;
	std::snprintf(ref.work_file, sizeof ref.work_file, "the work file in TMPDIR for %s", name);
	int fd = STDIN_FILENO;
	if (!from_stdin && (fd = open(ref_name, O_RDONLY | OPEN_NO_WAIT | OPEN_BINARY)) == -1) {
		say_call(TOOL, "open", ref_name);
		return 2;
	}
	struct stat st;
	int status = 2;
	elf_names names = {};
	if (fstat(fd, &st) == -1) {
		say_call(TOOL, "fstat", name);
	} else if (!from_stdin && !S_ISREG(st.st_mode)) {
		say(TOOL, "%s: not a regular file (give - to read standard input)", name);
	} else {
		side ref_side = {&ref.placed, -1, ref.work_file, false, 0, 0, 0};
		bool ready = false;
		if (binary && S_ISREG(st.st_mode)) {
			// Where it lies: its bytes from where the descriptor stands.
			std::int64_t at = seek_position(fd);
			std::uint64_t size = at >= 0 && st.st_size > at ? std::uint64_t(st.st_size - at) : 0;
			std::uint64_t high = shape.cropped ? shape.high : ADDRESS_LIMIT;
			if (at < 0)
				say_call(TOOL, "lseek", name);
			else if (!shape.cropped && start + size > ADDRESS_LIMIT)
				say(TOOL, "%s: does not fit below 4 GiB at 0x%06llX", name,
				    static_cast<unsigned long long>(start));
			else
				ready = true;
			ref.end = start + size < high ? start + size : high;
			ref_side = {nullptr, fd, name, true, start, ref.end, 0, at - std::int64_t(start)};
		} else if ((ref.fd = open_work_file(TOOL)) != -1) {
			flr_handlers handlers = FLR_HANDLERS_INIT;
			handlers.user = &ref;
			handlers.bytes = take_ref_bytes;
			flr_error error = FLR_ERROR_INIT;
			flr_status read;
			if (how.record_file) {
				// A release against the last one: REF must load cleanly.
				flr_summary summary = FLR_SUMMARY_INIT;
				read = flr_read_fd(fd, name, &handlers, &summary, &error);
				if (read == FLR_OK && summary.errors != 0 && !ref.failed) {
					say(TOOL, "%s: REF has %llu record error%s: check it with flrcheck %s", name,
					    static_cast<unsigned long long>(summary.errors),
					    summary.errors == 1 ? "" : "s", name);
					ref.failed = true;
				}
			} else {
				read = flr_read_image_fd(fd, name, &options, &handlers, &error);
			}
			if (read != FLR_OK && !ref.failed)
				say(TOOL, "%s", error.message);
			if (read == FLR_OK)
				write_ref_run(ref);
			ready = read == FLR_OK && !ref.failed;
			ref_side.fd = ref.fd;
		}
		// The names for where each range lies: REF's own, or --symbols'.
		if (ready && ((format == FLR_FORMAT_ELF && !how.record_file) || how.symbols != nullptr) &&
		    !load_names(names, how.symbols != nullptr ? how.symbols : ref_name, fd,
		    how.symbols == nullptr))
			ready = false;
		if (ready) {
			side file_side = {&placed, image.fd, IMAGE_WORK_FILE, binary, start,
			    shape.cropped ? shape.high : image_end, shape.fill};
			std::uint64_t low = binary ? start : shape.cropped ? shape.low : 0;
			std::uint64_t high = image_end > ref.end ? image_end : ref.end;
			if (binary && file_side.high > high)
				high = file_side.high;
			if (shape.cropped && high > shape.high)
				high = shape.high;
			tally t = {&r, file, name};
			t.gaps_end = binary || !gaps_as_zero ? 0 : image_end;
			t.shown = how.max_diffs;
			const bool named = (format == FLR_FORMAT_ELF && !how.record_file) ||
			    how.symbols != nullptr;
			t.names = named ? &names : nullptr;
			t.change = how.change;
			if (sweep(t, file_side, ref_side, low, high)) {
				report_comparison(r, file, name, t.bytes, t.ranges,
				    t.ranges < t.shown ? t.ranges : t.shown);
				status = t.bytes == 0 ? 0 : 1;
			}
		}
	}
	free_elf_names(names);
	if (ref.fd != -1)
		(void)close(ref.fd);
	if (!from_stdin)
		(void)close(fd);
	bits_clear(ref.placed);
	return status;
}
