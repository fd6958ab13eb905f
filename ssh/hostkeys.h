// The host-key cache: which key each SSH server presented before, per user,
// so that a connection can tell a known key from a new or a changed one.
//
// One text value per key under Software\Oxtenbridge\Halde\SshHostKeys in the
// current user's hive (whatever the session root), named type@port:host,
// holding the key's cache text ("0x..,0x.."). Registry failures never become
// errors: an unreadable cache is "not cached", a failed write is silent.
#pragma once
#include <string>

inline constexpr char kHostKeyCachePath[] = "Software\\Oxtenbridge\\Halde\\SshHostKeys";

enum class HostKeyStatus : int {
  Match = 0,      // cached and identical
  NotCached = 1,  // never seen (or the cache cannot be read)
  Changed = 2,    // cached with a different key
};

// Key types: "rsa2" (SSH-2 RSA), "dss" (SSH-2 DSA), "rsa" (SSH-1 RSA).
// `cache_path` is the key holding the values; tests pass a private one.
HostKeyStatus hostkey_check(const char* host, int port, const char* key_type,
                            const char* key_text, const char* cache_path = kHostKeyCachePath);
void hostkey_store(const char* host, int port, const char* key_type, const char* key_text,
                   const char* cache_path = kHostKeyCachePath);

// The value name: type, "@", port, ":", and the host name with control
// characters, space, "%", "*", "?", DEL, bytes from 128 and a leading "."
// written as %XX.
std::string hostkey_value_name(const char* host, int port, const char* key_type);
