// morva.exe -cleanup and -cleanup-during-uninstall under Wine: the boxes,
// and what Yes and No leave in the registry and of the seed files. These
// tests remove the program's own registry keys, so they run alone.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/win32/morva_process.h"
#include "tests/win32/uiprobe.h"

namespace {

// --- clean-up ---------------------------------------------------------------

const char* kCleanupText =
    "This procedure will remove ALL Registry entries\n"
    "associated with Morva, and will also remove\n"
    "the random seed file. (This only affects the\n"
    "currently logged-in user.)\n"
    "\n"
    "THIS PROCESS WILL DESTROY YOUR SAVED SESSIONS.\n"
    "Are you really sure you want to continue?";

// The box text is compared with this character by character, so a change of wording or of a line
// break in the program has to be repeated here.
const char* kUninstallText =
    "Remove saved sessions and random seed file?\n"
    "\n"
    "If you hit Yes, ALL Registry entries associated\n"
    "with Morva will be removed, as well as the\n"
    "random seed file. THIS PROCESS WILL\n"
    "DESTROY YOUR SAVED SESSIONS.\n"
    "(This only affects the currently logged-in user.)\n"
    "\n"
    "If you hit No, uninstallation will proceed, but\n"
    "saved sessions etc will be left on the machine.";

bool file_exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ASSERT_NE returns from this helper alone, so SetUp carries on after a failure here; gtest then
// skips the test body because a fatal failure was recorded.
void make_file(const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fputs("seed", f);
  fclose(f);
}

// An empty result means that the folder could not be found; SetUp checks for that before it makes
// the file.
std::string local_appdata_seed() {
  char dir[MAX_PATH];
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, dir))) return "";
  return std::string(dir) + "\\HALDE.RND";
}

// Each test starts with fresh keys and two seed files, one named by the RandSeedFile value and one
// in the local application data folder, so a Yes has to find both.
class Cleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    // GetTempPathA ends its result with a backslash, so the file name can follow directly.
    named_seed = std::string(dir) + "morva-test-seed.rnd";
    appdata_seed = local_appdata_seed();
    ASSERT_TRUE(put_text("Software\\Oxtenbridge\\Halde\\Sessions\\Default%20Settings", "HostName", "x"));
    // Work gets a subkey, Web, so removing the sessions means going down more than one level of
    // keys.
    ASSERT_TRUE(put_int("Software\\Oxtenbridge\\Halde\\Sessions\\Work", "IsFolder", 1));
    ASSERT_TRUE(put_text("Software\\Oxtenbridge\\Halde\\Sessions\\Work\\Web", "HostName", "web"));
    ASSERT_TRUE(put_text("Software\\Oxtenbridge\\Halde\\SshHostKeys", "rsa2@22:h", "0x23,0x99"));
    ASSERT_TRUE(put_text("Software\\Oxtenbridge\\Halde", "RandSeedFile", named_seed.c_str()));
    make_file(named_seed);
    ASSERT_FALSE(appdata_seed.empty());
    make_file(appdata_seed);
  }
  void TearDown() override {
    // gtest calls this after a failed SetUp or test too. Removing the parent key also takes the
    // Other key that one test adds. The results of DeleteFileA are ignored because after a Yes the
    // files are already gone.
    delete_tree("Software\\Oxtenbridge");
    DeleteFileA(named_seed.c_str());
    DeleteFileA(appdata_seed.c_str());
  }
  void expect_box(const BoxSeen& s, const char* caption, const char* text) {
    ASSERT_TRUE(s.shown);
    EXPECT_EQ(s.box.caption, caption);
    EXPECT_EQ(s.box.text, text);
    // No help file beside the program, so no Help button.
    EXPECT_EQ(s.box.buttons, (std::vector<std::string>{"Yes", "No"}));
    // A run that did not end has exit code -1, so 0 also shows that the answer let the program
    // finish, with Yes and No alike.
    EXPECT_EQ(s.exit_code, 0);
  }
  std::string named_seed, appdata_seed;
};

TEST_F(Cleanup, YesRemovesKeysAndSeedFiles) {
  expect_box(run_morva("-cleanup", "Yes"), "Morva Warning", kCleanupText);
  EXPECT_FALSE(key_exists("Software\\Oxtenbridge\\Halde"));
  // Halde was the one subkey the fixture put here, so the emptied parent has to go as well.
  EXPECT_FALSE(key_exists("Software\\Oxtenbridge"));
  EXPECT_FALSE(file_exists(named_seed));
  EXPECT_FALSE(file_exists(appdata_seed));
}

TEST_F(Cleanup, YesKeepsTheMakersKeyWhenOtherProgramsUseIt) {
  ASSERT_TRUE(put_text("Software\\Oxtenbridge\\Other", "Kept", "yes"));
  expect_box(run_morva("-cleanup-during-uninstall", "Yes"), "Morva Uninstallation",
             kUninstallText);
  EXPECT_FALSE(key_exists("Software\\Oxtenbridge\\Halde"));
  EXPECT_TRUE(key_exists("Software\\Oxtenbridge\\Other"));
}

TEST_F(Cleanup, NoLeavesEverything) {
  expect_box(run_morva("-cleanup", "No"), "Morva Warning", kCleanupText);
  EXPECT_TRUE(key_exists("Software\\Oxtenbridge\\Halde\\Sessions\\Work\\Web"));
  EXPECT_TRUE(key_exists("Software\\Oxtenbridge\\Halde\\SshHostKeys"));
  EXPECT_TRUE(file_exists(named_seed));
  EXPECT_TRUE(file_exists(appdata_seed));
  // The first No left everything in place, so the second run starts from the same keys.
  expect_box(run_morva("-cleanup-during-uninstall", "No"), "Morva Uninstallation",
             kUninstallText);
  EXPECT_TRUE(key_exists("Software\\Oxtenbridge\\Halde\\Sessions\\Work\\Web"));
}

TEST_F(Cleanup, NoIsTheDefaultButton) {
  // The process is driven directly because run_morva would press a button before the style could
  // be read.
  MorvaProcess p;
  ASSERT_TRUE(p.start("-cleanup"));
  HWND w = p.wait_for_window();
  ASSERT_NE(w, nullptr);
  bool no_is_default = false;
  for (const uiprobe::Control& c : uiprobe::controls_of(w)) {
    if (uiprobe::strip_accelerator(c.text) != "No") continue;
    LONG style = GetWindowLongA(c.hwnd, GWL_STYLE);
    // The low four bits hold the button's type as a number, not as separate flags, so they are
    // masked and compared whole.
    no_is_default = (style & 0x0F) == BS_DEFPUSHBUTTON;
  }
  EXPECT_TRUE(no_is_default);
  // Return presses the default button.
  EXPECT_TRUE(uiprobe::send_key(w, VK_RETURN));
  EXPECT_EQ(p.wait_exit(), 0);
  // The surviving session shows that Return chose No and not Yes.
  EXPECT_TRUE(key_exists("Software\\Oxtenbridge\\Halde\\Sessions\\Work\\Web"));
}

}  // namespace
