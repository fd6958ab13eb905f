// Blowfish's initial state: the P-array and the four S-boxes before keying.
#pragma once
#include <cstdint>

namespace cipherimpl {
extern const uint32_t blowfish_init_p[18];
extern const uint32_t blowfish_init_s[4][256];
}  // namespace cipherimpl
