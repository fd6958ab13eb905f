// The SshHash list and the hash handle.
#include "crypto/hash.h"

namespace {
constexpr const SshHash* hash_list[] = {&ssh_sha1, &ssh_sha256, &ssh_sha384, &ssh_sha512};
}

std::span<const SshHash* const> ssh_hashes() { return hash_list; }

HashHandle& HashHandle::operator=(HashHandle&& o) noexcept {
  // Moving a handle onto itself would otherwise finish its own hash.
  if (this != &o) {
    abandon();
    h_ = o.h_;
    s_ = o.s_;
    o.s_ = nullptr;
  }
  return *this;
}

// Finishes an unfinished hash and drops the result; scratch fits SHA-512, the longest in
// hash_list.
void HashHandle::abandon() {
  if (!s_) return;
  uint8_t scratch[64];
  h_->final(s_, scratch);
  s_ = nullptr;
}
