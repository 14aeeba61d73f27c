// flrcheck [-q | --json] [-o IMAGE] FILE...: the verdict on record files,
// the place of every fault, and the image flrload would load.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "address_frame.h"
#include "flrcheck.h"
#include "formats.h"
#include "heap_object.h"
#include "messages.h"
#include "numbers.h"
#include "output_file.h"
#include "platform.h"
#include "release_steps.h"

// Reads the options into cmd, the release steps and one memory_image, settles their combinations
// once all are known, then takes the FILEs in turn through that same memory_image. A FILE is read
// and checked first; then come the release steps, --verify, the parts, the map, --info and
// --compare, each skipped once the FILE has met trouble in reading, the steps, --verify or the
// parts. Three flags gather the outcome over the run and become the exit status at the end. An
// unsplit -o image stays open past the loop, because it is settled only after the reports are
// finished.
static const char USAGE[] =
    "Usage: flrcheck [-q | --json] [-O FORMAT] [--from-lowest] [--crop=LOW,HIGH]\n"
    "                [--gap-fill=BYTE] [--pad-to=ADDRESS] [--fill=BYTE:LOW,HIGH]\n"
    "                [--align=N[:BYTE]] [--checksum=ALGORITHM:LOW,HIGH@DEST[:be|:le]]\n"
    "                [--verify=ALGORITHM:LOW,HIGH@DEST[:be|:le]] [--symbols=ELF]\n"
    "                [--offset=N] [--split=SIZE | --each-block] [--start=ADDRESS]\n"
    "                [-o IMAGE] [--map] FILE...\n"
    "       flrcheck [--json] --info [--region=NAME:LOW,HIGH]... [-I FORMAT]\n"
    "                [--change-addresses=N] [--start=ADDRESS] FILE...\n"
    "       flrcheck [-q | --json] --compare=REF [-I FORMAT] [--change-addresses=N]\n"
    "                [--gaps-as-zero] [--no-end-record] [--from-lowest]\n"
    "                [--crop=LOW,HIGH] [--gap-fill=BYTE] [--symbols=ELF]\n"
    "                [--max-diffs=N] FILE\n";

// The help, its lists of formats from the formats table.
static const std::string &
help_text()
{
	// Made when it is first shown, not at every start.
	static const std::string text = std::string() +
	    "Checks firmware record files as flrload reads them and reports every fault\n"
	    "as FILE:LINE:COLUMN: error: MESSAGE, with a summary of each file.\n"
	    "\n"
	    "  -q, --quiet         print nothing; the exit status alone tells\n"
	    "      --json          report as JSON Lines\n"
	    "  -o, --output=IMAGE  write the memory image too (one FILE only)\n"
	    "  -O, --output-target=FORMAT  the image as " + DEFAULT_FORMAT.name +
	    " (the default, flrload's\n"
	    "                      out.bin), " + format_names(true, 1) + " (the placed bytes as records)\n"
	    "      --from-lowest   the binary starts at the lowest address placed\n"
	    "      --crop=LOW,HIGH only the bytes at LOW <= address < HIGH; a binary\n"
	    "                      then covers exactly LOW..HIGH-1\n"
	    "      --gap-fill=BYTE the bytes that no record placed, from where a binary\n"
	    "                      starts to the highest byte placed, in every form\n"
	    "      --pad-to=ADDRESS  the image runs on to ADDRESS-1, with the gap-fill\n"
	    "                      byte (else 0)\n"
	    "      --fill=BYTE:LOW,HIGH  every address in LOW..HIGH-1 that no record\n"
	    "                      placed becomes BYTE (repeatable)\n"
	    "      --align=N[:BYTE]  each block rounded out to a multiple of N, a power\n"
	    "                      of two, with BYTE (0xFF)\n"
	    "      --checksum=ALGORITHM:LOW,HIGH@DEST[:be|:le]  the value of ALGORITHM\n"
	    "                      over LOW..HIGH-1 (or LOW+LENGTH), stored at DEST,\n"
	    "                      little-endian unless :be (repeatable, in order)\n"
	    "      --verify=ALGORITHM:LOW,HIGH@DEST[:be|:le]  check the value stored at\n"
	    "                      DEST (repeatable); a mismatch is status 1\n"
	    "      --symbols=ELF   LOW, HIGH and DEST may name ELF's symbols, moved by -N\n"
	    "                      with --offset=N\n"
	    "      --offset=N      add N (signed) to every address of -O ihex or srec\n"
	    "      --split=SIZE    write the image in parts of SIZE bytes of address space,\n"
	    "                      from 0, each named as -o with its first address in it\n"
	    "                      (app.hex: app-08000000.hex)\n"
	    "      --each-block    a part for each block\n"
	    "      --start=ADDRESS the start address for -O ihex or srec to end with: a\n"
	    "                      record file carries none, so without it Intel HEX has\n"
	    "                      no start record and S-records end with S9030000FC\n"
	    "      --map           a map of where the image's bytes lie, to scale\n"
	    "      --info          what the image holds: each block and the whole image\n"
	    "                      with its CRC-32 and SHA-256, the bytes placed against\n"
	    "                      the span, the start address\n"
	    "      --region=NAME:LOW,HIGH  a region of memory (or NAME:LOW+LENGTH) whose\n"
	    "                      use --info reports, with the bytes outside every region\n"
	    "                      (repeatable)\n"
	    "      --compare=REF   compare the image with REF, the build it came from; each\n"
	    "                      range that differs is named by the function or object and\n"
	    "                      section of an ELF REF, or of --symbols=ELF\n"
	    "      --max-diffs=N   list N ranges that differ (10), then count the rest\n"
	    "  -I, --input-target=FORMAT  REF as " + DEFAULT_FORMAT.name +
	    " (the default: compared with the\n"
	    "                      binary image, shaped as above), " + format_names(false, 1) + "\n"
	    "                      or flr (a record file: the last release)\n"
	    "                      (compared where either places a byte); with --info,\n"
	    "                      FILE's format (a binary is read at 0)\n"
	    "      --change-addresses=N  add N to every address of REF, or of FILE read\n"
	    "                      with -I, as flrpack does\n"
	    "      --gaps-as-zero  a zero byte of REF where FILE places none is the same, for\n"
	    "                      a loader that fills gaps with zeros, as flrload does\n"
	    "      --no-end-record an Intel HEX REF may end without its end-of-file record,\n"
	    "                      if its last line is whole\n"
	    "  -h, --help          show this help and exit\n"
	    "  -V, --version       show the version and exit\n"
	    "\n"
	    "FILE - is standard input. The release steps come after the crop, in one\n"
	    "order: the fills (--fill, then --gap-fill and --pad-to, then --align), then\n"
	    "each --checksum as given, then --verify, then the output form. Their numbers\n"
	    "are hex with 0x or decimal; an address or a size may end in K, M or G.\n"
	    "\n"
	    "Exit status: 0 when every file loads without a record error (and is the same\n"
	    "as REF, and every --verify matches), 1 when a record error was found (or the\n"
	    "image differs from REF, or a value from what is stored), 2 on trouble.\n";
	return text;
}

// A format by name: as a REF, any input format; as -O, one the image can
// be written in.
static bool
parse_format(const char *name, bool as_input, flr_format &format)
{
	// Format names come from one table for both directions; output_form marks the entries that -O
	// may use. On a refusal format keeps its old value.
	const input_format *f = input_format_named(name);
	if (f == nullptr || (!as_input && !f->output_form))
		return false;
	format = f->format;
	return true;
}

// Being noreturn, this lets the option cases call it in a bare if and go straight on to use the
// parsed value: a refused argument never reaches the assignment below it. The status is 2, as for
// other trouble.
[[noreturn]] static void
usage_error(const char *why)
{
	usage_exit(TOOL, USAGE, 2, why);
}

// --symbols=ELF: symbols in ELF's addresses, moved by -N for --offset=N
// into the record file's.
struct symbol_file {
	// Stays null without --symbols; the path is also what --compare is given for naming the ranges
	// that differ.
	const char *path = nullptr;
	// -1 means that no ELF file was given, which find_symbol turns into a message asking for one.
	// It is opened once, after the options, and serves every FILE.
	int fd = -1;
	// A copy of memory.offset, taken after option parsing. It is subtracted here, whereas the
	// record writer adds it.
	std::int64_t offset = 0;
};

// The callback that place_values gets from place_in, with the symbol_file as its user pointer. On
// failure the reason is left in f and nothing is printed here; place_in prints it with the name of
// the FILE.
static bool
find_symbol(void *user, const char *name, std::uint64_t &value, image_failure &f)
{
	const symbol_file &from = *static_cast<const symbol_file *>(user);
	std::uint64_t at;
	if (from.fd == -1)
		return keep_failure(f, FLR_ERR_INPUT, 0, "symbol %s: a record file has no symbols: "
		    "give --symbols=ELF", name);
	if (!find_elf_symbol(from.fd, from.path, name, at, f))
		return false;
	// The limit is ADDRESS_LIMIT itself, not one less as for a record's address, so that a symbol
	// may stand for the exclusive end of a range that runs to the top of 4 GiB. With
	// --offset=0x08000000, a symbol at 0x08000100 becomes 0x100; one at 0x100 would fall below 0
	// and is refused.
	if (!move_within(at, -from.offset, ADDRESS_LIMIT, value))
		return keep_failure(f, FLR_ERR_INPUT, 0, "symbol %s at 0x%08" PRIX64 " lies outside "
		    "the image once --offset is taken off it", name, at);
	return true;
}

// Where the values of steps lie in the image of file; false after saying
// why.
static bool
place_in(const release_steps &steps, symbol_file &symbols, const char *file, value_place *places)
{
	// The caller owns places and must give it room for steps.value_count entries. main calls this
	// for the --checksum values and again for the --verify ones, so both resolve symbols in the
	// same way.
	image_failure failure;
	if (place_values(steps, find_symbol, &symbols, places, failure))
		return true;
	say(TOOL, "%s: %s", file, failure.message);
	return false;
}

int
main(int argc, char **argv)
{
	// The last column is what getopt_long returns and the switch tests, so each letter must be
	// unique. Most are only codes: a letter missing from the short option string below, such as
	// 'l', is not accepted as -l. The entry of zeros ends the table.
	static const option long_options[] = {
	    {"quiet", no_argument, nullptr, 'q'},
	    {"json", no_argument, nullptr, 'j'},
	    {"output", required_argument, nullptr, 'o'},
	    {"output-target", required_argument, nullptr, 'O'},
	    {"from-lowest", no_argument, nullptr, 'l'},
	    {"crop", required_argument, nullptr, 'C'},
	    {"gap-fill", required_argument, nullptr, 'g'},
	    {"start", required_argument, nullptr, 's'},
	    {"pad-to", required_argument, nullptr, 'p'},
	    {"fill", required_argument, nullptr, 'f'},
	    {"align", required_argument, nullptr, 'A'},
	    {"checksum", required_argument, nullptr, 'k'},
	    {"verify", required_argument, nullptr, 'v'},
	    {"offset", required_argument, nullptr, 'n'},
	    {"symbols", required_argument, nullptr, 'S'},
	    {"split", required_argument, nullptr, 'P'},
	    {"each-block", no_argument, nullptr, 'B'},
	    {"map", no_argument, nullptr, 'm'},
	    {"info", no_argument, nullptr, 'i'},
	    {"region", required_argument, nullptr, 'r'},
	    {"compare", required_argument, nullptr, 'c'},
	    {"input-target", required_argument, nullptr, 'I'},
	    {"max-diffs", required_argument, nullptr, 'M'},
	    {"change-addresses", required_argument, nullptr, 'a'},
	    {"gaps-as-zero", no_argument, nullptr, 'z'},
	    {"no-end-record", no_argument, nullptr, 'e'},
	    {"help", no_argument, nullptr, 'h'},
	    {"version", no_argument, nullptr, 'V'},
	    {nullptr, 0, nullptr, 0},
	};
	reports r;
	report_style style = report_style::TEXT;
	command_line cmd;
	// Too large for the stack, and kept from FILE to FILE.
	// Default-initialised: its buffers (a third of a MiB) are not zeroed
	// for a run that may read a few KiB.
	heap_object<memory_image> kept = new_heap_object<memory_image>();
	if (kept == nullptr) {
		say(TOOL, "out of memory");
		return 2;
	}
	memory_image &memory = *kept;
	image_shape &shape = cmd.shape;
	std::uint64_t value;
	// steps will hold pointers into fills and values, and memory.release may point at steps, so
	// all of them have to live as long as the loop over the FILEs. The --verify values are kept
	// apart because they are checked in a pass of their own, after the steps.
	release_steps steps;
	std::vector<fill_range> fills;
	std::vector<stored_value> values, verified;
	std::vector<info_region> regions;
	char words[160];	// why an option is refused
	symbol_file symbols;
	int c;

	// This has to precede every open of a file. open() returns the lowest free descriptor, so in a
	// process started with descriptor 1 closed, a file opened later could become standard output
	// and receive the reports.
	if (const char *null_device = hold_standard_descriptors()) {
		say_call(TOOL, "open", null_device, nullptr);
		return 2;
	}
	binary_standard_streams();
	ignore_write_signals();
	// getopt_long's own messages are turned off because the default case words them. The leading
	// colon in the option string makes a missing argument return ':' instead of '?', so that it
	// can be told from an unknown option.
	opterr = 0;
	while ((c = getopt_long(argc, argv, ":qo:O:I:hV", long_options, nullptr)) != -1) {
		switch (c) {
		case 'q':
			cmd.quiet = true;
			break;
		case 'j':
			cmd.json = true;
			break;
		case 'o':
			cmd.image = optarg;
			break;
		case 'O':
			if (!parse_format(optarg, false, cmd.image_format))
				usage_error(("-O takes " + format_names(true)).c_str());
			break;
		case 'I':
			// flr: a record file, a REF that is the last release.
			cmd.how.record_file = std::strcmp(optarg, "flr") == 0;
			// Both fields are set on every -I, so the last one wins whole: after "-I ihex -I flr"
			// no trace of ihex is left in how.format, and in the other order record_file is false
			// again.
			if (cmd.how.record_file)
				cmd.how.format = FLR_FORMAT_BINARY;
			else if (!parse_format(optarg, true, cmd.how.format))
				usage_error(("-I takes " + format_names() + ", or flr (a record file)").c_str());
			cmd.ref_format_given = true;
			break;
		case 'M':
			if (!parse_number(optarg, false, UINT64_MAX, cmd.how.max_diffs))
				usage_error("--max-diffs takes a number of ranges, hex with 0x or decimal");
			cmd.max_diffs_given = true;
			break;
		case 'c':
			cmd.ref = optarg;
			break;
		case 'm':
			cmd.map = true;
			break;
		case 'i':
			cmd.info = true;
			break;
		case 'r': {
			info_region g;
			if (!parse_region(optarg, g, words))
				usage_error(("--region=" + std::string(optarg) + ": " + words).c_str());
			regions.push_back(g);
			cmd.regions_given = true;
			break;
		}
		case 'z':
			cmd.how.gaps_as_zero = true;
			break;
		case 'e':
			cmd.how.no_end_record = true;
			break;
		case 'a':
			if (!parse_change(optarg, cmd.how.change))
				usage_error("--change-addresses takes a signed number below 2^32, hex "
				    "with 0x or decimal");
			break;
		case 'l':
			shape.from_lowest = true;
			break;
		case 'C':
			if (!parse_crop(optarg, shape.low, shape.high)) {
				std::string why = std::string("bad crop range \"") + optarg + "\": " +
				    CROP_EXPECTED;
				usage_error(why.c_str());
			}
			shape.cropped = true;
			break;
		case 's':
			// The upper bound passed here is what makes the cast to 32 bits lossless; the same
			// goes for 0xFF and the cast to a byte under --gap-fill.
			if (!parse_number(optarg, false, 0xFFFFFFFF, value))
				usage_error("--start takes an address below 2^32, hex with 0x or decimal");
			memory.start = std::uint32_t(value);
			memory.start_given = true;
			// Two flags, since the one in memory belongs to the image being read, while this one
			// remembers that the option itself was given. The loop restores the first from the
			// second before reading a FILE with -I.
			cmd.start_given = true;
			break;
		case 'g':
			if (!parse_number(optarg, false, 0xFF, value))
				usage_error("--gap-fill takes a byte, hex with 0x or decimal");
			shape.fill = static_cast<unsigned char>(value);
			shape.filled = true;
			break;
		case 'p':
			// The address is an exclusive end, hence 2^32 is allowed and 0 is not:
			// --pad-to=0x10000 makes 0xFFFF the last address.
			if (!parse_size(optarg, ADDRESS_LIMIT, value) || value == 0)
				usage_error("--pad-to takes an address from 1 to 2^32, hex with 0x or "
				    "decimal, K, M or G after it");
			steps.pad_to = true;
			steps.pad_address = value;
			// cmd.shaped records that a release step was asked for, and later hooks steps to the
			// image. --gap-fill does not set it, because on its own it may be left to the binary
			// writer.
			cmd.shaped = true;
			break;
		case 'f': {
			fill_range f;
			if (!parse_fill_range(optarg, f, words))
				usage_error(("--fill=" + std::string(optarg) + ": " + words).c_str());
			fills.push_back(f);
			cmd.shaped = true;
			break;
		}
		case 'A':
			if (!parse_align(optarg, steps.align, steps.align_byte, words))
				usage_error(("--align=" + std::string(optarg) + ": " + words).c_str());
			cmd.shaped = true;
			break;
		case 'k':
		case 'v': {
			// Both options share one syntax, and c chooses the list, the flag and the option name.
			// --checksum counts as a release step, so it sets cmd.shaped; --verify sets
			// cmd.verify. Repeated options keep their order in the list.
			stored_value v;
			if (!parse_stored_value(optarg, v, words))
				usage_error(((c == 'k' ? "--checksum=" : "--verify=") + std::string(optarg) +
				    ": " + words).c_str());
			if (c == 'v')
				v.option = "--verify";
			(c == 'k' ? values : verified).push_back(v);
			(c == 'k' ? cmd.shaped : cmd.verify) = true;
			break;
		}
		case 'P':
			// Zero is refused because a cut.size of 0 is how the rest of main knows that --split
			// was not given.
			if (!parse_size(optarg, ADDRESS_LIMIT, cmd.cut.size) || cmd.cut.size == 0)
				usage_error("--split takes a size from 1 to 2^32, hex with 0x or decimal, K, "
				    "M or G after it");
			break;
		case 'B':
			cmd.cut.each_block = true;
			break;
		case 'S':
			symbols.path = optarg;
			cmd.symbols_given = true;
			break;
		case 'n':
			if (!parse_change(optarg, memory.offset))
				usage_error("--offset takes a signed number below 2^32, hex with 0x or "
				    "decimal");
			cmd.offset_given = true;
			break;
		case 'h':
			// Help and version end with status 0 only if finish_reports succeeds; otherwise the
			// status is 2.
			std::fputs(USAGE, stdout);
			std::fputs(help_text().c_str(), stdout);
			return finish_reports(r) ? 0 : 2;
		case 'V':
			std::printf("flrcheck %s\n", FLRLOAD_VERSION);
			return finish_reports(r) ? 0 : 2;
		default: {
			char why[256];
			usage_error(option_complaint(why, sizeof why, c, optopt, argv[optind - 1]));
		}
		}
	}
	// The operands start at optind once getopt_long has returned -1. Rules on combinations are
	// checked only now, so the order in which options were typed does not matter to them.
	cmd.files = argc - optind;
	cmd.first_file = optind < argc ? argv[optind] : nullptr;
	if (const char *why = broken_option_rule(cmd))
		usage_error(why);
	// shape refers to cmd.shape, not to the image's own, so the image gets its copy here. A change
	// made to shape after this line would not reach it.
	memory.shape = cmd.shape;
	steps.gap_fill = shape.filled;
	steps.gap_byte = shape.fill;
	// The pointers are taken only after the last push_back, which could have moved the vectors'
	// storage. Nothing may be added to fills or values from here on.
	steps.fills = fills.data();
	steps.fill_count = fills.size();
	steps.values = values.data();
	steps.value_count = values.size();
	{
		char why[320];
		if (!release_steps_agree(steps, why))
			usage_error(why);
	}
	// --gap-fill alone shapes a binary as it always has; in records, or
	// for --verify to see, it fills as the other steps do.
	if (cmd.shaped || (shape.filled && (cmd.image_format != FLR_FORMAT_BINARY || cmd.verify)))
		memory.release = &steps;
	// One element more than needed, so that data() points at a real element even when there are no
	// values.
	std::vector<value_place> places(values.size() + 1), verify_places(verified.size() + 1);
	// Copied here and not in the --symbols case, since --offset may come after --symbols on the
	// command line.
	symbols.offset = memory.offset;
	// For --compare the ELF file names where each range lies.
	if (cmd.ref != nullptr)
		cmd.how.symbols = symbols.path;
	if (symbols.path != nullptr &&
	    (symbols.fd = open(symbols.path, O_RDONLY | OPEN_BINARY)) == -1) {
		say_call(TOOL, "open", symbols.path, nullptr);
		// The comma runs finish_reports and drops its result: the status is 2 already, whatever
		// becomes of the reports. The later early returns do the same.
		return finish_reports(r), 2;
	}
	const char *const image = cmd.image, *const ref = cmd.ref;
	const ref_reading &how = cmd.how;
	const bool map = cmd.map;
	if (cmd.quiet)
		style = report_style::QUIET;
	else if (cmd.json)
		style = report_style::JSON;
	// An image on standard output has it to itself.
	bool image_on_stdout = image != nullptr && std::strcmp(image, "-") == 0;
	set_report_style(r, style, image_on_stdout ? stderr : stdout);
	r.info = cmd.info;
	r.version_due = cmd.info && style == report_style::JSON;
	// Borrows the storage of regions, which must not grow after this.
	const info_request ask = {regions.data(), regions.size()};
	// FILE in another format than the record file's, for --info alone.
	const bool other_format = cmd.info && cmd.ref_format_given;

	// Nor may the image be REF, by any name: it is read after the image
	// is made.
	file_identity ref_id, out_id;
	// Compared by identity, not by name, so "--compare=- -o app.bin" with standard input
	// redirected from app.bin is caught as well. If either side cannot be identified, the test is
	// passed over and the run goes on.
	if (image != nullptr && ref != nullptr && identify_path(image, out_id) &&
	    (std::strcmp(ref, "-") == 0 ? identify_fd(STDIN_FILENO, ref_id) : identify_path(ref, ref_id)) &&
	    same_file(ref_id, out_id)) {
		say(TOOL, "%s: the output is REF, the file compared with; give another "
		    "name", image);
		return finish_reports(r), 2;
	}
	// Parts are written from the work file once the FILE is read.
	const bool splitting = cmd.cut.size != 0 || cmd.cut.each_block;
	cmd.cut.path = image;
	// The map needs only to know which addresses are placed, so it asks for places but not for
	// bytes. The other uses read the contents back and need both.
	memory.keep_places = ref != nullptr || map || cmd.verify || splitting || cmd.info;
	memory.keep_bytes = ref != nullptr || cmd.verify || splitting || cmd.info;
	// Without any of these uses no image is opened, and check_file gets a null pointer and gives
	// only its verdict.
	bool keeps = image != nullptr || ref != nullptr || map || cmd.verify || cmd.info;
	// Set but never cleared in the loop, so one bad FILE among several still decides the exit
	// status after good ones.
	bool trouble = false, errors = false, differs = false;
	for (int i = optind; i < argc; i++) {
		flr_summary summary = FLR_SUMMARY_INIT;
		const char *source = std::strcmp(argv[i], "-") == 0 ? "(standard input)" : argv[i];
		// The image must not be the file it is read from.
		file_identity input;
		// With the identity unknown, open_image and write_parts are handed null in place of an
		// input to compare with.
		const bool known = image != nullptr && (std::strcmp(argv[i], "-") == 0 ?
		    identify_fd(STDIN_FILENO, input) : identify_path(argv[i], input));
		// An unsplit -o gives open_image the output's path; for parts, or when the image is only
		// looked at, the path is null. Failing to open ends the whole run, not just this FILE.
		if (image != nullptr && !splitting) {
			if (!open_image(memory, image, known ? &input : nullptr, cmd.image_format, source))
				return finish_reports(r), 2;
		} else if (keeps && !open_image(memory, nullptr, nullptr, cmd.image_format, source)) {
			return finish_reports(r), 2;
		}
		bool ok;
		if (other_format) {
			// --start, where it is given, wins over the file's own.
			memory.start_given = cmd.start_given;
			// Returns 0 when read, 1 for a record error and 2 for trouble. Anything but 0 leaves
			// the loop body by continue, which skips the close at its end, so the image is closed
			// here first.
			int read = read_other_format(memory, argv[i], how);
			ok = read != 2;
			errors = errors || read == 1;
			if (read != 0) {
				trouble = trouble || !ok;
				(void)close_image(memory, false);
				continue;
			}
		} else {
			// A false result counts as trouble and gives status 2. Record errors are told through
			// summary.errors instead, and lead to status 1.
			ok = check_file(r, argv[i], keeps ? &memory : nullptr, summary);
		}
		// Runs before --verify, the parts and the reports, so that they work on the image with its
		// fills and stored checksums. The places are found first; if a symbol cannot be resolved,
		// apply_release is not called.
		if (ok && memory.release != nullptr)
			ok = place_in(steps, symbols, source, places.data()) &&
			    apply_release(r, memory, source, places.data());
		if (ok && cmd.verify) {
			// Holds only the values, because place_in takes its list in this form; it is never
			// hooked to the image. A value that cannot be placed counts as 2, trouble, while a
			// verdict of 1 leaves ok true, so the parts, the map and the comparison still follow.
			release_steps checks;
			checks.values = verified.data();
			checks.value_count = verified.size();
			int verdict = place_in(checks, symbols, source, verify_places.data()) ?
			    verify_values(r, memory, source, verified.data(), verify_places.data(),
			    verified.size()) : 2;
			ok = verdict != 2;
			differs = differs || verdict == 1;
		}
		// Trouble with an earlier FILE also stops the parts from being written, as trouble is kept
		// over the loop.
		if (ok && splitting && !trouble)
			ok = write_parts(r, memory, source, cmd.cut, known ? &input : nullptr);
		trouble = trouble || !ok;
		errors = errors || summary.errors != 0;
		if (ok && map && !report_map(r, memory, source, ask))
			trouble = true;
		if (ok && cmd.info && !report_info(r, memory, source, ask))
			trouble = true;
		if (ok && ref != nullptr) {
			// Same scale as a verdict: 1 is a difference and 2 is trouble.
			int compared = compare_image(r, memory, source, ref, how);
			trouble = trouble || compared == 2;
			differs = differs || compared == 1;
		}
		// An unsplit -o image is left open here for the close after the loop. In the other cases
		// the work is done with this FILE, and memory is closed for the next one to open.
		if ((image == nullptr || splitting) && keeps)
			(void)close_image(memory, false);
	}
	// A report that could not be written becomes trouble here, in time for the close below to be
	// told not to keep the image. A difference or a failed --verify does not hold the image back
	// in that call.
	if (!finish_reports(r))
		trouble = true;
	// The image goes in place only once every report is out.
	if (image != nullptr && !splitting && !close_image(memory, !trouble))
		trouble = true;
	// Trouble outranks the rest: a run with both a mismatch and an unreadable FILE exits with 2,
	// not 1.
	return trouble ? 2 : errors || differs ? 1 : 0;
}
