// The settings store: saved sessions, folders and session roots.
//
// Sessions are keys below the session root (by default
// Software\Oxtenbridge\Halde\Sessions in the current user's registry hive),
// one value per setting. Session names are paths relative to the root, folder
// levels joined by backslashes; the empty name (or null) is the root itself.
// A folder is a key whose integer value `IsFolder` is 1. Key paths are
// escaped as a whole before they reach the registry ("Default Settings" is
// the key Default%20Settings) and key names read back are unescaped.
//
// The win32 build uses the real registry; the native build an in-process
// store with the same semantics (case-insensitive names, typed values, keys
// that must be empty to be deleted), so portable tests can use it.
//
// No operation reports an error text: failures are a null handle, a failed
// read (the caller's default applies), a lost write, an empty listing or a
// false success flag. Roots of kinds 3 to 6 are recognised but every
// operation on them fails. The read-only flag of the root is not checked
// here (the settings dialog honours it).
#pragma once
#include <cstddef>
#include <cstdint>

#include "config/settings.h"

// An open session (or folder) key. Null is a valid "missing" handle for
// every operation below.
struct StoreHandle;

// Opens the key of `name` for reading; null when it does not exist or the
// root kind is unsupported.
StoreHandle* store_open_read(const SessionRoot& root, const char* name);
// Opens the key of `name` for writing, creating it and every missing key
// above it; null on failure. A name whose key path does not fit whole is
// cut (see store_name_fits): callers that create keys check it first.
StoreHandle* store_open_write(const SessionRoot& root, const char* name);
void store_close(StoreHandle* h);
// True when the escaped key path of `name` under the root fits the
// registry's limit of 511 characters (false for unsupported roots).
bool store_name_fits(const SessionRoot& root, const char* name);

// Reads the text value `key` into buf[size], cut to size - 1 bytes and
// terminated. True only when the value exists, is a text and is not empty;
// on failure buf is left untouched.
bool store_read_text(StoreHandle* h, const char* key, char* buf, size_t size);
// Reads the integer value `key`; true and *value set when it exists and is
// an integer.
bool store_read_int(StoreHandle* h, const char* key, int* value);
// Stores a text (REG_SZ with its terminator; the empty text reads back as
// absent).
void store_write_text(StoreHandle* h, const char* key, const char* text);
void store_write_int(StoreHandle* h, const char* key, int value);

// Opens the session, reads one text as store_read_text, closes.
bool store_read_session_text(const SessionRoot& root, const char* name, const char* key,
                             char* buf, size_t size);

// True when the key exists and its `IsFolder` value is non-zero.
bool store_is_folder(const SessionRoot& root, const char* name);
// Opens or creates the key and marks it as a folder; success flag.
bool store_make_folder(const SessionRoot& root, const char* name);
// Deletes the one key (it must have no subkeys); success flag.
bool store_delete_key(const SessionRoot& root, const char* name);
// Deletes a session, or a folder with everything below it; success flag.
bool store_delete_tree(const SessionRoot& root, const char* name);

// A listing of the direct subkeys of a folder.
struct StoreListing;
// Null when the folder cannot be opened.
StoreListing* store_list_open(const SessionRoot& root, const char* folder);
// Copies the next subkey name, unescaped, into buf[size] (cut and
// terminated) and returns buf; null when there are no more.
char* store_list_next(StoreListing* l, char* buf, size_t size);
void store_list_close(StoreListing* l);

// One entry of a walk.
struct StoreListEntry {
  int root_kind;
  const char* root_path;
  int root_read_only;
  const char* name;       // one key level, unescaped
  const char* full_name;  // folder\name, or name at the top level
  bool is_folder;
};

enum StoreWalkPhase : int { WALK_BEFORE = 1, WALK_AFTER = 2 };
inline constexpr int kWalkUnlimited = 65535;

using StoreWalkCallback = void (*)(const StoreListEntry& entry, uintptr_t data[8], int phase);
// Orders entries like strcmp (negative: a first).
using StoreWalkCompare = int (*)(const StoreListEntry& a, const StoreListEntry& b);

// Walks the tree below `folder` in sorted order (compare, or by default:
// "Default Settings", "..", folders, then sessions, each by byte order),
// calling `cb` before and after each entry and descending into folders while
// depth > 0 (kWalkUnlimited: no limit). False when depth is negative or a
// folder cannot be listed.
bool store_walk(const SessionRoot& root, const char* folder, int depth, StoreWalkCallback cb,
                StoreWalkCompare compare, uintptr_t data[8]);

// The session list of the settings dialog: "Default Settings" (top level)
// or ".." (inside a folder) first, then the folder's entries as full names,
// folders before sessions, each group in byte order.
struct SessionList {
  int count = 0;
  char** names = nullptr;  // count texts, all inside `block`
  char* block = nullptr;
};
void session_list_build(const SessionRoot& root, SessionList* list, const char* folder);
void session_list_free(SessionList* list);

// The part after the last backslash or "/" (the whole name when none).
const char* name_last_part(const char* name);
// The part before the last backslash or "/" into buf[size] (empty when none).
char* name_parent(const char* name, char* buf, size_t size);
// folder\name into buf[size], or the name alone when the folder is empty or
// null; cut and terminated.
char* name_join(const char* folder, const char* name, char* buf, size_t size);

// Removes everything the program keeps in the user's registry: every key
// below Software\Oxtenbridge\Halde recursively, that key, and then
// Software\Oxtenbridge when nothing else is left in it. Success flag.
bool store_cleanup_all();

// Key-path escaping (exposed for tests and for callers that name keys).
// Escapes `path` into out[size] (size >= 1): control bytes and space, "%",
// "*", "?", 127 and bytes 128-255 become %XX, as does a leading "."; the
// result is at most 511 characters (an escape that would not fit is not
// started). Returns out.
char* store_escape_path(const char* path, char* out, size_t size);
// Reverses the escaping of one key name into out[size] (cut and terminated).
char* store_unescape_name(const char* name, char* out, size_t size);
// The root's key path (unescaped): "Software\Oxtenbridge\Halde\Sessions" for
// kind 0, the root path for kind 1, null for unsupported kinds.
const char* store_root_path(const SessionRoot& root);
// True for the root kinds that hold sessions (0 and 1).
bool store_root_supported(const SessionRoot& root);
