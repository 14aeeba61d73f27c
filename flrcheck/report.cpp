// The reports on standard output: "FILE:LINE:COLUMN: KIND: MESSAGE" lines
// and a summary in words, or the same as JSON Lines for scripts.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "flrcheck.h"

static report_style style = report_style::TEXT;

void
set_report_style(report_style s)
{
	static char buf[1 << 16];

	style = s;
	std::setvbuf(stdout, buf, _IOFBF, sizeof buf);
}

// Length of the UTF-8 sequence that starts at p, or 0 if none does.
static int
utf8_length(const unsigned char *p)
{
	int n = p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC2 ? 2 : 0;
	if (p[0] >= 0xF5 || n == 0)
		return 0;
	for (int i = 1; i < n; i++)
		if ((p[i] & 0xC0) != 0x80)
			return 0;
	return n;
}

// A JSON string. A file name is any bytes: those that are not UTF-8 come
// out as \u00XX escapes, so that every line stays valid JSON.
static void
put_json_string(const char *text)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);

	std::putchar('"');
	while (*p != '\0') {
		int n;
		if (*p == '"' || *p == '\\') {
			std::printf("\\%c", *p++);
		} else if (*p < 0x20 || *p == 0x7F) {
			std::printf("\\u%04x", *p++);
		} else if (*p < 0x80) {
			std::putchar(*p++);
		} else if ((n = utf8_length(p)) > 0) {
			std::fwrite(p, 1, std::size_t(n), stdout);
			p += n;
		} else {
			std::printf("\\u%04x", *p++);
		}
	}
	std::putchar('"');
}

static void
put_json_head(const char *type, const char *file)
{
	std::printf("{\"type\": \"%s\", \"file\": ", type);
	put_json_string(file);
}

void
report_diagnostic(const char *file, const char *kind, std::uint64_t line,
    std::uint64_t column, const char *message)
{
	if (style == report_style::QUIET)
		return;
	if (style == report_style::TEXT) {
		std::printf("%s:%" PRIu64 ":%" PRIu64 ": %s: %s\n", file, line, column, kind,
		    message);
		return;
	}
	put_json_head(kind, file);
	std::printf(", \"line\": %" PRIu64 ", \"column\": %" PRIu64 ", \"message\": ", line,
	    column);
	put_json_string(message);
	std::puts("}");
}

void
report_block(const char *file, const block_summary &b)
{
	if (style == report_style::QUIET)
		return;
	if (style == report_style::JSON) {
		put_json_head("block", file);
		if (b.line != 0)
			std::printf(", \"line\": %" PRIu64, b.line);
		else
			std::printf(", \"line\": null");
		std::printf(", \"address\": %" PRIu32 ", \"length\": %" PRIu64
		    ", \"data_sum\": %" PRIu32 ", \"checks_passed\": %" PRIu64
		    ", \"checks_failed\": %" PRIu64 "}\n", b.address, b.length, b.data_sum,
		    b.checks_passed, b.checks_failed);
		return;
	}
	if (b.line != 0)
		std::printf("%s:%" PRIu64 ": block", file, b.line);
	else
		std::printf("%s: block before any address record", file);
	if (b.length == 0)
		std::printf(" at 0x%08" PRIX32 ": no bytes", b.address);
	else
		std::printf(" 0x%08" PRIX32 "..0x%08" PRIX32 ": %" PRIu64 " byte%s", b.address,
		    std::uint32_t(b.address + b.length - 1), b.length, b.length == 1 ? "" : "s");
	std::printf(", data sum 0x%08" PRIX32 ", check records: %" PRIu64 " matched, %" PRIu64
	    " failed\n", b.data_sum, b.checks_passed, b.checks_failed);
}

void
report_summary(const char *file, const file_summary &s)
{
	if (style == report_style::QUIET)
		return;
	if (style == report_style::JSON) {
		put_json_head("summary", file);
		std::printf(", \"errors\": %" PRIu64 ", \"notes\": %" PRIu64
		    ", \"image_length\": %" PRIu64 ", \"end_mark\": ", s.errors, s.notes,
		    s.image_length);
		if (s.end_mark_line != 0)
			std::printf("%" PRIu64, s.end_mark_line);
		else
			std::printf("null");
		std::printf(", \"comment_lines\": %" PRIu64 ", \"records\": %" PRIu64 "}\n",
		    s.comment_lines, s.records);
		return;
	}
	std::printf("%s: image of %" PRIu64 " byte%s, ", file, s.image_length,
	    s.image_length == 1 ? "" : "s");
	if (s.end_mark_line != 0)
		std::printf("end mark on line %" PRIu64, s.end_mark_line);
	else
		std::printf("no end mark");
	std::printf("; %" PRIu64 " comment line%s, %" PRIu64 " record%s, %" PRIu64 " error%s, %"
	    PRIu64 " note%s\n", s.comment_lines, s.comment_lines == 1 ? "" : "s", s.records,
	    s.records == 1 ? "" : "s", s.errors, s.errors == 1 ? "" : "s", s.notes,
	    s.notes == 1 ? "" : "s");
}

bool
finish_reports()
{
	if (std::fflush(stdout) == EOF || std::ferror(stdout)) {
		std::fprintf(stderr, "%s: write(stdout): %s\n", TOOL, std::strerror(errno));
		return false;
	}
	return true;
}
