// The settings record: every stored key round-trips through the store, every
// missing key yields its default, the old keys are upgraded, and the list,
// id-list, colour and word-class encodings. Runs on the in-process store
// natively and on the Wine registry in the win32 build.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <new>
#include <vector>

#include "config/protect.h"
#include "config/settings.h"
#include "config/settings_table.h"
#include "config/store.h"
#include "tests/config/store_test_root.h"
#include "util/memory.h"

namespace {

// Gives the member a table row describes, by its byte offset in the record. Nothing checks T, so
// the caller must derive it from r.kind: int for Int, char for Text and List, FontSpec for Font.
template <typename T>
T* at(SessionConfig& c, const SettingRow& r) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(&c) + r.offset);
}

// The encoder hands over an allocated string, so the text is copied before mem_free releases it.
std::string list_text(const char* list, size_t size) {
  char* enc = settings_list_encode(list, size);
  std::string s = enc;
  mem_free(enc);
  return s;
}

// Fixture for tests that write raw values, load them as a record and compare. The defaults are set
// again before each test because ProtocolDecidesThePort changes them.
class Settings : public StoreRootTest {
 protected:
  void SetUp() override {
    StoreRootTest::SetUp();
    settings_set_default_protocol(4);
    settings_set_default_port(22);
  }
  // A record loaded from the session `name` of the test root.
  SessionConfig load(const char* name) {
    SessionConfig c{};
    // The root must be in the record before the load, which reads it to find the session.
    c.root = root_;
    settings_load(name, c);
    return c;
  }
  // Raw values for a session, as another program version might have left.
  struct Raw {
    StoreHandle* h;
    // In a statement such as raw("P").num("PortNumber", 7); the temporary dies at the semicolon,
    // so the key is closed before the next statement loads the session.
    ~Raw() { store_close(h); }
    Raw& text(const char* k, const char* v) {
      store_write_text(h, k, v);
      return *this;
    }
    Raw& num(const char* k, int v) {
      store_write_int(h, k, v);
      return *this;
    }
  };
  // The Raw is built directly in the caller, so the handle is closed once; copying a Raw would
  // close it twice. Values already in the session stay, which is why some tests call
  // store_delete_key first.
  Raw raw(const char* name) { return Raw{store_open_write(root_, name)}; }
};

// Checks the table itself, since the other tests and the raw offset access in at() rely on it.
TEST(SettingsTable, KeysAreUniqueAndInRecordOrder) {
  std::set<std::string> keys;
  size_t last = 0;
  for (const auto& r : settings_table()) {
    // insert reports false in second when the key is already in the set, so a duplicate fails here
    // by name.
    EXPECT_TRUE(keys.insert(r.key).second) << r.key;
    // Offsets may repeat but must not go back, and each row has to end inside the record.
    EXPECT_GE(r.offset, last) << r.key;
    EXPECT_LE(r.offset + r.size, sizeof(SessionConfig));
    last = r.offset;
  }
  EXPECT_TRUE(keys.count("WindowMinimizable"));
  EXPECT_EQ(keys.count("PortNumber"), 0u) << "stored by the Protocol row";
}

// Walks the table for the kinds that carry their default in the row, then checks converted and
// special members by hand.
TEST_F(Settings, MissingSessionGivesBuiltInDefaults) {
  // Values in "Default Settings" must not leak into another missing session.
  raw("Default Settings").text("TerminalType", "vt100").num("TermWidth", 132);
  SessionConfig c = load("No Such Session");
  for (const auto& r : settings_table()) {
    switch (r.kind) {
      case SettingKind::Int:
        EXPECT_EQ(*at<int>(c, r), r.int_default) << r.key;
        break;
      case SettingKind::Text:
        EXPECT_STREQ(at<char>(c, r), r.text_default) << r.key;
        break;
      case SettingKind::List:
        // A list in memory is a run of NUL-terminated entries, which a string comparison would
        // stop reading after the first; encoding it gives one comparable text.
        EXPECT_EQ(list_text(at<char>(c, r), r.size), r.text_default) << r.key;
        break;
      case SettingKind::Font: {
        FontSpec* f = at<FontSpec>(c, r);
        // A font row without a default face expects an empty name and height 0; one with a face
        // expects height 10.
        EXPECT_STREQ(f->name, r.text_default ? r.text_default : "") << r.key;
        EXPECT_EQ(f->isbold, 0) << r.key;
        EXPECT_EQ(f->height, r.text_default ? 10 : 0) << r.key;
        EXPECT_EQ(f->charset, 0) << r.key;
        break;
      }
      default:
        break;
    }
  }
  EXPECT_STREQ(c.TerminalType, "xterm");
  EXPECT_EQ(c.TermWidth, 80);
  EXPECT_EQ(c.Protocol, 4);
  EXPECT_EQ(c.PortNumber, 22);
  EXPECT_EQ(c.PingInterval, 0);
  // The value in memory, not the stored one: 2 here corresponds to a stored 1, as
  // TriStatesAndBugWorkarounds shows.
  EXPECT_EQ(c.CloseOnExit, 2);
  EXPECT_EQ(c.ProxyDNS, 2);
  EXPECT_EQ(c.ProxyMethod, 0);
  EXPECT_EQ(c.RemoteQTitleAction, 1);
  EXPECT_STREQ(c.ProxyPassword, "");
  EXPECT_STREQ(c.ProxyHost, "proxy");
  EXPECT_STREQ(c.ProxyTelnetCommand, "connect %host %port\\n");
  EXPECT_STREQ(c.LogFileName, "halde.log");
  EXPECT_STREQ(c.Answerback, "Halde");
  // For the bug workarounds 2 in memory is AUTO, which is stored as 0.
  EXPECT_EQ(c.BugIgnore1, 2);
  EXPECT_EQ(c.BugHMAC2, 2);
  EXPECT_EQ(c.BugRekey2, 2);
  EXPECT_EQ(c.LogFileClash, -1);
  // The warning line is an entry of the list like the methods, so its position is compared too;
  // here it comes last.
  EXPECT_EQ(std::vector<int>(c.KEX, c.KEX + KEX_MAX),
            (std::vector<int>{KEX_MLKEM768, KEX_SNTRUP761, KEX_CURVE25519, KEX_ECDH, KEX_DHGEX, KEX_DHGROUP16,
                              KEX_DHGROUP18, KEX_DHGROUP14, KEX_DHGROUP1, KEX_WARN}));
  EXPECT_EQ(std::vector<int>(c.Cipher, c.Cipher + CIPHER_MAX),
            (std::vector<int>{CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_AES, CIPHER_BLOWFISH,
                              CIPHER_3DES, CIPHER_WARN, CIPHER_ARCFOUR, CIPHER_DES}));
  const uint8_t colours[][3] = {{187, 187, 187}, {255, 255, 255}, {0, 0, 0}, {85, 85, 85}};
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(0, std::memcmp(c.Colour[i], colours[i], 3)) << i;
  EXPECT_EQ(c.Colour[5][1], 255);
  EXPECT_EQ(c.Colour[33][2], 187);
  // Spot checks at the edges of the classes: 0 for space, 1 for punctuation, 2 for letters and the
  // underscore. Code 215 lies among accented letters but is a sign, so it is 1.
  EXPECT_EQ(c.Wordness[32], 0);   // space
  EXPECT_EQ(c.Wordness[33], 1);   // !
  EXPECT_EQ(c.Wordness['a'], 2);
  EXPECT_EQ(c.Wordness['_'], 2);
  EXPECT_EQ(c.Wordness[128], 1);
  EXPECT_EQ(c.Wordness[215], 1);  // multiplication sign
  EXPECT_EQ(c.Wordness[255], 2);
  // The default terminal modes: 53 modes, all automatic.
  int modes = 0;
  // Each step skips one entry and its NUL; an empty entry ends the list.
  for (const char* p = c.TerminalModes; *p; p += std::strlen(p) + 1) {
    EXPECT_NE(std::strstr(p, "\tA"), nullptr) << p;
    modes++;
  }
  EXPECT_EQ(modes, 53);
  // The comparison stops at the first NUL, so it sees the first mode only.
  EXPECT_STREQ(c.TerminalModes, "INTR\tA");
}

// Fills the record with values that differ from the defaults, saves and loads it, and compares
// member by member. Afterwards it opens the session and checks the stored forms, which a round
// trip alone cannot show to be right.
TEST_F(Settings, EveryKeyRoundTrips) {
  SessionConfig out{};
  out.root = root_;
  settings_defaults(out);
  int i = 0;
  for (const auto& r : settings_table()) {
    // The row number goes into the values, so two keys that were mixed up would not compare equal,
    // and a key that was lost would show its default.
    i++;
    switch (r.kind) {
      case SettingKind::Int:
        *at<int>(out, r) = r.int_default + 1000 + i;
        break;
      case SettingKind::Text:
        std::snprintf(at<char>(out, r), r.size, "v%d", i);
        break;
      case SettingKind::Font: {
        FontSpec* f = at<FontSpec>(out, r);
        std::snprintf(f->name, sizeof f->name, "Face %d", i);
        f->isbold = 1;
        f->height = 12 + i;
        f->charset = 204;
        break;
      }
      case SettingKind::List: {
        char* l = at<char>(out, r);
        // The whole member is compared byte by byte later, so leftovers of the longer default list
        // behind the new entries would fail the test. The zeros also supply the end entry.
        std::memset(l, 0, r.size);
        // Tab, equals sign, comma and backslash all have a meaning in the encoding, so this entry
        // comes back intact only if escaping and unescaping agree.
        std::snprintf(l, r.size, "e%d\ta=b,c\\", i);
        // The second entry starts right behind the NUL of the first.
        std::strcpy(l + std::strlen(l) + 1, "second\tx");
        break;
      }
      default:
        break;
    }
  }
  // These members have a limited set of values or are converted on the way to the store, so the
  // generic values from the loop would not do for them.
  out.Protocol = 2;
  out.PortNumber = 2323;
  out.PingInterval = 150;
  out.CloseOnExit = 0;
  out.ProxyDNS = 1;
  out.ProxyMethod = 4;
  out.RemoteQTitleAction = 0;
  std::strcpy(out.ProxyPassword, "s3cr=t,\\x");
  for (int* b : {&out.BugIgnore1, &out.BugPlainPW1, &out.BugRSA1, &out.BugHMAC2,
                 &out.BugDeriveKey2, &out.BugRSAPad2, &out.BugPKSessID2, &out.BugRekey2})
    *b = FORCE_ON;
  // One workaround is switched off so that both forced states make the trip.
  out.BugRekey2 = FORCE_OFF;
  // An order far from the default, with the warning line first, so a load that fell back to the
  // default order would be noticed.
  const int kex[] = {KEX_WARN,      KEX_DHGROUP1,   KEX_DHGEX,     KEX_DHGROUP14,
                     KEX_DHGROUP18, KEX_CURVE25519, KEX_MLKEM768,  KEX_ECDH,
                     KEX_DHGROUP16, KEX_SNTRUP761};
  const int cipher[] = {CIPHER_DES, CIPHER_WARN,     CIPHER_ARCFOUR, CIPHER_3DES,
                        CIPHER_AES, CIPHER_CHACHA20, CIPHER_BLOWFISH, CIPHER_AESGCM};
  // Every slot must be filled by hand; an id added to either list makes the sizes differ and stops
  // the build here.
  static_assert(sizeof kex == sizeof out.KEX && sizeof cipher == sizeof out.Cipher);
  std::memcpy(out.KEX, kex, sizeof kex);
  std::memcpy(out.Cipher, cipher, sizeof cipher);
  // The three channels differ for nearly every index, so swapped channels show. The largest
  // product is 33 * 7 = 231 and still fits a byte.
  for (int c = 0; c < 34; c++) {
    out.Colour[c][0] = static_cast<uint8_t>(c);
    out.Colour[c][1] = static_cast<uint8_t>(255 - c);
    out.Colour[c][2] = static_cast<uint8_t>(c * 7);
  }
  // Runs through -1, 0, 1, 2, 3 again and again, which includes a negative class.
  for (int w = 0; w < 256; w++) out.Wordness[w] = static_cast<short>(w % 5 - 1);

  settings_save("Round Trip", out);
  SessionConfig in = load("Round Trip");

  for (const auto& r : settings_table()) {
    switch (r.kind) {
      case SettingKind::Int:
        EXPECT_EQ(*at<int>(in, r), *at<int>(out, r)) << r.key;
        break;
      case SettingKind::Text:
        EXPECT_STREQ(at<char>(in, r), at<char>(out, r)) << r.key;
        break;
      case SettingKind::Font: {
        FontSpec *a = at<FontSpec>(in, r), *b = at<FontSpec>(out, r);
        EXPECT_STREQ(a->name, b->name) << r.key;
        EXPECT_EQ(a->isbold, b->isbold) << r.key;
        EXPECT_EQ(a->height, b->height) << r.key;
        EXPECT_EQ(a->charset, b->charset) << r.key;
        break;
      }
      case SettingKind::List:
        // Compares the full size of the member, including the unused bytes after the last entry.
        EXPECT_EQ(0, std::memcmp(at<char>(in, r), at<char>(out, r), r.size)) << r.key;
        break;
      default:
        break;
    }
  }
  EXPECT_EQ(in.Protocol, 2);
  EXPECT_EQ(in.PortNumber, 2323);
  EXPECT_EQ(in.PingInterval, 150);
  EXPECT_EQ(in.CloseOnExit, 0);
  EXPECT_EQ(in.ProxyDNS, 1);
  EXPECT_EQ(in.ProxyMethod, 4);
  EXPECT_EQ(in.RemoteQTitleAction, 0);
  EXPECT_STREQ(in.ProxyPassword, "s3cr=t,\\x");
  EXPECT_EQ(in.BugHMAC2, FORCE_ON);
  EXPECT_EQ(in.BugRSA1, FORCE_ON);
  EXPECT_EQ(in.BugRekey2, FORCE_OFF);
  EXPECT_EQ(0, std::memcmp(in.KEX, kex, sizeof kex));
  EXPECT_EQ(0, std::memcmp(in.Cipher, cipher, sizeof cipher));
  EXPECT_EQ(0, std::memcmp(in.Colour, out.Colour, sizeof in.Colour));
  EXPECT_EQ(0, std::memcmp(in.Wordness, out.Wordness, sizeof in.Wordness));

  // The stored forms that other program versions read.
  StoreHandle* h = store_open_read(root_, "Round Trip");
  ASSERT_NE(h, nullptr);
  char text[512];
  int v = 0;
  EXPECT_TRUE(store_read_int(h, "Present", &v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(store_read_text(h, "Protocol", text, sizeof text));
  EXPECT_STREQ(text, "telnet");
  // 150 seconds are stored as 2 whole minutes plus 30 seconds under a second key.
  EXPECT_TRUE(store_read_int(h, "PingInterval", &v));
  EXPECT_EQ(v, 2);
  EXPECT_TRUE(store_read_int(h, "PingIntervalSecs", &v));
  EXPECT_EQ(v, 30);
  EXPECT_TRUE(store_read_int(h, "CloseOnExit", &v));
  EXPECT_EQ(v, 2) << "always close is stored as 2";
  EXPECT_TRUE(store_read_int(h, "BugHMAC2", &v));
  EXPECT_EQ(v, 2) << "forced on is stored as 2";
  EXPECT_TRUE(store_read_text(h, "KEX", text, sizeof text));
  EXPECT_STREQ(text,
               "WARN,dh-group1-sha1,dh-gex-sha1,dh-group14-sha1,dh-group18-sha512,curve25519,"
               "mlkem768x25519,ecdh,dh-group16-sha512,sntrup761x25519");
  // Index 3 was set to 3, 255 - 3 = 252 and 3 * 7 = 21.
  EXPECT_TRUE(store_read_text(h, "Colour3", text, sizeof text));
  EXPECT_STREQ(text, "3,252,21");
  // The first row holds indexes 0 to 31: it starts with -1 and, as 31 % 5 is 1, ends with 0.
  EXPECT_TRUE(store_read_text(h, "Wordness0", text, sizeof text));
  EXPECT_STREQ(text, "-1,0,1,2,3,-1,0,1,2,3,-1,0,1,2,3,-1,0,1,2,3,-1,0,1,2,3,-1,0,1,2,3,-1,0");
  EXPECT_TRUE(store_read_text(h, "ProxyPassword", text, sizeof text));
  EXPECT_EQ(std::strstr(text, "s3cr"), nullptr) << "never the plain password: " << text;
  EXPECT_FALSE(store_read_int(h, "ProxyType", &v)) << "old keys are not written";
  EXPECT_FALSE(store_read_int(h, "BuggyMAC", &v));
  EXPECT_FALSE(store_read_int(h, "NoRemoteQTitle", &v));
  EXPECT_FALSE(store_read_int(h, "BugDHGEx2", &v));
  store_close(h);
}

// Saving under an empty name and loading with a null name both reach the session "Default
// Settings".
TEST_F(Settings, DefaultsAsTheSaveOfAnEmptyName) {
  SessionConfig c{};
  c.root = root_;
  settings_defaults(c);
  std::strcpy(c.HostName, "example.org");
  settings_save("", c);
  EXPECT_STREQ(load(nullptr).HostName, "example.org");
  EXPECT_STREQ(load("Default Settings").HostName, "example.org");
}

// The port counts only together with a known protocol. Names are matched exactly, so "TELNET" is
// unknown; then the stored port is dropped as well, and gopher with 70 gives protocol 4 and port
// 22.
TEST_F(Settings, ProtocolDecidesThePort) {
  struct Case {
    const char* stored;
    int port;
    int protocol, expect_port;
  } cases[] = {
      {"telnet", 2323, 2, 2323}, {"ssh", 2222, 4, 2222}, {"serial", 3, 0, 3},
      {"raw", 7, 1, 7},          {"TELNET", 2323, 4, 22}, {"gopher", 70, 4, 22},
  };
  for (const auto& c : cases) {
    raw("P").text("Protocol", c.stored).num("PortNumber", c.port);
    SessionConfig s = load("P");
    EXPECT_EQ(s.Protocol, c.protocol) << c.stored;
    EXPECT_EQ(s.PortNumber, c.expect_port) << c.stored;
  }
  // Other defaults prove that the fallback follows the two setters and is not fixed at 4 and 22.
  settings_set_default_protocol(2);
  settings_set_default_port(23);
  // The session still has port 70 from the last case; it must be ignored because the protocol is
  // unknown.
  raw("P").text("Protocol", "unknown");
  SessionConfig s = load("P");
  EXPECT_EQ(s.Protocol, 2);
  EXPECT_EQ(s.PortNumber, 23);
  SessionConfig missing = load("Missing");
  EXPECT_EQ(missing.Protocol, 2);
  EXPECT_EQ(missing.PortNumber, 23);
  // Known name without a port: the default port.
  store_delete_key(root_, "Q");
  raw("Q").text("Protocol", "ssh");
  // The fallback is the port set above, 23, not a port that belongs to ssh.
  EXPECT_EQ(load("Q").PortNumber, 23);

  // A protocol number outside the table is saved as "raw".
  SessionConfig odd = load("Missing");
  // A loaded record is used so that all other members are valid and only the protocol is odd.
  odd.Protocol = 99;
  settings_save("Odd", odd);
  char text[16];
  ASSERT_TRUE(store_read_session_text(root_, "Odd", "Protocol", text, sizeof text));
  EXPECT_STREQ(text, "raw");
}

// The stored numbers are not those in memory. CloseOnExit and ProxyDNS turn 0, 1, 2 into 1, 2, 0,
// that is (stored + 1) % 3; workarounds turn them into 2, 1, 0, that is 2 - stored. LocalEcho is
// kept as it is.
TEST_F(Settings, TriStatesAndBugWorkarounds) {
  struct Case {
    int stored, close_on_exit, bug;
  } cases[] = {{0, 1, 2}, {1, 2, 1}, {2, 0, 0}};
  for (const auto& c : cases) {
    raw("T").num("CloseOnExit", c.stored).num("ProxyDNS", c.stored).num("BugRSA1", c.stored)
        .num("LocalEcho", c.stored);
    SessionConfig s = load("T");
    EXPECT_EQ(s.CloseOnExit, c.close_on_exit) << c.stored;
    EXPECT_EQ(s.ProxyDNS, c.close_on_exit) << c.stored;
    EXPECT_EQ(s.BugRSA1, c.bug) << c.stored;
    EXPECT_EQ(s.LocalEcho, c.stored) << "stored as in memory";
  }
  // Out-of-range stored tri-states are treated as absent.
  raw("T").num("CloseOnExit", -7).num("BugRSA1", INT_MIN);
  SessionConfig s = load("T");
  // The same values a missing session gives, so a bad number and no number cannot be told apart
  // after loading.
  EXPECT_EQ(s.CloseOnExit, 2);
  EXPECT_EQ(s.BugRSA1, 2);
}

// Sessions that hold old keys only must be converted, and a new key, once stored, must win over
// its old one. Values pile up in "L" between the deletions, and several checks depend on that.
TEST_F(Settings, LegacyKeysAreUpgraded) {
  // The SOCKS version matters for type 2, where 5 gives method 2 and 4 gives method 1. The
  // unlisted type 7 with version 4 gives 1 as well.
  struct ProxyCase {
    int type, socks, method;
  } proxies[] = {{0, 5, 0}, {1, 5, 3}, {2, 5, 2}, {2, 4, 1}, {3, 5, 4}, {4, 5, 5}, {7, 4, 1}};
  for (const auto& p : proxies) {
    // Clears what the previous case left, so each pair is converted on its own.
    store_delete_key(root_, "L");
    raw("L").num("ProxyType", p.type).num("ProxySOCKSVersion", p.socks);
    EXPECT_EQ(load("L").ProxyMethod, p.method) << p.type << "/" << p.socks;
  }
  raw("L").num("ProxyMethod", 3).num("ProxyType", 4);
  EXPECT_EQ(load("L").ProxyMethod, 3) << "the new key wins";

  store_delete_key(root_, "L");
  // The old flag is reversed in meaning and has two states: 0 becomes action 2, and 1 becomes
  // action 1.
  raw("L").num("NoRemoteQTitle", 0);
  EXPECT_EQ(load("L").RemoteQTitleAction, 2);
  raw("L").num("NoRemoteQTitle", 1);
  EXPECT_EQ(load("L").RemoteQTitleAction, 1);
  // NoRemoteQTitle is still 1 and would give 1 alone; the result 0 comes from the new key.
  raw("L").num("RemoteQTitleAction", 0);
  EXPECT_EQ(load("L").RemoteQTitleAction, 0);

  store_delete_key(root_, "L");
  raw("L").num("BuggyMAC", 1);
  EXPECT_EQ(load("L").BugHMAC2, FORCE_ON);
  raw("L").num("BugHMAC2", 1);
  EXPECT_EQ(load("L").BugHMAC2, FORCE_OFF) << "a stored BugHMAC2 ignores BuggyMAC";
  // A stored 0 is AUTO for the new key, and the old flag at 0 forces nothing either.
  raw("L").num("BugHMAC2", 0).num("BuggyMAC", 0);
  EXPECT_EQ(load("L").BugHMAC2, AUTO);

  store_delete_key(root_, "L");
  // The old workaround, stored as 2 for forced on, moves group exchange from its default place to
  // the end, below the warning line.
  raw("L").num("BugDHGEx2", 2);
  SessionConfig s = load("L");
  EXPECT_EQ(std::vector<int>(s.KEX, s.KEX + KEX_MAX),
            (std::vector<int>{KEX_MLKEM768, KEX_SNTRUP761, KEX_CURVE25519, KEX_ECDH, KEX_DHGROUP16,
                              KEX_DHGROUP18, KEX_DHGROUP14, KEX_DHGROUP1, KEX_WARN, KEX_DHGEX}));
  // BugDHGEx2 is still stored in this session, so the order expected next also shows that it no
  // longer has an effect.
  raw("L").text("KEX", "dh-gex-sha1");
  s = load("L");
  EXPECT_EQ(s.KEX[0], KEX_MLKEM768);  // newer than the stored list: their default places
  EXPECT_EQ(s.KEX[1], KEX_SNTRUP761);
  EXPECT_EQ(s.KEX[2], KEX_CURVE25519);
  EXPECT_EQ(s.KEX[3], KEX_ECDH);
  EXPECT_EQ(s.KEX[4], KEX_DHGEX) << "a stored KEX ignores BugDHGEx2";
}

TEST_F(Settings, PingIntervalMinutesAndSeconds) {
  raw("P").num("PingInterval", 2).num("PingIntervalSecs", 30);
  EXPECT_EQ(load("P").PingInterval, 150);
  // The 30 seconds are still stored. The minutes times 60 do not fit an int, so the result has to
  // stop at INT_MAX.
  raw("P").num("PingInterval", INT_MAX);
  EXPECT_EQ(load("P").PingInterval, INT_MAX) << "no overflow";
}

// Each case expects a complete list with every id once. Unknown names such as "idea", repeats and
// empty items are dropped, and names are matched exactly, so "AES" is not recognised and aes comes
// in again with the ids that are appended in default order.
TEST(SettingsIds, ParseAndComplete) {
  struct Case {
    const char* text;
    std::vector<int> ids;
  } cases[] = {
      // The ciphers added since (ChaCha20, AES-GCM) go to their default
      // place, the front; the damaged rest is appended.
      {"des,aes,des,idea", {CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_DES, CIPHER_AES,
                            CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN, CIPHER_ARCFOUR}},
      {"", {CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES,
            CIPHER_WARN, CIPHER_ARCFOUR, CIPHER_DES}},
      {"AES,WARN,,arcfour", {CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_WARN, CIPHER_ARCFOUR,
                             CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_DES}},
      {"arcfour,des,WARN,3des,blowfish,aes,aes",
       {CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_ARCFOUR, CIPHER_DES, CIPHER_WARN, CIPHER_3DES,
        CIPHER_BLOWFISH, CIPHER_AES}},
      // An older version's stored list: the user's order and warning line
      // stay; the new ones are added above them.
      {"aes,3des,WARN,blowfish,arcfour,des", {CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_AES,
                                              CIPHER_3DES, CIPHER_WARN, CIPHER_BLOWFISH,
                                              CIPHER_ARCFOUR, CIPHER_DES}},
      // A list that already names them keeps them where the user put them.
      {"aes,WARN,chacha20,3des,blowfish,arcfour,des,aesgcm",
       {CIPHER_AES, CIPHER_WARN, CIPHER_CHACHA20, CIPHER_3DES, CIPHER_BLOWFISH, CIPHER_ARCFOUR,
        CIPHER_DES, CIPHER_AESGCM}},
  };
  // Through the store, as loading does.
  for (const auto& c : cases) {
    // SessionRoot takes a non-const path, so this is an array and not a literal. It must outlive
    // the record that points to it.
    char p[] = "Software\\MorvaTest\\ids";
    SessionRoot root{SR_REGISTRY, p, 0};
    StoreHandle* w = store_open_write(root, "I");
    store_write_text(w, "Cipher", c.text);
    // The handle is closed before the load opens the same session.
    store_close(w);
    SessionConfig s{};
    s.root = root;
    settings_load("I", s);
    EXPECT_EQ(std::vector<int>(s.Cipher, s.Cipher + CIPHER_MAX), c.ids) << c.text;
    // Removes the session and then the test key, so nothing stays behind for the next case. This
    // test has no fixture that would clean up.
    store_delete_key(root, "I");
    store_cleanup_keys(p, p);
  }
  EXPECT_STREQ(cipher_id_name(CIPHER_ARCFOUR), "arcfour");
  EXPECT_STREQ(kex_id_name(KEX_DHGROUP14), "dh-group14-sha1");
  EXPECT_STREQ(cipher_id_name(CIPHER_CHACHA20), "chacha20");
  EXPECT_STREQ(kex_id_name(KEX_CURVE25519), "curve25519");
  EXPECT_STREQ(kex_id_name(KEX_ECDH), "ecdh");
  EXPECT_STREQ(kex_id_name(KEX_MLKEM768), "mlkem768x25519");
  EXPECT_STREQ(kex_id_name(KEX_SNTRUP761), "sntrup761x25519");
  // CIPHER_MAX is one past the last id, and the lookup answers with null, not with a name.
  EXPECT_EQ(cipher_id_name(CIPHER_MAX), nullptr);
}

// In these cases a missing newer method goes straight after the one that precedes it in the
// default order, or to the front if it is the first. In the last case ecdh follows curve25519,
// group 16 follows group exchange, and the two hybrids lead the list, ahead of the group 18 the
// user had put first.
TEST(SettingsIds, OlderKeyExchangeListsGainTheNewMethodsInPlace) {
  struct Case {
    const char* text;
    std::vector<int> ids;
  } cases[] = {
      // The old default becomes the new one.
      {"dh-gex-sha1,dh-group14-sha1,dh-group1-sha1,WARN",
       {KEX_MLKEM768, KEX_SNTRUP761, KEX_CURVE25519, KEX_ECDH, KEX_DHGEX, KEX_DHGROUP16, KEX_DHGROUP18,
        KEX_DHGROUP14, KEX_DHGROUP1, KEX_WARN}},
      // The default of the version before the post-quantum hybrid.
      {"curve25519,ecdh,dh-gex-sha1,dh-group16-sha512,dh-group18-sha512,dh-group14-sha1,"
       "dh-group1-sha1,WARN",
       {KEX_MLKEM768, KEX_SNTRUP761, KEX_CURVE25519, KEX_ECDH, KEX_DHGEX, KEX_DHGROUP16, KEX_DHGROUP18,
        KEX_DHGROUP14, KEX_DHGROUP1, KEX_WARN}},
      // Once stored, the hybrid keeps the place the user gave it.
      {"curve25519,WARN,mlkem768x25519,ecdh,dh-gex-sha1,dh-group16-sha512,dh-group18-sha512,"
       "dh-group14-sha1,dh-group1-sha1",
       {KEX_CURVE25519, KEX_WARN, KEX_MLKEM768, KEX_SNTRUP761, KEX_ECDH, KEX_DHGEX, KEX_DHGROUP16,
        KEX_DHGROUP18, KEX_DHGROUP14, KEX_DHGROUP1}},
      // The user's order and warning line stay; group 16 and 18 follow
      // group exchange wherever the user put it.
      {"dh-group14-sha1,WARN,dh-gex-sha1,dh-group1-sha1",
       {KEX_MLKEM768, KEX_SNTRUP761, KEX_CURVE25519, KEX_ECDH, KEX_DHGROUP14, KEX_WARN, KEX_DHGEX,
        KEX_DHGROUP16, KEX_DHGROUP18, KEX_DHGROUP1}},
      {"dh-group18-sha512,curve25519,dh-gex-sha1,dh-group14-sha1,dh-group1-sha1,WARN",
       {KEX_MLKEM768, KEX_SNTRUP761, KEX_DHGROUP18, KEX_CURVE25519, KEX_ECDH, KEX_DHGEX, KEX_DHGROUP16,
        KEX_DHGROUP14, KEX_DHGROUP1, KEX_WARN}},
  };
  for (const auto& c : cases) {
    // A path of its own, apart from the one the cipher cases use.
    char p[] = "Software\\MorvaTest\\kexids";
    SessionRoot root{SR_REGISTRY, p, 0};
    StoreHandle* w = store_open_write(root, "K");
    store_write_text(w, "KEX", c.text);
    store_close(w);
    SessionConfig s{};
    s.root = root;
    settings_load("K", s);
    EXPECT_EQ(std::vector<int>(s.KEX, s.KEX + KEX_MAX), c.ids) << c.text;
    store_delete_key(root, "K");
    store_cleanup_keys(p, p);
  }
}

// In text form "," ends an entry, the first plain "=" separates name from value, and a backslash
// takes the next character literally. In memory the separator is a tab and each entry ends with a
// NUL, with an empty entry last.
TEST(SettingsLists, EncodeAndDecode) {
  char list[64];
  settings_list_decode("a\\,b=c\\=d,", list, sizeof list);
  // Seven characters, their NUL and the end entry make nine bytes; the constructor with a length
  // keeps the NULs.
  EXPECT_EQ(std::string(list, 9), std::string("a,b\tc=d\0\0", 9));
  EXPECT_EQ(list_text(list, sizeof list), "a\\,b=c\\=d,");

  // The closing comma may be missing, empty items vanish, and a backslash with nothing after it is
  // dropped.
  struct Case {
    const char* text;
    std::vector<std::string> entries;
  } cases[] = {
      {"", {}},
      {"TERM=xterm,", {"TERM\txterm"}},
      {"A=1,B=2", {"A\t1", "B\t2"}},
      {"x\\\\y,", {"x\\y"}},
      {"tail\\", {"tail"}},
      {"a,,b,", {"a", "b"}},
  };
  for (const auto& c : cases) {
    settings_list_decode(c.text, list, sizeof list);
    std::vector<std::string> got;
    for (const char* p = list; *p; p += std::strlen(p) + 1) got.emplace_back(p);
    EXPECT_EQ(got, c.entries) << c.text;
  }
  // Entries that would not fit with the end entry are dropped.
  char small[8];
  // "abc" takes 4 of the 8 bytes. "toolong" does not fit, but the decoding goes on, and "de" fills
  // 3 more, which leaves exactly one for the end entry.
  settings_list_decode("abc,toolong,de,", small, sizeof small);
  EXPECT_EQ(std::string(small, 8), std::string("abc\0de\0\0", 8));
  settings_list_decode("abcdef,", small, sizeof small);  // 6 + NUL + end = 8
  EXPECT_EQ(std::string(small, 8), std::string("abcdef\0\0", 8));
  // Seven characters, a NUL and the end entry need 9 bytes, so the list stays empty and the entry
  // is not cut short.
  settings_list_decode("abcdefg,", small, sizeof small);
  EXPECT_EQ(small[0], '\0');
  // A member without its end entry (damaged) is encoded within its size.
  char bad[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(list_text(bad, sizeof bad), "abcd,");
  // A list of nothing but its end entry encodes to an empty text.
  EXPECT_EQ(list_text("", 1), "");
}

// Damage is handled value by value: a colour needs three numbers or is left alone, a row of word
// classes takes what it can read, and a font is taken whole or not at all.
TEST_F(Settings, MalformedTablesAndFonts) {
  raw("M")
      .text("Colour0", "1,2")          // malformed: keeps its previous value
      .text("Colour1", "300,-1,7x")    // modulo 256, trailing junk ignored
      .text("Colour2", "nonsense")
      .text("Wordness64", "1,2")
      .text("Wordness96", "5,x,,7")
      .text("Font", "Lucida Console")
      .num("FontCharSet", 0)
      .num("FontHeight", 12)           // FontIsBold missing
      .text("BoldFont", "Bold Face")
      .num("BoldFontIsBold", 1)
      .num("BoldFontCharSet", 2)
      .num("BoldFontHeight", 9)
      .text("Answerback", "")
      .text("TerminalType", "");
  SessionConfig s{};
  s.root = root_;
  settings_defaults(s);
  // Marks colour 0 with values that are not its default, so that a kept value can be told from one
  // reset to the default.
  s.Colour[0][0] = 9;
  s.Colour[0][1] = 8;
  s.Colour[0][2] = 7;
  settings_load("M", s);
  EXPECT_EQ(s.Colour[0][0], 9);
  EXPECT_EQ(s.Colour[0][2], 7);
  // 300 - 256 is 44 and -1 wraps to 255; "7x" is read as 7.
  EXPECT_EQ(s.Colour[1][0], 44);
  EXPECT_EQ(s.Colour[1][1], 255);
  EXPECT_EQ(s.Colour[1][2], 7);
  EXPECT_EQ(s.Colour[2][0], 0) << "keeps the default it had";
  // Only two of the 32 numbers were stored; the remaining 30 become 0 and do not keep their
  // defaults.
  EXPECT_EQ(s.Wordness[64], 1);
  EXPECT_EQ(s.Wordness[65], 2);
  for (int i = 66; i < 96; i++) EXPECT_EQ(s.Wordness[i], 0) << i;
  EXPECT_EQ(s.Wordness[96], 5);
  // An unreadable item and an empty one count as 0 but still take their places, so the 7 lands at
  // index 99.
  EXPECT_EQ(s.Wordness[97], 0);
  EXPECT_EQ(s.Wordness[98], 0);
  EXPECT_EQ(s.Wordness[99], 7);
  EXPECT_STREQ(s.Font.name, "Courier New") << "a font missing IsBold is the default";
  // The stored height of 12 is dropped along with the face.
  EXPECT_EQ(s.Font.height, 10);
  EXPECT_STREQ(s.BoldFont.name, "Bold Face");
  EXPECT_EQ(s.BoldFont.isbold, 1);
  EXPECT_EQ(s.BoldFont.charset, 2);
  EXPECT_EQ(s.BoldFont.height, 9);
  // An empty stored text counts as missing for these two.
  EXPECT_STREQ(s.Answerback, "Halde");
  EXPECT_STREQ(s.TerminalType, "xterm");
}

// Feeds values that are longer than their members; the load must cut them and still leave a
// terminated text or a complete list.
TEST_F(Settings, OverlongTextsAreCut) {
  std::string host(700, 'h');
  std::string modes;
  for (int i = 0; i < 200; i++) modes += "MODE" + std::to_string(i) + "=V1,";
  // The cipher value has 500 empty items and no names, so the default order is expected.
  raw("O").text("HostName", host.c_str()).text("TerminalModes", modes.c_str())
      .text("Cipher", std::string(500, ',').c_str());
  SessionConfig s = load("O");
  EXPECT_EQ(std::strlen(s.HostName), 511u);
  size_t used = 0;
  int n = 0;
  // Adds up each entry with its NUL; the one byte added below is the end entry, which must fit as
  // well.
  for (const char* p = s.TerminalModes; *p; p += std::strlen(p) + 1, n++) used += std::strlen(p) + 1;
  EXPECT_LE(used + 1, sizeof s.TerminalModes);
  EXPECT_GT(n, 50);
  EXPECT_EQ(s.Cipher[0], CIPHER_CHACHA20);
}

// Follows the password through the store: protected when saved, opened again when loaded. The
// "protected:" prefix tells the two stored forms apart, so a value without it passes as plain
// text.
TEST_F(Settings, ProxyPasswordIsProtected) {
  SessionConfig c = load("Missing");
  std::strcpy(c.ProxyPassword, "hunter2");
  settings_save("Pw", c);
  char stored[2048];
  // Reads the stored text directly, since a load would already have opened it.
  ASSERT_TRUE(store_read_session_text(root_, "Pw", "ProxyPassword", stored, sizeof stored));
  EXPECT_EQ(std::strstr(stored, "hunter2"), nullptr);
  EXPECT_STREQ(load("Pw").ProxyPassword, "hunter2");

  // A plain value from an older store is taken unchanged.
  raw("Old").text("ProxyPassword", "plain-pw");
  EXPECT_STREQ(load("Old").ProxyPassword, "plain-pw");
  // A protected value that cannot be opened gives no password, not garbage.
  raw("Bad").text("ProxyPassword", "protected:AAAA");
  EXPECT_STREQ(load("Bad").ProxyPassword, "");
  raw("Bad").text("ProxyPassword", "protected:!!");
  EXPECT_STREQ(load("Bad").ProxyPassword, "");

  char out[4];
  char* p = protect_text("longer than out");
  // Three characters and the terminator fill the buffer; a result that was cut still counts as
  // success.
  EXPECT_TRUE(unprotect_text(p, out, sizeof out));
  EXPECT_STREQ(out, "lon");
  mem_free(p);
  // An empty text stays empty and gets no prefix, so having no password is stored as such.
  p = protect_text("");
  EXPECT_STREQ(p, "");
  mem_free(p);
}

// A load clears what to run and where to go directly, so a record that is used again does not
// carry the command of an earlier session along.
TEST_F(Settings, LoadResetsCommandMembers) {
  char cmd[] = "ls";
  SessionConfig c = load("Missing");
  // The pointers refer to a local array, so the load can only drop them; it must not free them.
  c.CommandText = cmd;
  c.FallbackCommandText = cmd;
  c.CommandIsSubsystem = 1;
  c.FallbackIsSubsystem = 1;
  std::strcpy(c.DirectHost, "inner");
  c.DirectPort = 80;
  settings_load("Missing", c);
  EXPECT_EQ(c.CommandText, nullptr);
  EXPECT_EQ(c.FallbackCommandText, nullptr);
  EXPECT_EQ(c.CommandIsSubsystem, 0);
  EXPECT_EQ(c.FallbackIsSubsystem, 1) << "not touched by loading";
  EXPECT_STREQ(c.DirectHost, "");
  // Compares the pointers, not the texts: the record goes on using the caller's path.
  EXPECT_EQ(c.root.path, root_.path) << "the root is kept";
}

// Covers a record copied byte by byte from another process, whose pointers mean nothing here. They
// must be replaced or cleared without being followed.
TEST(SettingsCopy, ForeignCopyDropsForeignPointers) {
  SessionConfig c{};
  c.root.kind = SR_REGISTRY;
  // These addresses are not valid in this process, so following them would most likely crash the
  // test.
  c.root.path = reinterpret_cast<char*>(0x1234);  // as read from another process
  c.CommandText = reinterpret_cast<char*>(0x5678);
  c.FallbackCommandText = c.CommandText;
  std::strcpy(c.HostName, "kept");
  char mine[] = "Software\\Mine";
  settings_adopt_foreign_copy(c, SessionRoot{SR_REGISTRY, mine, 1});
  // The pointer itself is taken over, so the new root's path must live as long as the record uses
  // it.
  EXPECT_EQ(c.root.path, mine);
  EXPECT_EQ(c.root.read_only, 1);
  EXPECT_EQ(c.CommandText, nullptr);
  EXPECT_EQ(c.FallbackCommandText, nullptr);
  EXPECT_STREQ(c.HostName, "kept");
}

// Every copy of the record wipes the proxy password it holds when it ends,
// wherever it lives; the rest of the record is left as it was.
TEST(SettingsCopy, EveryCopyWipesItsProxyPasswordWhenFreed) {
  // The copies are built in raw storage that outlives them, so their bytes can be inspected after
  // the destructor has run. The alignment is needed for placement new.
  SessionConfig original{};
  std::strcpy(original.ProxyPassword, "hunter2");
  std::strcpy(original.HostName, "host.example");
  alignas(SessionConfig) unsigned char storage[2][sizeof(SessionConfig)];
  // One copy is made by the copy constructor and the other by assignment to an existing record,
  // the two ways a password gets into a copy.
  SessionConfig* copies[2] = {new (storage[0]) SessionConfig(original),
                              new (storage[1]) SessionConfig{}};
  *copies[1] = original;
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i == 0 ? "copy-constructed" : "assigned");
    ASSERT_STREQ(copies[i]->ProxyPassword, "hunter2");
    // Called by hand because nothing else ends an object made with placement new; it runs exactly
    // once for each copy.
    copies[i]->~SessionConfig();
    const unsigned char* password = storage[i] + offsetof(SessionConfig, ProxyPassword);
    // Counts zeros over the whole member, so wiping only the first byte or only up to the
    // terminator would not pass.
    EXPECT_EQ(std::count(password, password + sizeof original.ProxyPassword, 0),
              static_cast<ptrdiff_t>(sizeof original.ProxyPassword));
    EXPECT_STREQ(reinterpret_cast<const char*>(storage[i] + offsetof(SessionConfig, HostName)),
                 "host.example");
  }
}

// What a record needs before it can be launched depends on the protocol: serial (0) needs a port
// number and is named COMn, while ssh (4) needs a host name.
TEST(SettingsTarget, LaunchableAndName) {
  SessionConfig c{};
  c.Protocol = 0;
  c.PortNumber = 3;
  EXPECT_TRUE(settings_launchable(c));
  EXPECT_STREQ(settings_target_name(c), "COM3");
  c.PortNumber = 0;
  EXPECT_FALSE(settings_launchable(c));
  c.Protocol = 4;
  EXPECT_FALSE(settings_launchable(c));
  std::strcpy(c.HostName, "host.example");
  // The port is still 0 at this point, so for a network protocol the host name alone decides.
  EXPECT_TRUE(settings_launchable(c));
  EXPECT_STREQ(settings_target_name(c), "host.example");
  // With no NUL in the member, the name has to stop one character short of its size to leave room
  // for a terminator.
  std::memset(c.HostName, 'x', sizeof c.HostName);  // damaged: no terminator
  EXPECT_EQ(std::strlen(settings_target_name(c)), sizeof c.HostName - 1);
}

}  // namespace
