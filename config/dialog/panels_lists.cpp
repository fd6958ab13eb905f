// The packed lists behind the environment, port-forwarding and
// terminal-mode panels: NUL-terminated entries ended by an empty entry.
#include <cstring>

#include "config/dialog/panels_internal.h"

namespace panels {
namespace {

// Offset of the end entry (the bytes of the entries before it). In a
// damaged list (a record copied from elsewhere) the list ends before the
// first entry that lacks its terminator or leaves no room for the end entry.
size_t list_end(const char* list, size_t size) {
  size_t pos = 0;
  while (pos < size && list[pos]) {
    const void* nul = std::memchr(list + pos, 0, size - pos);
    if (!nul) break;
    size_t next = static_cast<size_t>(static_cast<const char*>(nul) - list) + 1;
    if (next >= size) break;
    pos = next;
  }
  return pos < size ? pos : size - 1;
}

}  // namespace

const char* list_entry(const char* list, size_t size, int i) {
  if (i < 0) return nullptr;
  size_t end = list_end(list, size);
  size_t pos = 0;
  for (int n = 0; pos < end; n++) {
    if (n == i) return list + pos;
    pos += std::strlen(list + pos) + 1;
  }
  return nullptr;
}

bool list_append(char* list, size_t size, const char* entry) {
  size_t end = list_end(list, size);
  size_t len = std::strlen(entry);
  if (!len || end + len + 2 >= size) return false;
  std::memcpy(list + end, entry, len + 1);
  list[end + len + 1] = '\0';
  return true;
}

void list_remove(char* list, size_t size, int i) {
  const char* e = list_entry(list, size, i);
  if (!e) return;
  size_t end = list_end(list, size);
  size_t at = static_cast<size_t>(e - list);
  size_t len = std::strlen(e) + 1;
  std::memmove(list + at, list + at + len, end - (at + len));
  list[end - len] = '\0';
}

}  // namespace panels
