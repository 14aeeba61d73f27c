// The image in parts: a file for each SIZE bytes of address space
// (--split) or for each block (--each-block), in the form -O names, each
// put in place as -o's output is.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "flrcheck.h"
#include "messages.h"
#include "output_file.h"

namespace {

// -o's name with the part's first address before its extension: the last
// '.' of its last component that does not begin it.
std::string
part_name(const char *path, std::uint64_t address)
{
	const std::string p = path;
	const std::size_t slash = p.find_last_of('/');
	const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
	std::size_t dot = p.find_last_of('.');
	if (dot == std::string::npos || dot <= base)
		dot = p.size();
	char tag[16];
	std::snprintf(tag, sizeof tag, "-%08" PRIX64, address);
	return p.substr(0, dot) + tag + p.substr(dot);
}

// One part, the placed bytes of low..high-1, into its own file.
bool
write_part(const reports &r, memory_image &image, const char *file, const part_cutting &cut,
    const file_identity *input, std::uint64_t low, std::uint64_t high)
{
	const bool records = image.format != FLR_FORMAT_BINARY;
	const std::uint64_t shown = records ? low + std::uint64_t(image.offset) : low;
	const std::string name = part_name(cut.path, shown);
	if (!open_output(image.output, name.c_str(), TOOL, input))
		return false;
	image.output.path = name.c_str();
	bool ok = records ? write_records_of(image, low, high) : write_binary_of(image, low, high);
	if (!ok || image.failed) {
		discard_output(image.output);
		return false;
	}
	if (!commit_output(image.output, TOOL))
		return false;
	report_part(r, file, name.c_str(), shown, high - low);
	return true;
}

} // namespace

bool
write_parts(const reports &r, memory_image &image, const char *file, const part_cutting &cut,
    const file_identity *input)
{
	if (!image_ready(image))
		return false;
	const image_shape &shape = image.shape;
	const address_bits &placed = image.work.placed;
	const std::uint64_t from = shape.cropped ? shape.low : 0;
	const std::uint64_t to = shape.cropped && shape.high < image.end ? shape.high : image.end;
	for (std::uint64_t a = bits_next(placed, from, to); a < to;) {
		std::uint64_t end;
		if (cut.each_block) {
			end = bits_next_clear(placed, a, to);
		} else {
			// The part's SIZE bytes, from where its first byte lies to
			// one past its last.
			std::uint64_t limit = (a / cut.size + 1) * cut.size;
			if (limit > to)
				limit = to;
			end = a;
			for (std::uint64_t b = a; b < limit; b = bits_next(placed, end, limit))
				end = bits_next_clear(placed, b, limit);
		}
		if (!write_part(r, image, file, cut, input, a, end))
			return false;
		a = bits_next(placed, end, to);
	}
	return true;
}
