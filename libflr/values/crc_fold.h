// Carry-less multiplication (PCLMULQDQ) for the CRCs of 32 bits or fewer:
// sixty-four bytes a step, where the CPU has it, as the program finds at
// run time. The input is folded, sixteen bytes at a time, into sixteen
// bytes that leave the register where the whole input leaves it; the
// tables then take those sixteen and the rest.
//
// A straight (most significant bit first) register works modulo the
// 33-bit polynomial of the register kept at the top of 32 bits, a
// reflected one modulo its own width's polynomial, at the bottom.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(FLR_FORCE_BIG_ENDIAN) && !defined(FLRLOAD_PORTABLE_HEX)
#define CRC_FOLD 1
#else
#define CRC_FOLD 0
#endif

// The fewest bytes folded: four lanes of sixteen.
inline constexpr std::size_t CRC_FOLD_LEAST = 64;

// The multipliers for one register: four bytes sixty-four apart, and
// sixteen apart.
struct crc_fold_keys {
	std::uint64_t far[2], near[2];
};

// Whether this CPU can fold; false in a build without the code.
bool crc_fold_available();

// The keys of width and poly (as crc_model has them), reflected or not.
void crc_fold_keys_for(crc_fold_keys &k, unsigned width, std::uint64_t poly, bool reflected);

// Folds blocks sixteen-byte blocks of p (at least four), the register reg
// (the narrow one, as crc.cpp keeps it) taken in first, into out: the
// register after all of them is the register a zero one reaches over out.
void crc_fold(const crc_fold_keys &k, bool reflected, std::uint32_t reg, const unsigned char *p,
    std::size_t blocks, unsigned char out[16]);
