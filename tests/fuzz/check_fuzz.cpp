// The same bytes through both readers: flrload's, a byte at a time with
// every data byte written at once where it belongs, and libflr's, whole
// and again fed in pieces whose sizes the input itself chooses. Both
// images and both counts of record errors must agree, and the pieces must
// give what the whole gives; any difference aborts the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "flr.h"
#include "flrload.h"
#include "fuzz_support.h"
#include "support/reports.h"

static std::string work;		// a directory of this run's own
static int loader_fd = -1;		// the loader's image

void
write_image_byte(std::uint8_t byte, std::uint32_t addr)
{
	require(pwrite(loader_fd, &byte, 1, off_t(addr)) == 1, "the loader's byte is written");
}

// An image as the pages of it that bytes were placed in, so that bytes
// far apart cost two pages, not the megabytes between them.
constexpr std::uint32_t PAGE = 4096;

struct sparse_image {
	std::map<std::uint32_t, std::string> pages;	// by first address, PAGE bytes each
	std::uint64_t length = 0;			// one past the highest address placed

	bool operator==(const sparse_image &) const = default;
	// The byte at address, zero where none was placed.
	unsigned char at(std::uint32_t address) const
	{
		auto page = pages.find(address / PAGE * PAGE);
		return page != pages.end() ? static_cast<unsigned char>(page->second[address % PAGE]) : 0;
	}
};

// Whether the file's bytes are the image's, zeros read for its holes:
// every page either has data in is compared.
static bool
same_as_file(const sparse_image &image, int fd)
{
	struct stat st;
	require(fstat(fd, &st) == 0, "the loader's image has a size");
	if (std::uint64_t(st.st_size) != image.length)
		return false;
	std::set<std::uint32_t> pages;
	for (const auto &page : image.pages)
		pages.insert(page.first);
	for (off_t data = 0; data < st.st_size && (data = lseek(fd, data, SEEK_DATA)) != -1;) {
		off_t hole = lseek(fd, data, SEEK_HOLE);
		require(hole > data, "the loader's image has its holes told");
		for (off_t page = data / PAGE * PAGE; page < hole; page += PAGE)
			pages.insert(std::uint32_t(page));
		data = hole;
	}
	char buf[PAGE];
	for (std::uint32_t page : pages) {
		const std::size_t n = std::size_t(std::min<std::uint64_t>(PAGE, image.length - page));
		require(pread(fd, buf, n, off_t(page)) == ssize_t(n), "the loader's image reads back");
		for (std::size_t i = 0; i < n; i++)
			if (static_cast<unsigned char>(buf[i]) != image.at(std::uint32_t(page + i)))
				return false;
	}
	return true;
}

// What a reading reported: every report in order (its bytes left out
// of the log), and the image it placed.
struct reading {
	reports log = {};
	sparse_image image;

	~reading() { reports_free(&log); }
	std::string text() const { return log.len ? std::string(log.text, log.len) : ""; }
};

static int
on_bytes(void *user, std::uint32_t address, const unsigned char *bytes, std::size_t n)
{
	sparse_image &image = static_cast<reading *>(user)->image;
	for (std::size_t i = 0; i < n;) {
		const std::uint64_t at = std::uint64_t(address) + i;
		const std::uint32_t first = std::uint32_t(at / PAGE * PAGE);
		const std::size_t take = std::min<std::size_t>(n - i, std::size_t(first + std::uint64_t(PAGE) - at));
		std::string &page = image.pages[first];
		if (page.empty())
			page.assign(PAGE, '\0');
		page.replace(std::size_t(at - first), take, reinterpret_cast<const char *>(bytes + i), take);
		i += take;
	}
	image.length = std::max(image.length, std::uint64_t(address) + n);
	return 0;
}

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
	work = start_fuzz_run("flrcheck-fuzz", console);
	return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::string loader_image = work + "/out.bin";

	// The loader's reading: its image truncated, one byte at a time.
	loader_fd = open(loader_image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
	require(loader_fd >= 0, "the loader's image opens");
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

	// The library's, whole.
	reading whole;
	flr_handlers handlers = {sizeof(flr_handlers), &whole, on_bytes, log_diagnostic, log_block, nullptr};
	flr_summary summary = FLR_SUMMARY_INIT;
	require(flr_read_memory(data, size, &handlers, &summary, nullptr) == FLR_OK,
	    "the library reads the file");
	require(summary.errors == loader_errors, "both count the same record errors");
	require(summary.image_length == whole.image.length, "the summary gives the image's length");
	loader_fd = open(loader_image.c_str(), O_RDONLY);
	require(loader_fd >= 0, "the loader's image opens again");
	require(same_as_file(whole.image, loader_fd), "both leave the same image");
	close(loader_fd);

	// And in pieces: the sizes come from the input's own bytes.
	reading pieces;
	handlers.user = &pieces;
	flr_reader *r = flr_reader_new(&handlers);
	require(r != nullptr, "a reader is made");
	for (std::size_t at = 0, i = 0; at < size; i++) {
		std::size_t n = std::size_t(data[i % size] % 17) + 1;
		n = n < size - at ? n : size - at;
		require(flr_reader_feed(r, data + at, n, nullptr) == FLR_OK, "a piece is taken");
		at += n;
	}
	flr_summary piece_summary = FLR_SUMMARY_INIT;
	require(flr_reader_finish(r, &piece_summary, nullptr) == FLR_OK, "the reader finishes");
	flr_reader_free(r);
	require(pieces.text() == whole.text(), "pieces give the reports the whole gives");
	require(pieces.image == whole.image, "pieces place what the whole places");
	require(piece_summary.errors == summary.errors && piece_summary.notes == summary.notes &&
	    piece_summary.image_length == summary.image_length &&
	    piece_summary.records == summary.records, "pieces sum up as the whole");
	return 0;
}
