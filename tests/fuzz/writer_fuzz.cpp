// Random calls to the writers, loaded back: the input is a list of pieces
// (a 24-bit address, a length, that many bytes). flr_writer makes a record
// file of them, the hex writer Intel HEX or S-records, and flr_pack_inputs
// packs the hex writer's file again; every one, read back, must place
// exactly the bytes given, the later byte at an address winning.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "flr.h"
#include "fuzz_support.h"
#include "support/files.h"

namespace {

using image = std::map<std::uint32_t, unsigned char>;

struct piece {
	std::uint32_t address;
	std::string bytes;
};

int
append(void *user, const unsigned char *bytes, std::size_t n)
{
	static_cast<std::string *>(user)->append(reinterpret_cast<const char *>(bytes), n);
	return 0;
}

int
place(void *user, std::uint32_t address, const unsigned char *bytes, std::size_t n)
{
	auto &got = *static_cast<image *>(user);
	for (std::size_t i = 0; i < n; i++)
		got[std::uint32_t(address + i)] = bytes[i];
	return 0;
}

// The bytes a record file places, by the checking reader.
image
records_placed(const std::string &records)
{
	image got;
	flr_handlers h = {sizeof(flr_handlers), &got, place, nullptr, nullptr, nullptr};
	flr_summary s = FLR_SUMMARY_INIT;
	require(flr_read_memory(records.data(), records.size(), &h, &s, nullptr) == FLR_OK,
	    "the record file reads");
	require(s.errors == 0, "the record file has no record error");
	return got;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::vector<piece> pieces;
	image given;
	for (std::size_t at = 0; at + 4 <= size;) {
		std::uint32_t address = std::uint32_t(data[at]) << 16 | std::uint32_t(data[at + 1]) << 8 |
		    data[at + 2];
		std::size_t n = std::min<std::size_t>(data[at + 3], size - at - 4);
		pieces.push_back({address, std::string(reinterpret_cast<const char *>(data + at + 4), n)});
		at += 4 + n;
	}

	// flr_writer: every piece at an address an address record reaches.
	std::string records;
	flr_writer *w = flr_writer_new("fuzz", append, &records);
	require(w != nullptr, "a writer");
	std::uint32_t highest = 0;
	for (const piece &p : pieces) {
		const auto *b = reinterpret_cast<const unsigned char *>(p.bytes.data());
		require(flr_writer_bytes(w, p.address, b, p.bytes.size(), nullptr) == FLR_OK,
		    "bytes from 0xFFFFFF down are written");
		for (std::size_t i = 0; i < p.bytes.size(); i++)
			given[std::uint32_t(p.address + i)] = b[i];
		if (!p.bytes.empty() && p.address + p.bytes.size() - 1 > highest)
			highest = std::uint32_t(p.address + p.bytes.size() - 1);
	}
	require(flr_writer_finish(w, nullptr) == FLR_OK, "the writer finishes");
	flr_writer_free(w);
	require(records_placed(records) == given, "the records place every byte given, zeros too");

	for (flr_format format : {FLR_FORMAT_IHEX, FLR_FORMAT_SREC}) {
		std::string hex;
		flr_hex_writer *h = flr_hex_writer_new(format, "fuzz", highest, append, &hex);
		require(h != nullptr, "a hex writer");
		for (const piece &p : pieces)
			require(flr_hex_writer_bytes(h, p.address,
			    reinterpret_cast<const unsigned char *>(p.bytes.data()), p.bytes.size(),
			    nullptr) == FLR_OK, "the hex writer takes bytes up to highest");
		require(flr_hex_writer_finish(h, nullptr) == FLR_OK, "the hex writer finishes");
		flr_hex_writer_free(h);

		// Read back as an image, the later byte winning ...
		int fd = file_of(hex);
		flr_image_options o;
		flr_image_options_init(&o);
		o.format = format;
		o.overwrite = 1;
		image got;
		flr_handlers handlers = {sizeof(flr_handlers), &got, place, nullptr, nullptr, nullptr};
		flr_status read = flr_read_image_fd(fd, "in.hex", &o, &handlers, nullptr);
		require(read == FLR_OK || (given.empty() && read == FLR_ERR_INPUT),
		    "the hex writer's file reads back");
		require(got == given, "the hex writer's file gives every byte given");

		// ... and packed again into records.
		if (!given.empty()) {
			// Packing reads from where the descriptor stands.
			require(lseek(fd, 0, SEEK_SET) == 0, "the file is read again from its start");
			flr_input input = {sizeof(flr_input), fd, "in.hex", format, 0};
			std::string packed;
			require(flr_pack_inputs(&input, 1, &o, append, &packed, nullptr) == FLR_OK,
			    "the hex writer's file packs");
			require(records_placed(packed) == given, "packed, it places every byte given");
		}
		close(fd);
	}
	return 0;
}
