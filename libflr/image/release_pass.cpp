// Packing with the release steps: the inputs read with every check into
// the work image, the steps applied there in their order, and the records
// written from it in address order, so that they hold the image's final
// bytes once each.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "address_frame.h"
#include "flrload.h"
#include "formats.h"
#include "pipeline.h"
#include "platform.h"
#include "record_file_writer.h"

namespace {

// The bytes the inputs give, into the work image as the gather puts them.
int
into_work_image(void *user, std::uint32_t at, const unsigned char *bytes, std::size_t n)
{
	image_pipeline &p = *static_cast<image_pipeline *>(user);
	return release_gather(p.work, p.gather.run, at, bytes, n, p.sink.failure) ? 0 : 1;
}

// Which step made the byte at a that opens a block: its option's words.
void
name_maker(const image_pipeline &p, const value_place *places, std::uint64_t a, char *buf,
    std::size_t size)
{
	const release_steps &s = *p.settings.release;
	for (std::size_t i = 0; i < s.value_count; i++)
		if (a >= places[i].dest && a < places[i].dest + s.values[i].algorithm.value_bytes) {
			std::snprintf(buf, size, "%s=%s", s.values[i].option, s.values[i].text);
			return;
		}
	for (std::size_t i = 0; i < s.fill_count; i++)
		if (a >= s.fills[i].low && a < s.fills[i].high) {
			std::snprintf(buf, size, "--fill=0x%02X:0x%" PRIX64 ",0x%" PRIX64, s.fills[i].byte,
			    s.fills[i].low, s.fills[i].high);
			return;
		}
	if (s.align > 1) {
		std::snprintf(buf, size, "--align=0x%" PRIX64, s.align);
		return;
	}
	std::snprintf(buf, size, "%s", s.pad_to ? "--pad-to" : "--gap-fill");
}

// Every block of the image starts where an address record reaches; one
// that starts beyond is refused at its input's place, or by the option
// whose bytes would open it.
bool
blocks_reachable(image_pipeline &p, input_file *in, std::size_t count, const value_place *places)
{
	const release_image &w = p.work;
	for (std::uint64_t a = bits_next(w.placed, ADDR_MAX + 1, ADDRESS_LIMIT); a < ADDRESS_LIMIT;) {
		if (!bits_any(w.placed, a - 1, a)) {
			if (!bits_any(w.made, a, a + 1))
				return refuse_block_beyond(p, in, count, a);
			char option[256];
			name_maker(p, places, a, option, sizeof option);
			return keep_failure(p.sink, FLR_ERR_INPUT, 0, "%s would open a block at 0x%08"
			    PRIX64 ", beyond the 0xFFFFFF an address record can give: a record file's "
			    "blocks start at or below it and run on from there", option, a);
		}
		a = bits_next(w.placed, bits_next_clear(w.placed, a, ADDRESS_LIMIT), ADDRESS_LIMIT);
	}
	return true;
}

// Bytes a..end-1 of a block from the work image into the records, those
// that skip_zeros must keep as data.
bool
write_span(image_pipeline &p, std::uint64_t a, std::uint64_t end, bool kept)
{
	release_image &w = p.work;
	while (a < end) {
		std::size_t n = end - a < sizeof w.buf ? std::size_t(end - a) : sizeof w.buf;
		const unsigned char *bytes = release_bytes(w, a, n, p.sink.failure);
		if (bytes == nullptr)
			return false;
		if (kept)
			write_kept(p, bytes, n);
		else
			write_stage.take(p, stage_bytes{bytes, a, n, a, a + n, 0});
		a += n;
	}
	return p.sink.failure.status == FLR_OK;
}

// The records of the work image, block by block in address order.
bool
write_work_image(image_pipeline &p, input_file *in, std::size_t count)
{
	release_image &w = p.work;
	// The image holds each address's final byte once: nothing given twice
	// is left for the records to settle.
	p.settings.overwrite = false;
	begin_pass(p, write_stage);
	if (count > 1)
		comment_inputs(p, in, count);
	else if (p.kept_comment != nullptr)
		write_input_comment(p, p.kept_comment, &in[0]);
	const bool skip = p.settings.skip_zeros;
	for (std::uint64_t a = bits_next(w.placed, 0, ADDRESS_LIMIT); a < ADDRESS_LIMIT;) {
		const std::uint64_t end = bits_next_clear(w.placed, a, ADDRESS_LIMIT);
		write_stage.piece_start(p, a, a);
		for (std::uint64_t b = a; b < end;) {
			// Runs of bytes that --skip-zeros may leave out, and of those
			// it must keep.
			const bool kept = skip && bits_any(w.kept, b, b + 1);
			const std::uint64_t next = !skip ? end : kept ? bits_next_clear(w.kept, b, end) :
			    bits_next(w.kept, b, end);
			if (!write_span(p, b, next, kept))
				return false;
			b = next;
		}
		a = bits_next(w.placed, end, ADDRESS_LIMIT);
	}
	return write_finish(p);
}

// Where LOW, HIGH and DEST find the symbols they name: in input
// addresses, moved as the bytes are.
struct symbol_source {
	int fd = -1;
	const char *name = nullptr;
	std::int64_t change = 0;
	bool opened = false;		// fd is ours to close
};

bool
find_symbol(void *user, const char *name, std::uint64_t &value, image_failure &f)
{
	const symbol_source &from = *static_cast<const symbol_source *>(user);
	std::uint64_t at;
	if (from.fd == -1)
		return keep_failure(f, FLR_ERR_INPUT, 0, "symbol %s: no input is an ELF file, and no "
		    "--symbols=ELF names one", name);
	if (!find_elf_symbol(from.fd, from.name, name, at, f))
		return false;
	if (!move_within(at, from.change, ADDRESS_LIMIT, value))
		return keep_failure(f, FLR_ERR_INPUT, 0, "symbol %s at 0x%08" PRIX64 ", moved by %s0x%"
		    PRIX64 ", lies outside 0..0xFFFFFFFF", name, at, from.change < 0 ? "-" : "",
		    from.change < 0 ? std::uint64_t(-from.change) : std::uint64_t(from.change));
	return true;
}

bool
open_symbols(image_pipeline &p, const input_file *in, std::size_t count, symbol_source &from)
{
	from.change = p.settings.change;
	if (p.settings.symbols != nullptr) {
		from.name = p.settings.symbols;
		if ((from.fd = open(from.name, O_RDONLY | OPEN_BINARY)) == -1)
			return fail_call(p.sink, "open", from.name);
		from.opened = true;
		return true;
	}
	for (std::size_t i = 0; i < count; i++)
		if (in[i].form->format == FLR_FORMAT_ELF) {
			from.fd = in[i].fd;
			from.name = in[i].name;
			break;
		}
	return true;
}

// Where a stored value lies, found before any input is read for the
// stream's sake: a failure is left for the work image to report in its
// order, after the inputs' own.
bool
values_placed(const release_steps &s, symbol_source &from, value_place *places)
{
	image_failure scratch{};
	return place_values(s, find_symbol, &from, places, scratch);
}

// The bytes the steps made, to the caller's placed handler.
void
tell_made(const image_pipeline &p)
{
	const address_bits &made = p.work.made;
	if (p.settings.placed == nullptr)
		return;
	for (std::uint64_t a = bits_next(made, 0, ADDRESS_LIMIT); a < ADDRESS_LIMIT;) {
		const std::uint64_t end = bits_next_clear(made, a, ADDRESS_LIMIT);
		p.settings.placed(p.settings.placed_user, a, end - a, nullptr);
		a = bits_next(made, end, ADDRESS_LIMIT);
	}
}

// The inputs into the work image, and the steps there.
bool
pack_through_work_image(image_pipeline &p, input_file *in, std::size_t count, bool cropped,
    symbol_source &from, value_place *places)
{
	const release_steps &s = *p.settings.release;
	if (!begin_gather(p))
		return false;
	flr_handlers into = FLR_HANDLERS_INIT;
	into.user = &p;
	into.bytes = into_work_image;
	p.handlers = &into;
	bool ok = read_inputs(p, in, count, cropped) &&
	    release_flush(p.work, p.gather.run, p.sink.failure);
	p.handlers = nullptr;
	return ok && apply_fills(p.work, s, p.work.low, p.work.end, p.sink.failure) &&
	    place_values(s, find_symbol, &from, places, p.sink.failure) &&
	    apply_values(p.work, s, places, nullptr, nullptr, p.sink.failure) &&
	    blocks_reachable(p, in, count, places) && (tell_made(p), write_work_image(p, in, count));
}

} // namespace

bool
pack_released(image_pipeline &p, input_file *in, std::size_t count, bool cropped)
{
	const release_steps &s = *p.settings.release;
	value_place *places = static_cast<value_place *>(std::calloc(s.value_count + 1,
	    sizeof *places));
	if (places == nullptr)
		return out_of_memory(p.sink);
	symbol_source from;
	bool ok = open_symbols(p, in, count, from);
	if (ok && s.value_count > 0 && values_placed(s, from, places) &&
	    values_stream(p, in, count, places))
		ok = pack_values_streamed(p, in, places);
	else if (ok)
		ok = pack_through_work_image(p, in, count, cropped, from, places);
	std::free(places);
	if (from.opened)
		(void)close(from.fd);
	return ok;
}
