// The DER reader: tag, length (short form, or long form with the fewest
// bytes and a value that needs them), contents.
#include "crypto/der.h"

#include <algorithm>
#include <cstdlib>

namespace der {

std::span<const uint8_t> Reader::get(uint8_t tag) {
  if (!ok_ || data_.size() - pos_ < 2 || data_[pos_] != tag) return fail(), std::span<const uint8_t>();
  size_t p = pos_ + 1;
  uint8_t first = data_[p++];
  size_t len;
  if (first < 0x80) {
    len = first;
  } else {
    size_t n = first & 0x7f;
    // Four length bytes reach far beyond any key file; 0x80 (indefinite)
    // is not DER.
    if (n == 0 || n > 4 || data_.size() - p < n || data_[p] == 0) return fail(), std::span<const uint8_t>();
    len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | data_[p++];
    if (len < 0x80) return fail(), std::span<const uint8_t>();
  }
  if (len > data_.size() - p) return fail(), std::span<const uint8_t>();
  pos_ = p + len;
  return data_.subspan(p, len);
}

std::span<const uint8_t> Reader::get_unsigned() {
  std::span<const uint8_t> v = get(kInteger);
  if (!ok_) return {};
  if (v.empty() || (v[0] & 0x80) || (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)))
    return fail(), std::span<const uint8_t>();
  return v;
}

bool Reader::get_u32(uint32_t* out) {
  std::span<const uint8_t> v = get_unsigned();
  if (!ok_) return false;
  if (v[0] == 0) v = v.subspan(1);
  if (v.size() > 4) return fail();
  uint32_t x = 0;
  for (uint8_t b : v) x = x << 8 | b;
  *out = x;
  return true;
}

std::span<const uint8_t> Reader::get_bits() {
  std::span<const uint8_t> v = get(kBitString);
  if (!ok_) return {};
  if (v.empty() || v[0] != 0) return fail(), std::span<const uint8_t>();
  return v.subspan(1);
}

bool oid_is(std::span<const uint8_t> oid, const char* dotted) {
  // Encode the dotted form and compare; the texts are our own constants.
  uint8_t enc[32];
  size_t n = 0;
  unsigned long arcs[16];
  size_t count = 0;
  const char* s = dotted;
  while (*s && count < 16) {
    char* end;
    arcs[count++] = std::strtoul(s, &end, 10);
    s = *end == '.' ? end + 1 : end;
  }
  if (count < 2) return false;
  unsigned long vals[16];
  vals[0] = arcs[0] * 40 + arcs[1];
  for (size_t i = 2; i < count; ++i) vals[i - 1] = arcs[i];
  for (size_t i = 0; i + 1 < count; ++i) {
    uint8_t tmp[8];
    size_t t = 0;
    unsigned long v = vals[i];
    do {
      tmp[t++] = static_cast<uint8_t>(v & 0x7f);
      v >>= 7;
    } while (v);
    while (t > 0) {
      if (n >= sizeof enc) return false;
      --t;
      enc[n++] = static_cast<uint8_t>(tmp[t] | (t ? 0x80 : 0));
    }
  }
  return oid.size() == n && std::equal(oid.begin(), oid.end(), enc);
}

}  // namespace der
