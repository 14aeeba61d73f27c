// Which of flrcheck's options go together and which exclude each other:
// one row a rule, judged in order, each with the words it ends the run
// with. A new option that depends on others is a row here.
#include <cstring>

#include "flrcheck.h"

namespace {

// Finds the first broken rule among the options given, as the words to end the run with.
// broken_option_rule walks RULES from the top and stops at the first row whose test is true, so a
// row may count on the rows above it having been false. The tests read the command_line and keep
// no state. ref_is and other_format hold the conditions that several rows share: how REF is read,
// and how --info reads FILE.
struct option_rule {
	// True when the options break the rule: a row states what is refused, not what is allowed. The
	// lambdas capture nothing, which lets them convert to this plain pointer.
	bool (*broken)(const command_line &c);
	const char *words;
};

// False without a REF, and for a record file REF whatever how.format holds. So !ref_is(...) is
// also true when there is no REF at all, and a row that negates it covers that case too.
bool
ref_is(const command_line &c, flr_format format)
{
	return c.ref != nullptr && !c.how.record_file && c.how.format == format;
}

// FILE read in another format than a record file's, for --info.
bool
other_format(const command_line &c)
{
	// The row that refuses --info with --compare stands above those that call this, so there -I
	// can mean FILE's format alone.
	return c.info && c.ref_format_given && !c.how.record_file;
}

// Order decides which words are given. With -o and no FILE both "no FILE given" and "-o takes one
// FILE only" would be true, and the first is the one that helps.
const option_rule RULES[] = {
	{[](const command_line &c) { return c.quiet && c.json; },
	    "-q and --json exclude each other"},
	{[](const command_line &c) { return c.files == 0; }, "no FILE given"},
	{[](const command_line &c) { return c.image != nullptr && c.files != 1; },
	    "-o takes one FILE only"},
	{[](const command_line &c) { return c.ref != nullptr && c.files != 1; },
	    "--compare takes one FILE only"},
	{[](const command_line &c) { return c.image == nullptr && c.image_format != FLR_FORMAT_BINARY; },
	    "-O chooses the form of the image -o writes"},
	{[](const command_line &c) { return c.info && c.ref != nullptr; },
	    "--info and --compare exclude each other"},
	{[](const command_line &c) { return c.regions_given && !c.info && !c.map; },
	    "--region names a region for --info to report on, or --map to draw"},
	{[](const command_line &c) {
		return other_format(c) && (c.image != nullptr || c.shaped || c.verify ||
		    c.shape.filled || c.shape.from_lowest || c.shape.cropped || c.cut.size != 0 ||
		    c.cut.each_block);
	    }, "with -I, --info reports on FILE alone: the image's options take a record file"},
	{[](const command_line &c) {
		// c.image needs no test: a format other than binary without -o has been refused by the -O
		// row above.
		return c.start_given && !c.info && c.image_format == FLR_FORMAT_BINARY;
	    },
	    "--start gives the start address that -O ihex and -O srec end with; a binary has none"},
	{[](const command_line &c) { return c.ref_format_given && c.ref == nullptr && !c.info; },
	    "-I names the format of REF, for --compare, or of FILE, for --info"},
	{[](const command_line &c) {
		// A record file REF passes here, since ref_is is false for it, and is refused by a later
		// row with words of its own.
		return c.how.gaps_as_zero && (c.ref == nullptr || ref_is(c, FLR_FORMAT_BINARY));
	    }, "--gaps-as-zero compares a REF in ihex, srec or elf; a binary REF is compared with "
	    "the image's gaps as they are written"},
	{[](const command_line &c) {
		return c.how.no_end_record && !ref_is(c, FLR_FORMAT_IHEX) &&
		    !(other_format(c) && c.how.format == FLR_FORMAT_IHEX);
	    }, "--no-end-record takes an Intel HEX REF or FILE (-I ihex) without its end-of-file "
	    "record"},
	{[](const command_line &c) {
		// A change of 0 moves nothing and passes. With a binary or record file REF the change has
		// only the ELF of --symbols to move, so it needs that option; without a REF, --symbols
		// does not save it.
		return c.how.change != 0 && !other_format(c) && (c.ref == nullptr ||
		    ((ref_is(c, FLR_FORMAT_BINARY) || c.how.record_file) && !c.symbols_given));
	    }, "--change-addresses moves the addresses of a REF in ihex, srec or elf and of "
	    "--symbols' ELF, or of a FILE that --info reads with -I"},
	{[](const command_line &c) {
		return c.image == nullptr && !ref_is(c, FLR_FORMAT_BINARY) && !c.verify &&
		    (c.shape.from_lowest || c.shape.filled);
	    }, "--from-lowest and --gap-fill shape the binary image that -o writes, the image "
	    "--verify checks or a binary REF is compared with"},
	{[](const command_line &c) { return c.image == nullptr && c.shaped; },
	    "--pad-to, --fill, --align and --checksum make the image that -o writes"},
	{[](const command_line &c) { return c.offset_given && c.ref != nullptr; },
	    "--offset moves the addresses of the image -o writes, not those --compare compares: "
	    "give --change-addresses for REF"},
	{[](const command_line &c) {
		// Without -o, --verify is enough to give the offset a use. With -o the form decides alone:
		// -O binary is refused even beside --verify.
		return c.offset_given && (c.image == nullptr ? !c.verify :
		    c.image_format == FLR_FORMAT_BINARY);
	    }, "--offset moves the addresses of -O ihex and -O srec; a binary's offsets are its "
	    "addresses"},
	{[](const command_line &c) { return c.image == nullptr && c.ref == nullptr && c.shape.cropped; },
	    "--crop keeps part of the image that -o writes or --compare compares"},
	{[](const command_line &c) { return c.cut.size != 0 && c.cut.each_block; },
	    "--split and --each-block exclude each other"},
	{[](const command_line &c) {
		// The null test comes first because strcmp must have a string.
		return (c.cut.size != 0 || c.cut.each_block) &&
		    (c.image == nullptr || std::strcmp(c.image, "-") == 0);
	    }, "--split and --each-block write parts named after -o's file: give one, not -"},
	{[](const command_line &c) {
		return c.symbols_given && !c.shaped && !c.verify && c.ref == nullptr;
	    }, "--symbols names the ELF file whose symbols --checksum and --verify may name, or "
	    "that names where --compare's differences lie"},
	{[](const command_line &c) { return c.max_diffs_given && c.ref == nullptr; },
	    "--max-diffs sets how many of --compare's differences are listed"},
	{[](const command_line &c) { return c.how.record_file && c.how.gaps_as_zero; },
	    "a record file REF (-I flr) is compared as it loads: --gaps-as-zero is for the build "
	    "it came from"},
	{[](const command_line &c) { return c.map && c.json; },
	    "--map is drawn for people: not with --json"},
	{[](const command_line &c) {
		// Standard input can be read through once. The rows above leave exactly one FILE beside a
		// REF, so first_file is the one to compare.
		return c.ref != nullptr && std::strcmp(c.ref, "-") == 0 &&
		    std::strcmp(c.first_file, "-") == 0;
	    }, "REF and FILE cannot both be standard input"},
};

} // namespace

// Null when the options go together. The words belong to RULES and are not to be freed; a command
// line with two mistakes gets the words of the upper row.
const char *
broken_option_rule(const command_line &c)
{
	for (const option_rule &rule : RULES)
		if (rule.broken(c))
			return rule.words;
	return nullptr;
}
