// What flrpack says of bytes its inputs give twice: with several ranges
// given two values, a line for each on standard error before their count
// (one range is the error itself); a start address given otherwise, a
// note; with --json, a JSON line for each.
#include <cinttypes>
#include <cstdio>

#include "flrpack.h"
#include "json_text.h"

namespace {

void
put_place(std::FILE *out, const char *key, const flr_place &at)
{
	std::fprintf(out, ", \"%s\": {", key);
	put_json_name(out, "file", at.file != nullptr ? at.file : "");
	if (at.line != 0)
		std::fprintf(out, ", \"line\": %" PRIu64 ", \"column\": %" PRIu64, at.line, at.column);
	else
		std::fprintf(out, ", \"line\": null, \"column\": null");
	if (at.section != nullptr) {
		std::fputs(", ", out);
		put_json_name(out, "section", at.section);
	} else {
		std::fputs(", \"section\": null", out);
	}
	// A text input's place is its line and column.
	if (at.line != 0)
		std::fputs(", \"offset\": null}", out);
	else
		std::fprintf(out, ", \"offset\": %" PRIu64 "}", at.offset);
}

void
put_json(std::FILE *out, const flr_conflict &c)
{
	if (c.kind == FLR_CONFLICT_START) {
		std::fprintf(out, "{\"type\": \"start_conflict\", \"start\": %" PRIu64 ", \"later_start\": %"
		    PRIu64, c.address, c.later_start);
		std::fputs(", ", out);
		put_json_name(out, "first_file", c.first.file);
		std::fputs(", ", out);
		put_json_name(out, "later_file", c.later.file);
	} else {
		std::fprintf(out, "{\"type\": \"conflict\", \"address\": %" PRIu64 ", \"length\": %" PRIu64
		    ", \"first_value\": %u, \"later_value\": %u", c.address, c.length, c.first_value,
		    c.later_value);
		put_place(out, "first", c.first);
		put_place(out, "later", c.later);
	}
	std::fputs(", \"message\": ", out);
	put_json_string(out, c.message);
	std::fputs("}\n", out);
}

} // namespace

int
tell_conflict(void *user, const flr_conflict *c)
{
	const conflict_reports &to = *static_cast<const conflict_reports *>(user);
	if (to.json != nullptr)
		put_json(to.json, *c);
	else if (c->kind == FLR_CONFLICT_START)
		std::fprintf(stderr, "%s: note: %s\n", TOOL, c->message);
	else if (c->count > 1)
		std::fprintf(stderr, "%s: %s\n", TOOL, c->message);
	return 0;
}
