// The order in which the host loads the bytes of a word. The codecs that
// work a word at a time take it from here; FLR_FORCE_BIG_ENDIAN builds
// them as a big-endian host runs them on any host, its loads and stores
// swapped, so that the branches such a host takes are tested where the
// tests run.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline std::uint16_t swap_bytes(std::uint16_t w) { return __builtin_bswap16(w); }
inline std::uint32_t swap_bytes(std::uint32_t w) { return __builtin_bswap32(w); }
inline std::uint64_t swap_bytes(std::uint64_t w) { return __builtin_bswap64(w); }

#ifdef FLR_FORCE_BIG_ENDIAN
inline constexpr bool host_little_endian = false;
inline constexpr bool swap_host_words = std::endian::native == std::endian::little;
#else
inline constexpr bool host_little_endian = std::endian::native == std::endian::little;
inline constexpr bool swap_host_words = false;
#endif

// A word as the host (real or forced) loads it from p, and stores it to p.
template <typename Word>
inline Word
load_host_word(const unsigned char *p)
{
	Word w;
	std::memcpy(&w, p, sizeof w);
	if constexpr (swap_host_words)
		w = swap_bytes(w);
	return w;
}

template <typename Word>
inline void
store_host_word(unsigned char *p, Word w)
{
	if constexpr (swap_host_words)
		w = swap_bytes(w);
	std::memcpy(p, &w, sizeof w);
}

// The word read as little-endian, whatever the host.
template <typename Word>
inline Word
little_endian(Word host_word)
{
	if constexpr (!host_little_endian)
		return swap_bytes(host_word);
	return host_word;
}
