// The routines that stand alone, called in this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "address_bits.h"
#include "flrload.h"
#include "support/tool_harness.h"

namespace {

// A range that runs past the last address goes as far as it and no
// further: the page table ends there.
TEST(address_bits, ranges_stop_at_the_last_address)
{
	address_bits set{};
	ASSERT_TRUE(bits_add(set, 0xFFFFF000, 0x200001000ull, nullptr));
	EXPECT_EQ(bits_next(set, 0, ADDRESS_LIMIT), 0xFFFFF000u);
	EXPECT_EQ(bits_next_clear(set, 0xFFFFF000, ADDRESS_LIMIT), ADDRESS_LIMIT);
	bits_clear(set);
	EXPECT_TRUE(bits_empty(set));
}

// Random ranges, some over others, in a window of five pages that starts
// a little before a page and past 2^31, against a plain array of flags:
// every query's answer, and after each range the pages made, which are
// only those partly in the set.
TEST(address_bits, agree_with_an_array_of_flags)
{
	const std::uint64_t base = 0x80000000ull - 100, size = 5 * 4096 + 200;
	std::uint64_t seed = 11;
	auto next = [&seed](std::uint64_t n) {
		seed = seed * 6364136223846793005ull + 1442695040888963407ull;
		return (seed >> 33) % n;
	};
	for (int round = 0; round < 40; round++) {
		address_bits set{};
		std::vector<bool> in(size);
		for (int r = 0; r < 12; r++) {
			std::uint64_t from = next(size), n = next(r % 3 == 0 ? size : 300) + 1;
			std::uint64_t to = std::min(from + n, size);
			ASSERT_TRUE(bits_add(set, base + from, base + to, nullptr));
			for (std::uint64_t a = from; a < to; a++)
				in[a] = true;
			// Pages: those that hold some but not all of the window's
			// addresses in the set, counted from the flags.
			std::uint64_t partial = 0, full = 0;
			for (std::uint64_t page = base >> 12; page <= (base + size - 1) >> 12; page++) {
				std::uint64_t count = 0;
				for (std::uint64_t a = page << 12; a < (page + 1) << 12; a++)
					if (a >= base && a < base + size)
						count += in[a - base];
				partial += count > 0 && count < 4096;
				full += count == 4096;
			}
			EXPECT_EQ(set.page_count, partial) << "round " << round << ", range " << r;
			EXPECT_EQ(set.full_count, full) << "round " << round << ", range " << r;
		}
		for (int q = 0; q < 200; q++) {
			std::uint64_t from = next(size), to = std::min(from + next(size) + 1, size);
			std::uint64_t set_at = to, clear_at = to;
			for (std::uint64_t a = from; a < to && set_at == to; a++)
				if (in[a])
					set_at = a;
			for (std::uint64_t a = from; a < to && clear_at == to; a++)
				if (!in[a])
					clear_at = a;
			ASSERT_EQ(bits_next(set, base + from, base + to), base + set_at);
			ASSERT_EQ(bits_next_clear(set, base + from, base + to), base + clear_at);
			ASSERT_EQ(bits_any(set, base + from, base + to), set_at < to);
		}
		bits_clear(set);
		EXPECT_TRUE(bits_empty(set));
	}
}

// A contiguous image of any size costs no page of bits, however its
// pieces come: whole pages at once, or records of 48 bytes.
TEST(address_bits, contiguous_ranges_cost_no_pages)
{
	address_bits set{};
	ASSERT_TRUE(bits_add(set, 0x100000, 0x100000 + (64ull << 20), nullptr));
	for (std::uint64_t a = 0x20000000; a < 0x20000000 + (1u << 20); a += 48)
		ASSERT_TRUE(bits_add(set, a, std::min<std::uint64_t>(a + 48, 0x20100000), nullptr));
	EXPECT_EQ(set.page_count, 0u);
	EXPECT_EQ(set.full_count, (64ull << 20) / 4096 + (1u << 20) / 4096);
	EXPECT_EQ(bits_next_clear(set, 0x100000, ADDRESS_LIMIT), 0x100000 + (64ull << 20));
	EXPECT_EQ(bits_next(set, 0x100000 + (64ull << 20), ADDRESS_LIMIT), 0x20000000u);
	// Added to again, a full page reports every address as given twice.
	address_bits twice{};
	ASSERT_TRUE(bits_add(set, 0x20000FF0, 0x20001010, &twice));
	EXPECT_EQ(bits_next(twice, 0, ADDRESS_LIMIT), 0x20000FF0u);
	EXPECT_EQ(bits_next_clear(twice, 0x20000FF0, ADDRESS_LIMIT), 0x20001010u);
	bits_clear(set);
	bits_clear(twice);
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
