// The stored values' CRCs over a 64 MiB buffer, each model against zlib's
// crc32 over the same bytes, in turn so that both meet the same machine:
// per model, GB/s and the ratio of its time to zlib's (the median of
// five). Prints Markdown table rows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "crc.h"

namespace {

double
seconds_of(const crc_model &m, const std::vector<unsigned char> &buf, std::uint64_t &sink)
{
	crc_state s;
	auto t0 = std::chrono::steady_clock::now();
	crc_begin(s, m);
	crc_feed(s, buf.data(), buf.size());
	sink ^= crc_end(s);
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double
zlib_seconds(const std::vector<unsigned char> &buf, std::uint64_t &sink)
{
	auto t0 = std::chrono::steady_clock::now();
	sink ^= crc32_z(0, buf.data(), buf.size());
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int
main(int argc, char **argv)
{
	std::vector<unsigned char> buf(std::size_t(64) << 20);
	std::uint32_t x = 12345;
	for (unsigned char &b : buf)
		b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24);
	std::uint64_t sink = 0;
	for (int i = 1; i < argc; i++) {
		const crc_named_model *named = crc_model_named(argv[i]);
		if (named == nullptr) {
			std::fprintf(stderr, "crc_speed: no model %s\n", argv[i]);
			return 2;
		}
		std::vector<double> ours, ratios;
		for (int run = 0; run < 5; run++) {
			double a = seconds_of(named->model, buf, sink), z = zlib_seconds(buf, sink);
			ours.push_back(a);
			ratios.push_back(a / z);
		}
		std::sort(ours.begin(), ours.end());
		std::sort(ratios.begin(), ratios.end());
		std::printf("| %s | %.2f GB/s | %.2f |\n", named->name, double(buf.size()) / ours[2] / 1e9,
		    ratios[2]);
	}
	return sink == 42 ? 1 : 0;
}
