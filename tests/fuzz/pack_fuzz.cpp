// Any bytes as each of flrpack's inputs (the first byte picks the format):
// flrpack must refuse them or pack them, never crash, and what it packs
// must load without a record error up to its end mark; a flat binary must
// load back into itself.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "flrload.h"
#include "fuzz_support.h"
#include "flr.h"

static std::string work;		// a directory of this run's own
static bool keep_image;			// a flat binary: its image is compared
static std::string image;

void
write_image_byte(std::uint8_t byte, std::uint32_t addr)
{
	if (!keep_image)
		return;
	require(addr < image.size() + (1u << 16), "a flat binary's bytes stay near its end");
	if (addr >= image.size())
		image.resize(addr + 1, '\0');
	image[addr] = char(byte);
}

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	work = start_fuzz_run("flrpack-fuzz", console);
	return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size == 0)
		return 0;
	const std::string input = work + "/in", records = work + "/out.flr";
	int format = data[0] % 4;
	int fd = open(input.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
	require(fd >= 0 && write(fd, data + 1, size - 1) == ssize_t(size - 1) &&
	    lseek(fd, 0, SEEK_SET) == 0, "the input is written");

	// The records into a file, through the library as flrpack packs.
	int out = open(records.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	require(out >= 0, "the record file opens");
	flr_image_options options;
	flr_image_options_init(&options);
	options.format = flr_format(format);
	flr_error error = FLR_ERROR_INIT;
	auto write_out = [](void *user, const unsigned char *bytes, std::size_t n) {
		return write(*static_cast<int *>(user), bytes, n) == ssize_t(n) ? 0 : 1;
	};
	flr_status status = flr_pack_fd(fd, input.c_str(), &options, write_out, &out, &error);
	close(out);
	close(fd);
	require(status == FLR_OK || status == FLR_ERR_INPUT, "a refusal is the input's, never trouble");
	if (status != FLR_OK)
		return 0;

	keep_image = format == 0;
	image.clear();
	std::FILE *in = std::fopen(records.c_str(), "rb");
	require(in != nullptr, "the record file is there");
	parser_context ctx{};
	bool ended = false;
	for (int c; !ended && (c = std::fgetc(in)) != EOF;) {
		parse_result r = parse_byte(ctx, static_cast<unsigned char>(c));
		require(!is_record_error(r), "what flrpack writes loads without a record error");
		ended = r == parse_result::END_MARK_MET;
	}
	require(ended, "the record file ends in its end mark");
	require(std::fgetc(in) == '\n' && std::fgetc(in) == EOF, "a line end follows the end mark");
	std::fclose(in);
	if (keep_image)
		require(image == std::string(reinterpret_cast<const char *>(data + 1), size - 1),
		    "a flat binary loads back into itself");
	return 0;
}
