/*
 * Carries out the SSH version exchange without touching a socket. The scanner takes the server's
 * bytes one at a time until feed answers true, leaving the whole line and its version field. The
 * field decides between SSH-1 and SSH-2 and shapes the line sent back, while the whole line is
 * searched for server software with known bugs. The functions after the scanner keep no state, so
 * a caller needs a scan that ended in Done before using them.
 */
#include "ssh/ident.h"

#include <cstdlib>
#include <cstring>

#include "config/settings.h"
#include "ssh/wildcard.h"

bool SshVersionScanner::feed(uint8_t c) {
  switch (state_) {
    case State::Done:
    case State::Failed:
      return true;
    case State::SkipLine:
      if (c == '\n') state_ = State::AwaitLineStart;
      return false;
    case State::AwaitLineStart:
      state_ = c == 'S' ? State::AwaitS2 : State::SkipLine;
      // A line feed that breaks the prefix also ends its line. Going to SkipLine would swallow the
      // following line, so an empty line just before "SSH-2.0-x" would hide the identification.
      if (c == '\n') state_ = State::AwaitLineStart;
      return false;
    case State::AwaitS2:
      state_ = c == 'S' ? State::AwaitH : State::SkipLine;
      if (c == '\n') state_ = State::AwaitLineStart;
      return false;
    case State::AwaitH:
      state_ = c == 'H' ? State::AwaitDash : State::SkipLine;
      if (c == '\n') state_ = State::AwaitLineStart;
      return false;
    case State::AwaitDash:
      if (c == '-') {
        // The prefix was matched without being stored, so it is put back here; its four bytes
        // count towards the length limit.
        line_ = "SSH-";
        field_pos_ = 0;
        state_ = State::InLine;
      } else {
        state_ = c == '\n' ? State::AwaitLineStart : State::SkipLine;
      }
      return false;
    case State::InLine:
      break;
  }
  // Tested before storing: a line feed arriving as the 255th byte still fits, but any byte after
  // 255 stored ones fails the scan.
  if (line_.size() >= kSshMaxVersionLine) {
    state_ = State::Failed;
    return true;
  }
  line_.push_back(char(c));
  if (field_pos_ >= 0) {
    if (c == '-') {
      field_pos_ = -1;
    } else if (field_pos_ < 9) {
      // Characters past the ninth are left out of the field but stay in line_. Rewriting the
      // terminator each time keeps version_field() a valid string in mid-scan.
      field_[field_pos_++] = char(c);
      field_[field_pos_] = 0;
    }
    return false;
  }
  if (c != '\n') return false;
  // The line feed just stored guarantees a hit, so the position is never npos.
  line_.resize(line_.find_first_of("\r\n"));
  state_ = State::Done;
  return true;
}

namespace {

unsigned read_number(const char*& s) {
  unsigned v = 0;
  while (*s >= '0' && *s <= '9') {
    unsigned d = unsigned(*s++ - '0');
    // With 32-bit unsigned, 4294967295 is still exact; a last digit of 6 gives 429496729 >
    // 429496728 and pins the value at the maximum, where further digits leave it.
    v = v > (~0u - d) / 10 ? ~0u : v * 10 + d;  // saturate: no wrap on absurd fields
  }
  return v;
}

}  // namespace

// Compares numbers, not text, so "1.5" is below "1.99". A missing number reads as 0, which makes
// "2" equal to "2.0"; whatever follows the second number is ignored.
int version_compare(const char* a, const char* b) {
  unsigned na = read_number(a), nb = read_number(b);
  if (na != nb) return na < nb ? -1 : 1;
  if (*a == '.') a++;
  if (*b == '.') b++;
  na = read_number(a);
  nb = read_number(b);
  if (na != nb) return na < nb ? -1 : 1;
  return 0;
}

// A server field of "1.99" means both protocols: it is below 2.0 yet offers 2, so neither "only"
// setting refuses it.
SshProtocolChoice ssh_choose_protocol(int ssh_prot, const char* server_field) {
  bool below_2 = version_compare(server_field, "2.0") < 0;
  bool offers_2 = version_compare(server_field, "1.99") >= 0;
  switch (ssh_prot) {
    case 0:
      if (!below_2) return {0, "SSH protocol version 1 required by user but not provided by server"};
      return {1, nullptr};
    case 3:
      if (!offers_2) return {0, "SSH protocol version 2 required by user but not provided by server"};
      return {2, nullptr};
    case 1:
      // Preferring 1 gives way only when the server has nothing but 2: "1.99" yields 1, "2.0"
      // yields 2. The default case takes 2 for both.
      return {offers_2 && !below_2 ? 2 : 1, nullptr};
    default:
      return {offers_2 ? 2 : 1, nullptr};
  }
}

std::string ssh_our_identification(int version, const char* server_field) {
  std::string line;
  if (version == 2) {
    line = std::string("SSH-2.0-") + kSshProgramVersion + "\r\n";
  } else {
    // A server at "1.3" is answered with "1.3", one at "1.99" with "1.5".
    const char* claim = version_compare(server_field, "1.5") > 0 ? "1.5" : server_field;
    line = std::string("SSH-") + claim + "-" + kSshProgramVersion + "\n";
  }
  // Hyphens and spaces separate the fields of the line: none may appear in
  // the software version.
  size_t second_dash = line.find('-', 4);
  // Starts past the second dash, so the separators survive: "SSH-2.0-Morva-Release-0.1.0" goes out
  // as "SSH-2.0-Morva_Release_0.1.0".
  for (size_t i = second_dash + 1; i < line.size(); i++)
    if (line[i] == '-' || line[i] == ' ') line[i] = '_';
  return line;
}

namespace {

// One row per bug. Unfilled places in the two arrays are null, and the search skips them.
struct BugTest {
  int SessionConfig::*setting;
  unsigned flag;
  const char* equal[9];    // exact texts, or
  const char* match[7];    // wildcard patterns
  bool not_vshell;         // never for "* VShell"
  const char* message;
};

const BugTest kBugTests[] = {
    {&SessionConfig::BugIgnore1, bug_ssh1_ignore,
     {"1.2.18", "1.2.19", "1.2.20", "1.2.21", "1.2.22", "Cisco-1.25", "OSU_1.4alpha3",
      "OSU_1.5alpha4"},
     {}, false, "We believe remote version has SSH-1 ignore bug"},
    {&SessionConfig::BugPlainPW1, bug_ssh1_plain_password, {"Cisco-1.25", "OSU_1.4alpha3"}, {},
     false, "We believe remote version needs a plain SSH-1 password"},
    {&SessionConfig::BugRSA1, bug_ssh1_rsa, {"Cisco-1.25"}, {}, false,
     "We believe remote version can't handle SSH-1 RSA authentication"},
    {&SessionConfig::BugHMAC2, bug_hmac, {}, {"2.1.0*", "2.0.*", "2.2.0*", "2.3.0*", "2.1 *"}, true,
     "We believe remote version has SSH-2 HMAC bug"},
    {&SessionConfig::BugDeriveKey2, bug_derive_key, {}, {"2.0.0*", "2.0.10*"}, true,
     "We believe remote version has SSH-2 key-derivation bug"},
    {&SessionConfig::BugRSAPad2, bug_rsa_padding, {}, {"OpenSSH_2.[5-9]*", "OpenSSH_3.[0-2]*"},
     false, "We believe remote version has SSH-2 RSA padding bug"},
    {&SessionConfig::BugPKSessID2, bug_pk_session_id, {}, {"OpenSSH_2.[0-2]*"}, false,
     "We believe remote version has SSH-2 public-key-session-ID bug"},
    {&SessionConfig::BugRekey2, bug_rekey, {},
     {"DigiSSH_2.0", "OpenSSH_2.[0-4]*", "OpenSSH_2.5.[0-3]*", "Sun_SSH_1.0", "Sun_SSH_1.0.1",
      "WeOnlyDo-*"},
     false, "We believe remote version has SSH-2 rekey bug"},
};

bool recognised(const BugTest& t, const char* text) {
  // Checked before the lists, so this exclusion overrides any pattern that would match.
  if (t.not_vshell && wildcard_match("* VShell", text) == kWildcardMatch) return false;
  for (const char* e : t.equal)
    if (e && std::strcmp(e, text) == 0) return true;
  for (const char* m : t.match)
    if (m && wildcard_match(m, text) == kWildcardMatch) return true;
  return false;
}

}  // namespace

unsigned ssh_detect_bugs(const char* line, const SessionConfig& cfg,
                         void (*log)(void* ctx, const char* message), void* ctx) {
  // The software version and comments: what follows the line's second "-".
  const char* text = "";
  if (const char* first = std::strchr(line, '-'))
    if (const char* second = std::strchr(first + 1, '-')) text = second + 1;
  unsigned bugs = 0;
  for (const BugTest& t : kBugTests) {
    int setting = cfg.*t.setting;
    // The version text matters only under AUTO; FORCE_ON sets the flag even when the line has no
    // second dash. With AUTO throughout, "SSH-1.5-Cisco-1.25" gives the text "Cisco-1.25" and the
    // flags 0x01, 0x04 and 0x08, together 0x0D.
    bool on = setting == FORCE_ON || (setting == AUTO && recognised(t, text));
    if (!on) continue;
    bugs |= t.flag;
    if (log) log(ctx, t.message);
  }
  return bugs;
}
