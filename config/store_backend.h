// Registry-like key operations under the current user's hive.
//
// The store's shared logic (config/store_common.cpp) reaches the platform
// only through these. The win32 build maps them onto the registry
// (store_win32.cpp); the native build onto an in-process tree with the same
// rules (store_posix.cpp): key and value names compare without regard to
// ASCII case, a key name has at most 255 characters, keys are created with
// every missing key above them, and only a key without subkeys can be
// deleted. Paths are already escaped and relative to the hive; the empty
// path is the hive itself.
#pragma once
#include <cstddef>
#include <cstdint>

struct RegKey;

enum class RegType : int { Missing = 0, Dword = 1, Text = 2, Other = 3 };

// Opens an existing key (write = false) or opens/creates it for writing.
RegKey* reg_open(const char* path, bool write);
void reg_close(RegKey* k);

// Looks up a value. On success *type is its type and *len its full length in
// bytes; at most `cap` bytes of it are copied to buf (buf may be null when
// cap is 0). A missing value or a failed query gives false.
bool reg_get_value(RegKey* k, const char* name, RegType* type, void* buf, size_t cap,
                   size_t* len);
// Stores a value (Dword: 4 bytes; Text: the bytes as given).
bool reg_set_value(RegKey* k, const char* name, RegType type, const void* data, size_t len);

// Number of direct subkeys, or -1.
int reg_subkey_count(RegKey* k);
// The raw (escaped) name of subkey `index` into buf[size], terminated; false
// when there is none or it does not fit.
bool reg_subkey_name(RegKey* k, int index, char* buf, size_t size);

// Deletes the key at `path`; it must exist and have no subkeys.
bool reg_delete(const char* path);

// Native build only: empties the in-process store (tests start clean).
void store_test_reset();

// The clean-up of store_cleanup_all on given raw key paths: deletes
// `program_key` with everything below it, then `vendor_key` when it has no
// subkeys left. Success flag of the first deletion.
bool store_cleanup_keys(const char* program_key, const char* vendor_key);
