// A strict reader of DER (ITU-T X.690) for the private-key structures of
// PKCS #1, RFC 5915, PKCS #8 and RFC 8018: definite lengths in their
// shortest form only, every length checked against what remains before it
// is used, INTEGERs minimal. Views point into the caller's bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace der {

constexpr uint8_t kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04, kNull = 0x05,
                  kOid = 0x06, kSequence = 0x30;
// Context-specific constructed tags [0] and [1].
constexpr uint8_t kContext0 = 0xa0, kContext1 = 0xa1;

// Reads elements one after another; the first failure sticks, and every
// later call returns an empty view.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == data_.size(); }
  // The tag of the next element; 0 at the end or after a failure.
  uint8_t peek() const { return ok_ && pos_ < data_.size() ? data_[pos_] : 0; }
  // The contents of the next element, which must carry this tag (only
  // single-byte tags exist in these structures).
  std::span<const uint8_t> get(uint8_t tag);
  // An INTEGER that must be non-negative: its contents with the sign byte
  // kept (so the bytes are exactly an SSH mpint's).
  std::span<const uint8_t> get_unsigned();
  // A small non-negative INTEGER into *out (false when above 0xffffffff).
  bool get_u32(uint32_t* out);
  // A BIT STRING with no unused bits: the bytes after the count.
  std::span<const uint8_t> get_bits();
  bool fail() { return ok_ = false; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// True when oid (an OBJECT IDENTIFIER's contents) is the dotted text given,
// encoded (e.g. "1.2.840.113549.1.1.1").
bool oid_is(std::span<const uint8_t> oid, const char* dotted);

}  // namespace der
