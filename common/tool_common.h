// What every tool of the family needs from its process, whatever it reads
// or writes.
#pragma once

// Opens /dev/null on any of descriptors 0, 1 and 2 that the caller left
// closed, the wrong way round (stdin write-only, stdout and stderr
// read-only). The next open then cannot hand a standard descriptor to a
// file, where console text would land, and using the stream still fails
// with EBADF as it did while it was closed.
void hold_standard_descriptors();
