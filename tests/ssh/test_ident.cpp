// The identification exchange: scanning what the server sends first, the
// protocol choice, our own line, bug detection, and the wildcard matcher
// behind it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "ssh/ident.h"
#include "ssh/wildcard.h"

namespace {

// A copy of the scanner's results, so the tests can check them after the scanner itself is gone.
struct Scanned {
  SshVersionScanner::State state;
  std::string line;
  std::string field;
  size_t used;  // bytes taken up to completion
};

// Feeds one byte at a time until feed() returns true, which happens on success as well as on
// failure. If the input runs out first, the state is whatever the scanner had reached and used
// equals the input size.
Scanned scan(const std::string& input) {
  SshVersionScanner s;
  size_t i = 0;
  while (i < input.size())
    if (s.feed(uint8_t(input[i++]))) break;
  // i was already advanced past the byte that completed the scan, so used includes the line feed:
  // "SSH-2.0-a\nPACKET" gives 10.
  return {s.state(), s.line(), s.version_field(), i};
}

TEST(SshVersionScanner, FindsTheLineAmongOthers) {
  using S = SshVersionScanner::State;
  struct Row {
    const char* input;
    S state;
    const char* line;
    const char* field;
  } rows[] = {
      {"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\nrest", S::Done, "SSH-2.0-OpenSSH_9.2p1 Debian-2", "2.0"},
      {"Welcome\r\nSSX-no\nSS\nS\nSSH-1.99-x\n", S::Done, "SSH-1.99-x", "1.99"},
      // A line feed inside the version field does not end the line.
      {"SSH-2.\n0-y\r\n", S::Done, "SSH-2.", "2.\n0"},
      // The field keeps nine characters; the line keeps them all.
      {"SSH-1234567890123-z\n", S::Done, "SSH-1234567890123-z", "123456789"},
      {"\n\nSSH-2.0-\n", S::Done, "SSH-2.0-", "2.0"},
      {"SSH-2.0-incomplete", S::InLine, "", "2.0"},
      {"banner without end", S::SkipLine, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    Scanned s = scan(r.input);
    EXPECT_EQ(s.state, r.state);
    // The line is compared only once the scan is done; the "" in the unfinished rows is just a
    // filler. The field is compared in every state, as it can be known before the line ends.
    if (r.state == S::Done) {
      EXPECT_EQ(s.line, r.line);
    }
    EXPECT_EQ(s.field, r.field);
  }
  // Completion leaves the bytes after the line feed to the packet layer.
  EXPECT_EQ(scan("SSH-2.0-a\nPACKET").used, 10u);
}

TEST(SshVersionScanner, RefusesAnOverlongLine) {
  // The prefix is 8 characters and the line feed is 1, hence the 9: the limit counts the line
  // feed, and a line of exactly that size is still accepted.
  std::string ok = "SSH-2.0-" + std::string(kSshMaxVersionLine - 9, 'x') + "\n";
  ASSERT_EQ(ok.size(), kSshMaxVersionLine);
  EXPECT_EQ(scan(ok).state, SshVersionScanner::State::Done);
  SshVersionScanner s;
  std::string flood = "SSH-2.0-" + std::string(100000, 'x');
  bool finished = false;
  // The short circuit stops feeding after the first true, so the scanner gets no bytes once it has
  // finished.
  for (char c : flood) finished = finished || s.feed(uint8_t(c));
  EXPECT_TRUE(finished);
  EXPECT_EQ(s.state(), SshVersionScanner::State::Failed);
  EXPECT_STREQ(s.error(), SshVersionScanner::kTooLong);
  EXPECT_LE(s.line().size(), kSshMaxVersionLine);
  // Banner lines of any length before it are fine.
  EXPECT_EQ(scan(std::string(5000, 'b') + "\nSSH-2.0-a\n").state, SshVersionScanner::State::Done);
}

// A missing minor number counts as zero, so "2" equals "2.0". The 20-digit major number does not
// fit in 64 bits and must still compare as larger.
TEST(SshIdent, VersionCompare) {
  EXPECT_EQ(version_compare("1.99", "1.5"), 1);
  EXPECT_EQ(version_compare("1.5", "1.99"), -1);
  EXPECT_EQ(version_compare("2.0", "2.0"), 0);
  EXPECT_EQ(version_compare("2", "2.0"), 0);
  EXPECT_EQ(version_compare("1.3", "2.0"), -1);
  EXPECT_EQ(version_compare("99999999999999999999.1", "2.0"), 1);
}

// Settings 0 and 3 insist on version 1 and version 2, and fail with version 0 and a message if the
// server lacks it. Settings 1 and 2 only prefer one and fall back to the other: 1 against "2.0"
// gives 2. A field of "1.99" offers both.
TEST(SshIdent, ProtocolChoice) {
  const char* v1_required = "SSH protocol version 1 required by user but not provided by server";
  const char* v2_required = "SSH protocol version 2 required by user but not provided by server";
  struct Row {
    int ssh_prot;
    const char* field;
    int version;
    const char* error;
  } rows[] = {
      {0, "2.0", 0, v1_required}, {0, "1.99", 1, nullptr}, {0, "1.5", 1, nullptr},
      {3, "1.5", 0, v2_required}, {3, "1.99", 2, nullptr}, {3, "2.0", 2, nullptr},
      {1, "1.5", 1, nullptr},     {2, "1.5", 1, nullptr},  {2, "1.99", 2, nullptr},
      {1, "1.99", 1, nullptr},    {1, "2.0", 2, nullptr},  {2, "2.0", 2, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.ssh_prot) + " " + r.field);
    SshProtocolChoice c = ssh_choose_protocol(r.ssh_prot, r.field);
    EXPECT_EQ(c.version, r.version);
    if (r.error) {
      EXPECT_STREQ(c.error, r.error);
    } else {
      EXPECT_EQ(c.error, nullptr);
    }
  }
}

// For protocol 1 the version is the lower of 1.5 and the server's own: "1.99" gives 1.5, "1.3"
// gives 1.3. Protocol 2 lines end in CR LF, protocol 1 lines in a bare line feed.
TEST(SshIdent, OurLineClaimsNoMoreThanTheServerAndHasNoHyphensInTheSoftware) {
  EXPECT_EQ(ssh_our_identification(2, "2.0"), "SSH-2.0-Morva_Release_0.1.0\r\n");
  EXPECT_EQ(ssh_our_identification(1, "1.99"), "SSH-1.5-Morva_Release_0.1.0\n");
  EXPECT_EQ(ssh_our_identification(1, "1.3"), "SSH-1.3-Morva_Release_0.1.0\n");
}

// bugs is the exact set of flags expected, so a surplus flag fails a row just as a missing one
// does.
struct BugCase {
  const char* line;
  unsigned bugs;
};

TEST(SshIdent, BugsRecognisedByVersion) {
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  BugCase rows[] = {
      {"SSH-2.0-OpenSSH_2.5.2p2", bug_rsa_padding | bug_rekey},
      {"SSH-2.0-2.0.13 (non-commercial)", bug_hmac},
      {"SSH-2.0-2.2.0 VShell", 0},
      {"SSH-2.0-2.0.0", bug_hmac | bug_derive_key},
      {"SSH-2.0-OpenSSH_2.1.1", bug_pk_session_id | bug_rekey},
      {"SSH-2.0-OpenSSH_9.2p1", 0},
      {"SSH-1.5-Cisco-1.25", bug_ssh1_ignore | bug_ssh1_plain_password | bug_ssh1_rsa},
      {"SSH-1.5-1.2.20", bug_ssh1_ignore},
      {"SSH-2.0-Sun_SSH_1.0", bug_rekey},
      {"SSH-2.0-Sun_SSH_1.0.2", 0},
      {"SSH-2.0-WeOnlyDo-2.1", bug_rekey},
      {"SSH-2.0", 0},
  };
  for (const BugCase& r : rows) {
    SCOPED_TRACE(r.line);
    std::vector<std::string> log;
    // The lambda captures nothing, so the log vector reaches it through the context pointer.
    unsigned bugs = ssh_detect_bugs(
        r.line, *cfg,
        [](void* ctx, const char* m) { static_cast<std::vector<std::string>*>(ctx)->push_back(m); },
        &log);
    EXPECT_EQ(bugs, r.bugs);
    // Each detected bug logs one message, so the count equals the number of set bits: three for
    // the Cisco row.
    EXPECT_EQ(log.size(), size_t(__builtin_popcount(r.bugs)));
  }
}

// With default settings this OpenSSH_2.5.2p2 line yields both the padding and the rekey flag.
// Forcing the first off removes it although the version matches.
TEST(SshIdent, BugSettingsForceOrForbid) {
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  cfg->BugRekey2 = FORCE_ON;
  cfg->BugRSAPad2 = FORCE_OFF;
  std::vector<std::string> log;
  unsigned bugs = ssh_detect_bugs(
      "SSH-2.0-OpenSSH_2.5.2p2", *cfg,
      [](void* ctx, const char* m) { static_cast<std::vector<std::string>*>(ctx)->push_back(m); },
      &log);
  EXPECT_EQ(bugs, unsigned(bug_rekey));
  // Stops the test here if the count is wrong, since log[0] is read next.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "We believe remote version has SSH-2 rekey bug");
  // Version 9.2 does not trigger the rekey flag by itself, so here it comes from FORCE_ON alone. A
  // null log callback is accepted.
  EXPECT_EQ(ssh_detect_bugs("SSH-2.0-OpenSSH_9.2", *cfg, nullptr, nullptr), unsigned(bug_rekey));
}

// The pattern must cover the whole text: 1 is a match, 0 is none. Negative results are malformed
// patterns: -1 for a trailing backslash, -2 for an unclosed bracket, -3 for a range without an
// end. Ranges work in either order, so "[a-\\]]" spans ']' to 'a' and contains '^'. "*ab" on "aab"
// needs a retry: with the star empty, 'b' meets the second 'a', so the star must take one
// character.
TEST(Wildcard, Matching) {
  struct Row {
    const char* pattern;
    const char* text;
    int result;
  } rows[] = {
      {"a*b", "aXXb", 1},     {"a*b", "ab", 1},        {"a*b", "aXXbc", 0},
      {"[z-a]", "m", 1},      {"[^0-9]", "5", 0},      {"[^0-9]", "x", 1},
      {"abc\\", "abc", -1},   {"[abc", "a", -2},       {"[a-]", "a", -3},
      {"*", "", 1},           {"", "", 1},             {"", "a", 0},
      {"?", "", 0},           {"a?c", "abc", 1},       {"\\*", "*", 1},
      {"\\*", "x", 0},        {"[\\]]", "]", 1},       {"[a-\\]]", "^", 1},
      {"*b*b", "abab", 1},    {"*ab", "aab", 1},       {"a*a", "a", 0},
      {"OpenSSH_2.[5-9]*", "OpenSSH_2.5.2p2", 1},      {"Sun_SSH_1.0", "Sun_SSH_1.0.1", 0},
      {"* VShell", "2.2.0 VShell", 1},                 {"**x", "yx", 1},
      {"x*", "x", 1},         {"*[", "a", -2},         {"ab[", "ab", -2},
      {"ab\\", "ab", -1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(wildcard_match(r.pattern, r.text), r.result) << r.pattern << " / " << r.text;
}

}  // namespace
