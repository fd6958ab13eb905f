// Secrets kept in the settings store (the proxy password) are stored in the
// platform's per-user protected form, never as plain text.
//
// Win32: the data-protection API (CryptProtectData) of the current user,
// Base64 under a marker. Native build: a reversible stand-in with the same
// marker, keyed by the user id, so that tests see the same shape.
#pragma once
#include <cstddef>

// The stored form of `plain` (a new text from mem_alloc, owned by the
// caller). The empty text stays empty (nothing to protect).
char* protect_text(const char* plain);
// Recovers a secret from its stored form into out[size] (cut and
// terminated). A value without the marker is a plain text from an older
// store and is taken unchanged. False (and out empty) when a protected
// value cannot be opened, for example one made by another user.
bool unprotect_text(const char* stored, char* out, size_t size);

// Platform layer: protect and unprotect a byte string. The output is new
// memory from mem_alloc in *out with *out_len bytes; the caller frees (and
// wipes plain text).
bool protect_bytes(const unsigned char* in, size_t len, unsigned char** out, size_t* out_len);
bool unprotect_bytes(const unsigned char* in, size_t len, unsigned char** out, size_t* out_len);
