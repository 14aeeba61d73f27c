// Records in address order, for inputs that give bytes beyond 0xFFFFFF
// before the bytes they run on from: one pass over the inputs puts every
// byte given into the work image at its address, and the records are
// written from there. Each input is read once, whatever the image's size,
// and memory stays flat: the work image is a sparse file in TMPDIR.
#include <cerrno>
#include <cstdlib>

#include "image_pipeline.h"

namespace {

void
gather_bytes(image_pipeline &p, const stage_bytes &b)
{
	if (b.count == 0 || p.sink.failure.status != FLR_OK)
		return;
	if (b.bytes != nullptr && p.settings.placed != nullptr)
		p.settings.placed(p.settings.placed_user, b.at, b.count, p.sink.input_name);
	// Zeros given without their bytes are given all the same: the map
	// holds them, and the records read them from the work image. A byte
	// given again has the same value, or the packing is refused.
	(void)release_gather(p.work, p.gather.run, b.at, b.bytes, b.count, p.sink.failure);
}

// The map's work and the gather's at once: the inputs are read once for
// both, and the records wait until the map has said whether they may go.
// A map the scan made already is not made again.
void
map_and_gather(image_pipeline &p, const stage_bytes &b)
{
	if (!p.found.mapped)
		map_stage.take(p, b);
	gather_bytes(p, b);
}

} // namespace

bool
begin_gather(image_pipeline &p)
{
	release_run &r = p.gather.run;
	char why[160];
	if (p.work.fd == -1 && (p.work.fd = make_work_file("flr", why, sizeof why)) == -1)
		return keep_failure(p.sink, FLR_ERR_IO, errno, "%s", why);
	if (r.bytes == nullptr &&
	    (r.bytes = static_cast<unsigned char *>(std::malloc(RELEASE_RUN_BYTES))) == nullptr)
		return out_of_memory(p.sink);
	return true;
}

bool
write_gathered(image_pipeline &p)
{
	if (!release_flush(p.work, p.gather.run, p.sink.failure))
		return false;
	const address_bits &given = p.overlaps.given;
	release_image &w = p.work;
	p.pass = &write_stage;
	for (std::uint64_t a = bits_next(given, 0, ADDRESS_LIMIT); a < ADDRESS_LIMIT;) {
		const std::uint64_t run_end = bits_next_clear(given, a, ADDRESS_LIMIT);
		write_stage.piece_start(p, a, a);
		while (a < run_end) {
			const std::size_t n = run_end - a < sizeof w.buf ? std::size_t(run_end - a) :
			    sizeof w.buf;
			const unsigned char *bytes = release_bytes(w, a, n, p.sink.failure);
			if (bytes == nullptr)
				return false;
			write_stage.take(p, stage_bytes{bytes, a, n, a, a + n, 0});
			a += n;
		}
		a = bits_next(given, run_end, ADDRESS_LIMIT);
	}
	return p.sink.failure.status == FLR_OK;
}

const stage gather_stage = {"map and gather", nullptr, map_and_gather, false};
