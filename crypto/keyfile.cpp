// Recognising key files by their first bytes, and reading a whole key file
// into wiping memory for the format readers.
#include <cstdio>
#include <cstring>

#include "crypto/keyfile.h"
#include "crypto/keyfile_internal.h"

namespace keyfile_detail {

ReadResult read_key_file(const char* filename, SecureVector<uint8_t>* out) {
  out->wipe_clear();
  std::FILE* f = filename ? std::fopen(filename, "rb") : nullptr;
  if (!f) return ReadResult::kCannotOpen;
  ReadResult result = ReadResult::kOk;
  uint8_t chunk[4096];
  WipeOnExit wipe(chunk, sizeof chunk);
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, f);
    if (n > KEYFILE_MAX_BYTES - out->size()) {
      result = ReadResult::kTooLong;
      break;
    }
    out->insert(out->end(), chunk, chunk + n);
    if (n < sizeof chunk) {
      if (std::ferror(f)) result = ReadResult::kReadError;
      break;
    }
  }
  std::fclose(f);
  return result;
}

}  // namespace keyfile_detail

namespace {

// The leading bytes that identify each format, longest claim first where
// two could share a prefix. A reader for a new format adds its row here.
struct Magic {
  int type;
  const char* text;
};
constexpr Magic kMagics[] = {
    {KEYFILE_SSH1, "SSH PRIVATE KEY FILE FORMAT 1.1\n"},
    {KEYFILE_SSH2, "Halde-User-Key-File-"},
    {KEYFILE_OPENSSH, "-----BEGIN "},
    {KEYFILE_SSHCOM, "---- BEGIN SSH2 ENCRYPTED PRIVAT"},
};

}  // namespace

int key_data_type(std::span<const uint8_t> head) {
  if (head.size() < KEYFILE_MAGIC_BYTES) return KEYFILE_UNKNOWN;
  for (const Magic& m : kMagics) {
    size_t n = std::strlen(m.text);
    if (std::memcmp(head.data(), m.text, n) == 0) return m.type;
  }
  return KEYFILE_UNKNOWN;
}

int key_file_type(const char* filename) {
  std::FILE* f = filename ? std::fopen(filename, "rb") : nullptr;
  if (!f) return KEYFILE_UNOPENABLE;
  uint8_t head[KEYFILE_MAGIC_BYTES];
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return key_data_type(std::span<const uint8_t>(head, n));
}

const char* key_type_name(int type) {
  switch (type) {
    case KEYFILE_UNOPENABLE: return "unable to open file";
    case KEYFILE_UNKNOWN: return "not a private key";
    case KEYFILE_SSH1: return "SSH-1 private key";
    case KEYFILE_SSH2: return "Halde SSH-2 private key";
    case KEYFILE_OPENSSH: return "OpenSSH SSH-2 private key";
    case KEYFILE_SSHCOM: return "ssh.com SSH-2 private key";
    default: return "INTERNAL ERROR";
  }
}
