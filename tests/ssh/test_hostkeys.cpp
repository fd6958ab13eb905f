// The host-key cache on the settings store's key operations: the in-process
// store natively, the Wine registry in the win32 build.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "config/store_backend.h"
#include "ssh/hostkeys.h"

namespace {

class HostKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    char tag[32];
    std::snprintf(tag, sizeof tag, "h%08x%08x", rd(), rd());
    path_ = std::string("Software\\MorvaTest\\") + tag;
  }
  void TearDown() override { store_cleanup_keys(path_.c_str(), path_.c_str()); }

  void put(const char* name, const char* text) {
    RegKey* k = reg_open(path_.c_str(), true);
    ASSERT_NE(k, nullptr);
    ASSERT_TRUE(reg_set_value(k, name, RegType::Text, text, std::strlen(text) + 1));
    reg_close(k);
  }
  std::string get(const char* name) {
    RegKey* k = reg_open(path_.c_str(), false);
    if (!k) return "<no key>";
    char buf[512] = {};
    RegType type;
    size_t len;
    bool ok = reg_get_value(k, name, &type, buf, sizeof buf - 1, &len);
    reg_close(k);
    return ok ? std::string(buf) : "<missing>";
  }
  HostKeyStatus check(const char* host, int port, const char* type, const char* text) {
    return hostkey_check(host, port, type, text, path_.c_str());
  }

  std::string path_;
};

TEST_F(HostKeys, ValueNames) {
  EXPECT_EQ(hostkey_value_name("host name", 2222, "rsa2"), "rsa2@2222:host%20name");
  EXPECT_EQ(hostkey_value_name(".lan.example", 22, "dss"), "dss@22:%2Elan.example");
  EXPECT_EQ(hostkey_value_name("a%b*c?d\x7f\xc3\xa9\t", 22, "rsa"), "rsa@22:a%25b%2Ac%3Fd%7F%C3%A9%09");
  EXPECT_EQ(hostkey_value_name("[::1]", 22, "rsa2"), "rsa2@22:[::1]");
}

TEST_F(HostKeys, NewStoredChanged) {
  // No cache key at all yet.
  EXPECT_EQ(check("server", 22, "rsa2", "0x23,0xabc"), HostKeyStatus::NotCached);
  hostkey_store("server", 22, "rsa2", "0x23,0xabc", path_.c_str());
  EXPECT_EQ(get("rsa2@22:server"), "0x23,0xabc");
  EXPECT_EQ(check("server", 22, "rsa2", "0x23,0xabc"), HostKeyStatus::Match);
  EXPECT_EQ(check("server", 22, "rsa2", "0x23,0xabd"), HostKeyStatus::Changed);
  // Longer and shorter stored texts are different keys, not missing ones.
  EXPECT_EQ(check("server", 22, "rsa2", "0x23,0xab"), HostKeyStatus::Changed);
  EXPECT_EQ(check("server", 22, "rsa2", "0x23,0xabcd"), HostKeyStatus::Changed);
  // Other ports and other key types are other entries.
  EXPECT_EQ(check("server", 2222, "rsa2", "0x23,0xabc"), HostKeyStatus::NotCached);
  EXPECT_EQ(check("server", 22, "dss", "0x23,0xabc"), HostKeyStatus::NotCached);
  // Storing again replaces.
  hostkey_store("server", 22, "rsa2", "0x10001,0xff", path_.c_str());
  EXPECT_EQ(check("server", 22, "rsa2", "0x10001,0xff"), HostKeyStatus::Match);
}

TEST_F(HostKeys, OldSsh1EntriesAreMigratedWhenTheyMatch) {
  // e = 0x23, n = 0x1234abcd: words least significant first, digits of a
  // word most significant first.
  put("old.example", "0023/abcd1234");
  put("other.example", "0023/abcd1234");
  EXPECT_EQ(check("old.example", 22, "rsa", "0x23,0x1234abcd"), HostKeyStatus::Match);
  EXPECT_EQ(get("rsa@22:old.example"), "0x23,0x1234abcd");
  EXPECT_EQ(get("old.example"), "0023/abcd1234");
  EXPECT_EQ(check("other.example", 22, "rsa", "0x23,0x1234abce"), HostKeyStatus::Changed);
  EXPECT_EQ(get("rsa@22:other.example"), "<missing>");
  // Only SSH-1 RSA keys had the old layout.
  EXPECT_EQ(check("other.example", 22, "rsa2", "0x23,0x1234abcd"), HostKeyStatus::NotCached);
  // Broken old entries never match.
  for (const char* bad : {"0023", "023/abcd1234", "0023/abcd123x", "0023/abcd/1234", "/"}) {
    SCOPED_TRACE(bad);
    put("bad.example", bad);
    EXPECT_EQ(check("bad.example", 22, "rsa", "0x23,0x1234abcd"), HostKeyStatus::Changed);
  }
  // Zero stays one digit.
  put("zero.example", "0000/0001");
  EXPECT_EQ(check("zero.example", 22, "rsa", "0x0,0x1"), HostKeyStatus::Match);
}

TEST_F(HostKeys, NonTextValuesAreNotKeys) {
  RegKey* k = reg_open(path_.c_str(), true);
  ASSERT_NE(k, nullptr);
  uint32_t v = 5;
  ASSERT_TRUE(reg_set_value(k, "rsa2@22:dword", RegType::Dword, &v, 4));
  reg_close(k);
  EXPECT_EQ(check("dword", 22, "rsa2", "0x1"), HostKeyStatus::NotCached);
}

}  // namespace
