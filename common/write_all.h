// The one loop that writes a whole buffer: after a signal or a short
// write it goes on from where the last write stopped.
#pragma once

#include <cstddef>
#include <cstdint>

// All n bytes to fd, at its position (with write) or, when offset is not
// -1, at that offset (with pwrite). Null once every byte is written; else
// why not, as a message gives it: strerror(errno) of the failed call, or
// "nothing written" for a write that took no byte; errno is then that of
// the failed call, or 0 for a write that took none.
const char *write_all(int fd, const void *bytes, std::size_t n, std::int64_t offset = -1);
