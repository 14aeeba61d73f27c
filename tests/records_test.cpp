// Record files loaded by the real tool: console and image, byte for byte.
// Record errors never end a run, so every case here exits 0 with a quiet
// standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_cases.h"
#include "record_writer.h"
#include "support/tool_harness.h"

namespace {

class records : public testing::TestWithParam<record_case> {};

TEST_P(records, console_and_image)
{
	const record_case &c = GetParam();
	scratch_dir dir;
	tool_result r = load(dir, c.input);

	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, c.out);
	EXPECT_EQ(dir.get("out.bin"), c.image);
}

INSTANTIATE_TEST_SUITE_P(loader, records, testing::ValuesIn(record_cases),
    [](const testing::TestParamInfo<record_case> &info) { return info.param.name; });

TEST(record_writer, matches_the_worked_example)
{
	EXPECT_EQ(addr_record(0x1000) + data_record("\x01\x02\x03\x0A\xFF") +
	    check_record(0x10F) + "X", worked_example);
}

} // namespace
