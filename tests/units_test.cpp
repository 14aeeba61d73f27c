// The routines that stand alone, called in this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "address_bits.h"
#include "flrload.h"
#include "tool_harness.h"

namespace {

// A range that runs past the last address goes as far as it and no
// further: the page table ends there.
TEST(address_bits, ranges_stop_at_the_last_address)
{
	address_bits set{};
	ASSERT_TRUE(bits_add(set, 0xFFFFF000, 0x200001000ull, nullptr));
	EXPECT_EQ(set.page_count, 1u);
	EXPECT_EQ(bits_next(set, 0, ADDRESS_LIMIT), 0xFFFFF000u);
	EXPECT_EQ(bits_next_clear(set, 0xFFFFF000, ADDRESS_LIMIT), ADDRESS_LIMIT);
	bits_clear(set);
}

// The first value given at an address is the one held, at either end of
// 4 GiB and at neighbours in one page; cleared, nothing is held.
TEST(address_values, the_first_value_is_kept)
{
	address_values values{};
	const std::uint64_t at[] = {0, 1, 0xFFF, 0x1000, 0xFFFFFFFF};
	for (std::uint64_t a : at) {
		unsigned char v = static_cast<unsigned char>(a * 7 + 1);
		EXPECT_EQ(values_keep_first(values, a, v), 0) << a;
	}
	for (std::uint64_t a : at) {
		unsigned char v = 0xEE;
		EXPECT_EQ(values_keep_first(values, a, v), 1) << a;
		EXPECT_EQ(v, static_cast<unsigned char>(a * 7 + 1)) << a;
	}
	EXPECT_EQ(values.page_count, 3u);
	values_clear(values);
	unsigned char v = 0x42;
	EXPECT_EQ(values_keep_first(values, 1, v), 0);
	EXPECT_EQ(v, 0x42);
	values_clear(values);
}

TEST(hex_value, digits_of_both_cases)
{
	const struct {
		unsigned char c;
		int value;
	} digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15}, {'7', 7},
	    {'c', 12}};
	for (auto d : digits)
		EXPECT_EQ(hex_value(d.c), d.value) << d.c;
}

TEST(hex_value, every_other_byte_is_no_digit)
{
	const std::string digits = "0123456789ABCDEFabcdef";
	for (unsigned c = 0; c < 256; c++) {
		if (digits.find(char(c)) == std::string::npos) {
			EXPECT_EQ(hex_value(static_cast<unsigned char>(c)), -1) << "byte " << c;
		}
	}
}

// The kernel gives a program started with no arguments at all an empty
// name, so the loader's own guard is reached only from here.
TEST(run_loader, empty_argument_vector)
{
	scratch_dir dir;
	std::string err_path = (dir.root() / "stderr").string();
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (err < 0 || dup2(err, 2) < 0 || chdir(dir.work().c_str()) != 0)
			_exit(126);
		char *argv[] = {nullptr};
		run_loader(0, argv);
	}
	int wstatus;
	ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
	ASSERT_TRUE(WIFEXITED(wstatus));
	EXPECT_EQ(WEXITSTATUS(wstatus), 1);
	EXPECT_FALSE(dir.has("out.bin"));

	int fd = open(err_path.c_str(), O_RDONLY);
	char buf[256];
	ssize_t n = read(fd, buf, sizeof buf);
	close(fd);
	EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0),
	    "Usage: (null) firmware.flr\n\n"
	    "Creates out.bin with a memory image of the loaded firmware\n");
}

} // namespace
