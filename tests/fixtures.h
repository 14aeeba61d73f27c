// Fixtures more than one suite builds on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tool_harness.h"

// n bytes of a pattern that seed shifts, each unlike its neighbours.
std::string pattern_bytes(unsigned seed, std::size_t n);

// A record with its checksum and line end: Intel HEX of the type, at the
// 16-bit offset; an S-record of the type (0 to 9), its address as many
// bytes as the type gives.
std::string ihex_record(unsigned type, unsigned offset, const std::string &bytes);
std::string srec_record(unsigned type, std::uint32_t address, const std::string &bytes);

// A byte as messages give it: "0x5A".
std::string hex_byte(unsigned char c);

// A program for avr-gcc -mmcu=atmega328p with flash, .data, and bytes in
// .eeprom (01 02 03 04), .fuse (E2 D9 FF) and .lock (FC), which the cross
// objcopy places at 0x810000, 0x820000 and 0x830000.
extern const char avr_program_source[];

// A program for arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -nostdlib, and
// the linker script that puts it in flash at 0x08000000, vectors first,
// with its .data loaded after its code.
extern const char cortex_m_program_source[];
extern const char cortex_m_linker_script[];

// The tools under test, run in dir with these arguments.
tool_result pack(const scratch_dir &dir, std::vector<std::string> args);
tool_result check(const scratch_dir &dir, std::vector<std::string> args);

// A script run in dir by /bin/sh with set -e: what it did.
tool_result shell(const scratch_dir &dir, const std::string &script);
// The script, and whether it ran to its end (status 0); a failure shows
// the script and what it said.
testing::AssertionResult script_succeeds(const scratch_dir &dir, const std::string &script);
// A script of the peers (objcopy, srec_cat, the cross toolchains): it must
// also say nothing on standard error. ASSERT_TRUE(peer_tools(...)).
testing::AssertionResult peer_tools(const scratch_dir &dir, const std::string &script);
