// Which accelerated code paths the crypto library may use.
//
// Features are read from cpuid once. Tests (and the benchmark) can force the
// portable C code so that both paths are exercised on any machine.
#pragma once

// True when the processor has the SHA extensions (with SSSE3 and SSE4.1) and
// the portable path is not forced.
bool cpu_sha_available();
// True when the processor has AVX2 and BMI2, the operating system saves
// the YMM registers, and the portable path is not forced.
bool cpu_avx2_available();
// True when the processor has the AES instructions (with SSSE3 and SSE4.1)
// and the portable path is not forced.
bool cpu_aes_available();
// True when the processor has carry-less multiplication (PCLMULQDQ) and the
// portable path is not forced.
bool cpu_pclmul_available();
// Forces (true) or releases (false) the portable code paths.
void crypto_force_portable(bool on);
// Forces (true) or releases (false) the code without AVX-512: the AVX2 and
// SSSE3 paths, so that tests reach them on processors that have AVX-512.
void crypto_force_no_avx512(bool on);
// True when the processor has BMI2 (mulx) and ADX (adcx/adox), which the
// big-number multiplication uses on x86-64, and the portable path is not
// forced.
bool cpu_mulx_adx_available();
// True when the processor has AVX-512 F and IFMA and the operating system
// saves the ZMM registers, and the portable path is not forced; the 64-bit
// big-number exponentiation uses 52-bit multiply-add lanes then.
bool cpu_avx512ifma_available();
// True when the processor has SSSE3 and the portable path is not forced
// (ChaCha20's four-block code).
bool cpu_ssse3_available();
// True when the processor has AVX-512 F and VL (and AVX2) and the operating
// system saves the ZMM registers, and the portable path is not forced:
// ChaCha20's eight-block code then gets 32 vector registers and rotations.
bool cpu_avx512vl_available();
