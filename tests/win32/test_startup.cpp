// morva.exe's start-up under Wine: every command-line error box with its
// caption, text and exit code, the port check for each start form, and the
// clean-up of the registry and the seed file. Read with the UI probe.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/cmdline.h"
#include "config/cmdline_platform.h"
#include "config/settings.h"
#include "tests/win32/morva_process.h"
#include "tests/win32/uiprobe.h"

namespace {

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
  std::vector<std::string> tails;
  for (const Case& c : cases) tails.push_back(c.args);
  std::vector<BoxSeen> seen = run_many(tails);
  for (size_t i = 0; i < tails.size(); i++) {
    const Case& c = cases[i];
    const BoxSeen& s = seen[i];
    SCOPED_TRACE(c.args.substr(0, 80));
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

// A launchable session gets past the start-up checks and starts its back
// end: here that ends in the session's own error box (no name lookup in the
// test environment; protocols not built are not in the table).
void expect_session_started(const BoxSeen& s) {
  ASSERT_TRUE(s.shown);
  bool connect_error = s.box.caption == "Morva Error" &&
                       s.box.text.rfind("Unable to open connection to\n", 0) == 0;
  bool unsupported = s.box.caption == "Morva Internal Error" &&
                     s.box.text == "Unsupported protocol number found";
  EXPECT_TRUE(connect_error || unsupported) << s.box.caption << ": " << s.box.text;
  EXPECT_EQ(s.exit_code, unsupported ? 1 : 0);
}

// Nothing to start: the settings dialog comes up, and its Cancel ends the
// program with code 0.
void expect_dialog_cancelled(const BoxSeen& s) {
  EXPECT_TRUE(s.shown);
  EXPECT_EQ(s.box.caption, "Morva Configuration");
  EXPECT_EQ(s.exit_code, 0);
}

TEST(Startup, DialogCasesEndWithZeroLaunchableOnesStartTheSession) {
  // A saved session that does not exist loads as the defaults: no host.
  std::vector<std::string> dialog = {"", "-ssh", "@no such session  "};
  std::vector<BoxSeen> seen = run_many(dialog, "Cancel");
  for (size_t i = 0; i < dialog.size(); i++) {
    SCOPED_TRACE(dialog[i]);
    expect_dialog_cancelled(seen[i]);
  }
  std::vector<std::string> launchable = {"example.org", "-telnet example.org -P 2323",
                                         "-serial COM1", "-sr legacy://x example.org",
                                         "-pw secret example.org"};
  seen = run_many(launchable, "OK");
  for (size_t i = 0; i < launchable.size(); i++) {
    SCOPED_TRACE(launchable[i]);
    expect_session_started(seen[i]);
  }
}

// A back end that cannot start: the box names the destination on a line of
// its own, then the reason; the program ends with code 0.
TEST(Startup, BackEndThatCannotStartNamesTheDestination) {
  BoxSeen s = run_morva("-telnet no-such-host.invalid -P 2323");
  ASSERT_TRUE(s.shown);
  EXPECT_EQ(s.box.caption, "Morva Error");
  const std::string head = "Unable to open connection to\nno-such-host.invalid\n";
  EXPECT_EQ(s.box.text.compare(0, head.size(), head), 0) << s.box.text;
  EXPECT_GT(s.box.text.size(), head.size());
  EXPECT_EQ(s.box.buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(s.exit_code, 0);
}

TEST(Startup, PasswordLeavesNoTraceInTheProcessCommandLine) {
  MorvaProcess p;
  ASSERT_TRUE(p.start("-pw s3cr3tpw example.org -P 0"));
  HWND w = p.wait_for_window();
  ASSERT_NE(w, nullptr);  // the port check's box: the process is still alive
  std::wstring line = process_command_line(p.handle());
  EXPECT_NE(line.find(L"example.org"), std::wstring::npos);
  EXPECT_EQ(line.find(L"s3cr3tpw"), std::wstring::npos);
  EXPECT_TRUE(uiprobe::press_button(w, "OK"));
  EXPECT_EQ(p.wait_exit(), 1);
}

TEST(Startup, PgpFingerprints) {
  BoxSeen s = run_morva("-pgpfp");
  ASSERT_TRUE(s.shown);
  EXPECT_EQ(s.box.caption, "PGP fingerprints");
  // No help file beside the program: no Help button.
  EXPECT_EQ(s.box.buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(s.exit_code, 1);
}

TEST(Startup, StoredSessionWithPortZero) {
  // Session names are escaped into key names ("My Port0" is My%20Port0).
  const char* key = "Software\\Oxtenbridge\\Halde\\Sessions\\morva-test-port0";
  const char* spaced = "Software\\Oxtenbridge\\Halde\\Sessions\\Morva%20Test%20Port";
  for (const char* k : {key, spaced}) {
    ASSERT_TRUE(put_text(k, "HostName", "example.org"));
    ASSERT_TRUE(put_text(k, "Protocol", "ssh"));
  }
  ASSERT_TRUE(put_int(key, "PortNumber", 0));
  ASSERT_TRUE(put_int(spaced, "PortNumber", 0));
  // A session under a private root, named with -sr (or found with the
  // environment below).
  const char* rkey = "Software\\Morva-tests\\startup\\port0";
  ASSERT_TRUE(put_text(rkey, "HostName", "example.org"));
  ASSERT_TRUE(put_text(rkey, "Protocol", "telnet"));
  ASSERT_TRUE(put_int(rkey, "PortNumber", 0));

  std::vector<std::string> tails = {
      "@morva-test-port0  ", "@Morva Test Port\t", "-load \"Morva Test Port\"",
      "@port0 -sr registry://Software/Morva-tests/startup",
      "-sr registry://Software/Morva-tests/startup -load port0"};
  std::vector<BoxSeen> seen = run_many(tails);
  for (size_t i = 0; i < tails.size(); i++) {
    SCOPED_TRACE(tails[i]);
    ASSERT_TRUE(seen[i].shown);
    EXPECT_EQ(seen[i].box.caption, "Morva Internal Error");
    EXPECT_EQ(seen[i].box.text, "Invalid Port Number");
    EXPECT_EQ(seen[i].exit_code, 1);
  }
  SetEnvironmentVariableA("HALDE_SESSION_ROOT", "registry://Software/Morva-tests/startup");
  BoxSeen s = run_morva("@port0");
  SetEnvironmentVariableA("HALDE_SESSION_ROOT", nullptr);
  ASSERT_TRUE(s.shown);
  EXPECT_EQ(s.box.text, "Invalid Port Number");

  // The same session with a port starts.
  ASSERT_TRUE(put_int(key, "PortNumber", 2222));
  s = run_morva("@morva-test-port0", "OK");
  expect_session_started(s);
  delete_tree(key);
  delete_tree(spaced);
  delete_tree("Software\\Morva-tests\\startup");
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
  s = run_morva(args, "OK", true);
  cmdline_close_shared_block(h);
  expect_session_started(s);

  // Handles that are no image lead to the dialog.
  std::vector<std::string> bad = {"&", "&zz", "&0", "&7fff0000", "&ffffffffffffffffff"};
  std::vector<BoxSeen> seen = run_many(bad, "Cancel");
  for (size_t i = 0; i < bad.size(); i++) {
    SCOPED_TRACE(bad[i]);
    expect_dialog_cancelled(seen[i]);
  }
}

}  // namespace
