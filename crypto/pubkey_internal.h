// Blob reading and writing shared by rsa.cpp, dsa.cpp and dh.cpp.
//
// BlobReader reads SSH-2 strings and mpints from a view with a sticky
// failure flag: each length is compared with what remains before it is
// used, a failed read leaves the position unchanged, and every read after a
// failure returns empty. BlobWriter appends the same forms.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "crypto/mpint.h"
#include "crypto/pubkey.h"

namespace pubkey_detail {

class BlobReader {
 public:
  explicit BlobReader(ByteSpan data) : data_(data) {}
  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == data_.size(); }
  size_t remaining() const { return data_.size() - pos_; }

  bool get_u32(uint32_t* v) {
    if (!ok_ || remaining() < 4) return fail();
    const uint8_t* p = data_.data() + pos_;
    *v = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
    pos_ += 4;
    return true;
  }
  // A view of the next string's bytes, valid while the data lives.
  ByteSpan get_string() {
    uint32_t len;
    size_t start = pos_;
    if (!get_u32(&len)) return {};
    if (len > remaining()) {
      pos_ = start;
      fail();
      return {};
    }
    ByteSpan s = data_.subspan(pos_, len);
    pos_ += len;
    return s;
  }
  // The next string as an unsigned integer (a leading zero byte allowed).
  // With refuse_negative, a first byte with its top bit set fails, as the
  // SSH-2 mpint is two's complement.
  MpPtr get_mpint(bool refuse_negative = false) {
    size_t start = pos_;
    ByteSpan s = get_string();
    if (!ok_) return nullptr;
    if (s.size() > MP_MAX_BYTES || (refuse_negative && !s.empty() && (s[0] & 0x80))) {
      pos_ = start;
      fail();
      return nullptr;
    }
    return mp_from_bytes(s.data(), s.size());
  }
  bool get_name(std::string_view want) {
    ByteSpan s = get_string();
    if (!ok_) return false;
    if (s.size() != want.size() || std::memcmp(s.data(), want.data(), s.size()) != 0)
      return fail();
    return true;
  }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }
  ByteSpan data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

template <typename Vec>
class BlobWriter {
 public:
  explicit BlobWriter(Vec& out) : out_(out) {}
  void put_u32(uint32_t v) {
    size_t at = out_.size();
    out_.resize(at + 4);
    out_[at] = static_cast<uint8_t>(v >> 24);
    out_[at + 1] = static_cast<uint8_t>(v >> 16);
    out_[at + 2] = static_cast<uint8_t>(v >> 8);
    out_[at + 3] = static_cast<uint8_t>(v);
  }
  void put_string(const void* p, size_t n) {
    put_u32(static_cast<uint32_t>(n));
    size_t at = out_.size();
    out_.resize(at + n);
    if (n) std::memcpy(out_.data() + at, p, n);
  }
  void put_string(std::string_view s) { put_string(s.data(), s.size()); }
  void put_mpint(const MpInt& x) {
    uint8_t head[4];
    size_t n = mp_ssh2_length(x) - 4;
    head[0] = static_cast<uint8_t>(n >> 24);
    head[1] = static_cast<uint8_t>(n >> 16);
    head[2] = static_cast<uint8_t>(n >> 8);
    head[3] = static_cast<uint8_t>(n);
    out_.insert(out_.end(), head, head + 4);
    for (size_t i = n; i-- > 0;) out_.push_back(mp_byte(x, i));
  }

 private:
  Vec& out_;
};

// "0x<hex>" of x, lowercase, no leading zeros ("0x0" for zero), appended.
void append_hex(std::vector<char>& out, const MpInt& x);
// "<type> <bits> xx:xx:...:xx" of the MD5 of blob (mem_alloc).
char* ssh2_fingerprint(const char* type, uint32_t bits, ByteSpan blob);
// 1 when a[0..n) equals b[0..n), in time independent of where they differ.
int equal_ct(const uint8_t* a, const uint8_t* b, size_t n);

}  // namespace pubkey_detail
