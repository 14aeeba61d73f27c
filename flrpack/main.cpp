// flrpack [options] INPUT [ADDRESS], or [-I FORMAT] INPUT[@ADDRESS]...:
// the record file for an image, or for several merged into one.
#include <getopt.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "address_bits.h"
#include "address_frame.h"
#include "flrpack.h"
#include "flr.h"
#include "flrload.h"
#include "formats.h"
#include "messages.h"
#include "numbers.h"
#include "output_file.h"
#include "platform.h"
#include "release_steps.h"
#include "write_all.h"


// A failed system call on a file: the operation, the file, the reason
// (strerror(errno) when null); then the end of the run, status 1.
[[noreturn]] static void
die_of_call(const char *operation, const char *file, const char *reason = nullptr)
{
	say_call(TOOL, operation, file, reason);
	std::exit(1);
}

// A refusal of the input, said after the tool's name; status 1.
static int
refuse(const char *name, const char *why)
{
	say(TOOL, "%s: %s", name, why);
	return 1;
}

// --help and --version: standard output, which must take them.
[[noreturn]] static void
finish_info()
{
	if (std::fflush(stdout) == EOF || std::ferror(stdout))
		die_of_call("write", "stdout");
	std::exit(0);
}


// Where the records go: standard output, or OUTPUT opened at the first
// records, so that a refused input never makes or touches it.
struct record_sink {
	const char *path;		// null: standard output
	const file_identity *input;	// the output must not be it (null: unknown)
	output_file out;
	bool opened;
};

static int
records_to_sink(void *user, const unsigned char *bytes, std::size_t n)
{
	auto *sink = static_cast<record_sink *>(user);
	int fd = STDOUT_FILENO;
	if (sink->path != nullptr) {
		if (!sink->opened && !open_output(sink->out, sink->path, TOOL, sink->input))
			return 1;
		sink->opened = true;
		fd = sink->out.fd;
	}
	if (const char *why = write_all(fd, bytes, n)) {
		say_call(TOOL, "write", sink->path != nullptr ? sink->path : "stdout", why);
		return 1;
	}
	return 0;
}

// An input opened, and refused unless it is a regular file or standard
// input; exits on failure.
static int
open_input(const char *input, const char *&name, struct stat &st)
{
	int fd = STDIN_FILENO;
	name = "(standard input)";
	if (std::strcmp(input, "-") != 0) {
		// Not blocking: a FIFO must be refused below, not waited on.
		name = input;
		if ((fd = open(input, O_RDONLY | OPEN_NO_WAIT | OPEN_BINARY)) == -1)
			die_of_call("open", input);
	}
	if (fstat(fd, &st) == -1)
		die_of_call("fstat", name);
	if (fd != STDIN_FILENO && !S_ISREG(st.st_mode))
		std::exit(refuse(input, "not a regular file (give - to read standard input)"));
	return fd;
}

// The records written, or the failure said; the exit status.
static int
finish(flr_status status, const flr_error &error, record_sink &sink)
{
	if (status != FLR_OK) {
		// The sink has said why it failed; the library says the rest.
		if (status != FLR_ERR_OUTPUT)
			say(TOOL, "%s", error.message);
		if (sink.opened)
			discard_output(sink.out);
		return 1;
	}
	if (sink.path != nullptr)
		return commit_output(sink.out, TOOL) ? 0 : 1;
	if (close(STDOUT_FILENO) == -1)
		die_of_call("close", "stdout");
	return 0;
}

// Several inputs merged, each at its own address, each read as often as
// the checks need (the library copies a pipe).
static int
pack_several(const std::vector<named_input> &named, flr_image_options &settings,
    const char *output)
{
	std::vector<flr_input> inputs;
	std::vector<file_identity> identities;
	for (const named_input &n : named) {
		const char *shown;
		struct stat st;
		int fd = open_input(n.name.c_str(), shown, st);
		inputs.push_back({sizeof(flr_input), fd, shown, n.format, n.address});
		file_identity id;
		if (identify_fd(fd, id))
			identities.push_back(id);
	}
	// The output must be none of the inputs.
	file_identity out_id;
	if (output != nullptr && identify_path(output, out_id)) {
		for (const file_identity &id : identities) {
			if (same_file(id, out_id)) {
				return refuse(output, "the output is the input file; give another name");
			}
		}
	}
	record_sink sink = {output, nullptr, {}, false};
	flr_error error = FLR_ERROR_INIT;
	flr_status status = flr_pack_inputs(inputs.data(), inputs.size(), &settings,
	    records_to_sink, &sink, &error);
	return finish(status, error, sink);
}

int
main(int argc, char **argv)
{
	static const option long_options[] = {
	    {"input-target", required_argument, nullptr, 'I'},
	    {"change-addresses", required_argument, nullptr, 'c'},
	    {"crop", required_argument, nullptr, 'C'},
	    {"only-section", required_argument, nullptr, 'j'},
	    {"remove-section", required_argument, nullptr, 'R'},
	    {"overwrite", no_argument, nullptr, 'w'},
	    {"skip-zeros", no_argument, nullptr, 'z'},
	    {"no-end-record", no_argument, nullptr, 'e'},
	    {"gap-fill", required_argument, nullptr, 'g'},
	    {"pad-to", required_argument, nullptr, 'p'},
	    {"fill", required_argument, nullptr, 'f'},
	    {"align", required_argument, nullptr, 'a'},
	    {"checksum", required_argument, nullptr, 'k'},
	    {"symbols", required_argument, nullptr, 's'},
	    {"output", required_argument, nullptr, 'o'},
	    {"json", no_argument, nullptr, 'J'},
	    {"map", no_argument, nullptr, 'M'},
	    {"help", no_argument, nullptr, 'h'},
	    {"version", no_argument, nullptr, 'V'},
	    {nullptr, 0, nullptr, 0},
	};
	flr_format format = FLR_FORMAT_BINARY;
	flr_image_options settings;
	flr_image_options_init(&settings);
	std::vector<const char *> only, removed, checksums;
	std::vector<flr_fill> fills;
	std::uint64_t value;
	char words[160];	// why an option is refused
	std::vector<operand> operands;
	bool cropped = false;
	const char *output = nullptr;
	bool json = false;
	packed_map map;
	bool mapped = false;
	int c;

	if (const char *null_device = hold_standard_descriptors()) {
		say_call(TOOL, "open", null_device, nullptr);
		return 1;
	}
	binary_standard_streams();
	opterr = 0;
	// Operands come in order, among the options: each -I names the format
	// of the inputs after it.
	while ((c = getopt_long(argc, argv, "-:I:o:j:R:hV", long_options, nullptr)) != -1) {
		switch (c) {
		case 1:
			operands.push_back({optarg, format});
			break;
		case 'I': {
			const input_format *f = input_format_named(optarg);
			if (f == nullptr)
				bad_argument("input format", optarg, ("give " + format_names()).c_str());
			format = f->format;
			break;
		}
		case 'c':
			if (!parse_change(optarg, settings.change))
				bad_argument("address change", optarg,
				    "give a signed number below 2^32, hex with 0x or decimal");
			break;
		case 'C':
			if (!parse_crop(optarg, settings.crop_low, settings.crop_high))
				bad_argument("crop range", optarg, CROP_EXPECTED);
			cropped = true;
			break;
		case 'j':
			only.push_back(optarg);
			break;
		case 'R':
			removed.push_back(optarg);
			break;
		case 'w':
			settings.overwrite = true;
			break;
		case 'z':
			settings.skip_zeros = 1;
			break;
		case 'e':
			settings.no_end_record = 1;
			break;
		case 'g':
			if (!parse_number(optarg, false, 0xFF, value))
				bad_argument("gap-fill byte", optarg, "give a byte, hex with 0x or decimal");
			settings.gap_fill = int(value);
			break;
		case 'p':
			if (!parse_size(optarg, ADDRESS_LIMIT, value) || value == 0)
				bad_argument("pad-to address", optarg, "give an address from 1 to 2^32, hex "
				    "with 0x or decimal, K, M or G after it");
			settings.pad_to = value;
			break;
		case 'f': {
			fill_range f;
			if (!parse_fill_range(optarg, f, words))
				bad_argument("fill", optarg, words);
			fills.push_back({f.low, f.high, f.byte});
			break;
		}
		case 'a': {
			unsigned char byte;
			if (!parse_align(optarg, settings.align, byte, words))
				bad_argument("alignment", optarg, words);
			settings.align_fill = byte;
			break;
		}
		case 'k': {
			stored_value v;
			if (!parse_stored_value(optarg, v, words))
				bad_argument("checksum", optarg, words);
			checksums.push_back(optarg);
			break;
		}
		case 's':
			settings.symbols = optarg;
			break;
		case 'o':
			output = optarg;
			break;
		case 'J':
			json = true;
			break;
		case 'M':
			mapped = true;
			settings.placed = note_placed;
			settings.placed_user = &map;
			break;
		case 'h':
			std::fputs(usage_text().c_str(), stdout);
			std::fputs(help_text().c_str(), stdout);
			finish_info();
		case 'V':
			std::printf("flrpack %s\n", FLRLOAD_VERSION);
			finish_info();
		case ':':
		default: {
			// Standard input at an address reads as options; getopt
			// stands on it still if more of it follows the @.
			if (c != ':' && optopt == '@')
				usage_error((std::string(argv[optind < argc && std::strncmp(argv[optind],
				    "-@", 2) == 0 ? optind : optind - 1]) + ": standard input at an address "
				    "is an INPUT, not an option: write -- before it").c_str());
			char why[256];
			usage_error(option_complaint(why, sizeof why, c, optopt, argv[optind - 1]));
		}
		}
	}
	// After "--", operands only.
	for (; optind < argc; optind++)
		operands.push_back({argv[optind], format});
	bool lone;
	const std::vector<named_input> inputs = inputs_of(operands, settings.change,
	    !only.empty() || !removed.empty(), lone);
	settings.cropped = cropped;
	settings.only = only.data();
	settings.only_count = only.size();
	settings.removed = removed.data();
	settings.removed_count = removed.size();
	if (settings.symbols != nullptr && checksums.empty())
		usage_error("--symbols names the ELF file whose symbols --checksum may name");
	settings.fills = fills.data();
	settings.fill_count = fills.size();
	settings.checksums = checksums.data();
	settings.checksum_count = checksums.size();

	ignore_write_signals();
	// "-o -" is standard output, as with no -o.
	if (output != nullptr && std::strcmp(output, "-") == 0)
		output = nullptr;
	// Every conflict is told; as JSON, on standard output unless the
	// records go there.
	conflict_reports reports;
	if (json)
		reports.json = output != nullptr ? stdout : stderr;
	settings.conflict = tell_conflict;
	settings.conflict_user = &reports;
	// The map once the records are out, of a packing that succeeded.
	auto mapped_after = [&](int status) {
		if (mapped && status == 0)
			print_map(map);
		return status;
	};
	if (!lone)
		return mapped_after(pack_several(inputs, settings, output));

	const named_input &input = inputs[0];
	if (input.format == FLR_FORMAT_BINARY)
		frame_lone_binary(settings, input.given, input.address);
	const char *name;
	struct stat st;
	int fd = open_input(input.name.c_str(), name, st);
	settings.format = input.format;
	settings.address = input.address;

	file_identity id;
	record_sink sink = {output, identify_fd(fd, id) ? &id : nullptr, {}, false};
	flr_error error = FLR_ERROR_INIT;
	return mapped_after(finish(flr_pack_fd(fd, name, &settings, records_to_sink, &sink, &error),
	    error, sink));
}
