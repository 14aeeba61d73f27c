// Addresses in two frames: an input's own, as its file gives them (a flat
// binary's from its ADDRESS), and the image's, the input's moved by the
// change. The readers and the packer crop in the input's frame, before the
// change; a user gives a crop in the frame they think in, and the tools
// move it here. Not installed: the tools' and the library's own.
#pragma once

#include <algorithm>
#include <cstdint>

#include "address_bits.h"
#include "flr.h"

// Address a moved by delta, into moved where it lands within 0..highest;
// false, moved untouched, where it does not. Every change of addresses a
// tool or the library makes is judged here.
inline bool
move_within(std::uint64_t a, std::int64_t delta, std::uint64_t highest, std::uint64_t &moved)
{
	const std::int64_t m = std::int64_t(a) + delta;
	if (m < 0 || std::uint64_t(m) > highest)
		return false;
	moved = std::uint64_t(m);
	return true;
}

// An address already judged by move_within, between the frames: an input
// address in the image's frame, and an image address in the input's.
constexpr std::uint64_t
image_address(std::uint64_t input_address, std::int64_t change)
{
	return input_address + std::uint64_t(change);
}

constexpr std::uint64_t
input_address(std::uint64_t image_address, std::int64_t change)
{
	return image_address - std::uint64_t(change);
}

// [low, high) moved by delta, kept within 0..2^32: no address of either
// frame lies outside it.
struct address_range {
	std::uint64_t low, high;
};
inline address_range
moved_range(std::uint64_t low, std::uint64_t high, std::int64_t delta)
{
	auto move = [delta](std::uint64_t a) {
		std::int64_t m = std::int64_t(a) + delta;
		return m < 0 ? std::uint64_t(0) :
		    m > std::int64_t(ADDRESS_LIMIT) ? ADDRESS_LIMIT : std::uint64_t(m);
	};
	return {move(low), move(high)};
}

// A lone flat binary given at ADDRESS given, whose first byte loads at
// moved (given moved by o.change), its crop in the binary's own addresses
// from ADDRESS: the options that pack it, where the packer reads it from
// address 0 and moves nothing.
inline void
frame_lone_binary(flr_image_options &o, std::uint64_t given, std::uint32_t moved)
{
	if (o.cropped) {
		// Below ADDRESS the binary gives no byte: a crop from there
		// starts at its first.
		address_range r = moved_range(std::max(o.crop_low, given), std::max(o.crop_high, given),
		    std::int64_t(moved) - std::int64_t(given));
		o.crop_low = r.low;
		o.crop_high = r.high;
	}
	o.address = moved;
	o.change = 0;
}

// A crop in image addresses, low..high, as the reader of an input moved
// by o.change takes it: in the input's own addresses.
inline void
crop_in_image_addresses(flr_image_options &o, std::uint64_t low, std::uint64_t high)
{
	address_range r = moved_range(low, high, -o.change);
	o.cropped = 1;
	o.crop_low = r.low;
	o.crop_high = r.high;
}
