// Owned texts and small parsers shared by the whole program.
//
// Every text returned here is new memory from mem_alloc, owned by the caller
// (release it with mem_free, or hold it in a UniqueText).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "util/memory.h"

// A copy of `text`, or null for null.
char* text_dup(const char* text);
// All the texts up to a terminating null, joined in order.
char* text_concat(const char* first, ...);
// printf-style formatting into a new text of whatever length it needs.
char* text_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* text_vformat(const char* format, va_list args);

// Copies `src` into dst[size], cut to size - 1 bytes and always terminated
// (when size > 0). Returns dst.
char* text_copy(char* dst, const char* src, size_t size);

// A byte count such as "1G", "100 k" or "512": an unsigned decimal number,
// optional blanks, then an optional G/M/K multiplier. Wraps on overflow.
uint32_t parse_size(const char* text);

// Caret notation for one control character: "^c", "^[", "^?", "^~" or
// "^<number>". Returns the character and sets *cursor past the notation; when
// the text does not begin with a valid notation returns 0 with *cursor null.
int parse_control_notation(const char* text, const char** cursor);

// Encodes 1 to 3 bytes as one Base64 group of four characters (with "="
// padding). `out` receives exactly four characters, no terminator.
void base64_encode_group(const uint8_t* bytes, int count, char out[4]);

// The blank characters of the C locale: space, \t, \n, \v, \f, \r.
inline bool is_blank_char(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
