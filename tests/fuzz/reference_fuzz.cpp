// Any bytes through the parser, fed one at a time as the loader feeds them,
// against the second reading of the format in the tests: the same console
// bytes, the same bytes placed in the same order, and the same end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "flrload.h"
#include "fuzz_support.h"
#include "reference_reader.h"

static std::vector<std::pair<std::uint32_t, std::uint8_t>> placed;

void
write_image_byte(std::uint8_t byte, std::uint32_t addr)
{
	placed.emplace_back(addr, byte);
}

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	char *text = nullptr;
	std::size_t text_size = 0;
	console = open_memstream(&text, &text_size);
	require(console != nullptr, "a console in memory");
	placed.clear();

	parser_context ctx{};
	std::size_t read = 0;
	bool end_mark = false;
	while (read < size && !end_mark)
		end_mark = parse_byte(ctx, data[read++]) == parse_result::END_MARK_MET;
	require(std::fclose(console) == 0, "the console closes");
	const std::string printed(text, text_size);
	std::free(text);

	const reference_load ref = read_reference(data, size);
	require(printed == ref.console, "the console is the reference's, byte for byte");
	require(placed == ref.placed, "the bytes placed, and their order, are the reference's");
	require(end_mark == ref.end_mark && read == ref.read, "the run ends where the reference's does");
	return 0;
}
