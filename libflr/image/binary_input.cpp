// A flat binary: one piece, loaded at ADDRESS, its length known up front
// for the opening comment unless it comes through a pipe.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "address_bits.h"
#include "formats.h"
#include "piece_sink.h"

bool
read_binary(piece_sink &p, const input_file &input, int fd, int)
{
	const char *name = input.name;
	const std::uint32_t address = input.address;
	const off_t start = input.start;
	const bool among_others = input.among_others;
	unsigned char *buf = p.read_buf;
	struct stat st;

	if (fstat(fd, &st) == -1)
		return fail_call(p, "fstat", name);
	// A file is read from where its descriptor stood.
	bool size_known = start != -1;
	std::uint64_t size = size_known && st.st_size > start ? std::uint64_t(st.st_size - start) : 0;
	if (size_known && address + size > ADDRESS_LIMIT)
		return input_fault(p, name, 0, 0, "does not fit below 4 GiB at 0x%06" PRIX32, address);
	char comment[PATH_MAX + 64];
	if (size_known)
		std::snprintf(comment, sizeof comment, "%s, %" PRIu64 " byte%s at 0x%06" PRIx32,
		    name, size, size == 1 ? "" : "s", address);
	else
		std::snprintf(comment, sizeof comment, "%s, at 0x%06" PRIx32, name, address);
	sink_comment(p, comment);
	// Alone, the loaded image is address zeros and then the image: the
	// zeros are the run that the first block skips. Among other inputs,
	// those zeros would be bytes given over theirs.
	const char *why = sink_piece(p, among_others ? address : 0, piece_place{});
	if (why == nullptr && !among_others)
		why = sink_zeros(p, address);

	std::uint64_t total = 0;
	for (;;) {
		ssize_t n = read(fd, buf, sizeof p.read_buf);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1)
			return fail_call(p, "read", name);
		if (n == 0)
			break;
		total += std::uint64_t(n);
		if (size_known && total > size)
			break;
		if (why == nullptr)
			why = sink_bytes(p, buf, std::size_t(n));
	}
	if (why != nullptr)
		return input_fault(p, name, 0, 0, "%s", why);
	if (size_known && total != size)
		return input_fault(p, name, 0, 0, "changed while it was read");
	return true;
}
