// Any byte sequence through the parser, fed as the loader feeds it, with
// the image in a real file. Besides the sanitizers' own checks, what must
// always hold is checked after every byte; a broken rule aborts the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "flrload.h"
#include "fuzz_support.h"

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	// The console is not what is checked here, and would flood the run.
	if (std::freopen("/dev/null", "w", stdout) == nullptr)
		std::abort();
	std::string path = scratch_template("flrload-fuzz");
	out_fd = mkstemp(path.data());
	if (out_fd < 0 || unlink(path.c_str()) != 0)
		std::abort();
	return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (ftruncate(out_fd, 0) != 0)
		std::abort();

	parser_context ctx{};
	std::uint32_t placed_sum = 0;	// of the bytes placed since the address record
	std::uint64_t image_length = 0;	// one more than the highest address placed

	for (std::size_t i = 0; i < size; i++) {
		parser_state before = ctx.state;
		std::uint32_t addr_before = ctx.addr;
		parse_result result = parse_byte(ctx, data[i]);

		if (before == ADDR_FIRST)
			placed_sum = 0;
		// Whatever a data character placed sits in the image now, at the
		// addresses it advanced over.
		for (std::uint32_t a = addr_before; before == DATA_CHARS && a != ctx.addr; a++) {
			unsigned char b;
			require(pread(out_fd, &b, 1, off_t(a)) == 1, "a placed byte is in the image");
			placed_sum += b;
			if (a + 1ull > image_length)
				image_length = a + 1ull;
		}

		require(ctx.state <= RECORD_END, "the state is one of the twelve");
		require(!ctx.mute || ctx.state == LINE_REST, "mute only in LINE_REST");
		require(ctx.group_pos < 4, "group_pos below 4");
		require(ctx.remaining < 49, "remaining below 49");
		require(ctx.data_sum == placed_sum,
		    "data_sum is the sum of the bytes placed since the address record");
		if (result == parse_result::END_MARK_MET)
			break;
	}

	struct stat st;
	require(fstat(out_fd, &st) == 0, "the image can be inspected");
	require(std::uint64_t(st.st_size) == image_length,
	    "the image is one byte longer than the highest address placed");
	return 0;
}
