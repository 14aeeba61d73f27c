// Well-formed records as strings, made by the tool's own record writer,
// so that fixtures say what they load rather than spell out six-bit
// characters by hand. The writer is checked against the literal worked
// example once, and the loader's tests stand on that.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Two upper-case hex digits of the low byte of the sum of body's bytes.
std::string csum_digits(std::string_view body);

// body followed by its record checksum.
std::string with_csum(std::string_view body);

std::string addr_record(std::uint32_t addr);
std::string data_record(std::string_view bytes);	// 1..48 bytes
std::string check_record(std::uint32_t data_sum);

// The sum of the bytes' values, as a check record expects it.
std::uint32_t data_sum_of(std::string_view bytes);

// What out.bin holds after bytes are placed at addr and nothing else.
std::string image_at(std::uint32_t addr, std::string_view bytes);
