// The random pool: the program's one source of random bytes for SSH
// (padding, cookies, session keys, Diffie-Hellman exponents, nonces).
//
// A 1200-byte pool stirred with the SHA-1 compression function, fed with
// system noise (start-up, every stir, every five minutes while in use, and
// events from the window and the sockets) and with the operating system's
// own random source at every reference and every stir, and carried across
// runs in a 600-byte seed file (HALDE.RND). Process-wide, main thread only.
// The pool exists while an SSH session holds a reference; when the last
// reference goes, its contents are wiped.
#pragma once
#include <cstddef>
#include <cstdint>

#include "util/secure.h"

// Takes a reference. The first one (from none) clears the pool, feeds it
// the start-up noise (which reads the seed file), mixes in the operating
// system's random source, stirs, and starts the five-minute noise timer.
void pool_ref();
// Drops a reference; the last one wipes the pool.
void pool_unref();
// True while a reference is held.
bool pool_active();

// Absorbs event-sized noise; ignored while no reference is held.
void pool_add(const void* data, size_t len);
// XORs bulk noise (a seed file, directory records) into the pool.
void pool_add_bulk(const void* data, size_t len);
void pool_stir();
// The next random byte; the caller must hold a reference.
uint8_t pool_byte();
// len bytes of pool_byte (the shape of pubkey_set_random's source).
void pool_fill(uint8_t* out, size_t len);

// 600 bytes of seed for the next run (the pool is stirred before and after).
SecureBuffer pool_export_seed();

// Writes a fresh seed to the seed file when a reference is held: created
// or truncated at the first location that can be opened for writing.
// Every failure is silent (the old file stays).
void seed_save();
// Hands the seed file's contents to `sink` in reads of up to 1024 bytes,
// from the first location where the file exists; nothing when there is none.
void seed_load(void (*sink)(const void* data, size_t len));
// Deletes the seed file at every location where it may be (the command
// that removes everything the program keeps).
void seed_delete_all();

// A noise event: the value, the tick count and the high-resolution counter.
// The socket layer and the window procedure call it.
void noise_event(uint32_t value);
