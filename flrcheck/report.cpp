// The reports on standard output: "FILE:LINE:COLUMN: KIND: MESSAGE" lines
// and a summary in words, or the same as JSON Lines for scripts.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "flrcheck.h"
#include "json_text.h"
#include "messages.h"

// Turns findings into lines on one stdio stream, in words or as JSON objects. set_report_style
// comes first, since it gives the style, stream and buffer the others work with. Most reports ask
// report_stream for the stream and return on null; in JSON they get a line already begun, add
// members that each bring their own leading comma, and close it with a brace and a newline.
// Results of single writes are not looked at on the way, so finish_reports must come last to tell
// whether the output got out.
void
set_report_style(reports &r, report_style s, std::FILE *to)
{
	// stdio uses it until the process exits, after main has returned.
	static char buf[1 << 16];

	r.style = s;
	r.out = to;
	// setvbuf must come before anything is written to the stream. With full buffering, lines wait
	// for 64 KiB to gather or for finish_reports to flush them, even on a terminal. There is one
	// buffer, so it can serve one stream at a time.
	std::setvbuf(to, buf, _IOFBF, sizeof buf);
}

// "file" names the file.
static void
put_json_head(std::FILE *out, const char *type, const char *file)
{
	// The object stays open after the file's name, with no comma. type goes in unescaped, so it
	// must be a plain word, as the callers' literals are.
	std::fprintf(out, "{\"type\": \"%s\", ", type);
	put_json_name(out, "file", file);
}

// Where a report goes: null when none is printed (-q). A JSON report's
// line is begun, of type, about file.
static std::FILE *
report_stream(const reports &r, const char *type, const char *file)
{
	if (r.style == report_style::QUIET)
		return nullptr;
	if (r.style == report_style::JSON) {
		// Asking for the stream has an effect in JSON: the line is begun and version_due is
		// cleared. A caller that has asked must finish the line, or half an object is left and the
		// version is spent on it.
		put_json_head(r.out, type, file);
		if (r.version_due)
			std::fputs(", \"version\": 1", r.out);
		r.version_due = false;
	}
	return r.out;
}

// One of the library's report lines, and its line end; a line longer
// than the buffer (a long file name) is formatted again at its length.
template <typename T>
static void
put_line(std::FILE *out, const char *file, const T *about,
    std::size_t (*format)(const char *, const T *, char *, std::size_t))
{
	char buf[1024];
	std::size_t n = format(file, about, buf, sizeof buf);
	// format returns the length the whole line needs without its null, even when it did not fit. A
	// line of 1023 characters fits with its null; one of 1024 would lose its last character, hence
	// < and not <=.
	if (n < sizeof buf) {
		std::fwrite(buf, 1, n, out);
	} else {
		std::string line(n, '\0');
		// The size counts the null, which lands on the terminator the string already has; with n
		// alone the last character would be cut.
		format(file, about, line.data(), n + 1);
		std::fwrite(line.data(), 1, n, out);
	}
	std::fputc('\n', out);
}

void
report_diagnostic(const reports &r, const char *file, const flr_diagnostic &d)
{
	// Whatever is not an error counts as a note. The word is the JSON line's type; in text
	// flr_format_diagnostic gets d itself.
	const char *kind = d.kind == FLR_DIAG_ERROR ? "error" : "note";
	std::FILE *out = report_stream(r, kind, file);
	if (out == nullptr)
		return;
	if (r.style == report_style::TEXT) {
		put_line(out, file, &d, flr_format_diagnostic);
		return;
	}
	// A code without a name gives null, which must not reach %s.
	const char *code = flr_code_name(d.code);
	std::fprintf(out, ", \"line\": %" PRIu64 ", \"column\": %" PRIu64 ", \"code\": \"%s\", "
	    "\"message\": ", d.line, d.column, code != nullptr ? code : "unknown");
	put_json_string(out, d.message);
	std::fputs("}\n", out);
}

void
report_block(const reports &r, const char *file, const flr_block &b)
{
	// r.info is looked at before report_stream is called, because that call would already have
	// begun a JSON line.
	std::FILE *out = r.info ? nullptr : report_stream(r, "block", file);
	if (out == nullptr)
		return;
	if (r.style == report_style::JSON) {
		if (b.line != 0)
			std::fprintf(out, ", \"line\": %" PRIu64, b.line);
		else
			std::fprintf(out, ", \"line\": null");
		std::fprintf(out, ", \"address\": %" PRIu32 ", \"length\": %" PRIu64
		    ", \"data_sum\": %" PRIu32 ", \"checks_passed\": %" PRIu64
		    ", \"checks_failed\": %" PRIu64 "}\n", b.address, b.length, b.data_sum,
		    b.checks_passed, b.checks_failed);
		return;
	}
	put_line(out, file, &b, flr_format_block);
}

void
report_summary(const reports &r, const char *file, const flr_summary &s)
{
	std::FILE *out = r.info ? nullptr : report_stream(r, "summary", file);
	if (out == nullptr)
		return;
	if (r.style == report_style::JSON) {
		std::fprintf(out, ", \"errors\": %" PRIu64 ", \"notes\": %" PRIu64
		    ", \"image_length\": %" PRIu64 ", \"end_mark\": ", s.errors, s.notes,
		    s.image_length);
		// The end mark is given by its line's number, with null for 0.
		if (s.end_mark_line != 0)
			std::fprintf(out, "%" PRIu64, s.end_mark_line);
		else
			std::fprintf(out, "null");
		std::fprintf(out, ", \"comment_lines\": %" PRIu64 ", \"records\": %" PRIu64 "}\n",
		    s.comment_lines, s.records);
		return;
	}
	put_line(out, file, &s, flr_format_summary);
}

// A byte's value as a difference gives it: "none" where it is not placed,
// with ".." after it where a range goes on past it.
static void
put_value(std::FILE *out, int value, bool more)
{
	// -1 lies outside a byte's 0 to 255, which is why the value is an int. "none" stands without
	// dots even for a range.
	if (value == -1)
		std::fputs("none", out);
	else
		std::fprintf(out, "0x%02X%s", value, more ? ".." : "");
}

// In decimal, as JSON has no hexadecimal numbers: 255 where put_value prints 0xFF.
static void
put_json_value(std::FILE *out, const char *key, int value)
{
	if (value == -1)
		std::fprintf(out, ", \"%s\": null", key);
	else
		std::fprintf(out, ", \"%s\": %d", key, value);
}

// The names where a difference lies, as JSON keys.
static void
put_json_where(std::FILE *out, const named_place &w)
{
	// A name that is missing is written as null rather than left out, and a symbol's offset goes
	// with its symbol.
	if (w.symbol != nullptr) {
		std::fputs(", ", out);
		put_json_name(out, "symbol", w.symbol);
		std::fprintf(out, ", \"symbol_offset\": %" PRIu64, w.offset);
	} else {
		std::fputs(", \"symbol\": null, \"symbol_offset\": null", out);
	}
	if (w.section != nullptr) {
		std::fputs(", ", out);
		put_json_name(out, "section", w.section);
	} else {
		std::fputs(", \"section\": null", out);
	}
}

// " in main+0x10 (.text)", " in .rodata" or nothing.
static void
put_where(std::FILE *out, const named_place &w)
{
	// An offset of 0 is left out: a difference at the first byte of main reads " in main". The
	// section stands in brackets only as an addition to a symbol.
	if (w.symbol != nullptr) {
		std::fprintf(out, " in %s", w.symbol);
		if (w.offset != 0)
			std::fprintf(out, "+0x%" PRIX64, w.offset);
		if (w.section != nullptr)
			std::fprintf(out, " (%s)", w.section);
	} else if (w.section != nullptr) {
		std::fprintf(out, " in %s", w.section);
	}
}

// length must be at least 1, as the last address is address + length - 1: 4 bytes at 0x100 read
// 0x00000100..0x00000103. In text such a range may go on "record file 0x12.., REF none (4 bytes)",
// with REF's name in its place.
void
report_difference(const reports &r, const char *file, const char *ref, std::uint64_t address,
    std::uint64_t length, int file_value, int ref_value, const named_place *where)
{
	std::FILE *out = report_stream(r, "difference", file);
	if (out == nullptr)
		return;
	if (r.style == report_style::JSON) {
		std::fputs(", ", out);
		put_json_name(out, "reference", ref);
		std::fprintf(out, ", \"address\": %" PRIu64 ", \"length\": %" PRIu64, address, length);
		put_json_value(out, "file_value", file_value);
		put_json_value(out, "reference_value", ref_value);
		// A null where leaves the symbol and section keys out altogether; a place without names
		// has them as null.
		if (where != nullptr)
			put_json_where(out, *where);
		std::fputs("}\n", out);
		return;
	}
	if (length == 1)
		std::fprintf(out, "%s: 0x%08" PRIX64 ": record file ", file, address);
	else
		std::fprintf(out, "%s: 0x%08" PRIX64 "..0x%08" PRIX64 ": record file ", file, address,
		    address + length - 1);
	put_value(out, file_value, length > 1);
	std::fprintf(out, ", %s ", ref);
	put_value(out, ref_value, length > 1);
	if (length > 1)
		std::fprintf(out, " (%" PRIu64 " bytes)", length);
	if (where != nullptr)
		put_where(out, *where);
	std::putc('\n', out);
}

void
report_comparison(const reports &r, const char *file, const char *ref, std::uint64_t bytes,
    std::uint64_t ranges, std::uint64_t shown)
{
	// bytes alone decides whether the two are the same. ranges counts the differences found and
	// shown those listed, so the text adds a remark when shown is the smaller.
	std::FILE *out = report_stream(r, "comparison", file);
	if (out == nullptr)
		return;
	if (r.style == report_style::JSON) {
		std::fputs(", ", out);
		put_json_name(out, "reference", ref);
		std::fprintf(out, ", \"same\": %s, \"bytes_differing\": %" PRIu64 ", \"ranges\": %"
		    PRIu64 ", \"ranges_shown\": %" PRIu64 "}\n", bytes == 0 ? "true" : "false", bytes,
		    ranges, shown);
		return;
	}
	if (bytes == 0) {
		std::fprintf(out, "%s: the same as %s\n", file, ref);
		return;
	}
	// The verb takes its s when the noun has none: "1 byte differs", "2 bytes differ".
	std::fprintf(out, "%s: %" PRIu64 " byte%s differ%s from %s, in %" PRIu64 " range%s", file,
	    bytes, bytes == 1 ? "" : "s", bytes == 1 ? "s" : "", ref, ranges, ranges == 1 ? "" : "s");
	if (shown < ranges)
		std::fprintf(out, "; the first %" PRIu64 " are shown", shown);
	std::putc('\n', out);
}

// Adds no newline, so a line can be put together from several calls, as report_map does with the
// file's name. The text goes out unchanged in the JSON style too, so it is for reports that --json
// excludes. With fputs, a % in a name stays a plain character.
void
report_text(const reports &r, const char *line)
{
	if (r.style != report_style::QUIET)
		std::fputs(line, r.out);
}

bool
finish_reports(const reports &r)
{
	std::FILE *out = r.out;
	// Both tests are needed: a write that failed earlier, when the buffer filled, may leave
	// nothing for fflush to fail on, but the stream's error flag stays set.
	if (std::fflush(out) == EOF || std::ferror(out)) {
		say_call(TOOL, "write", out == stdout ? "stdout" : "stderr");
		return false;
	}
	return true;
}

// A value's bytes as it is read: a number, whichever order DEST holds it
// in, or SHA-256's digest in its order.
static void
value_text(char (&buf)[72], const stored_value &v, const unsigned char *bytes, unsigned size)
{
	if (v.algorithm.kind == checksum_kind::SHA256) {
		// Each round writes two digits and a null that the next one overwrites. A digest of 32
		// bytes makes 64 digits, which fit the 72 with their null.
		for (unsigned i = 0; i < size; i++)
			std::snprintf(buf + 2 * i, sizeof buf - 2 * i, "%02x", bytes[i]);
		return;
	}
	std::uint64_t value = 0;
	// Goes from the least significant byte up: big-endian 12 34 gives 0x34 first, then 0x12 << 8,
	// so 0x1234. The cast comes before the shift because an int is too narrow for shifts of 32 and
	// more; size must not exceed 8.
	for (unsigned i = 0; i < size; i++)
		value |= std::uint64_t(bytes[v.big_endian ? size - 1 - i : i]) << (8 * i);
	// Two digits a byte keep the leading zeros: 0x1F held in 2 bytes reads 0x001F.
	std::snprintf(buf, sizeof buf, "0x%0*" PRIX64, int(2 * size), value);
}

// Serves values just stored and values being verified. checked chooses the JSON type and whether
// the bytes held at DEST and the outcome are shown.
void
report_value(const reports &r, const char *file, const stored_value &v, const value_place &at,
    const value_result &res, bool checked)
{
	std::FILE *out = report_stream(r, checked ? "verify" : "checksum", file);
	if (out == nullptr)
		return;
	char value[72], held[72];
	value_text(value, v, res.bytes, res.size);
	value_text(held, v, res.held, res.size);
	if (r.style == report_style::JSON) {
		std::fputs(", ", out);
		put_json_name(out, "algorithm", v.algorithm_name);
		// high goes out as one past the last byte covered, while the text names the last byte
		// itself: a high of 256 reads 0x000000FF there. The value is a string because it may be a
		// digest.
		std::fprintf(out, ", \"low\": %" PRIu64 ", \"high\": %" PRIu64 ", \"dest\": %" PRIu64
		    ", \"value\": \"%s\"", at.low, at.high, at.dest, value);
		if (checked)
			std::fprintf(out, ", \"stored\": \"%s\", \"match\": %s", held,
			    res.matched ? "true" : "false");
		std::fputs("}\n", out);
		return;
	}
	std::fprintf(out, "%s: %s over 0x%08" PRIX64 "..0x%08" PRIX64 " is %s", file,
	    v.algorithm_name, at.low, at.high - 1, value);
	if (!checked)
		std::fprintf(out, ", stored at 0x%08" PRIX64 "\n", at.dest);
	else
		std::fprintf(out, "; 0x%08" PRIX64 " holds %s: %s\n", at.dest, held,
		    res.matched ? "they match" : "they differ");
}

// write_part gives the length from the part's first placed byte to its last, gaps between them
// included, and the address with --offset added for the record formats.
void
report_part(const reports &r, const char *file, const char *name, std::uint64_t address,
    std::uint64_t length)
{
	std::FILE *out = report_stream(r, "part", file);
	if (out == nullptr)
		return;
	if (r.style == report_style::JSON) {
		std::fputs(", ", out);
		put_json_name(out, "name", name);
		std::fprintf(out, ", \"address\": %" PRIu64 ", \"length\": %" PRIu64 "}\n", address,
		    length);
		return;
	}
	std::fprintf(out, "%s: part %s: 0x%08" PRIX64 "..0x%08" PRIX64 ", %" PRIu64 " byte%s\n", file,
	    name, address, address + length - 1, length, length == 1 ? "" : "s");
}

// A share in tenths of a percent, rounded down: 100.0% only when whole.
static void
put_share(std::FILE *out, std::uint64_t part, std::uint64_t whole)
{
	// A whole of 0 gives 0.0% instead of a division by zero. 2 of 3 make 666, printed as 66.6%.
	// part * 1000 must fit 64 bits.
	const std::uint64_t permille = whole == 0 ? 0 : part * 1000 / whole;
	std::fprintf(out, "%" PRIu64 ".%" PRIu64 "%%", permille / 10, permille % 10);
}

static void
put_digest_text(std::FILE *out, const info_digest &d)
{
	std::fprintf(out, ", CRC-32 0x%08" PRIX32, d.crc32);
	// An empty sha256 means that no digest was made; text leaves it out.
	if (d.sha256[0] != '\0')
		std::fprintf(out, ", SHA-256 %s", d.sha256);
}

static void
put_digest_json(std::FILE *out, const info_digest &d)
{
	// The CRC is a string, which keeps its hexadecimal form and leading zeros. A digest that was
	// not made is null here, so the key stays.
	std::fprintf(out, ", \"crc32\": \"0x%08" PRIX32 "\", \"sha256\": ", d.crc32);
	if (d.sha256[0] != '\0')
		std::fprintf(out, "\"%s\"", d.sha256);
	else
		std::fputs("null", out);
}

void
report_info_block(const reports &r, const char *file, std::uint64_t address, std::uint64_t length,
    const info_digest &d)
{
	// The type differs from report_block's "block", so that a script can tell a block of the image
	// from one of the record file.
	std::FILE *out = report_stream(r, "image_block", file);
	if (out == nullptr)
		return;
	if (r.style == report_style::JSON) {
		std::fprintf(out, ", \"address\": %" PRIu64 ", \"length\": %" PRIu64, address, length);
		put_digest_json(out, d);
		std::fputs("}\n", out);
		return;
	}
	std::fprintf(out, "%s: block 0x%08" PRIX64 "..0x%08" PRIX64 ": %" PRIu64 " byte%s", file,
	    address, address + length - 1, length, length == 1 ? "" : "s");
	put_digest_text(out, d);
	std::putc('\n', out);
}

void
report_image_figures(const reports &r, const char *file, const image_figures &f, bool start_given,
    std::uint32_t start)
{
	std::FILE *out = report_stream(r, "image", file);
	if (out == nullptr)
		return;
	// highest is the last placed byte, not one past it, hence the + 1: 0x100 to 0x1FF span 256.
	// Without blocks the two addresses mean nothing and are not used.
	const std::uint64_t span = f.blocks == 0 ? 0 : f.highest - f.lowest + 1;
	if (r.style == report_style::JSON) {
		if (f.blocks == 0)
			std::fputs(", \"lowest\": null, \"highest\": null", out);
		else
			std::fprintf(out, ", \"lowest\": %" PRIu64 ", \"highest\": %" PRIu64, f.lowest,
			    f.highest);
		std::fprintf(out, ", \"bytes\": %" PRIu64 ", \"span\": %" PRIu64 ", \"blocks\": %"
		    PRIu64, f.bytes, span, f.blocks);
		put_digest_json(out, f.digest);
		// Either branch also closes the object, so nothing may be added after it.
		if (start_given)
			std::fprintf(out, ", \"start\": %" PRIu32 "}\n", start);
		else
			std::fputs(", \"start\": null}\n", out);
		return;
	}
	if (f.blocks == 0) {
		std::fprintf(out, "%s: image: no bytes placed\n", file);
	} else {
		// The plural follows span, the number next to the word: "1 of 1 byte", "1 of 2 bytes".
		std::fprintf(out, "%s: image 0x%08" PRIX64 "..0x%08" PRIX64 ": %" PRIu64 " of %" PRIu64
		    " byte%s placed (", file, f.lowest, f.highest, f.bytes, span, span == 1 ? "" : "s");
		put_share(out, f.bytes, span);
		std::fprintf(out, "), %" PRIu64 " block%s", f.blocks, f.blocks == 1 ? "" : "s");
		put_digest_text(out, f.digest);
		std::putc('\n', out);
	}
	// A line of its own, given even when no bytes are placed: a file can name a start address and
	// hold no data.
	if (start_given)
		std::fprintf(out, "%s: start 0x%08" PRIX32 "\n", file, start);
}

void
report_region(const reports &r, const char *file, const info_region &g, std::uint64_t used)
{
	std::FILE *out = report_stream(r, "region", file);
	if (out == nullptr)
		return;
	// high is one past the region's last byte. used must count bytes inside the region alone, or
	// length - used would wrap round to a huge number.
	const std::uint64_t length = g.high - g.low;
	if (r.style == report_style::JSON) {
		std::fputs(", ", out);
		put_json_name(out, "name", g.name);
		std::fprintf(out, ", \"address\": %" PRIu64 ", \"length\": %" PRIu64 ", \"used\": %"
		    PRIu64 ", \"free\": %" PRIu64 "}\n", g.low, length, used, length - used);
		return;
	}
	std::fprintf(out, "%s: region %s 0x%08" PRIX64 "..0x%08" PRIX64 ": %" PRIu64 " byte%s used, %"
	    PRIu64 " free (", file, g.name, g.low, g.high - 1, used, used == 1 ? "" : "s",
	    length - used);
	put_share(out, used, length);
	std::fputs(" used)\n", out);
}

void
report_outside_range(const reports &r, const char *file, std::uint64_t address,
    std::uint64_t length)
{
	std::FILE *out = report_stream(r, "outside", file);
	if (out == nullptr)
		return;
	if (r.style == report_style::JSON) {
		std::fprintf(out, ", \"address\": %" PRIu64 ", \"length\": %" PRIu64 "}\n", address,
		    length);
		return;
	}
	// The range's last byte is shown, so length must be at least 1 here too.
	std::fprintf(out, "%s: 0x%08" PRIX64 "..0x%08" PRIX64 ": %" PRIu64 " byte%s outside every "
	    "region\n", file, address, address + length - 1, length, length == 1 ? "" : "s");
}
