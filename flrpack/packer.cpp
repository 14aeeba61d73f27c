// The packer: the image streamed through fixed buffers into blocks of
// records, zero runs left to the loader's gaps where an address record can
// skip them.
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
    "\nWrites firmware records that load image.bin at the address to standard output\n";

// Zero runs shorter than this cost less as data than as a new block.
static const std::uint64_t MIN_SKIPPED_ZEROS = 64;

static const char TOOL[] = "flrpack";

// A failed system call on a file: the operation, the file, the reason.
[[noreturn]] static void
fail_call(const char *operation, const char *file)
{
	std::fprintf(stderr, "%s: %s(%s): %s\n", TOOL, operation, file, std::strerror(errno));
	std::exit(1);
}

static unsigned char out_buf[1 << 16];
static std::size_t out_len;

static void
flush_output()
{
	for (std::size_t done = 0; done < out_len;) {
		ssize_t n = write(STDOUT_FILENO, out_buf + done, out_len - done);
		if (n == -1 && errno == EINTR)
			continue;
		if (n <= 0)
			fail_call("write", "stdout");
		done += std::size_t(n);
	}
	out_len = 0;
}

static void
emit(const void *bytes, std::size_t n)
{
	if (out_len + n > sizeof out_buf)
		flush_output();
	std::memcpy(out_buf + out_len, bytes, n);
	out_len += n;
}

// The block being written: one address record, data records, a check
// record; and the zeros read since the last byte written.
struct pack_state {
	std::uint64_t addr = 0;		// load address of the next byte written
	bool block_open = false;
	std::uint32_t block_sum = 0;	// the data sum the check record will carry
	unsigned char record[MAX_DATA_BYTES];
	std::size_t record_len = 0;
	std::uint64_t zero_run = 0;	// zero bytes at addr not yet written
};

static void
flush_data_record(pack_state &st)
{
	unsigned char text[MAX_RECORD_BYTES];

	if (st.record_len == 0)
		return;
	emit(text, encode_data_record(st.record, st.record_len, text));
	st.record_len = 0;
}

static void
close_block(pack_state &st)
{
	unsigned char text[MAX_RECORD_BYTES];

	if (!st.block_open)
		return;
	flush_data_record(st);
	emit(text, encode_check_record(st.block_sum, text));
	st.block_open = false;
}

// A block opens only at an address that fits an address record; beyond
// 0xFFFFFF, bytes are reached by running on from below.
static void
put_data_byte(pack_state &st, unsigned char byte)
{
	if (!st.block_open) {
		unsigned char text[MAX_RECORD_BYTES];
		emit(text, encode_addr_record(std::uint32_t(st.addr), text));
		st.block_open = true;
		st.block_sum = 0;
	}
	st.record[st.record_len++] = byte;
	st.block_sum += byte;
	st.addr++;
	if (st.record_len == MAX_DATA_BYTES)
		flush_data_record(st);
}

// Settles the pending zero run before a byte that must be written; kept
// is how many of its last zeros must be written too (the image's last
// byte, which gives the loaded image its length). The part of the run
// that a new address record can still skip to is left to the loader's
// zero gaps when the run is long, or when no block is open yet (the zeros
// below the image's address and its leading ones). Zeros beyond 0xFFFFFF
// are written: data can only run on to them.
static void
settle_zero_run(pack_state &st, std::uint64_t kept)
{
	std::uint64_t resume = st.addr + st.zero_run - kept;
	if (resume > ADDR_MAX)
		resume = st.addr > ADDR_MAX ? st.addr : ADDR_MAX;
	std::uint64_t skipped = resume - st.addr;

	if (skipped > 0 && (skipped + kept >= MIN_SKIPPED_ZEROS || !st.block_open)) {
		close_block(st);
		st.addr = resume;
		st.zero_run -= skipped;
	}
	for (; st.zero_run > 0; st.zero_run--)
		put_data_byte(st, 0);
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

// The comment that opens the file: the loader echoes it, so a line end in
// the image's name must not end it early and smuggle in records.
static void
emit_comment(const char *name, std::uint64_t size, std::uint32_t addr)
{
	char text[128];

	emit(&COMMENT_START, 1);
	emit("image ", 6);
	for (const char *p = name; *p != '\0'; p++) {
		unsigned char c = static_cast<unsigned char>(*p);
		emit(c == LINE_FEED || c == CARRIAGE_RETURN ? "?" : p, 1);
	}
	int n = std::snprintf(text, sizeof text, ", %llu byte%s at 0x%06x\n",
	    static_cast<unsigned long long>(size), size == 1 ? "" : "s", unsigned(addr));
	emit(text, std::size_t(n));
}

void
run_packer(int argc, char **argv)
{
	static unsigned char in_buf[1 << 16];
	const char *name = argc > 0 && argv[0] != nullptr ? argv[0] : "(null)";
	std::uint32_t start = 0;
	struct stat st_image;
	pack_state st;
	int in_fd;

	hold_standard_descriptors();
	if (argc != 2 && argc != 3) {
		std::fprintf(stderr, "Usage: %s image.bin [address]\n", name);
		std::fwrite(USAGE_TAIL, 1, sizeof USAGE_TAIL - 1, stderr);
		std::exit(1);
	}
	if (argc == 3 && !parse_address(argv[2], start)) {
		std::fprintf(stderr, "%s: bad address \"%s\": give 0 to FFFFFF in hex\n", TOOL,
		    argv[2]);
		std::exit(1);
	}
	// A closed pipe is reported like any failed write, not left to kill us.
	std::signal(SIGPIPE, SIG_IGN);
	// Not blocking: a FIFO must be refused below, not waited on for a writer.
	if ((in_fd = open(argv[1], O_RDONLY | O_NONBLOCK)) == -1)
		fail_call("open", argv[1]);
	if (fstat(in_fd, &st_image) == -1)
		fail_call("fstat", argv[1]);
	// The opening comment gives the length, so it must be known up front.
	if (!S_ISREG(st_image.st_mode)) {
		std::fprintf(stderr, "%s: %s: not a regular file\n", TOOL, argv[1]);
		std::exit(1);
	}
	std::uint64_t size = std::uint64_t(st_image.st_size);
	if (start + size > 0x100000000ull) {
		std::fprintf(stderr, "%s: %s does not fit below 4 GiB at 0x%06x\n", TOOL, argv[1],
		    unsigned(start));
		std::exit(1);
	}

	emit_comment(argv[1], size, start);
	// The loaded image is start zeros and then the image: the zeros are the
	// run that the first block skips.
	st.zero_run = start;
	std::uint64_t total = 0;
	for (;;) {
		ssize_t n = read(in_fd, in_buf, sizeof in_buf);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1)
			fail_call("read", argv[1]);
		if (n == 0)
			break;
		total += std::uint64_t(n);
		if (total > size)
			break;
		for (ssize_t i = 0; i < n; i++) {
			if (in_buf[i] == 0) {
				st.zero_run++;
				continue;
			}
			settle_zero_run(st, 0);
			put_data_byte(st, in_buf[i]);
		}
	}
	if (total != size) {
		std::fprintf(stderr, "%s: %s changed while it was read\n", TOOL, argv[1]);
		std::exit(1);
	}
	(void)close(in_fd);
	if (st.zero_run > 0)
		settle_zero_run(st, 1);
	close_block(st);
	emit(&END_MARK, 1);
	emit(&LINE_FEED, 1);
	flush_output();
	if (close(STDOUT_FILENO) == -1)
		fail_call("close", "stdout");
	std::exit(0);
}
