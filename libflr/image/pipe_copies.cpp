// Inputs read from a pipe that the passes must read more than once: the
// library copies them itself, to a work file of its own, so that no
// caller has to know which inputs those are.
#include <cerrno>
#include <climits>

#include <unistd.h>

#include "formats.h"
#include "pipe_copies.h"
#include "platform.h"
#include "write_all.h"

// The copy's file, or false with the failure kept.
static bool
make_copy(piece_sink &s, int &fd)
{
	char why[PATH_MAX + 100];
	if ((fd = make_work_file("flr", why, sizeof why)) != -1)
		return true;
	// A TMPDIR too long for the message is cut, as every name is.
	return keep_failure(s, FLR_ERR_IO, errno, "%s", why);
}

bool
copy_pipe_as_read(piece_sink &s, input_file &in)
{
	if (in.start != -1 || in.spool_fd != -1 || !in.form->read_again)
		return true;
	if (!make_copy(s, in.own_copy))
		return false;
	in.spool_fd = in.own_copy;
	return true;
}

bool
copy_pipe_whole(piece_sink &s, input_file &in)
{
	if (in.start != -1)
		return true;
	if (!make_copy(s, in.own_copy))
		return false;
	for (;;) {
		ssize_t n = read(in.fd, s.read_buf, sizeof s.read_buf);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1)
			return fail_call(s, "read", in.name);
		if (n == 0)
			break;
		if (const char *why = write_all(in.own_copy, s.read_buf, std::size_t(n)))
			return fail_call(s, "write", "the copy of standard input", why);
	}
	if (lseek(in.own_copy, 0, SEEK_SET) == -1)
		return fail_call(s, "lseek", "the copy of standard input");
	in.fd = in.own_copy;
	in.start = 0;
	return true;
}

void
close_own_copy(input_file &in)
{
	if (in.own_copy != -1)
		(void)close(in.own_copy);
	in.own_copy = -1;
}
