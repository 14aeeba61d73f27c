// flrload against the tests' second reading of the format: on every record
// case, every saved fuzz input and files broken at random, the console and
// out.bin must be the reference's, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "record_cases.h"
#include "reference_reader.h"
#include "support/tool_harness.h"

namespace {

void
expect_loads_as_reference(const std::string &input)
{
	scratch_dir dir;
	tool_result r = load(dir, input);
	const reference_load ref = read_reference(
	    reinterpret_cast<const unsigned char *>(input.data()), input.size());
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, ref.console);
	EXPECT_EQ(dir.get("out.bin"), image_of(ref));
}

TEST(reference_reading, record_cases)
{
	for (const auto &c : record_cases) {
		SCOPED_TRACE(c.name);
		expect_loads_as_reference(c.input);
		// The reference agrees with the cases' own expectations too.
		const reference_load ref = read_reference(
		    reinterpret_cast<const unsigned char *>(c.input.data()), c.input.size());
		EXPECT_EQ(ref.console, c.out);
		EXPECT_EQ(image_of(ref), c.image);
	}
}

TEST(reference_reading, fuzz_corpus_and_broken_files)
{
	for (const auto &entry : std::filesystem::directory_iterator(FLRLOAD_FUZZ_CORPUS)) {
		SCOPED_TRACE(entry.path().filename().string());
		std::ifstream in(entry.path(), std::ios::binary);
		std::ostringstream bytes;
		bytes << in.rdbuf();
		expect_loads_as_reference(bytes.str());
	}
	unsigned seed = 777;
	for (int file = 0; file < 100; file++) {
		SCOPED_TRACE("file " + std::to_string(file));
		expect_loads_as_reference(broken_record_file(seed, file));
	}
}

} // namespace
