// A pipe read more than once is copied to a work file of the library's
// own: a lone input's text as the first pass reads it (unless the caller
// gave a copy, spool_fd), an input among several whole before any pass.
// False with the failure kept in the sink.
#pragma once

#include "piece_sink.h"

bool copy_pipe_as_read(piece_sink &s, input_file &in);
bool copy_pipe_whole(piece_sink &s, input_file &in);
void close_own_copy(input_file &in);
