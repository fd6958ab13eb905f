// Checked allocation for the whole program.
//
// mem_alloc and mem_realloc never return null: a request larger than 2 GiB or
// an exhausted heap shows "Out of memory!" in the system-modal fatal-error box
// and ends the program with exit code 1. operator new shares that path through
// the new-handler installed by install_out_of_memory_handler().
#pragma once
#include <cstddef>
#include <memory>

// New memory for count * size bytes (one byte when the product is 0).
void* mem_alloc(size_t count, size_t size);
// Resizes `ptr` (or allocates when null) to count * size bytes, keeping the
// contents up to the smaller size.
void* mem_realloc(void* ptr, size_t count, size_t size);
// Releases memory from mem_alloc/mem_realloc; null is allowed.
void mem_free(void* ptr);

// Typed conveniences over the same allocator.
template <typename T> T* mem_new_array(size_t count) {
  return static_cast<T*>(mem_alloc(count, sizeof(T)));
}

// Reports exhaustion and ends the program; used by the allocator and the
// new-handler. Never returns.
[[noreturn]] void out_of_memory();
// Makes operator new report exhaustion through out_of_memory().
void install_out_of_memory_handler();

struct MemFreeDeleter {
  void operator()(void* p) const { mem_free(p); }
};
// An owned text from mem_alloc (the text_* functions return these as raw
// pointers; wrap them to free automatically).
using UniqueText = std::unique_ptr<char, MemFreeDeleter>;
