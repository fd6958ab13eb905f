// The settings store: key-path escaping, names, typed values, folders,
// listings, walks, deletion and unsupported roots. Runs on the in-process
// store natively and on the Wine registry in the win32 build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/store.h"
#include "config/store_backend.h"
#include "tests/config/store_test_root.h"

namespace {

// Checks the settings store from its string helpers up to operations on whole trees of keys. The
// plain TEST cases need no stored data: they cover escaping, name handling, root paths and
// refusals. The StoreRootTest ones work below root_, whose raw key path is path_, and usually
// write through a handle, close it and open the key again to read, so the values come from the
// store. Where the stored form matters, a test goes underneath with reg_open, which takes the
// escaped path. make_session and session_names set up and list sessions for the later tests.
struct EscapeCase {
  const char* in;
  const char* out;
};

// Backslashes pass through unescaped because they separate the components of a path; escaping them
// would turn nested keys into one flat key. The percent sign is escaped itself, so that a name
// containing one can be unescaped without ambiguity.
TEST(StoreEscape, Table) {
  const EscapeCase cases[] = {
      {"Default Settings", "Default%20Settings"},
      {".hidden", "%2Ehidden"},
      {"a.b\\.c", "a.b\\.c"},  // only the very first dot is escaped
      {"100%*?", "100%25%2A%3F"},
      {"tab\there", "tab%09here"},
      {"\x7f\x80\xff", "%7F%80%FF"},
      {"Work\\Web", "Work\\Web"},
      {"a/b:c\"<>|", "a/b:c\"<>|"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[512];
    EXPECT_STREQ(store_escape_path(c.in, out, sizeof out), c.out) << c.in;
  }
}

TEST(StoreEscape, CutAt511WithoutSplittingAnEscape) {
  char out[600];
  std::string plain(600, 'x');
  // The 600-byte buffer could hold 599 characters, so the result of 511 comes from the function's
  // own limit and not from the buffer size.
  EXPECT_EQ(std::strlen(store_escape_path(plain.c_str(), out, sizeof out)), 511u);
  // 509 plain characters leave room for two more bytes: an escape (three)
  // does not fit, so escaping stops there and later characters are dropped.
  std::string mixed = std::string(509, 'x') + " yz";
  store_escape_path(mixed.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(509, 'x'));
  // A small output buffer is never overrun.
  char tiny[4];
  // Four bytes hold three characters and the terminator. After "a" two are left, too few for
  // "%20", so the result ends there and "b" is dropped as well.
  EXPECT_STREQ(store_escape_path("a b", tiny, sizeof tiny), "a");
}

// A percent sign is decoded only when two hex digits of either case follow; otherwise it stays as
// it is. Decoding is a single pass: "%25%25" gives "%%", and the output is not scanned again.
TEST(StoreEscape, UnescapeTable) {
  const EscapeCase cases[] = {
      {"Default%20Settings", "Default Settings"},
      {"%2A%3f", "*?"},
      {"50%", "50%"},
      {"50%4", "50%4"},
      {"%zz", "%zz"},
      {"%25%25", "%%"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    char out[64];
    EXPECT_STREQ(store_unescape_name(c.in, out, sizeof out), c.out) << c.in;
  }
  char small[4];
  EXPECT_STREQ(store_unescape_name("%41%42%43%44", small, sizeof small), "ABC");
}

// Both slash and backslash are accepted as separators when splitting, but joining writes a
// backslash. A null or empty folder means the top level, so no separator is put in front of the
// name.
TEST(StoreNames, PartsAndJoin) {
  char buf[64];
  EXPECT_STREQ(name_last_part("Work\\Web"), "Web");
  EXPECT_STREQ(name_last_part("a/b\\c"), "c");
  EXPECT_STREQ(name_last_part("Solo"), "Solo");
  EXPECT_STREQ(name_parent("Work\\Deep\\Web", buf, sizeof buf), "Work\\Deep");
  EXPECT_STREQ(name_parent("Work/Web", buf, sizeof buf), "Work");
  EXPECT_STREQ(name_parent("Solo", buf, sizeof buf), "");
  EXPECT_STREQ(name_join("Work", "Web", buf, sizeof buf), "Work\\Web");
  EXPECT_STREQ(name_join("", "Web", buf, sizeof buf), "Web");
  EXPECT_STREQ(name_join(nullptr, "Web", buf, sizeof buf), "Web");
  char small[6];
  // Five characters fit here, just enough for "Work" and the separator. A cut result is still
  // terminated but names something else, and the return value does not tell the caller so.
  EXPECT_STREQ(name_join("Work", "Web", small, sizeof small), "Work\\");
  EXPECT_STREQ(name_parent("abcdefgh\\x", small, sizeof small), "abcde");
}

// The default kind works with a null path because it has a fixed one; the registry kind returns
// the path it was given. The remaining kinds give null even though a path is set.
TEST(StoreRoots, Paths) {
  SessionRoot def{SR_DEFAULT, nullptr, 0};
  EXPECT_STREQ(store_root_path(def), "Software\\Oxtenbridge\\Halde\\Sessions");
  char p[] = "Software\\Elsewhere";
  SessionRoot reg{SR_REGISTRY, p, 1};
  EXPECT_STREQ(store_root_path(reg), "Software\\Elsewhere");
  for (int kind : {SR_FILE, SR_HTTP, SR_FTP, SR_HTTPS}) {
    SessionRoot r{kind, p, 0};
    EXPECT_EQ(store_root_path(r), nullptr);
    EXPECT_FALSE(store_root_supported(r));
  }
}

using StoreNameLimits = StoreRootTest;

// The registry holds a key name of at most 255 characters, counted after
// escaping; a name that fits can be written and read back.
TEST_F(StoreNameLimits, EachKeyNameAtMost255Characters) {
  // The limit applies to each component, not to the whole path: "folder\" plus 255 characters
  // passes at 262 in total, while a first component of 256 fails however short the leaf is.
  struct Case {
    std::string name;
    bool fits;
  } cases[] = {
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {std::string(252, 'b') + " ", true},   // the blank is %20: 255
      {std::string(253, 'b') + " ", false},  // 256
      {"folder\\" + std::string(255, 'c'), true},
      {std::string(256, 'd') + "\\leaf", false},
  };
  for (const Case& c : cases) {
    // The unescaped lengths are 255, 256, 253, 254, 262 and 261, all different, so the number
    // alone identifies a failing case.
    SCOPED_TRACE(c.name.size());
    EXPECT_EQ(store_name_fits(root_, c.name.c_str()), c.fits);
    if (!c.fits) continue;
    StoreHandle* w = store_open_write(root_, c.name.c_str());
    ASSERT_NE(w, nullptr);
    store_write_text(w, "HostName", "fits.example");
    store_close(w);
    char buf[32] = "";
    EXPECT_TRUE(store_read_session_text(root_, c.name.c_str(), "HostName", buf, sizeof buf));
    EXPECT_STREQ(buf, "fits.example");
  }
}

using StoreValues = StoreRootTest;

TEST_F(StoreValues, TextsAndIntsRoundTrip) {
  StoreHandle* w = store_open_write(root_, "S");
  ASSERT_NE(w, nullptr);
  store_write_text(w, "Name", "hello world");
  store_write_text(w, "Empty", "");
  store_write_int(w, "Number", -123456);
  store_write_int(w, "Big", 0x7fffffff);
  store_close(w);

  StoreHandle* r = store_open_read(root_, "S");
  ASSERT_NE(r, nullptr);
  char buf[32];
  int v = 0;
  EXPECT_TRUE(store_read_text(r, "Name", buf, sizeof buf));
  EXPECT_STREQ(buf, "hello world");
  EXPECT_TRUE(store_read_text(r, "name", buf, sizeof buf)) << "names ignore case";
  // A marker text to show that a failed read leaves the buffer alone, which lets a caller put a
  // default there before reading.
  std::strcpy(buf, "untouched");
  EXPECT_FALSE(store_read_text(r, "Empty", buf, sizeof buf)) << "empty text reads as absent";
  EXPECT_FALSE(store_read_text(r, "Missing", buf, sizeof buf));
  EXPECT_STREQ(buf, "untouched");
  EXPECT_TRUE(store_read_int(r, "Number", &v));
  EXPECT_EQ(v, -123456);
  EXPECT_TRUE(store_read_int(r, "Big", &v));
  EXPECT_EQ(v, 0x7fffffff);
  // The wrong type reads as absent in both directions.
  EXPECT_FALSE(store_read_int(r, "Name", &v));
  EXPECT_FALSE(store_read_text(r, "Number", buf, sizeof buf));
  store_close(r);
}

TEST_F(StoreValues, LongTextsAreCutAndTerminated) {
  StoreHandle* w = store_open_write(root_, "S");
  store_write_text(w, "T8", "12345678");  // exactly the buffer size, no terminator stored
  store_write_text(w, "T20", "abcdefghijklmnopqrst");
  store_close(w);
  StoreHandle* r = store_open_read(root_, "S");
  // One byte longer than the size passed for T8, so the last byte acts as a guard that shows a
  // write past the end.
  char buf[9];
  std::memset(buf, 'Z', sizeof buf);
  ASSERT_TRUE(store_read_text(r, "T8", buf, 8));
  EXPECT_STREQ(buf, "1234567");
  EXPECT_EQ(buf[8], 'Z') << "nothing written past the buffer";
  // Size 5 yields four characters and a terminator. The read still returns true, so a caller
  // cannot learn from it that the text was cut.
  ASSERT_TRUE(store_read_text(r, "T20", buf, 5));
  EXPECT_STREQ(buf, "abcd");
  // The smallest buffer has room for the terminator alone; the read succeeds with an empty result.
  char one[1] = {'Z'};
  EXPECT_TRUE(store_read_text(r, "T20", one, 1));
  EXPECT_EQ(one[0], '\0');
  store_close(r);
}

// A null handle makes reads return false without touching the output, and makes writes and close
// do nothing. Callers can therefore open, read and close in sequence without testing the handle.
TEST_F(StoreValues, MissingHandleIsHarmless) {
  // Opening for reading does not create a missing key, unlike opening for writing.
  EXPECT_EQ(store_open_read(root_, "Nope"), nullptr);
  char buf[8] = "keep";
  int v = 7;
  EXPECT_FALSE(store_read_text(nullptr, "K", buf, sizeof buf));
  EXPECT_FALSE(store_read_int(nullptr, "K", &v));
  store_write_text(nullptr, "K", "x");
  store_write_int(nullptr, "K", 1);
  store_close(nullptr);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(v, 7);
  EXPECT_FALSE(store_read_session_text(root_, "Nope", "K", buf, sizeof buf));
}

TEST_F(StoreValues, ForeignValueTypesReadAsAbsent) {
  StoreHandle* w = store_open_write(root_, "S");
  ASSERT_NE(w, nullptr);
  // Opening for writing and closing at once is enough to create the key, which is then filled with
  // raw values below.
  store_close(w);
  char path[512];
  store_escape_path((path_ + "\\S").c_str(), path, sizeof path);
  RegKey* k = reg_open(path, true);
  ASSERT_NE(k, nullptr);
  // A text holding only a terminator (as other tools write the empty text)
  // and a text with a terminator inside.
  ASSERT_TRUE(reg_set_value(k, "Nul", RegType::Text, "\0", 1));
  // The length of 5 counts the inner terminator and the two characters behind it. Reading stops at
  // the first terminator and gives "ab".
  ASSERT_TRUE(reg_set_value(k, "Inner", RegType::Text, "ab\0cd", 5));
  // Older versions stored texts without a terminator.
  ASSERT_TRUE(reg_set_value(k, "Bare", RegType::Text, "abc", 3));
  ASSERT_TRUE(reg_set_value(k, "Zero", RegType::Text, "", 0));
  reg_close(k);
  StoreHandle* r = store_open_read(root_, "S");
  char buf[16];
  ASSERT_TRUE(store_read_text(r, "Bare", buf, sizeof buf));
  EXPECT_STREQ(buf, "abc");
  // Three stored bytes and a buffer of three: the reader must give up the last character to place
  // its own terminator.
  ASSERT_TRUE(store_read_text(r, "Bare", buf, 3));
  EXPECT_STREQ(buf, "ab");
  EXPECT_FALSE(store_read_text(r, "Zero", buf, sizeof buf));
  EXPECT_FALSE(store_read_text(r, "Nul", buf, sizeof buf));
  ASSERT_TRUE(store_read_text(r, "Inner", buf, sizeof buf));
  EXPECT_STREQ(buf, "ab");
  store_close(r);
}

TEST_F(StoreValues, SessionTextAndDefaultSettingsKey) {
  StoreHandle* w = store_open_write(root_, "Default Settings");
  store_write_text(w, "WindowIcon", "shell32.dll,3");
  store_close(w);
  char buf[64];
  EXPECT_TRUE(store_read_session_text(root_, "Default Settings", "WindowIcon", buf, sizeof buf));
  EXPECT_STREQ(buf, "shell32.dll,3");
  // The key itself is escaped.
  RegKey* k = reg_open((path_ + "\\Default%20Settings").c_str(), false);
  EXPECT_NE(k, nullptr);
  reg_close(k);
  StoreListing* l = store_list_open(root_, "");
  ASSERT_NE(l, nullptr);
  // The listing returns the unescaped name, ready to be passed back to the other store calls.
  EXPECT_STREQ(store_list_next(l, buf, sizeof buf), "Default Settings");
  EXPECT_EQ(store_list_next(l, buf, sizeof buf), nullptr);
  store_list_close(l);
}

TEST_F(StoreValues, OverlongNamesStayInBounds) {
  // Longer than the 2048-byte path buffer and the 511-character key path.
  std::string name(3000, 'n');
  StoreHandle* w = store_open_write(root_, name.c_str());
  // The cut path has a component above the registry's 255 characters.
  EXPECT_EQ(w, nullptr);
  store_close(w);
  std::string deep;
  // 903 characters in components of two or three, so only the total length is too great and no
  // single component breaks the 255 limit.
  for (int i = 0; i < 300; i++) deep += "ab\\";
  deep += "end";
  w = store_open_write(root_, deep.c_str());
  ASSERT_NE(w, nullptr) << "a cut path is still a valid key";
  store_write_int(w, "X", 1);
  store_close(w);
  // Deleting and walking need the exact key.
  EXPECT_FALSE(store_delete_key(root_, deep.c_str()));
  uintptr_t data[8] = {};
  EXPECT_FALSE(store_walk(root_, deep.c_str(), kWalkUnlimited,
                          [](const StoreListEntry&, uintptr_t*, int) {}, nullptr, data));
  char buf[8];
  EXPECT_FALSE(store_read_session_text(root_, name.c_str(), "X", buf, sizeof buf));
}

using StoreFolders = StoreRootTest;

// The ASSERT returns from this helper only; the calling test carries on after a failure here.
void make_session(const SessionRoot& root, const char* name) {
  StoreHandle* w = store_open_write(root, name);
  ASSERT_NE(w, nullptr) << name;
  store_write_int(w, "Present", 1);
  store_close(w);
}

std::vector<std::string> session_names(const SessionRoot& root, const char* folder) {
  SessionList list;
  session_list_build(root, &list, folder);
  // The names are copied into strings before session_list_free releases the list they came from.
  std::vector<std::string> v(list.names, list.names + list.count);
  session_list_free(&list);
  return v;
}

TEST_F(StoreFolders, NestedSessionsAndTheSessionList) {
  make_session(root_, "Default Settings");
  make_session(root_, "zeta");
  make_session(root_, "Alpha");
  make_session(root_, "Work\\Web");
  EXPECT_FALSE(store_is_folder(root_, "Work")) << "an intermediate key is not a folder";
  // Work already exists as the parent of Web. Making it a folder marks the existing key and keeps
  // the session inside it.
  ASSERT_TRUE(store_make_folder(root_, "Work"));
  ASSERT_TRUE(store_make_folder(root_, "Work\\Deep"));
  make_session(root_, "Work\\Deep\\Db");
  ASSERT_TRUE(store_make_folder(root_, "Mail"));
  EXPECT_TRUE(store_is_folder(root_, "Work"));
  EXPECT_FALSE(store_is_folder(root_, "Alpha"));
  EXPECT_FALSE(store_is_folder(root_, "Missing"));

  RegKey* k = reg_open((path_ + "\\Work\\Web").c_str(), false);
  EXPECT_NE(k, nullptr) << "Web is a key inside Work";
  reg_close(k);

  // Default Settings leads, then come the folders, then the sessions, so Mail and Work stand
  // before Alpha.
  EXPECT_EQ(session_names(root_, ""),
            (std::vector<std::string>{"Default Settings", "Mail", "Work", "Alpha", "zeta"}));
  // Inside a folder ".." takes the first place, and the entries carry their full path from the
  // root instead of the last part alone.
  EXPECT_EQ(session_names(root_, "Work"),
            (std::vector<std::string>{"..", "Work\\Deep", "Work\\Web"}));
}

TEST_F(StoreFolders, DeleteTreeRemovesEverythingBelow) {
  make_session(root_, "Keep");
  ASSERT_TRUE(store_make_folder(root_, "Work"));
  make_session(root_, "Work\\A");
  make_session(root_, "Work\\B");
  ASSERT_TRUE(store_make_folder(root_, "Work\\Deep"));
  make_session(root_, "Work\\Deep\\C");
  EXPECT_FALSE(store_delete_key(root_, "Work")) << "a key with subkeys stays";
  EXPECT_TRUE(store_delete_tree(root_, "Work"));
  EXPECT_EQ(store_open_read(root_, "Work"), nullptr);
  // Default Settings was never created in this test; session_list_build adds it to the top-level
  // list regardless.
  EXPECT_EQ(session_names(root_, ""), (std::vector<std::string>{"Default Settings", "Keep"}));
  EXPECT_TRUE(store_delete_tree(root_, "Keep"));
  // The second call finds nothing to delete and reports false, so a missing key counts as a
  // failure and not as already done.
  EXPECT_FALSE(store_delete_tree(root_, "Keep"));
  EXPECT_FALSE(store_delete_key(root_, "Missing"));
}

TEST_F(StoreFolders, OddCharactersListUnderTheSavedName) {
  const char* names[] = {"100% sure", "star*", "why?", ".dot", "caf\xe9"};
  for (const char* n : names) make_session(root_, n);
  std::vector<std::string> got = session_names(root_, "");
  for (const char* n : names)
    EXPECT_NE(std::find(got.begin(), got.end(), n), got.end()) << n;
}

struct WalkLog {
  std::vector<std::string> events;
};

// The callback is a plain function and cannot capture anything, so the log's address travels in
// slot 0 of the data array. The mark in slot 7 shows that the end of the array reaches the
// callback intact.
void log_walk(const StoreListEntry& e, uintptr_t data[8], int phase) {
  auto* log = reinterpret_cast<WalkLog*>(data[0]);
  log->events.push_back(std::string(phase == WALK_BEFORE ? "+" : "-") + e.full_name +
                        (e.is_folder ? "/" : ""));
  EXPECT_EQ(data[7], 77u);
}

TEST_F(StoreFolders, WalkOrderPhasesAndDepth) {
  make_session(root_, "b");
  make_session(root_, "Default Settings");
  ASSERT_TRUE(store_make_folder(root_, "F"));
  make_session(root_, "F\\x");
  ASSERT_TRUE(store_make_folder(root_, "F\\G"));
  make_session(root_, "F\\G\\y");
  WalkLog log;
  uintptr_t data[8] = {reinterpret_cast<uintptr_t>(&log), 0, 0, 0, 0, 0, 0, 77};
  ASSERT_TRUE(store_walk(root_, "", kWalkUnlimited, log_walk, nullptr, data));
  // Each entry is reported before and after its contents, so a folder's pair encloses those of its
  // children. Within F the folder G comes before the session x, the same folders-first order as at
  // the top level.
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"+Default Settings", "-Default Settings", "+F/", "+F\\G/",
                                      "+F\\G\\y", "-F\\G\\y", "-F\\G/", "+F\\x", "-F\\x", "-F/",
                                      "+b", "-b"}));
  log.events.clear();
  ASSERT_TRUE(store_walk(root_, "", 1, log_walk, nullptr, data));
  // The five entries Default Settings, F, F\G, F\x and b give two events each. G itself is
  // reported, but the pair for y below it is missing from the full twelve.
  EXPECT_EQ(log.events.size(), 10u) << "depth 1 enters F but not F\\G";
  log.events.clear();
  ASSERT_TRUE(store_walk(
      root_, "", 0, log_walk,
      [](const StoreListEntry& a, const StoreListEntry& b) { return -std::strcmp(a.name, b.name); },
      data));
  // Depth 0 stays on the top level. The comparison function replaces the built-in order
  // completely: by descending bytes "b" precedes "F" and "Default Settings" comes last, losing its
  // fixed first place.
  EXPECT_EQ(log.events, (std::vector<std::string>{"+b", "-b", "+F/", "-F/", "+Default Settings",
                                                  "-Default Settings"}));
  // A negative depth is refused, so it cannot be used in place of kWalkUnlimited.
  EXPECT_FALSE(store_walk(root_, "", -1, log_walk, nullptr, data));
  EXPECT_FALSE(store_walk(root_, "Missing", 1, log_walk, nullptr, data));
}

TEST_F(StoreFolders, CleanupRemovesProgramKeyAndEmptyVendorKey) {
  std::string vendor = path_ + "\\Vendor";
  std::string program = vendor + "\\Program";
  // The root points into the string's own buffer, so program must stay alive and unchanged as long
  // as r is used.
  SessionRoot r{SR_REGISTRY, program.data(), 0};
  // Creating this session also creates the vendor and program keys above it, which gives the
  // cleanup a whole branch to remove.
  make_session(r, "Sessions\\One");
  make_session(r, "HostKeys");
  ASSERT_TRUE(store_cleanup_keys(program.c_str(), vendor.c_str()));
  EXPECT_EQ(reg_open(vendor.c_str(), false), nullptr) << "empty vendor key goes too";

  make_session(r, "Sessions\\One");
  SessionRoot other{SR_REGISTRY, vendor.data(), 0};
  // A second key beside Program keeps the vendor key from being empty once the program key has
  // gone.
  make_session(other, "OtherProduct");
  ASSERT_TRUE(store_cleanup_keys(program.c_str(), vendor.c_str()));
  RegKey* k = reg_open(vendor.c_str(), false);
  EXPECT_NE(k, nullptr) << "vendor key with other products stays";
  reg_close(k);
  EXPECT_EQ(reg_open(program.c_str(), false), nullptr);
}

TEST(StoreUnsupportedRoots, EveryOperationFails) {
  char p[] = "C:/sessions";
  for (int kind : {SR_FILE, SR_HTTP, SR_FTP, SR_HTTPS}) {
    SessionRoot r{kind, p, 0};
    EXPECT_EQ(store_open_write(r, "S"), nullptr);
    EXPECT_EQ(store_open_read(r, "S"), nullptr);
    EXPECT_FALSE(store_make_folder(r, "F"));
    EXPECT_FALSE(store_is_folder(r, "F"));
    EXPECT_FALSE(store_delete_key(r, "S"));
    EXPECT_FALSE(store_delete_tree(r, "S"));
    EXPECT_EQ(store_list_open(r, ""), nullptr);
    uintptr_t data[8] = {};
    EXPECT_FALSE(store_walk(r, "", 1, [](const StoreListEntry&, uintptr_t*, int) {}, nullptr, data));
    // Building a list still succeeds when the store cannot be listed: it holds just the fixed
    // first entry, Default Settings at the top level or ".." in a folder.
    EXPECT_EQ(session_names(r, ""), (std::vector<std::string>{"Default Settings"}));
    EXPECT_EQ(session_names(r, "F"), (std::vector<std::string>{".."}));
  }
}

}  // namespace
