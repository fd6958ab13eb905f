/*
 * Builds heap texts for callers to own, and parses or encodes short notations. The builders
 * measure first and then fill one block, except formatting, which guesses a size and retries.
 * Allocation failure ends the program inside the allocator, so no result is checked for null here.
 */
#include "util/texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

char* text_dup(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char* out = mem_new_array<char>(n + 1);
  std::memcpy(out, text, n + 1);
  return out;
}

// Walks the arguments twice, to measure and to copy, so the list must end in a null pointer. A
// null first gives an empty text.
char* text_concat(const char* first, ...) {
  va_list ap;
  size_t total = 0;
  va_start(ap, first);
  for (const char* p = first; p; p = va_arg(ap, const char*)) total += std::strlen(p);
  va_end(ap);
  char* out = mem_new_array<char>(total + 1);
  char* w = out;
  va_start(ap, first);
  for (const char* p = first; p; p = va_arg(ap, const char*)) {
    size_t n = std::strlen(p);
    std::memcpy(w, p, n);
    w += n;
  }
  va_end(ap);
  *w = '\0';
  return out;
}

char* text_vformat(const char* format, va_list args) {
  size_t size = 512;
  char* buf = mem_new_array<char>(size);
  for (;;) {
    va_list ap;
    // vsnprintf uses up its va_list, so each retry needs a fresh copy. A 700-character result
    // fails at 512, then fits at 701.
    va_copy(ap, args);
    int n = std::vsnprintf(buf, size, format, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < size) return buf;
    // A C99 formatter reports the length it needs; an old one only that the
    // output did not fit.
    size = n >= 0 ? static_cast<size_t>(n) + 1 : size + 512;
    buf = static_cast<char*>(mem_realloc(buf, size, 1));
  }
}

char* text_format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* out = text_vformat(format, ap);
  va_end(ap);
  return out;
}

char* text_copy(char* dst, const char* src, size_t size) {
  if (size == 0) return dst;
  size_t n = std::strlen(src);
  if (n >= size) n = size - 1;
  // memmove lets src and dst overlap, as when shifting a text within its own buffer.
  std::memmove(dst, src, n);
  dst[n] = '\0';
  return dst;
}

uint32_t parse_size(const char* text) {
  // strtoul accepts leading blanks and a sign as the platform defines; its
  // result is truncated to 32 bits so that both builds agree.
  char* end = nullptr;
  uint32_t n = static_cast<uint32_t>(std::strtoul(text, &end, 10));
  const char* p = end ? end : text;
  while (is_blank_char(*p)) p++;
  // "100 k" gives 102400, while "4G" wraps to 0. Text after the multiplier is ignored.
  switch (*p) {
    case 'G': case 'g': n *= 1073741824u; break;
    case 'M': case 'm': n *= 1048576u; break;
    case 'K': case 'k': n *= 1024u; break;
    default: break;
  }
  return n;
}

int parse_control_notation(const char* text, const char** cursor) {
  *cursor = nullptr;
  if (text[0] != '^' || text[1] == '\0') return 0;
  unsigned char c = static_cast<unsigned char>(text[1]);
  if (c == '<') {
    const char* digits = text + 2;
    char* end = nullptr;
    // Base 0 also takes hex and octal, so "^<0x1B>" and "^<033>" both give 27.
    long v = std::strtol(digits, &end, 0);
    if (end == digits || *end != '>') return 0;
    *cursor = end + 1;
    return static_cast<int>(static_cast<unsigned long>(v) & 0xFF);
  }
  if (c >= 'a' && c <= 'z') {
    *cursor = text + 2;
    return c - 96;
  }
  if ((c >= '@' && c <= '_') || c == '?' || (c & 0x80)) {
    *cursor = text + 2;
    // Flipping bit 6 maps '[' (91) to 27 and '?' (63) to 127.
    return c ^ 0x40;
  }
  if (c == '~') {
    *cursor = text + 2;
    return '^';
  }
  return 0;
}

void base64_encode_group(const uint8_t* bytes, int count, char out[4]) {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Bytes fill the word from the top, leaving missing ones zero: the single byte 0x4D gives
  // indexes 19 and 16, hence "TQ==".
  uint32_t word = static_cast<uint32_t>(bytes[0]) << 16;
  if (count > 1) word |= static_cast<uint32_t>(bytes[1]) << 8;
  if (count > 2) word |= bytes[2];
  out[0] = alphabet[(word >> 18) & 0x3F];
  out[1] = alphabet[(word >> 12) & 0x3F];
  out[2] = count > 1 ? alphabet[(word >> 6) & 0x3F] : '=';
  out[3] = count > 2 ? alphabet[word & 0x3F] : '=';
}
