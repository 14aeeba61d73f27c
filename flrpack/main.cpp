// flrpack [-I binary|ihex|srec|elf] [--change-addresses=N] [-o OUTPUT]
// INPUT [ADDRESS]: the record file for an image.
#include <getopt.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flrload.h"
#include "flrpack.h"
#include "tool_common.h"

static const char USAGE_TAIL[] =
    "\nWrites the firmware records that load INPUT, at ADDRESS for a flat binary,\n"
    "to standard output or OUTPUT\n";

static const char *program = "flrpack";

static void
put_usage(std::FILE *to)
{
	std::fprintf(to,
	    "Usage: %s [-I binary|ihex|srec|elf] [--change-addresses=N] [-o OUTPUT] INPUT "
	    "[ADDRESS]\n", program);
	std::fwrite(USAGE_TAIL, 1, sizeof USAGE_TAIL - 1, to);
}

[[noreturn]] static void
usage()
{
	put_usage(stderr);
	std::exit(1);
}

// --help and --version: standard output, which must take them.
[[noreturn]] static void
finish_info()
{
	if (std::fflush(stdout) == EOF || std::ferror(stdout))
		fail_call("write", "stdout");
	std::exit(0);
}

[[noreturn]] static void
bad_argument(const char *what, const char *text, const char *expected)
{
	std::fprintf(stderr, "%s: bad %s \"%s\": %s\n", TOOL, what, text, expected);
	std::exit(1);
}

// ADDRESS: hex digits, with or without 0x, up to FFFFFF.
static bool
parse_address(const char *text, std::uint32_t &addr)
{
	if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
		text += 2;
	if (*text == '\0')
		return false;
	addr = 0;
	for (; *text != '\0'; text++) {
		int digit = hex_value(static_cast<unsigned char>(*text));
		if (digit < 0)
			return false;
		addr = addr * 16 + unsigned(digit);
		if (addr > ADDR_MAX)
			return false;
	}
	return true;
}

// N for --change-addresses: a sign, then hex with 0x or decimal, less than
// 2^32 either way.
static bool
parse_change(const char *text, std::int64_t &change)
{
	bool negative = *text == '-';
	if (*text == '-' || *text == '+')
		text++;
	int base = 10;
	if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
		base = 16;
		text += 2;
	}
	if (*text == '\0')
		return false;
	std::int64_t value = 0;
	for (; *text != '\0'; text++) {
		int digit = hex_value(static_cast<unsigned char>(*text));
		if (digit < 0 || digit >= base)
			return false;
		value = value * base + digit;
		if (value >= 0x100000000ll)
			return false;
	}
	change = negative ? -value : value;
	return true;
}

static output_file out;	// -o OUTPUT, under its temporary name

enum class input_format { BINARY, IHEX, SREC, ELF };

int
main(int argc, char **argv)
{
	static const option long_options[] = {
	    {"input-target", required_argument, nullptr, 'I'},
	    {"change-addresses", required_argument, nullptr, 'c'},
	    {"output", required_argument, nullptr, 'o'},
	    {"help", no_argument, nullptr, 'h'},
	    {"version", no_argument, nullptr, 'V'},
	    {nullptr, 0, nullptr, 0},
	};
	static const char *const format_names[] = {"binary", "ihex", "srec", "elf"};
	input_format format = input_format::BINARY;
	std::int64_t change = 0;
	const char *output = nullptr;
	int c;

	hold_standard_descriptors();
	if (argc > 0 && argv[0] != nullptr)
		program = argv[0];
	opterr = 0;
	while ((c = getopt_long(argc, argv, ":I:o:hV", long_options, nullptr)) != -1) {
		switch (c) {
		case 'I': {
			int i = 0;
			while (i < 4 && std::strcmp(optarg, format_names[i]) != 0)
				i++;
			if (i == 4)
				bad_argument("input format", optarg, "give binary, ihex, srec or elf");
			format = input_format(i);
			break;
		}
		case 'c':
			if (!parse_change(optarg, change))
				bad_argument("address change", optarg,
				    "give a signed number below 2^32, hex with 0x or decimal");
			break;
		case 'o':
			output = optarg;
			break;
		case 'h':
			put_usage(stdout);
			finish_info();
		case 'V':
			std::printf("flrpack %s\n", FLRLOAD_VERSION);
			finish_info();
		default:
			usage();
		}
	}
	int operands = argc - optind;
	bool binary = format == input_format::BINARY;
	if (operands < 1 || operands > (binary ? 2 : 1))
		usage();
	const char *input = argv[optind];
	std::uint32_t address = 0;
	if (operands == 2 && !parse_address(argv[optind + 1], address))
		bad_argument("address", argv[optind + 1], "give 0 to FFFFFF in hex");
	if (binary) {
		// A flat binary's pieces start at ADDRESS: the change moves it.
		std::int64_t moved = std::int64_t(address) + change;
		if (moved < 0 || moved > std::int64_t(ADDR_MAX))
			bad_argument("address change", argv[optind + 1] != nullptr ?
			    argv[optind + 1] : "0", "the moved address must lie in 0 to FFFFFF");
		address = std::uint32_t(moved);
		change = 0;
	}

	// A closed pipe is reported like any failed write, not left to kill us.
	std::signal(SIGPIPE, SIG_IGN);
	// Not blocking: a FIFO must be refused below, not waited on for a writer.
	int fd = open(input, O_RDONLY | O_NONBLOCK);
	if (fd == -1)
		fail_call("open", input);
	struct stat st;
	if (fstat(fd, &st) == -1)
		fail_call("fstat", input);
	// A flat binary's length goes into the opening comment; the other
	// formats are read once from start to end, as files.
	if (!S_ISREG(st.st_mode)) {
		std::fprintf(stderr, "%s: %s: not a regular file\n", TOOL, input);
		return 1;
	}

	if (output != nullptr && !open_output(out, output, TOOL))
		return 1;
	pack_start(output != nullptr ? &out : nullptr, change);
	bool ok = false;
	switch (format) {
	case input_format::BINARY:
		ok = read_binary(fd, input, address);
		break;
	case input_format::IHEX:
		ok = read_ihex(fd, input);
		break;
	case input_format::SREC:
		ok = read_srec(fd, input);
		break;
	case input_format::ELF:
		ok = read_elf(fd, input);
		break;
	}
	(void)close(fd);
	if (!ok) {
		if (output != nullptr)
			discard_output(out);
		return 1;
	}
	pack_finish();
	return 0;
}
