// flrpack: a memory image into a record file that flrload loads back into
// the same image.
#pragma once

// The process entry: writes the records for an image, and exits.
[[noreturn]] void run_packer(int argc, char **argv);
