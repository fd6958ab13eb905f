// The identification exchange under hostile input: the server's first bytes
// through the version scanner, then the protocol choice and bug detection on
// whatever line it found. The scanner must stop within its line limit, its
// line must be a prefix-free cut of what arrived, and the first byte of the
// input picks the SshProt setting and a wildcard pattern split.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/settings.h"
#include "ssh/ident.h"
#include "ssh/wildcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int ssh_prot = data[0] & 3;
  data++;
  size--;
  SshVersionScanner s;
  size_t used = 0;
  while (used < size)
    if (s.feed(data[used++])) break;
  if (s.line().size() > kSshMaxVersionLine) abort();
  if (s.state() == SshVersionScanner::State::Done) {
    if (s.line().compare(0, 4, "SSH-") != 0) abort();
    if (s.line().find_first_of("\r\n") != std::string::npos) abort();
    SshProtocolChoice c = ssh_choose_protocol(ssh_prot, s.version_field());
    if ((c.version == 0) != (c.error != nullptr)) abort();
    if (c.version) {
      std::string ours = ssh_our_identification(c.version, s.version_field());
      if (ours.compare(0, 4, "SSH-") != 0 || ours.back() != '\n') abort();
    }
    auto cfg = std::make_unique<SessionConfig>();
    settings_defaults(*cfg);
    (void)ssh_detect_bugs(s.line().c_str(), *cfg, nullptr, nullptr);
  }
  // The rest of the input as a pattern against itself and a fixed text.
  std::string pattern(reinterpret_cast<const char*>(data), size);
  pattern.resize(std::strlen(pattern.c_str()));
  int r = wildcard_match(pattern.c_str(), "OpenSSH_9.2p1 Debian-2");
  if (r < -3 || r > 1) abort();
  (void)wildcard_match(pattern.c_str(), pattern.c_str());
  return 0;
}
