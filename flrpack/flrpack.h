// flrpack: an image, as a flat binary, Intel HEX, S-records or ELF, into a
// record file that flrload loads back into the same image. The readers
// hand the packer pieces of the image; the packer makes the records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output_file.h"

inline constexpr char TOOL[] = "flrpack";

// packer.cpp. Starts a record file: the records go to standard output,
// or to file when it is not null, and every address given to pack_piece
// is moved by change first. A failed write ends the process with status
// 1, the file discarded.
void pack_start(output_file *file, std::int64_t change);
// The opening comment, after ";image ": written before the first record.
void pack_comment(const char *text);
// A piece of the image starts at addr, or the one before runs on if addr
// is where it ended. Returns null, or why the piece cannot be packed.
const char *pack_piece(std::uint64_t addr);
// Bytes of the current piece, in order. Null, or why they cannot be packed.
const char *pack_bytes(const unsigned char *bytes, std::size_t n);
const char *pack_zeros(std::uint64_t n);
// The image's last byte, the last check record and the end mark; then
// the output is flushed and closed (a file is renamed into place).
void pack_finish();

// The readers: each packs its input from fd, named name in messages, and
// returns false after printing "NAME:LINE: why" (or "NAME: why") on
// standard error.
bool read_binary(int fd, const char *name, std::uint32_t address);
bool read_ihex(int fd, const char *name);
bool read_srec(int fd, const char *name);
bool read_elf(int fd, const char *name);

// A failed system call on a file: the operation, the file, the reason.
[[noreturn]] void fail_call(const char *operation, const char *file);
