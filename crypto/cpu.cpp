// Run-time detection of the x86 SHA extensions, AVX2, AES-NI and PCLMULQDQ. Other processors (and
// compilers without cpuid.h) always take the portable code.
#include "crypto/cpu.h"

#include <atomic>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {
// 0 unknown, 1 absent, 2 present.
std::atomic<int> sha_state{0};
std::atomic<int> avx2_state{0};
std::atomic<int> aes_state{0};
// Tested before the cached states at each query and never written into them, so clearing it brings
// the detected answers back.
std::atomic<bool> forced_portable{false};
std::atomic<bool> forced_no_avx512{false};

// Wants SSSE3 and SSE4.1 from leaf 1 as well as the SHA bit, EBX bit 29 of leaf 7.
bool detect_sha() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!ssse3 || !sse41) return false;
  // __cpuid_count does not check that the leaf exists. On a processor without leaf 7 the registers
  // could hold unrelated data, and its bits would be misread as features.
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return b & (1u << 29);
#else
  return false;
#endif
}

bool detect_avx2() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool osxsave = c & (1u << 27), avx = c & (1u << 28);
  // OSXSAVE has to be confirmed before xgetbv runs, because the instruction faults when the
  // operating system has not enabled it.
  if (!osxsave || !avx) return false;
  unsigned xcr0_lo, xcr0_hi;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  // The processor may have AVX while the system does not preserve the YMM registers across context
  // switches. XCR0 = 7 passes; XCR0 = 3 gives 3 & 6 = 2 and is refused.
  if ((xcr0_lo & 6) != 6) return false;  // XMM and YMM state enabled
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  // BMI2 is part of the answer too, so a processor with AVX2 alone is reported as lacking it.
  return (b & (1u << 5)) && (b & (1u << 8));  // AVX2, BMI2
#else
  return false;
#endif
}
// AES-NI with the SSSE3/SSE4.1 byte shuffles the AES code also uses, and
// PCLMULQDQ reported alongside (the AES code does not need it).
bool detect_aes() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19), aes = c & (1u << 25);
  return ssse3 && sse41 && aes;
#else
  return false;
#endif
}

bool detect_pclmul() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return c & (1u << 1);
#else
  return false;
#endif
}
std::atomic<int> pclmul_state{0};

// Runs the detector on first use and remembers 1 or 2. Two threads may both find 0 and detect at
// once, but they store the same value, and since that integer is the whole result, relaxed
// ordering is enough. The forced case returns before touching the state, so a forced "no" is never
// cached.
bool cached(std::atomic<int>& state, bool (*detect)()) {
  if (forced_portable.load(std::memory_order_relaxed)) return false;
  int s = state.load(std::memory_order_relaxed);
  if (s == 0) {
    s = detect() ? 2 : 1;
    state.store(s, std::memory_order_relaxed);
  }
  return s == 2;
}
}  // namespace

bool cpu_aes_available() { return cached(aes_state, detect_aes); }
bool cpu_pclmul_available() { return cached(pclmul_state, detect_pclmul); }

// Follows the same steps as cached(), written out; a change to the caching rule has to be made in
// both forms.
bool cpu_sha_available() {
  if (forced_portable.load(std::memory_order_relaxed)) return false;
  int s = sha_state.load(std::memory_order_relaxed);
  if (s == 0) {
    s = detect_sha() ? 2 : 1;
    sha_state.store(s, std::memory_order_relaxed);
  }
  return s == 2;
}

// Overrides each feature query in this file from its next call on. Code that has already asked and
// chosen a path is not affected.
void crypto_force_portable(bool on) { forced_portable.store(on, std::memory_order_relaxed); }

bool cpu_avx2_available() {
  if (forced_portable.load(std::memory_order_relaxed)) return false;
  int s = avx2_state.load(std::memory_order_relaxed);
  if (s == 0) {
    s = detect_avx2() ? 2 : 1;
    avx2_state.store(s, std::memory_order_relaxed);
  }
  return s == 2;
}

namespace {
std::atomic<int> adx_state{0};

// No XCR0 test is needed here: MULX and the ADX additions work on general-purpose registers, which
// the system saves in any case.
bool detect_mulx_adx() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned a, b, c, d;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & (1u << 8)) && (b & (1u << 19));  // BMI2, ADX
#else
  return false;
#endif
}
}  // namespace

bool cpu_mulx_adx_available() {
  if (forced_portable.load(std::memory_order_relaxed)) return false;
  int s = adx_state.load(std::memory_order_relaxed);
  if (s == 0) {
    s = detect_mulx_adx() ? 2 : 1;
    adx_state.store(s, std::memory_order_relaxed);
  }
  return s == 2;
}

namespace {
std::atomic<int> ifma_state{0};

bool detect_avx512ifma() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  if (!(c & (1u << 27))) return false;  // OSXSAVE
  unsigned xcr0_lo, xcr0_hi;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  // 0xE6 is bits 1, 2, 5, 6 and 7. A system that enables only AVX, with XCR0 = 7, yields 6 and is
  // refused; 0xE7 passes.
  if ((xcr0_lo & 0xE6) != 0xE6) return false;  // XMM, YMM, opmask and both ZMM halves
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & (1u << 16)) && (b & (1u << 21));  // AVX512F, AVX512IFMA
#else
  return false;
#endif
}
}  // namespace

bool cpu_avx512ifma_available() {
  // Either switch hides the feature, and both are read before the cache so that neither disturbs
  // the detected value.
  if (forced_portable.load(std::memory_order_relaxed) || forced_no_avx512.load(std::memory_order_relaxed))
    return false;
  int s = ifma_state.load(std::memory_order_relaxed);
  if (s == 0) {
    s = detect_avx512ifma() ? 2 : 1;
    ifma_state.store(s, std::memory_order_relaxed);
  }
  return s == 2;
}

namespace {
std::atomic<int> ssse3_state{0};
bool detect_ssse3() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return c & (1u << 9);
#else
  return false;
#endif
}
}  // namespace

bool cpu_ssse3_available() { return cached(ssse3_state, detect_ssse3); }

namespace {
std::atomic<int> avx512vl_state{0};
bool detect_avx512vl() {
#if defined(__i386__) || defined(__x86_64__)
  // Success here already proves OSXSAVE and the presence of leaf 7, so the xgetbv and
  // __cpuid_count below need no checks of their own. It also makes AVX2 and BMI2 conditions of
  // this result. The detector is called directly, leaving avx2_state alone.
  if (!detect_avx2()) return false;
  unsigned xcr0_lo, xcr0_hi;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  if ((xcr0_lo & 0xe6) != 0xe6) return false;  // XMM, YMM, opmask and ZMM state
  unsigned a, b, c, d;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & (1u << 16)) && (b & (1u << 31));  // AVX-512 F, VL
#else
  return false;
#endif
}
}  // namespace

bool cpu_avx512vl_available() {
  // The AVX-512 switch is tested outside cached(), which knows only the portable one; putting it
  // inside the detector would freeze its current setting into the cache.
  return !forced_no_avx512.load(std::memory_order_relaxed) && cached(avx512vl_state, detect_avx512vl);
}

// Narrower than crypto_force_portable: it turns off only the IFMA and VL queries, so AVX2 and the
// other features are still reported as detected.
void crypto_force_no_avx512(bool on) { forced_no_avx512.store(on, std::memory_order_relaxed); }
