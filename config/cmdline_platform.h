// What the command line needs from the operating system: the environment,
// the file of -m, and the shared-memory block of a duplicated session.
// Implemented in cmdline_platform_win32.cpp and cmdline_platform_posix.cpp
// (the file reading, which needs only the C library, in cmdline_file.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

// The value of an environment variable as a new text (mem_alloc), or null
// when it is not set.
char* cmdline_getenv(const char* name);

// The whole file read in text mode as a new NUL-terminated text
// (mem_alloc), or null when it cannot be opened or read.
char* cmdline_read_text_file(const char* name);

// Reads `size` bytes from the shared-memory block behind `handle` (a handle
// inherited from the instance that started this one), then unmaps it and
// closes the handle. False when the handle is not such a block or is
// smaller than `size`.
bool cmdline_read_shared_block(uintptr_t handle, void* out, size_t size);

// Makes an inheritable shared-memory block holding data[size] for a new
// instance; returns its handle value, or 0 on failure. The caller closes it
// with cmdline_close_shared_block once the new process has started.
uintptr_t cmdline_create_shared_block(const void* data, size_t size);
void cmdline_close_shared_block(uintptr_t handle);
