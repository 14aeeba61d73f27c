// The reader's entry points: the structs a caller gives checked, a call
// from inside a handler refused, and the whole-file reads over a feed.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

#include "caller_structs.h"
#include "flr.h"
#include "reader_paths.h"
#include "reader_state.h"

namespace {

// A failed call on a file: "operation(name): reason", with its errno.
void
set_call_error(flr_error *error, const char *operation, const char *name, int err)
{
	set_error(error, err, "%s(%s): %s", operation, name, std::strerror(err));
}

// A size that an error, a summary or the handlers give which this library
// cannot take: FLR_ERR_STATE, said in the error if it has room.
bool
refuse_sizes(const flr_handlers *handlers, const flr_summary *summary, flr_error *error,
    flr_status &status)
{
	if (!caller_room(error))
		; // nothing can be said
	else if (!caller_room(summary))
		set_size_error(error, "summary", size_verdict::WRONG, caller_size(summary),
		    sizeof(flr_summary));
	else if (handlers != nullptr && !caller_struct_fits<flr_handlers>(handlers,
	    caller_size(handlers)))
		refuse_caller_struct<flr_handlers>(error, "handlers", handlers);
	else
		return false;
	status = FLR_ERR_STATE;
	return true;
}

void
destroy_reader(flr_reader *r)
{
	bits_clear(r->placed_at);
	r->~flr_reader();
	std::free(r);
}

// A feed or a finish from inside one of the reader's own handlers would
// read on with the state the call below it holds: refused.
bool
refuse_inside_handler(const flr_reader *r, flr_error *error)
{
	if (!r->busy)
		return false;
	set_error(error, "called from one of the reader's own handlers: feed and finish the reader "
	    "only after the call that called the handler has returned");
	return true;
}

// The way into a feed or a finish: false, with status set, for structs of
// a size refused or a call from one of the reader's handlers; else the
// reader is busy until leave_reader.
bool
enter_reader(flr_reader *r, const flr_summary *summary, flr_error *error, flr_status &status)
{
	if (refuse_sizes(nullptr, summary, error, status))
		return false;
	if (refuse_inside_handler(r, error)) {
		status = FLR_ERR_STATE;
		return false;
	}
	r->busy = true;
	return true;
}

// The end of a feed or a finish: a free asked for by a handler meanwhile
// is done now that nothing of the reader is in use.
flr_status
leave_reader(flr_reader *r, flr_status status)
{
	r->busy = false;
	if (r->free_pending)
		destroy_reader(r);
	return status;
}

} // namespace

void
reader_use_fast_path(flr_reader *r, bool on)
{
	r->fast_path = on;
}

std::uint64_t
reader_fast_lines(const flr_reader *r)
{
	return r->fast_lines;
}

const char *
flr_version()
{
	return FLR_VERSION;
}

flr_reader *
flr_reader_new(const flr_handlers *handlers)
{
	flr_handlers taken{};
	if (handlers != nullptr && !take_caller_struct(taken, handlers)) {
		errno = caller_size_verdict<flr_handlers>(handlers, caller_size(handlers)) ==
		    size_verdict::NEWER ? ENOTSUP : EINVAL;
		return nullptr;
	}
	void *memory = std::malloc(sizeof(flr_reader));
	if (memory == nullptr) {
		errno = ENOMEM;
		return nullptr;
	}
	flr_reader *r = new (memory) flr_reader;
	r->handlers = taken;
	return r;
}


void
flr_reader_free(flr_reader *r)
{
	if (r == nullptr)
		return;
	if (r->busy)
		r->free_pending = true;
	else
		destroy_reader(r);
}

flr_status
flr_reader_feed(flr_reader *r, const void *bytes, std::size_t n, flr_error *error)
{
	flr_status refused;
	if (!enter_reader(r, nullptr, error, refused))
		return refused;
	return leave_reader(r, feed_bytes(r, bytes, n, error));
}

flr_status
flr_reader_finish(flr_reader *r, flr_summary *summary, flr_error *error)
{
	flr_status refused;
	if (!enter_reader(r, summary, error, refused))
		return refused;
	return leave_reader(r, finish_reader(r, summary, error));
}

namespace {

// The end of a whole file read at once: *summary is filled only when the
// reading went to its end, not when a handler stopped it there.
flr_status
finish_whole(flr_reader *r, flr_summary *summary, flr_error *error)
{
	flr_summary whole = FLR_SUMMARY_INIT;
	flr_status status = flr_reader_finish(r, &whole, error);
	if (status == FLR_OK && summary != nullptr)
		give_caller_struct(summary, whole);
	return status;
}

// A reader for a whole file read at once, its caller's structs checked
// first; null, with status, when one is refused or memory ran out.
flr_reader *
reader_for_whole(const flr_handlers *handlers, const flr_summary *summary, flr_error *error,
    flr_status &status)
{
	if (refuse_sizes(handlers, summary, error, status))
		return nullptr;
	flr_reader *r = flr_reader_new(handlers);
	if (r == nullptr) {
		set_error(error, "out of memory for a reader");
		status = FLR_ERR_NOMEM;
	}
	return r;
}

} // namespace

flr_status
flr_read_memory(const void *bytes, std::size_t n, const flr_handlers *handlers,
    flr_summary *summary, flr_error *error)
{
	flr_status status;
	flr_reader *r = reader_for_whole(handlers, summary, error, status);
	if (r == nullptr)
		return status;
	status = flr_reader_feed(r, bytes, n, error);
	if (status == FLR_OK)
		status = finish_whole(r, summary, error);
	flr_reader_free(r);
	return status;
}

flr_status
flr_read_fd(int fd, const char *name, const flr_handlers *handlers, flr_summary *summary,
    flr_error *error)
{
	flr_status status;
	flr_reader *r = reader_for_whole(handlers, summary, error, status);
	if (r == nullptr)
		return status;
	unsigned char *buf = static_cast<unsigned char *>(std::malloc(READ_SIZE));
	status = FLR_OK;
	if (buf == nullptr) {
		set_error(error, "out of memory for a read buffer");
		status = FLR_ERR_NOMEM;
	}
	while (status == FLR_OK && !r->past_end_noted) {
		ssize_t n = read(fd, buf, READ_SIZE);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1) {
			set_call_error(error, "read", name, errno);
			status = FLR_ERR_IO;
		} else if (n == 0) {
			break;
		} else {
			status = flr_reader_feed(r, buf, std::size_t(n), error);
		}
	}
	if (status == FLR_OK)
		status = finish_whole(r, summary, error);
	std::free(buf);
	flr_reader_free(r);
	return status;
}

flr_status
flr_read_path(const char *path, const flr_handlers *handlers, flr_summary *summary,
    flr_error *error)
{
	flr_status refused;
	if (refuse_sizes(handlers, summary, error, refused))
		return refused;
	int fd = open(path, O_RDONLY | OPEN_NO_INHERIT | OPEN_BINARY);
	if (fd == -1) {
		set_call_error(error, "open", path, errno);
		return FLR_ERR_IO;
	}
	flr_status status = flr_read_fd(fd, path, handlers, summary, error);
	(void)close(fd);
	return status;
}
