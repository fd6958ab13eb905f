// The random pool in the Windows build, across process runs under Wine:
// runs that see the same clock, counters and directory listing still give
// different output (the system generator), the seed file is 600 bytes in
// the local application-data folder or where RandSeedFile names it, and
// morva.exe -cleanup removes it. These tests use the program's registry
// key and seed file, so they run alone.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "tests/win32/morva_process.h"

namespace {

std::string probe_path() {
  std::string p = morva_exe_path();
  return p.substr(0, p.find_last_of('\\')) + "\\pool_probe.exe";
}

std::string temp_file(const char* name) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  return std::string(dir) + name;
}

// Runs the probe; the 64 bytes it drew (empty on failure).
std::vector<uint8_t> run_probe(const std::string& flags) {
  std::string out = temp_file("morva-pool-probe.bin");
  DeleteFileA(out.c_str());
  std::string line = "\"" + probe_path() + "\" \"" + out + "\" " + flags;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  if (!CreateProcessA(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return {};
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (code != 0) return {};
  std::vector<uint8_t> bytes(64);
  FILE* f = fopen(out.c_str(), "rb");
  if (!f) return {};
  size_t n = fread(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  DeleteFileA(out.c_str());
  bytes.resize(n);
  return bytes;
}

long file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) return -1;
  return long(a.nFileSizeLow);
}

std::string folder_seed(int csidl) {
  char dir[MAX_PATH];
  if (FAILED(SHGetFolderPathA(nullptr, csidl, nullptr, 0, dir))) return "";
  return std::string(dir) + "\\HALDE.RND";
}

class RandomPoolWine : public ::testing::Test {
 protected:
  void SetUp() override {
    local_ = folder_seed(CSIDL_LOCAL_APPDATA);
    roaming_ = folder_seed(CSIDL_APPDATA);
    ASSERT_FALSE(local_.empty());
    remove_seeds();
  }
  void TearDown() override {
    remove_seeds();
    delete_tree("Software\\Oxtenbridge");
  }
  void remove_seeds() {
    DeleteFileA(local_.c_str());
    DeleteFileA(roaming_.c_str());
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Oxtenbridge\\Halde", 0, KEY_SET_VALUE, &key) ==
        ERROR_SUCCESS) {
      RegDeleteValueA(key, "RandSeedFile");
      RegCloseKey(key);
    }
  }
  std::string local_, roaming_;
};

TEST_F(RandomPoolWine, RunsWithTheSameClockGiveDifferentOutput) {
  // Control: with the system generator fixed too, two runs agree, so the
  // fixed inputs really are all the rest.
  std::vector<uint8_t> a = run_probe("--fixed-noise --fixed-system-random");
  std::vector<uint8_t> b = run_probe("--fixed-noise --fixed-system-random");
  ASSERT_EQ(a.size(), 64u);
  EXPECT_EQ(a, b);
  std::vector<uint8_t> c = run_probe("--fixed-noise");
  std::vector<uint8_t> d = run_probe("--fixed-noise");
  ASSERT_EQ(c.size(), 64u);
  ASSERT_EQ(d.size(), 64u);
  EXPECT_NE(c, d);
  EXPECT_NE(c, a);
  // And the real sources, as morva.exe has them.
  EXPECT_NE(run_probe(""), run_probe(""));
}

TEST_F(RandomPoolWine, SeedFileIs600BytesInLocalAppDataAndCleanupRemovesIt) {
  ASSERT_EQ(run_probe("--save").size(), 64u);
  EXPECT_EQ(file_size(local_), 600);
  EXPECT_EQ(file_size(roaming_), -1);
  // The next run reads it and writes a new one.
  ASSERT_EQ(run_probe("--save").size(), 64u);
  EXPECT_EQ(file_size(local_), 600);
  BoxSeen s = run_morva("-cleanup", "Yes");
  ASSERT_TRUE(s.shown);
  EXPECT_EQ(s.exit_code, 0);
  EXPECT_EQ(file_size(local_), -1);
}

TEST_F(RandomPoolWine, RandSeedFileNamesTheLocationAndAnUnwritableOneFallsThrough) {
  std::string named = temp_file("morva-named-seed.rnd");
  DeleteFileA(named.c_str());
  ASSERT_TRUE(put_text("Software\\Oxtenbridge\\Halde", "RandSeedFile", named.c_str()));
  ASSERT_EQ(run_probe("--save").size(), 64u);
  EXPECT_EQ(file_size(named), 600);
  EXPECT_EQ(file_size(local_), -1);
  DeleteFileA(named.c_str());
  std::string unwritable = temp_file("no-such-folder\\seed.rnd");
  ASSERT_TRUE(put_text("Software\\Oxtenbridge\\Halde", "RandSeedFile", unwritable.c_str()));
  ASSERT_EQ(run_probe("--save").size(), 64u);
  EXPECT_EQ(file_size(local_), 600);
}

}  // namespace
