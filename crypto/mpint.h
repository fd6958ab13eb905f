// Multiple-precision unsigned integers for RSA, DSA, Diffie-Hellman, the key
// files and the SSH integer encodings.
//
// An MpInt is an array of limbs, least significant first, in one heap block
// that is wiped when freed. Limbs are 64 bits where the compiler has a 128-bit
// product (x86-64 hosts) and 32 bits otherwise (the i686 product): the value
// and every wire form are the same either way; only the limb count differs.
// Limbs at or beyond `len` read as zero, so a value may carry leading zero
// limbs. Values are immutable except through mp_set_bit and mp_decrement.
//
// Every routine that returns a value returns a new one (MpPtr frees it).
// Routines that take a modulus return null (or an error) for a zero
// modulus instead of dividing by it; mp_modinv returns null when the
// arguments share a factor.
//
// Exponentiation: mp_modpow uses Montgomery multiplication with a sliding
// window on odd moduli and is for public exponents. mp_modpow_sec is for
// secret exponents (RSA d, DSA k, DH x): a fixed window whose table is read
// in full every time, so neither its memory accesses nor its sequence of
// multiplications depend on the exponent's bits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "util/shared_types.h"

#if defined(__SIZEOF_INT128__)
using mp_limb = uint64_t;
using mp_dlimb = unsigned __int128;
constexpr unsigned MP_LIMB_BITS = 64;
#else
using mp_limb = uint32_t;
using mp_dlimb = uint64_t;
constexpr unsigned MP_LIMB_BITS = 32;
#endif
constexpr unsigned MP_LIMB_BYTES = MP_LIMB_BITS / 8;

// Largest value the routines accept from outside data: 64 Kibit. Readers
// refuse longer integers before allocating (keys and groups are checked
// against far smaller limits by their callers).
constexpr uint32_t MP_MAX_BITS = 65536;
constexpr size_t MP_MAX_BYTES = MP_MAX_BITS / 8;

struct MpInt {
  uint32_t len;    // limbs that hold the value (higher ones read as zero)
  uint32_t alloc;  // limbs allocated
  mp_limb* d;
};

// Wipes the limbs and the header, then frees; null is allowed. The shared
// constants are never freed.
void mp_free(MpInt* x);
struct MpDeleter {
  void operator()(MpInt* x) const { mp_free(x); }
};
using MpPtr = std::unique_ptr<MpInt, MpDeleter>;

extern const MpInt mp_zero;
extern const MpInt mp_one;

// Limbs needed for a value of `bits` bits.
constexpr uint32_t mp_limbs_for_bits(uint32_t bits) {
  return bits / MP_LIMB_BITS + (bits % MP_LIMB_BITS != 0);
}

// Zero, in `limbs` limbs.
MpPtr mp_new(uint32_t limbs);
// A copy with the same length.
MpPtr mp_copy(const MpInt& x);
MpPtr mp_from_u32(uint32_t v);
// 2^n.
MpPtr mp_power_of_2(uint32_t n);
// The big-endian value of bytes[0..count), trimmed. count must be at most
// MP_MAX_BYTES (larger is a fatal internal error: wire readers bound first).
MpPtr mp_from_bytes(const uint8_t* bytes, size_t count);
// Writes x as exactly `count` big-endian bytes (high bytes beyond x are
// zero; high bytes of x that do not fit are dropped).
void mp_to_bytes(const MpInt& x, uint8_t* out, size_t count);

// Byte i, byte 0 the least significant; 0 beyond the value.
uint8_t mp_byte(const MpInt& x, size_t i);
// Bit i (0 or 1); 0 beyond the value.
unsigned mp_bit(const MpInt& x, uint32_t i);
// Position of the highest set bit plus one; 0 for zero.
uint32_t mp_bitcount(const MpInt& x);
bool mp_is_zero(const MpInt& x);
// Sets (value nonzero) or clears bit i in place; i beyond the allocated
// limbs aborts the program.
void mp_set_bit(MpInt& x, uint32_t i, int value);
// -1, 0 or 1 by numeric value, whatever the lengths.
int mp_cmp(const MpInt& a, const MpInt& b);
// 1 when equal, in time that depends only on the lengths.
int mp_eq_ct(const MpInt& a, const MpInt& b);

MpPtr mp_shift_right(const MpInt& x, uint32_t n);
MpPtr mp_mul(const MpInt& a, const MpInt& b);
// a*b + c; c may be null.
MpPtr mp_mul_add(const MpInt& a, const MpInt& b, const MpInt* c);
MpPtr mp_add(const MpInt& a, const MpInt& b);
// a - b; null when b > a.
MpPtr mp_sub(const MpInt& a, const MpInt& b);

// a mod m into r (at least as many limbs as m) and floor(a / m) into q (at
// least as many limbs as a); either may be null. Refuses a zero modulus and
// results that would not fit.
[[nodiscard]] ErrorText mp_divmod(const MpInt& a, const MpInt& m, MpInt* r, MpInt* q);
// a mod m, in as many limbs as m; null when m is zero.
MpPtr mp_mod(const MpInt& a, const MpInt& m);
// (a*b) mod m; null when m is zero.
MpPtr mp_modmul(const MpInt& a, const MpInt& b, const MpInt& m);
// base^e mod m (base reduced first; e = 0 gives 1 mod m); null when m is zero.
MpPtr mp_modpow(const MpInt& base, const MpInt& e, const MpInt& m);
// The same for a secret exponent (see the top of this file). On an even
// modulus it falls back to mp_modpow.
MpPtr mp_modpow_sec(const MpInt& base, const MpInt& e, const MpInt& m);
// The y in [0, m) with x*y = 1 (mod m); null when m is zero or one, or when
// x and m are not coprime.
MpPtr mp_modinv(const MpInt& x, const MpInt& m);
// Subtracts 1 in place; x must be nonzero (zero is a fatal internal error).
void mp_decrement(MpInt& x);
// 2^bitcount(x) - 1 with the length of x.
MpPtr mp_bitmask(const MpInt& x);

// A Montgomery context for an odd modulus, for callers that exponentiate
// modulo the same number many times (a key's n, p and q).
struct MpMont;
void mp_mont_free(MpMont* m);
struct MpMontDeleter {
  void operator()(MpMont* m) const { mp_mont_free(m); }
};
using MpMontPtr = std::unique_ptr<MpMont, MpMontDeleter>;
// Null when m is even or below 3.
MpMontPtr mp_mont_new(const MpInt& m);
const MpInt& mp_mont_modulus(const MpMont& mont);
MpPtr mp_mont_modpow(const MpMont& mont, const MpInt& base, const MpInt& e);
MpPtr mp_mont_modpow_sec(const MpMont& mont, const MpInt& base, const MpInt& e);
MpPtr mp_mont_modmul(const MpMont& mont, const MpInt& a, const MpInt& b);
// Two secret-exponent powers at once, b1^e1 mod m1 and b2^e2 mod m2 (the
// two halves of an RSA CRT), interleaved where the processor makes that
// faster; the same results as two mp_mont_modpow_sec calls.
void mp_mont_modpow_sec_pair(const MpMont& m1, const MpInt& b1, const MpInt& e1,
                             const MpMont& m2, const MpInt& b2, const MpInt& e2, MpPtr* r1,
                             MpPtr* r2);

// SSH-1 integer: 16-bit big-endian bit count, then (bits + 7) / 8 bytes.
// Returns the bytes it occupies, or -1 when data is too short; with out null
// only the length is found.
int mp_ssh1_read(const uint8_t* data, size_t length, MpPtr* out);
// Writes mp_ssh1_length(x) bytes; returns that count. x must have at most
// 65535 bits.
size_t mp_ssh1_write(uint8_t* buffer, const MpInt& x);
size_t mp_ssh1_length(const MpInt& x);
// SSH-2 mpint as the blob writers make it: a 32-bit count n =
// (bitcount + 8) / 8 and n bytes (so a leading zero byte when the top bit
// falls on a byte boundary, and zero as the one byte 00).
size_t mp_ssh2_length(const MpInt& x);
size_t mp_ssh2_write(uint8_t* buffer, const MpInt& x);
