// The store against the real (Wine) registry, checked by an independent
// reader and writer: Wine's own reg.exe, run with redirected pipes. Sessions
// and folders saved by the store must show up in `reg query` with the right
// value types and escaped key names, and values made with `reg add` must load.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/settings_table.h"
#include "config/store.h"
#include "config/store_backend.h"
#include "tests/config/store_test_root.h"

namespace {

// The result of one reg.exe run. The code starts non-zero so that a run which never got under way
// cannot pass for a success; out holds standard output and standard error mixed together.
struct RegRun {
  DWORD code = 0xffffffff;
  std::string out;
};

// Runs "reg.exe <args>" and collects its output.
RegRun run_reg(const std::string& args) {
  RegRun r;
  // TRUE makes the handles created with sa inheritable; without it the child could not use the
  // pipe and NUL as its standard handles.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return r;
  // Only the parent reads, so the read end is taken out of what the child inherits.
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  // Reading NUL gives end of file at once, so a question from reg.exe cannot wait for somebody at
  // the keyboard.
  HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = wr;
  si.hStdError = wr;
  PROCESS_INFORMATION pi{};
  // CreateProcessA takes the command line through a non-const pointer, so it needs a writable
  // buffer, not a literal.
  std::string cmd = "reg.exe " + args;
  BOOL ok = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                           nullptr, &si, &pi);
  // The parent's own write handle must go before the reading starts: ReadFile reports the end of a
  // pipe only when no write handle is left, and the last drain loop below would block.
  CloseHandle(wr);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) {
    CloseHandle(rd);
    ADD_FAILURE() << "cannot start reg.exe: " << GetLastError();
    return r;
  }
  // Drain the pipe while waiting for the process, with a deadline: a
  // crashing reg.exe would otherwise keep the pipe open (through the crash
  // debugger) and the test would hang instead of failing.
  char buf[4096];
  // The elapsed time is an unsigned difference, so it stays right even if the tick counter wraps
  // to 0 during the run.
  DWORD start = GetTickCount();
  for (;;) {
    // Peeking comes first because ReadFile blocks on an empty pipe and the deadline would then not
    // be checked. The draining has to alternate with the waiting, since a full pipe would stop
    // reg.exe from ever finishing.
    DWORD avail = 0, got = 0;
    while (PeekNamedPipe(rd, nullptr, 0, nullptr, &avail, nullptr) && avail &&
           ReadFile(rd, buf, sizeof buf, &got, nullptr) && got)
      r.out.append(buf, got);
    if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) break;
    if (GetTickCount() - start > 30000) {
      TerminateProcess(pi.hProcess, 0xdead);
      ADD_FAILURE() << "reg.exe " << args << " did not finish";
      // TerminateProcess only starts the ending; the wait lets the exit code settle before it is
      // read.
      WaitForSingleObject(pi.hProcess, 5000);
      break;
    }
  }
  // Output written between the last peek and the exit of the process is still in the pipe and is
  // picked up here.
  DWORD got = 0;
  while (ReadFile(rd, buf, sizeof buf, &got, nullptr) && got) r.out.append(buf, got);
  CloseHandle(rd);
  GetExitCodeProcess(pi.hProcess, &r.code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return r;
}

// Both parts stay as the text reg.exe prints, so a DWORD of 2323 has the data "0x913".
struct RegValue {
  std::string type, data;
};

// Parses the value lines of `reg query KEY`: four spaces, name, four
// spaces, type, four spaces, data.
std::map<std::string, RegValue> parse_values(const std::string& out) {
  std::map<std::string, RegValue> v;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    // A last line without a line feed still counts; pos then moves past the end and stops the
    // loop.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Key paths start in the first column and blank lines have no indent, so both are passed over.
    if (line.rfind("    ", 0) != 0) continue;
    line = line.substr(4);
    // The search includes "REG_" so that a run of spaces inside a value name does not end the
    // name. For "PortNumber    REG_DWORD    0x913" t is 10, rest starts at the type, and d is 9.
    size_t t = line.find("    REG_");
    if (t == std::string::npos) continue;
    std::string name = line.substr(0, t);
    std::string rest = line.substr(t + 4);
    size_t d = rest.find("    ");
    // When no gap follows the type, d is npos: the whole rest is the type and the data is empty.
    RegValue val{rest.substr(0, d), d == std::string::npos ? "" : rest.substr(d + 4)};
    v[name] = val;
  }
  return v;
}

// The subkey lines of `reg query KEY`: full key paths one level below.
std::vector<std::string> parse_subkeys(const std::string& out, const std::string& key) {
  std::vector<std::string> names;
  // The trailing backslash keeps out the line of the key itself and siblings that merely start
  // alike, such as Work2 next to Work.
  std::string prefix = key + "\\";
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Registry key names ignore case, so the comparison does too.
    if (line.size() > prefix.size() && _strnicmp(line.c_str(), prefix.c_str(), prefix.size()) == 0)
      names.push_back(line.substr(prefix.size()));
  }
  return names;
}

// Ties the test root of the base class to the names reg.exe uses. Both strings derive from the
// inherited path_, so the base SetUp has to run before they are built.
class Registry : public StoreRootTest {
 protected:
  void SetUp() override {
    StoreRootTest::SetUp();
    // Tests may change these two defaults, so they are put back before each test; protocol 4 is
    // the one stored as "ssh".
    settings_set_default_protocol(4);
    settings_set_default_port(22);
    hk_ = "HKCU\\" + path_;
    full_ = "HKEY_CURRENT_USER\\" + path_;
  }
  // A non-empty sub begins with a backslash and uses escaped key names, because reg.exe knows
  // nothing of the store's escaping. The quotes keep a path with spaces one argument.
  RegRun query(const std::string& sub) { return run_reg("query \"" + hk_ + sub + "\""); }
  // The /f overwrites without asking. The ASSERT needs a void function and leaves only add itself,
  // so the calling test goes on after a failure.
  void add(const std::string& sub, const std::string& rest) {
    RegRun r = run_reg("add \"" + hk_ + sub + "\" " + rest + " /f");
    ASSERT_EQ(r.code, 0u) << rest << "\n" << r.out;
  }
  std::string hk_;
  std::string full_;  // as reg.exe prints it
};

TEST_F(Registry, SavedSessionHasTheRightTypesAndEscapedNames) {
  ASSERT_TRUE(store_make_folder(root_, "Work"));
  SessionConfig c{};
  c.root = root_;
  settings_defaults(c);
  std::strcpy(c.HostName, "host.example");
  c.Protocol = 2;
  c.PortNumber = 2323;
  c.PingInterval = 150;
  std::strcpy(c.ProxyPassword, "hunter2");
  // One record under three names: inside a folder, the empty name that stands for the default
  // settings, and a name whose characters need escaping.
  settings_save("Work\\Web Server", c);
  settings_save("", c);
  settings_save("100%*", c);

  RegRun top = run_reg("query \"" + hk_ + "\"");
  ASSERT_EQ(top.code, 0u) << top.out;
  std::vector<std::string> keys = parse_subkeys(top.out, full_);
  std::sort(keys.begin(), keys.end());
  // Space, percent and asterisk become %20, %25 and %2A, so "100%*" turns into "100%25%2A".
  EXPECT_EQ(keys, (std::vector<std::string>{"100%25%2A", "Default%20Settings", "Work"})) << top.out;

  RegRun folder = query("\\Work");
  ASSERT_EQ(folder.code, 0u) << folder.out;
  auto fv = parse_values(folder.out);
  EXPECT_EQ(fv["IsFolder"].type, "REG_DWORD");
  EXPECT_EQ(fv["IsFolder"].data, "0x1");
  EXPECT_EQ(parse_subkeys(folder.out, full_ + "\\Work"), std::vector<std::string>{"Web%20Server"});

  RegRun sess = query("\\Work\\Web%20Server");
  ASSERT_EQ(sess.code, 0u) << sess.out;
  auto v = parse_values(sess.out);
  EXPECT_EQ(v["Present"].type, "REG_DWORD");
  EXPECT_EQ(v["Present"].data, "0x1");
  EXPECT_EQ(v["HostName"].type, "REG_SZ");
  EXPECT_EQ(v["HostName"].data, "host.example");
  EXPECT_EQ(v["Protocol"].data, "telnet");
  // 2323 is 0x913. The 150 seconds of PingInterval are split into 2 whole minutes and a rest of 30
  // (0x1e) seconds.
  EXPECT_EQ(v["PortNumber"].data, "0x913");
  EXPECT_EQ(v["PingInterval"].data, "0x2");
  EXPECT_EQ(v["PingIntervalSecs"].data, "0x1e");
  EXPECT_EQ(v["CloseOnExit"].data, "0x1");
  EXPECT_EQ(v["TerminalType"].data, "xterm");
  EXPECT_EQ(v["Colour5"].data, "0,255,0");
  EXPECT_EQ(v["Cipher"].data, "chacha20,aesgcm,aes,blowfish,3des,WARN,arcfour,des");
  EXPECT_EQ(v["KEX"].data,
            "mlkem768x25519,sntrup761x25519,curve25519,ecdh,dh-gex-sha1,dh-group16-sha512,"
            "dh-group18-sha512,"
            "dh-group14-sha1,dh-group1-sha1,WARN");
  // rfind with position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(v["TerminalModes"].data.rfind("INTR=A,QUIT=A,", 0), 0u);
  EXPECT_EQ(v["FontHeight"].data, "0xa");
  EXPECT_EQ(v["ProxyPassword"].type, "REG_SZ");
  EXPECT_EQ(v["ProxyPassword"].data.find("hunter2"), std::string::npos);
  EXPECT_EQ(v["ProxyPassword"].data.rfind("protected:", 0), 0u);
  // count is used here because operator[] would insert the name it looks for.
  EXPECT_EQ(v.count("ProxyType"), 0u);

  // Every key of the table, with the type its kind stores.
  for (const auto& r : settings_table()) {
    std::string k = r.key;
    switch (r.kind) {
      case SettingKind::Text:
      case SettingKind::List:
      case SettingKind::KexIds:
      case SettingKind::CipherIds:
      case SettingKind::Password:
      case SettingKind::Protocol:
        EXPECT_EQ(v[k].type, "REG_SZ") << k;
        break;
      case SettingKind::Font:
        EXPECT_EQ(v[k].type, "REG_SZ") << k;
        // A font takes four values: the face under the key itself and three numbers under suffixed
        // names, such as FontIsBold.
        for (const char* s : {"IsBold", "CharSet", "Height"})
          EXPECT_EQ(v[k + s].type, "REG_DWORD") << k << s;
        break;
      case SettingKind::Colours:
        for (int i = 0; i < 34; i++)
          EXPECT_EQ(v["Colour" + std::to_string(i)].type, "REG_SZ") << i;
        break;
      case SettingKind::Wordness:
        // The 256 word classes are stored as eight rows of 32, named after their first index:
        // Wordness0, Wordness32, up to Wordness224.
        for (int i = 0; i < 256; i += 32)
          EXPECT_EQ(v["Wordness" + std::to_string(i)].type, "REG_SZ") << i;
        break;
      default:
        EXPECT_EQ(v[k].type, "REG_DWORD") << k;
        break;
    }
  }

  // And the store reads it all back.
  SessionConfig back{};
  back.root = root_;
  settings_load("Work\\Web Server", back);
  EXPECT_STREQ(back.HostName, "host.example");
  EXPECT_EQ(back.Protocol, 2);
  EXPECT_EQ(back.PortNumber, 2323);
  EXPECT_STREQ(back.ProxyPassword, "hunter2");
}

// Each value is written from outside with a chosen type, to pin down what the load accepts,
// converts or replaces by a default.
TEST_F(Registry, ValuesMadeByRegAddAreLoaded) {
  const std::string s = "\\Hand%20Made";
  add(s, "/v Protocol /t REG_SZ /d telnet");
  add(s, "/v PortNumber /t REG_DWORD /d 2323");
  add(s, "/v HostName /t REG_SZ /d \"" + std::string(700, 'h') + "\"");
  add(s, "/v UserName /t REG_SZ /d \"with space\"");
  add(s, "/v TermWidth /t REG_SZ /d 132");            // wrong type: default
  add(s, "/v TermHeight /t REG_QWORD /d 50");         // wrong type: default
  // Four bytes are as long as a DWORD, but the type decides: the load still gives the default of
  // 200.
  add(s, "/v ScrollbackLines /t REG_BINARY /d 10270000");
  add(s, "/v TerminalType /t REG_SZ /d \"\"");        // empty: default
  add(s, "/v Answerback /t REG_DWORD /d 7");          // wrong type: default
  add(s, "/v Colour0 /t REG_SZ /d 1,2,3");
  add(s, "/v Cipher /t REG_SZ /d des,aes");
  add(s, "/v PingInterval /t REG_DWORD /d 2");
  add(s, "/v PingIntervalSecs /t REG_DWORD /d 30");
  add(s, "/v ProxyType /t REG_DWORD /d 4");
  add(s, "/v ProxyPassword /t REG_SZ /d plain-pw");
  add(s, "/v Environment /t REG_SZ /d \"A=1,B=x\\,y,\"");
  add(s, "/v WindowMinimizable /t REG_DWORD /d 0");

  SessionConfig c{};
  c.root = root_;
  settings_load("Hand Made", c);
  EXPECT_EQ(c.Protocol, 2);
  EXPECT_EQ(c.PortNumber, 2323);
  // The 700 characters are cut to 511, which leaves room for the terminator.
  EXPECT_EQ(std::strlen(c.HostName), 511u);
  EXPECT_STREQ(c.UserName, "with space");
  EXPECT_EQ(c.TermWidth, 80);
  EXPECT_EQ(c.TermHeight, 24);
  EXPECT_EQ(c.ScrollbackLines, 200);
  EXPECT_STREQ(c.TerminalType, "xterm");
  EXPECT_STREQ(c.Answerback, "Halde");
  EXPECT_EQ(c.Colour[0][0], 1);
  EXPECT_EQ(c.Colour[0][2], 3);
  // The ciphers added since go in front of the stored ones.
  EXPECT_EQ(c.Cipher[0], CIPHER_CHACHA20);
  // The two added ciphers take slots 0 and 1, which moves the stored "des,aes" to slots 2 and 3.
  EXPECT_EQ(c.Cipher[2], CIPHER_DES);
  EXPECT_EQ(c.Cipher[3], CIPHER_AES);
  EXPECT_EQ(c.PingInterval, 150);
  // No ProxyMethod is stored, so the old ProxyType is converted, here from 4 to 5.
  EXPECT_EQ(c.ProxyMethod, 5);
  EXPECT_STREQ(c.ProxyPassword, "plain-pw");
  // The length is given because the list contains NULs: ten bytes, with the tab in place of "="
  // and the escaped comma restored.
  EXPECT_EQ(std::string(c.Environment, 10), std::string("A\t1\0B\tx,y\0", 10));
  EXPECT_EQ(c.WindowMinimizable, 0);

  // Keys made by reg.exe are listed unescaped; IsFolder makes a folder.
  add("\\Folder%2A", "/v IsFolder /t REG_DWORD /d 1");
  EXPECT_TRUE(store_is_folder(root_, "Folder*"));
  SessionList list;
  session_list_build(root_, &list, "");
  // The names are copied out before the list that owns them is freed.
  std::vector<std::string> names(list.names, list.names + list.count);
  session_list_free(&list);
  // "Default Settings" is listed although this test never stored it.
  EXPECT_EQ(names, (std::vector<std::string>{"Default Settings", "Folder*", "Hand Made"}));
}

TEST_F(Registry, DeletionIsSeenByRegQuery) {
  ASSERT_TRUE(store_make_folder(root_, "F"));
  ASSERT_TRUE(store_make_folder(root_, "F\\G"));
  SessionConfig c{};
  c.root = root_;
  settings_defaults(c);
  settings_save("F\\a", c);
  settings_save("F\\G\\b", c);
  settings_save("Keep", c);
  // Shows that the key existed; the failing query after the deletion would prove nothing
  // otherwise.
  ASSERT_EQ(query("\\F\\G\\b").code, 0u);
  EXPECT_TRUE(store_delete_tree(root_, "F"));
  EXPECT_NE(query("\\F").code, 0u) << "the folder and everything below is gone";
  EXPECT_EQ(query("\\Keep").code, 0u);

  // The clean-up on a private pair of keys.
  std::string vendor = path_ + "\\Vendor";
  std::string program = vendor + "\\Program";
  add("\\Vendor\\Program\\Sessions\\Default%20Settings", "/v Present /t REG_DWORD /d 1");
  add("\\Vendor\\Program\\SshHostKeys", "/v rsa2@22:host /t REG_SZ /d 0x23,0x1");
  // The program key comes first, then its parent. Both must go, while Keep, outside the vendor
  // key, must survive.
  ASSERT_TRUE(store_cleanup_keys(program.c_str(), vendor.c_str()));
  EXPECT_NE(query("\\Vendor").code, 0u);
  EXPECT_EQ(query("\\Keep").code, 0u);
}

// Works under the user's real program key and not the test root, hence the random session name.
// The checks are EXPECTs so that a failed one does not skip the deletion at the end.
TEST(RegistryDefaultRoot, SessionsLiveUnderTheProgramKey) {
  std::random_device rd;
  std::string name = "morva-config-test " + std::to_string(rd());
  SessionRoot root{SR_DEFAULT, nullptr, 0};
  SessionConfig c{};
  c.root = root;
  settings_defaults(c);
  std::strcpy(c.HostName, "default.root");
  settings_save(name.c_str(), c);
  std::string escaped = name;
  // Only the first space is replaced, which is enough because the name is built with exactly one.
  escaped.replace(escaped.find(' '), 1, "%20");
  std::string key = "HKCU\\Software\\Oxtenbridge\\Halde\\Sessions\\" + escaped;
  RegRun r = run_reg("query \"" + key + "\" /v HostName");
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_EQ(parse_values(r.out)["HostName"].data, "default.root");
  EXPECT_TRUE(store_delete_tree(root, name.c_str()));
  EXPECT_NE(run_reg("query \"" + key + "\"").code, 0u);
}

}  // namespace
