#include "util/memory.h"

#include <cstdlib>
#include <new>

#include "util/fatal.h"

namespace {

constexpr size_t kMaxAllocation = 2147483647u;

// True when count * size stays within kMaxAllocation; checked by division so
// the product itself cannot wrap on a 32-bit size_t.
bool size_ok(size_t count, size_t size) {
  return size == 0 || kMaxAllocation / size >= count;
}

}  // namespace

void out_of_memory() { platform_fatal_exit("Out of memory!", 1); }

void* mem_alloc(size_t count, size_t size) {
  if (!size_ok(count, size)) out_of_memory();
  size_t bytes = count * size;
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) out_of_memory();
  return p;
}

void* mem_realloc(void* ptr, size_t count, size_t size) {
  if (!size_ok(count, size)) out_of_memory();
  size_t bytes = count * size;
  if (!bytes) bytes = 1;
  void* p = ptr ? std::realloc(ptr, bytes) : std::malloc(bytes);
  if (!p) out_of_memory();
  return p;
}

void mem_free(void* ptr) { std::free(ptr); }

void install_out_of_memory_handler() { std::set_new_handler(&out_of_memory); }
