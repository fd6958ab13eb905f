// morva.exe's start-up under Wine: every command-line error box with its
// caption, text and exit code, the port check for each start form, and the
// clean-up of the registry and the seed file. Read with the UI probe.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/cmdline.h"
#include "config/cmdline_platform.h"
#include "config/settings.h"
#include "tests/win32/morva_process.h"
#include "tests/win32/uiprobe.h"

namespace {

struct BoxSeen {
  bool shown = false;
  uiprobe::MessageBoxContent box;
  long exit_code = -1;
};

// Runs morva.exe with args; when it shows a window, reads it as a message
// box and presses `press` (when not null); returns what was seen.
BoxSeen run_morva(const std::string& args, const char* press = "OK",
                  bool inherit_handles = false) {
  BoxSeen seen;
  MorvaProcess p;
  EXPECT_TRUE(p.start(args, inherit_handles)) << morva_exe_path();
  if (HWND w = p.wait_for_window()) {
    seen.shown = true;
    EXPECT_TRUE(uiprobe::read_message_box(w, &seen.box));
    if (press) {
      EXPECT_TRUE(uiprobe::press_button(w, press)) << "no button " << press;
    }
  }
  seen.exit_code = p.wait_exit();
  return seen;
}

std::string no_such_file() {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  return std::string(dir) + "morva-no-such-command-file.txt";
}

TEST(Startup, CommandLineErrorsShowTheirBoxAndExitOne) {
  std::string missing = no_such_file();
  struct Case {
    std::string args;
    std::string text;
  } cases[] = {
      {"-P", "option \"-P\" requires an argument"},
      {"host -load", "option \"-load\" requires an argument"},
      {"-frobnicate host", "unknown option \"-frobnicate\""},
      {"-serial COM0", "-serial expects argument of form COMx"},
      {"-serial ttyS0", "-serial expects argument of form COMx"},
      {"-nc nocolon host", "-nc expects argument of form 'host:port'"},
      {"-m \"" + missing + "\" host", "unable to open command file \"" + missing + "\""},
      {"-telnet -pw secret host", "the -pw option can only be used with the SSH protocol"},
      {"-L " + std::string(1100, '1') + " host", "out of space for port forwardings"},
      {"-ro -rw host", "unknown option \"-rw\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 80));
    BoxSeen s = run_morva(c.args);
    ASSERT_TRUE(s.shown);
    EXPECT_EQ(s.box.caption, "Morva Command Line Error");
    EXPECT_EQ(s.box.text, c.text);
    EXPECT_EQ(s.box.buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(s.exit_code, 1);
  }
}

TEST(Startup, InvalidPortNumber) {
  BoxSeen s = run_morva("example.org -P 0");
  ASSERT_TRUE(s.shown);
  EXPECT_EQ(s.box.caption, "Morva Internal Error");
  EXPECT_EQ(s.box.text, "Invalid Port Number");
  EXPECT_EQ(s.exit_code, 1);
  // A host whose port is not a number is port 0 too.
  s = run_morva("example.org notaport");
  ASSERT_TRUE(s.shown);
  EXPECT_EQ(s.box.text, "Invalid Port Number");
  EXPECT_EQ(s.exit_code, 1);
}

TEST(Startup, LaunchableOrDialogEndsWithZeroUntilTheWindowExists) {
  for (const char* args : {"", "example.org", "-telnet example.org -P 2323", "-serial COM1",
                           "-ssh", "-sr legacy://x example.org"}) {
    SCOPED_TRACE(args);
    BoxSeen s = run_morva(args, nullptr);
    EXPECT_FALSE(s.shown) << s.box.caption << ": " << s.box.text;
    EXPECT_EQ(s.exit_code, 0);
  }
}

TEST(Startup, PgpFingerprints) {
  BoxSeen s = run_morva("-pgpfp");
  ASSERT_TRUE(s.shown);
  EXPECT_EQ(s.box.caption, "PGP fingerprints");
  EXPECT_EQ(s.exit_code, 1);
}

// --- registry helpers -------------------------------------------------------

bool key_exists(const char* path) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

void put_text(const char* key, const char* name, const char* value) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr),
            ERROR_SUCCESS);
  // The store writes texts without a terminator.
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                 static_cast<DWORD>(strlen(value)));
  RegCloseKey(k);
}

void put_int(const char* key, const char* name, DWORD value) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(k);
}

void delete_tree(const char* path) { RegDeleteTreeA(HKEY_CURRENT_USER, path); }

TEST(Startup, StoredSessionWithPortZero) {
  const char* key = "Software\\Oxtenbridge\\Halde\\Sessions\\morva-test-port0";
  put_text(key, "HostName", "example.org");
  put_text(key, "Protocol", "ssh");
  put_int(key, "PortNumber", 0);
  BoxSeen s = run_morva("@morva-test-port0  ");
  ASSERT_TRUE(s.shown);
  EXPECT_EQ(s.box.caption, "Morva Internal Error");
  EXPECT_EQ(s.box.text, "Invalid Port Number");
  EXPECT_EQ(s.exit_code, 1);
  // The same session with a port starts (and ends with 0 for now).
  put_int(key, "PortNumber", 2222);
  s = run_morva("@morva-test-port0", nullptr);
  EXPECT_FALSE(s.shown);
  EXPECT_EQ(s.exit_code, 0);
  delete_tree(key);

  // A session under a private root, named with -sr and with the environment.
  const char* rkey = "Software\\Morva-tests\\startup\\port0";
  put_text(rkey, "HostName", "example.org");
  put_text(rkey, "Protocol", "telnet");
  put_int(rkey, "PortNumber", 0);
  s = run_morva("@port0 -sr registry://Software/Morva-tests/startup");
  ASSERT_TRUE(s.shown);
  EXPECT_EQ(s.box.text, "Invalid Port Number");
  EXPECT_EQ(s.exit_code, 1);
  s = run_morva("-sr registry://Software/Morva-tests/startup -load port0");
  ASSERT_TRUE(s.shown);
  EXPECT_EQ(s.box.text, "Invalid Port Number");
  SetEnvironmentVariableA("HALDE_SESSION_ROOT", "registry://Software/Morva-tests/startup");
  s = run_morva("@port0");
  SetEnvironmentVariableA("HALDE_SESSION_ROOT", nullptr);
  ASSERT_TRUE(s.shown);
  EXPECT_EQ(s.box.text, "Invalid Port Number");
  delete_tree("Software\\Morva-tests");
}

TEST(Startup, DuplicateSessionImage) {
  static SessionConfig cfg;
  settings_defaults(cfg);
  strcpy(cfg.HostName, "dup.example");
  cfg.Protocol = 4;
  std::vector<unsigned char> block(duplicate_block_size());

  // Port 0 in the image reaches the port check: the image was read.
  cfg.PortNumber = 0;
  ASSERT_TRUE(duplicate_block_encode(cfg, block.data()));
  uintptr_t h = cmdline_create_shared_block(block.data(), block.size());
  ASSERT_NE(h, 0u);
  char args[64];
  snprintf(args, sizeof args, "&%p", reinterpret_cast<void*>(h));
  BoxSeen s = run_morva(args, "OK", true);
  cmdline_close_shared_block(h);
  ASSERT_TRUE(s.shown);
  EXPECT_EQ(s.box.text, "Invalid Port Number");
  EXPECT_EQ(s.exit_code, 1);

  cfg.PortNumber = 22;
  ASSERT_TRUE(duplicate_block_encode(cfg, block.data()));
  h = cmdline_create_shared_block(block.data(), block.size());
  snprintf(args, sizeof args, "&%p", reinterpret_cast<void*>(h));
  s = run_morva(args, nullptr, true);
  cmdline_close_shared_block(h);
  EXPECT_FALSE(s.shown);
  EXPECT_EQ(s.exit_code, 0);

  // Handles that are no image lead to the (not yet existing) dialog.
  for (const char* bad : {"&", "&zz", "&0", "&7fff0000", "&ffffffffffffffffff"}) {
    s = run_morva(bad, nullptr);
    EXPECT_FALSE(s.shown) << bad;
    EXPECT_EQ(s.exit_code, 0) << bad;
  }
}

// --- clean-up ---------------------------------------------------------------

const char* kCleanupText =
    "This procedure will remove ALL Registry entries\n"
    "associated with Morva, and will also remove\n"
    "the random seed file. (This only affects the\n"
    "currently logged-in user.)\n"
    "\n"
    "THIS PROCESS WILL DESTROY YOUR SAVED SESSIONS.\n"
    "Are you really sure you want to continue?";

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

void make_file(const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fputs("seed", f);
  fclose(f);
}

std::string local_appdata_seed() {
  char dir[MAX_PATH];
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, dir))) return "";
  return std::string(dir) + "\\HALDE.RND";
}

class Cleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    named_seed = std::string(dir) + "morva-test-seed.rnd";
    appdata_seed = local_appdata_seed();
    put_text("Software\\Oxtenbridge\\Halde\\Sessions\\Default%20Settings", "HostName", "x");
    put_int("Software\\Oxtenbridge\\Halde\\Sessions\\Work", "IsFolder", 1);
    put_text("Software\\Oxtenbridge\\Halde\\Sessions\\Work\\Web", "HostName", "web");
    put_text("Software\\Oxtenbridge\\Halde\\SshHostKeys", "rsa2@22:h", "0x23,0x99");
    put_text("Software\\Oxtenbridge\\Halde", "RandSeedFile", named_seed.c_str());
    make_file(named_seed);
    ASSERT_FALSE(appdata_seed.empty());
    make_file(appdata_seed);
  }
  void TearDown() override {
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
    EXPECT_EQ(s.exit_code, 0);
  }
  std::string named_seed, appdata_seed;
};

TEST_F(Cleanup, YesRemovesKeysAndSeedFiles) {
  expect_box(run_morva("-cleanup", "Yes"), "Morva Warning", kCleanupText);
  EXPECT_FALSE(key_exists("Software\\Oxtenbridge\\Halde"));
  EXPECT_FALSE(key_exists("Software\\Oxtenbridge"));
  EXPECT_FALSE(file_exists(named_seed));
  EXPECT_FALSE(file_exists(appdata_seed));
}

TEST_F(Cleanup, YesKeepsTheMakersKeyWhenOtherProgramsUseIt) {
  put_text("Software\\Oxtenbridge\\Other", "Kept", "yes");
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
  expect_box(run_morva("-cleanup-during-uninstall", "No"), "Morva Uninstallation",
             kUninstallText);
  EXPECT_TRUE(key_exists("Software\\Oxtenbridge\\Halde\\Sessions\\Work\\Web"));
}

TEST_F(Cleanup, NoIsTheDefaultButton) {
  MorvaProcess p;
  ASSERT_TRUE(p.start("-cleanup"));
  HWND w = p.wait_for_window();
  ASSERT_NE(w, nullptr);
  bool no_is_default = false;
  for (const uiprobe::Control& c : uiprobe::controls_of(w)) {
    if (uiprobe::strip_accelerator(c.text) != "No") continue;
    LONG style = GetWindowLongA(c.hwnd, GWL_STYLE);
    no_is_default = (style & 0x0F) == BS_DEFPUSHBUTTON;
  }
  EXPECT_TRUE(no_is_default);
  // Return presses the default button.
  EXPECT_TRUE(uiprobe::send_key(w, VK_RETURN));
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_TRUE(key_exists("Software\\Oxtenbridge\\Halde\\Sessions\\Work\\Web"));
}

}  // namespace
