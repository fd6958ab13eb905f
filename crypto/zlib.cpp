// The "zlib" and "zlib@openssh.com" SshCompressors and the compressor list.
#include <cstring>

#include "crypto/zlib.h"
#include "crypto/zlib_internal.h"

// The last field, delayed, is left at its default of false; that and the name are the only
// differences from the entry below.
constexpr SshCompressor ssh_zlib = {
    "zlib",
    zlibimpl::compress_init,
    zlibimpl::compress_free,
    zlibimpl::compress_block,
    zlibimpl::decompress_init,
    zlibimpl::decompress_free,
    zlibimpl::decompress_block,
    zlibimpl::disable_compression,
    "zlib (RFC1950)",
};

// The same stream, started after authentication (OpenSSH's PROTOCOL 1.2).
constexpr SshCompressor ssh_zlib_openssh = {
    "zlib@openssh.com",
    zlibimpl::compress_init,
    zlibimpl::compress_free,
    zlibimpl::compress_block,
    zlibimpl::decompress_init,
    zlibimpl::decompress_free,
    zlibimpl::decompress_block,
    zlibimpl::disable_compression,
    "zlib (RFC1950)",
    true,
};

namespace {
// The order is the preference order: the delayed form is offered ahead of plain zlib.
constexpr const SshCompressor* kCompressors[] = {&ssh_zlib_openssh, &ssh_zlib};
}

std::span<const SshCompressor* const> ssh_compressors() { return kCompressors; }

// Matches the whole name, case included, so "none" or an unknown name gives null.
const SshCompressor* ssh_compressor_by_name(const char* name) {
  for (const SshCompressor* c : kCompressors)
    if (std::strcmp(c->ssh_name, name) == 0) return c;
  return nullptr;
}
