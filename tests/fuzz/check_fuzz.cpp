// The same bytes through both readers: flrload's, a byte at a time with
// every data byte written at once where it belongs, and flrcheck's, read
// in blocks with its writes gathered. Both images and both counts of
// record errors must agree; any difference aborts the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "flrcheck.h"
#include "flrload.h"
#include "fuzz_support.h"

static std::string work;		// a directory of this run's own
static int loader_fd = -1;		// the loader's image
static bool loader_path;		// which reader the parser is serving

void
write_image_byte(std::uint8_t byte, std::uint32_t addr)
{
	if (loader_path)
		require(pwrite(loader_fd, &byte, 1, off_t(addr)) == 1, "the loader's byte is written");
	else
		place_byte(byte, addr);
}

static std::string
contents(const std::string &path)
{
	std::string bytes;
	int fd = open(path.c_str(), O_RDONLY);
	require(fd >= 0, "an image can be read back");
	char buf[1 << 16];
	for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
		bytes.append(buf, std::size_t(n));
	close(fd);
	return bytes;
}

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	work = start_fuzz_run("flrcheck-fuzz", console);
	set_report_style(report_style::QUIET, stdout);
	return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::string input = work + "/in.flr", loader_image = work + "/out.bin",
	    checker_image = work + "/image.bin";

	// The loader's reading: its image truncated, one byte at a time.
	loader_fd = open(loader_image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
	require(loader_fd >= 0, "the loader's image opens");
	loader_path = true;
	parser_context ctx{};
	std::uint64_t loader_errors = 0, records = 0;
	bool end_mark = false, skipped = false;
	for (std::size_t i = 0; i < size; i++) {
		parser_state before = ctx.state;
		unsigned char byte = data[i];
		parse_result r = parse_byte(ctx, byte);
		if ((end_mark = r == parse_result::END_MARK_MET))
			break;
		loader_errors += is_record_error(r);
		records += before == IDLE && ctx.state == RECORD_TYPE;
		skipped = skipped || (before == IDLE && ctx.state == IDLE && byte != '\n' &&
		    byte != '\r' && byte != ' ' && byte != '\t');
	}
	close(loader_fd);
	// A file with no record, unless it is comments and an end mark, is
	// one more error to the checker: no record file at all.
	loader_errors += records == 0 && (!end_mark || skipped);

	// The checker's, from a file.
	int in = open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	require(in >= 0 && write(in, data, size) == ssize_t(size) && close(in) == 0,
	    "the input is written");
	loader_path = false;
	file_summary summary{};
	require(open_image(checker_image.c_str(), nullptr), "the checker's image opens");
	require(check_file(input.c_str(), true, summary), "the checker reads the file");
	require(close_image(true), "the checker's image is renamed into place");

	require(summary.errors == loader_errors, "both count the same record errors");
	std::string a = contents(loader_image), b = contents(checker_image);
	require(a == b, "both leave the same image");
	require(summary.image_length == a.size(), "the summary gives the image's length");
	return 0;
}
