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

// Whether a struct of size bytes at from can be taken as a T.
template <class T>
bool
caller_struct_fits(const void *from, std::size_t size)
{
	if (size < SIZE_1_0<T>)
		return false;
	const auto *bytes = static_cast<const unsigned char *>(from);
	for (std::size_t i = sizeof(T); i < size; i++)
		if (bytes[i] != 0)
			return false;
	return true;
}

// A caller's struct at from, of the size it says, as our T; false (and
// to left as T{}) when it does not fit.
template <class T>
bool
take_caller_struct(T &to, const T *from)
{
	to = T{};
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

// What a caller's struct of a size this library cannot take is told,
// after the struct's name.
inline constexpr char SIZE_REFUSED[] = "->size is not one this library takes: set it to the "
    "sizeof the struct (the FLR_..._INIT initialisers and flr_image_options_init do), and "
    "zero what the library does not know";

// The message of a failed call into *error (if not null, and its room
// checked): sys_errno is the errno of the system call that failed, or 0.
void set_error(flr_error *error, int sys_errno, const char *format, ...) PRINTF_LIKE(3, 4);
