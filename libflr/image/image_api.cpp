// The image side of the C API: a packer made for each call, or held by a
// writer, and its failure turned into the caller's status and message.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <iterator>
#include <type_traits>

#include <unistd.h>

#include "address_frame.h"
#include "caller_structs.h"
#include "flr.h"
#include "formats.h"
#include "pipe_copies.h"
#include "pipeline.h"
#include "record_file_writer.h"
#include "release_request.h"
#include "platform.h"

namespace {

image_pipeline *
new_packer()
{
	void *memory = std::malloc(sizeof(image_pipeline));
	return memory != nullptr ? new (memory) image_pipeline : nullptr;
}

void
free_packer(image_pipeline *p)
{
	if (p == nullptr)
		return;
	pipeline_release(*p);
	p->~image_pipeline();
	std::free(p);
}

flr_status
result(const image_pipeline &p, bool ok, flr_error *error)
{
	if (ok)
		return FLR_OK;
	set_error(error, p.sink.failure.status == FLR_ERR_IO ? p.sink.failure.sys_errno : 0, "%s", p.sink.failure.message);
	return p.sink.failure.status != FLR_OK ? p.sink.failure.status : FLR_ERR_INPUT;
}

flr_status
no_memory(flr_error *error)
{
	set_error(error, 0, "out of memory for a packer");
	return FLR_ERR_NOMEM;
}

// A C caller may store any int in a flr_format, which is no flr_format to
// C++: it is read as the int it is.
bool
known_format(const flr_format &format)
{
	std::underlying_type_t<flr_format> value;
	std::memcpy(&value, &format, sizeof value);
	// A negative one, made unsigned, lies past the table too.
	return std::make_unsigned_t<decltype(value)>(value) < std::size(INPUT_FORMATS);
}

// Whether a flat binary at address, moved by change, starts where an
// address record reaches.
bool
binary_reachable(std::uint32_t address, std::int64_t change)
{
	std::uint64_t moved;
	return move_within(address, change, ADDR_MAX, moved);
}

// Options a caller set out of range are refused before anything is read:
// a format the library does not know, a change past 2^32 either way, a
// crop that is no range, and for packing a flat binary whose address no
// address record reaches. Null, or why.
const char *
bad_options(const flr_image_options &o, bool packing)
{
	const std::int64_t most = std::int64_t(ADDRESS_LIMIT - 1);
	if (!known_format(o.format))
		return "options->format is not one of the flr_format values";
	if (o.change < -most || o.change > most)
		return "options->change lies outside -0xFFFFFFFF..0xFFFFFFFF";
	if (o.cropped && !(o.crop_low <= o.crop_high && o.crop_high <= ADDRESS_LIMIT))
		return "options->crop_low and crop_high are no range within 0..2^32";
	if (packing && o.format == FLR_FORMAT_BINARY && !binary_reachable(o.address, o.change))
		return "options->address, moved by options->change, lies outside the 0 to 0xFFFFFF an "
		    "address record can give";
	return nullptr;
}

// One of several inputs out of range, as bad_options says it, or null.
const char *
bad_input(const flr_input &in, std::int64_t change)
{
	if (!known_format(in.format))
		return "format is not one of the flr_format values";
	if (in.format == FLR_FORMAT_BINARY && !binary_reachable(in.address, change))
		return "address, moved by options->change, lies outside the 0 to 0xFFFFFF an address "
		    "record can give";
	return nullptr;
}

flr_status
refuse_options(const char *why, flr_error *error)
{
	set_error(error, 0, "%s", why);
	return FLR_ERR_STATE;
}

// The options as the packer and its passes take them.
void
set_up(image_pipeline &p, input_file &in, int fd, const char *name, const flr_image_options &o,
    const release_request &r)
{
	pipeline_settings s;
	if (release_asked(r.steps))
		s.release = &r.steps;
	s.symbols = o.symbols;
	s.change = o.change;
	s.overwrite = o.overwrite != 0;
	s.skip_zeros = o.skip_zeros != 0;
	s.conflict = o.conflict;
	s.conflict_user = o.conflict_user;
	s.placed = o.placed;
	s.placed_user = o.placed_user;
	if (o.cropped) {
		s.crop_low = o.crop_low;
		s.crop_high = o.crop_high;
	}
	pipeline_setup(p, s);
	in.fd = fd;
	in.name = name;
	in.form = &input_format_of(o.format);
	in.address = o.address;
	in.choice = {o.only, o.only_count, o.removed, o.removed_count};
	in.spool_fd = o.spool_fd;
	in.end_record_optional = o.no_end_record != 0;
	// A file is read again from where it stands; a pipe from its copy.
	in.start = off_t(seek_position(fd));
}

// The start address the input gave, to the caller's handler.
bool
hand_start(image_pipeline &p, const flr_handlers &handlers)
{
	const pipeline_findings &f = p.found;
	if (!f.start_given || handlers.start == nullptr ||
	    handlers.start(handlers.user, std::uint32_t(f.start)) == 0)
		return true;
	return keep_failure(p.sink, FLR_STOPPED, 0, "the reading was stopped");
}

flr_status
run(int fd, const char *name, const flr_image_options &o, flr_write_fn write, void *user,
    const flr_handlers *handlers, flr_error *error)
{
	if (const char *why = bad_options(o, handlers == nullptr))
		return refuse_options(why, error);
	release_request r;
	if (flr_status refused = take_release_steps(o, handlers != nullptr, r, error))
		return refused;
	image_pipeline *p = new_packer();
	if (p == nullptr) {
		free_release(r);
		return no_memory(error);
	}
	input_file in;
	set_up(*p, in, fd, name, o, r);
	p->writer.write = write;
	p->writer.user = user;
	p->handlers = handlers;
	bool ok;
	const input_format &f = *in.form;
	if (f.seeks && in.start == -1)
		ok = input_fault(p->sink, name, 0, 0, "ELF input must be a file that can be read from any "
		    "point, not a pipe: give its name, or redirect it");
	else if (!copy_pipe_as_read(p->sink, in))
		ok = false;
	else if (handlers != nullptr)
		ok = read_inputs(*p, &in, 1, o.cropped != 0) && hand_start(*p, *handlers);
	else
		ok = pack_inputs(*p, &in, 1, o.cropped != 0);
	close_own_copy(in);
	flr_status status = result(*p, ok, error);
	free_packer(p);
	free_release(r);
	return status;
}

// The caller's inputs, each as long as the first says, as this library's;
// false, with the error said, when one is refused.
bool
take_inputs(const flr_input *from, std::size_t count, flr_input *to, flr_error *error)
{
	const auto *bytes = reinterpret_cast<const unsigned char *>(from);
	const std::size_t stride = caller_size(from);
	for (std::size_t i = 0; i < count; i++) {
		const auto *input = reinterpret_cast<const flr_input *>(bytes + i * stride);
		if (caller_size(input) != stride) {
			set_error(error, 0, "inputs[%zu]->size is %zu, not %zu as in inputs[0]: give "
			    "every input the same size", i, caller_size(input), stride);
			return false;
		}
		if (!take_caller_struct(to[i], input)) {
			char names[32];
			std::snprintf(names, sizeof names, "inputs[%zu]", i);
			refuse_caller_struct<flr_input>(error, names, input);
			return false;
		}
	}
	return true;
}

// Several inputs: each read again from where it stands, so each must seek.
flr_status
run_several(const flr_input *given, std::size_t count, const flr_image_options &o,
    flr_write_fn write, void *user, flr_error *error)
{
	if (count == 0) {
		set_error(error, 0, "no input to pack");
		return FLR_ERR_STATE;
	}
	if (const char *why = bad_options(o, false))
		return refuse_options(why, error);
	auto *inputs = static_cast<flr_input *>(std::calloc(count, sizeof(flr_input)));
	if (inputs == nullptr)
		return no_memory(error);
	if (!take_inputs(given, count, inputs, error)) {
		std::free(inputs);
		return FLR_ERR_STATE;
	}
	for (std::size_t i = 0; i < count; i++) {
		if (const char *why = bad_input(inputs[i], o.change)) {
			set_error(error, 0, "inputs[%zu].%s", i, why);
			std::free(inputs);
			return FLR_ERR_STATE;
		}
	}
	release_request r;
	if (flr_status refused = take_release_steps(o, false, r, error)) {
		std::free(inputs);
		return refused;
	}
	auto *in = static_cast<input_file *>(std::calloc(count, sizeof(input_file)));
	image_pipeline *p = in != nullptr ? new_packer() : nullptr;
	if (p == nullptr) {
		std::free(in);
		std::free(inputs);
		free_release(r);
		return no_memory(error);
	}
	bool ok = true;
	for (std::size_t i = 0; i < count; i++) {
		new (&in[i]) input_file;
		set_up(*p, in[i], inputs[i].fd, inputs[i].name, o, r);
		in[i].form = &input_format_of(inputs[i].format);
		in[i].address = inputs[i].address;
		in[i].spool_fd = -1;
		if (ok)
			ok = copy_pipe_whole(p->sink, in[i]);
	}
	p->writer.write = write;
	p->writer.user = user;
	if (ok)
		ok = pack_inputs(*p, in, count, o.cropped != 0);
	for (std::size_t i = 0; i < count; i++)
		close_own_copy(in[i]);
	flr_status status = result(*p, ok, error);
	free_packer(p);
	std::free(in);
	std::free(inputs);
	free_release(r);
	return status;
}

} // namespace

struct flr_writer {
	image_pipeline *packer;
	bool finished;
};

namespace {

// The writer for one more call: false, with the status to return, when
// the error has no room, the writer was finished (said in if_finished)
// or it failed before: a writer that failed stays failed, with its first
// error.
bool
writer_at_hand(flr_writer *w, const char *if_finished, flr_error *error, flr_status &status)
{
	if (!caller_room(error)) {
		status = FLR_ERR_STATE;
		return false;
	}
	image_pipeline &p = *w->packer;
	if (w->finished)
		keep_failure(p.sink, FLR_ERR_STATE, 0, "%s", if_finished);
	if (p.sink.failure.status == FLR_OK)
		return true;
	status = result(p, false, error);
	return false;
}

} // namespace

void
flr_image_options_init_size(flr_image_options *o, std::size_t size)
{
	flr_image_options defaults{};
	defaults.size = sizeof defaults;
	defaults.format = FLR_FORMAT_BINARY;
	defaults.crop_high = ADDRESS_LIMIT;
	defaults.spool_fd = -1;
	defaults.gap_fill = -1;
	defaults.align_fill = 0xFF;
	// A program built against an earlier header has room for its fields
	// only; one built against a later header has fields this library does
	// not know, which are zero, their default.
	std::memcpy(o, &defaults, size < sizeof defaults ? size : sizeof defaults);
	if (size > sizeof defaults)
		std::memset(reinterpret_cast<unsigned char *>(o) + sizeof defaults, 0,
		    size - sizeof defaults);
	if (size >= sizeof(std::size_t))
		o->size = size;
}

flr_status
flr_pack_fd(int fd, const char *name, const flr_image_options *o, flr_write_fn write, void *user,
    flr_error *error)
{
	flr_image_options options;
	if (!take_options(o, options, error))
		return FLR_ERR_STATE;
	return run(fd, name, options, write, user, nullptr, error);
}

flr_status
flr_pack_inputs(const flr_input *inputs, size_t count, const flr_image_options *o,
    flr_write_fn write, void *user, flr_error *error)
{
	flr_image_options options;
	if (!take_options(o, options, error))
		return FLR_ERR_STATE;
	return run_several(inputs, count, options, write, user, error);
}

flr_status
flr_read_image_fd(int fd, const char *name, const flr_image_options *o,
    const flr_handlers *handlers, flr_error *error)
{
	flr_image_options options;
	flr_handlers taken = FLR_HANDLERS_INIT;
	if (!take_options_and_handlers(o, options, handlers, taken, error))
		return FLR_ERR_STATE;
	return run(fd, name, options, nullptr, nullptr, &taken, error);
}

flr_writer *
flr_writer_new(const char *comment, flr_write_fn write, void *user)
{
	auto *w = static_cast<flr_writer *>(std::malloc(sizeof(flr_writer)));
	if (w == nullptr)
		return nullptr;
	if ((w->packer = new_packer()) == nullptr) {
		std::free(w);
		return nullptr;
	}
	w->finished = false;
	image_pipeline &p = *w->packer;
	pipeline_setup(p, pipeline_settings{});
	p.writer.write = write;
	p.writer.user = user;
	begin_pass(p, write_stage);
	if (comment != nullptr)
		write_comment(p, comment);
	return w;
}

flr_status
flr_writer_bytes(flr_writer *w, std::uint32_t address, const unsigned char *bytes, std::size_t n,
    flr_error *error)
{
	flr_status refused;
	if (!writer_at_hand(w, "the writer was finished", error, refused))
		return refused;
	image_pipeline &p = *w->packer;
	// Beyond 0xFFFFFF no address record reaches: bytes there must run on.
	if (address > ADDR_MAX && !runs_on(p, address))
		return result(p, input_fault(p.sink, "the image", 0, 0, "a block starts at 0x%08X, beyond "
		    "the 0xFFFFFF an address record can give", unsigned(address)), error);
	const char *why = sink_piece(p.sink, address, piece_place{});
	if (why == nullptr && n > 0)
		why = sink_bytes(p.sink, bytes, n);
	if (why != nullptr)
		return result(p, input_fault(p.sink, "the image", 0, 0, "%s", why), error);
	return result(p, p.sink.failure.status == FLR_OK, error);
}

flr_status
flr_writer_finish(flr_writer *w, flr_error *error)
{
	flr_status refused;
	if (!writer_at_hand(w, "the writer was finished already", error, refused))
		return refused;
	w->finished = true;
	return result(*w->packer, write_finish(*w->packer), error);
}

void
flr_writer_free(flr_writer *w)
{
	if (w == nullptr)
		return;
	free_packer(w->packer);
	std::free(w);
}
