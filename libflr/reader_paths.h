// The reader's two paths through a record file: the byte parser, which
// defines what every byte does, and the whole-line decoder of well-formed
// data records, which only makes the common case fast and must leave
// every report, run and handler call as the byte parser would. Not
// installed: for the tests that hold the two against each other.
#pragma once

#include <cstdint>

#include "flr.h"

// With on false, every byte goes through the byte parser.
void reader_use_fast_path(flr_reader *r, bool on);

// The data record lines the whole-line decoder has taken so far.
std::uint64_t reader_fast_lines(const flr_reader *r);
