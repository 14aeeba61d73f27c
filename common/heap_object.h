// One object too large for the stack, in memory from malloc, or null when
// there is none. new (std::nothrow) will not do: the C++ runtime makes it
// of the throwing new, whose throw itself needs memory, and with none left
// the program ends there instead of saying so.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>

struct heap_object_free {
	template <typename T>
	void
	operator()(T *object) const
	{
		object->~T();
		std::free(object);
	}
};

template <typename T>
using heap_object = std::unique_ptr<T, heap_object_free>;

// Default-initialised: what T leaves without an initialiser is not zeroed.
template <typename T>
heap_object<T>
new_heap_object()
{
	void *memory = std::malloc(sizeof(T));
	return heap_object<T>(memory != nullptr ? new (memory) T : nullptr);
}

// Value-initialised: every member zeroed that has no initialiser.
template <typename T>
heap_object<T>
new_zeroed_heap_object()
{
	void *memory = std::malloc(sizeof(T));
	return heap_object<T>(memory != nullptr ? new (memory) T() : nullptr);
}
