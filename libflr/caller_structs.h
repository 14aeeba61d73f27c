// The structs of flr.h as this library takes them from a caller and gives
// them back: each begins with its size, which may be that of an earlier
// 1.x (the fields it lacks are zero, their default) or of a later one (its
// fields past ours must be zero, or the call is refused: we cannot honour
// what we do not know).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "flr.h"
#include "platform.h"

// The least size a caller may give: 1.0's layout, up to its last field.
template <class T> inline constexpr std::size_t SIZE_1_0 = 0;
template <> inline constexpr std::size_t SIZE_1_0<flr_error> =
    offsetof(flr_error, sys_errno) + sizeof(int);
template <> inline constexpr std::size_t SIZE_1_0<flr_summary> =
    offsetof(flr_summary, records) + sizeof(std::uint64_t);
template <> inline constexpr std::size_t SIZE_1_0<flr_handlers> =
    offsetof(flr_handlers, block) + sizeof(flr_handlers::block);
template <> inline constexpr std::size_t SIZE_1_0<flr_image_options> =
    offsetof(flr_image_options, skip_zeros) + sizeof(int);
template <> inline constexpr std::size_t SIZE_1_0<flr_input> =
    offsetof(flr_input, address) + sizeof(std::uint32_t);

// The size a caller's struct at from says it has.
inline std::size_t
caller_size(const void *from)
{
	std::size_t size;
	std::memcpy(&size, from, sizeof size);
	return size;
}

// No layout of flr.h comes near FLR_STRUCT_SIZE_MAX: a size past it is
// refused unread, so that a stray number never leads the check for
// unknown fields past the caller's memory.

enum class size_verdict {
	FITS,
	WRONG,	// below 1.0's layout, or past any: no flr.h gives it
	NEWER	// a later header's, with fields this library does not know set
};

// What a struct of size bytes at from is to this library as a T.
template <class T>
size_verdict
caller_size_verdict(const void *from, std::size_t size)
{
	if (size < SIZE_1_0<T> || size > FLR_STRUCT_SIZE_MAX)
		return size_verdict::WRONG;
	const auto *bytes = static_cast<const unsigned char *>(from);
	for (std::size_t i = sizeof(T); i < size; i++)
		if (bytes[i] != 0)
			return size_verdict::NEWER;
	return size_verdict::FITS;
}

// Whether a struct of size bytes at from can be taken as a T.
template <class T>
bool
caller_struct_fits(const void *from, std::size_t size)
{
	return caller_size_verdict<T>(from, size) == size_verdict::FITS;
}

// A caller's struct at from, of the size it says, as our T, the fields it
// is too short to hold taken from defaults; false (and to left as the
// defaults) when it does not fit.
template <class T>
bool
take_caller_struct(T &to, const T *from, const T &defaults = T{})
{
	to = defaults;
	const std::size_t size = caller_size(from);
	if (!caller_struct_fits<T>(from, size))
		return false;
	std::memcpy(&to, from, size < sizeof(T) ? size : sizeof(T));
	to.size = sizeof(T);
	return true;
}

// Whether a struct the library fills (a summary, an error) is large
// enough: null is, as "none wanted".
template <class T>
bool
caller_room(const T *to)
{
	return to == nullptr || caller_size(to) >= SIZE_1_0<T>;
}

// Ours into the caller's, as far as its size reaches; its size stays.
template <class T>
void
give_caller_struct(T *to, const T &from)
{
	const std::size_t size = caller_size(to);
	const std::size_t n = size < sizeof(T) ? size : sizeof(T);
	std::memcpy(reinterpret_cast<unsigned char *>(to) + sizeof(std::size_t),
	    reinterpret_cast<const unsigned char *>(&from) + sizeof(std::size_t),
	    n - sizeof(std::size_t));
}

// The message of a failed call into *error (if not null, and its room
// checked): sys_errno is the errno of the system call that failed, or 0.
void set_error(flr_error *error, int sys_errno, const char *format, ...) PRINTF_LIKE(3, 4);
// message in the caller's error, with no errno.
void set_error(flr_error *error, const char *message);

// Why a caller's struct, which names (as "handlers" or "inputs[1]"), is
// refused, into *error: a size no flr.h gives, or a newer header's than
// this library's, whose own struct has ours bytes.
void set_size_error(flr_error *error, const char *names, size_verdict verdict, std::size_t size,
    std::size_t ours);

// The same for a T at from, which must be refused.
template <class T>
void
refuse_caller_struct(flr_error *error, const char *names, const void *from)
{
	std::size_t size = caller_size(from);
	set_size_error(error, names, caller_size_verdict<T>(from, size), size, sizeof(T));
}

