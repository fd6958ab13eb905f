// The settings dialog of morva.exe under Wine, driven from outside with the
// UI probe as a user would: the start-up dialog with its tree of panels, one
// control set on every panel and saved, sessions stored by reg.exe loaded
// back, folders, refused input, the keyboard, and the reconfiguration of a
// running session. What was saved is read back with Wine's reg.exe, which
// shares no code with the program.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/frontend/session_harness.h"
#include "tests/win32/uiprobe.h"

namespace {

constexpr int kWaitMs = 20000;
constexpr const char* kSessionsKey = "HKCU\\Software\\Oxtenbridge\\Halde\\Sessions";
constexpr int kIdTree = 1008;
constexpr int kIdPanelTitle = 1041;

// Runs a command line and returns what it wrote to its standard output.
std::string run_capture(const std::string& command) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return "";
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  si.hStdError = wr;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  std::vector<char> line(command.begin(), command.end());
  line.push_back(0);
  std::string out;
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     nullptr, &si, &pi)) {
    CloseHandle(wr);
    wr = nullptr;
    char buf[4096];
    DWORD n;
    while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    WaitForSingleObject(pi.hProcess, 20000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  if (wr) CloseHandle(wr);
  CloseHandle(rd);
  return out;
}

std::string reg_key(const std::string& session) {
  return std::string(kSessionsKey) + "\\" + store_key_name(session);
}

// The value as reg.exe prints it ("0x1" for numbers), or "(missing)".
std::string reg_query(const std::string& key, const char* name) {
  std::string out = run_capture("reg.exe query \"" + key + "\" /v " + name);
  size_t at = 0;
  while ((at = out.find(name, at)) != std::string::npos) {
    size_t type = out.find("REG_", at);
    size_t eol = out.find_first_of("\r\n", at);
    if (type != std::string::npos && (eol == std::string::npos || type < eol)) {
      size_t v = out.find_first_of(" \t", type);
      v = out.find_first_not_of(" \t", v);
      if (v == std::string::npos || (eol != std::string::npos && v >= eol)) return "";
      return out.substr(v, eol == std::string::npos ? std::string::npos : eol - v);
    }
    at++;
  }
  return "(missing)";
}

// Everything stored below the key, as reg.exe lists it.
std::string reg_dump(const std::string& key) {
  return run_capture("reg.exe query \"" + key + "\" /s");
}

bool reg_add(const std::string& key, const char* name, const char* type, const char* data) {
  std::string out = run_capture("reg.exe add \"" + key + "\" /v " + name + " /t " + type +
                                " /d \"" + data + "\" /f");
  return out.find("success") != std::string::npos || out.find("uccess") != std::string::npos;
}

void reg_delete(const std::string& key) { run_capture("reg.exe delete \"" + key + "\" /f"); }

// A running settings dialog of a morva.exe of this test.
class ConfigDialog {
 public:
  // Starts morva.exe with `args` and waits for the dialog titled `caption`.
  bool start(const std::string& args = "", const char* caption = "Morva Configuration") {
    if (!proc_->start_offscreen(args)) return false;
    return attach(caption);
  }
  // The dialog of a process started elsewhere.
  bool attach_to(MorvaProcess& p, const char* caption) {
    proc_ = &p;
    return attach(caption);
  }
  bool attach(const char* caption) {
    dlg_ = uiprobe::wait_for_window(proc_->pid(), caption, kWaitMs, proc_->handle());
    if (!dlg_) return false;
    tree_ = GetDlgItem(dlg_, kIdTree);
    return tree_ != nullptr;
  }
  MorvaProcess& process() { return *proc_; }
  HWND window() const { return dlg_; }
  HWND tree() const { return tree_; }

  bool panel(const char* path) { return uiprobe::select_tree_item(tree_, path); }
  std::string panel_title() const { return uiprobe::text_of(GetDlgItem(dlg_, kIdPanelTitle)); }

  // The control whose text, without "&" marks, is `label`; null when none.
  HWND by_label(const char* label) const {
    for (const auto& c : uiprobe::controls_of(dlg_))
      if (uiprobe::strip_accelerator(c.text) == label) return c.hwnd;
    return nullptr;
  }
  // The field a label names: the window after the label's.
  HWND field(const char* label) const {
    HWND l = by_label(label);
    return l ? GetDlgItem(dlg_, GetDlgCtrlID(l) + 1) : nullptr;
  }
  bool set_field(const char* label, const char* text) {
    HWND f = field(label);
    return f && uiprobe::set_text(f, text);
  }
  std::string field_text(const char* label) const {
    HWND f = field(label);
    return f ? uiprobe::text_of(f) : "(none)";
  }
  bool click(const char* label) {
    HWND b = by_label(label);
    return b && uiprobe::click(b);
  }
  bool checked(const char* label) const {
    HWND b = by_label(label);
    DWORD_PTR r = 0;
    SendMessageTimeoutA(b, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &r);
    return r == BST_CHECKED;
  }
  // Picks the entry with this text in the list after a label.
  bool pick(const char* label, const char* entry) {
    HWND f = field(label);
    if (!f) return false;
    std::vector<std::string> e = uiprobe::list_entries(f);
    for (size_t i = 0; i < e.size(); i++)
      if (e[i] == entry) return uiprobe::pick_list_entry(f, int(i)) && settle();
    return false;
  }
  // The saved-sessions list.
  HWND sessions() const { return field("Saved Sessions") ? list_after_name_field() : nullptr; }
  bool pick_session(const std::string& name, bool double_click = false) {
    HWND l = sessions();
    std::vector<std::string> e = uiprobe::list_entries(l);
    for (size_t i = 0; i < e.size(); i++)
      if (e[i] == name) return uiprobe::pick_list_entry(l, int(i), double_click) && settle();
    return false;
  }
  bool press(const char* label) { return uiprobe::press_button(dlg_, label) && settle(); }
  // Waits until the dialog has handled what was posted to it. A message
  // sent is handled before those posted and still waiting, so give the
  // dialog time to take them up first; once it is busy with them, the sent
  // message waits until it is done.
  bool settle() {
    Sleep(100);
    DWORD_PTR r = 0;
    return SendMessageTimeoutA(dlg_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &r) != 0;
  }
  // Waits for the keyboard focus to reach `want`; where it is in the end.
  HWND wait_focus(HWND want) {
    HWND now = nullptr;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 5000; Sleep(20)) {
      if ((now = uiprobe::focus_of(dlg_)) == want) break;
      // Another test's window may have taken the activation meanwhile; the
      // dialog gives its remembered focus back when it is active again.
      if (!now) SetForegroundWindow(dlg_);
    }
    return now;
  }
  // A message box the dialog shows, or null.
  HWND box(int timeout_ms = 10000) {
    DWORD start = GetTickCount();
    while (int(GetTickCount() - start) < timeout_ms) {
      for (const auto& w : uiprobe::list_top_level(proc_->pid()))
        if (w.visible && w.class_name == "#32770" && w.hwnd != dlg_) return w.hwnd;
      Sleep(25);
    }
    return nullptr;
  }
  // Saves the dialog's settings as `name` through the Session panel.
  bool save_as(const std::string& name) {
    return panel("Session") && set_field("Saved Sessions", name.c_str()) && press("Save");
  }

 private:
  HWND list_after_name_field() const {
    // The session list follows the name field, a blank text and New folder
    // (when there) in identifier order; it is the only list box here.
    for (const auto& c : uiprobe::controls_of(dlg_))
      if (_stricmp(c.class_name.c_str(), "ListBox") == 0 && c.visible) return c.hwnd;
    return nullptr;
  }
  MorvaProcess own_;
  MorvaProcess* proc_ = &own_;
  HWND dlg_ = nullptr, tree_ = nullptr;
};

TEST(SettingsDialog, StartsOnTheSessionPanelAndCancelEndsWithZero) {
  ConfigDialog d;
  ASSERT_TRUE(d.start());
  EXPECT_EQ(d.panel_title(), "Basic options for your Morva session");
  // The first control of the panel has the focus.
  EXPECT_EQ(uiprobe::focus_of(d.window()), d.field("Host Name (or IP address)"));
  EXPECT_NE(d.by_label("Open"), nullptr);
  EXPECT_EQ(GetDlgCtrlID(d.by_label("Cancel")), IDCANCEL);
  ASSERT_TRUE(uiprobe::press_button(d.window(), "Cancel"));
  EXPECT_EQ(d.process().wait_exit(), 0);
}

TEST(SettingsDialog, TreeHoldsEveryPanelTopLevelsExpanded) {
  ConfigDialog d;
  ASSERT_TRUE(d.start());
  struct Panel {
    const char* path;
    const char* title;
  } panels[] = {
      {"Session", "Basic options for your Morva session"},
      {"Session/Logging", "Options controlling session logging"},
      {"Terminal", "Options controlling the terminal emulation"},
      {"Terminal/Keyboard", "Options controlling the effects of keys"},
      {"Terminal/Bell", "Options controlling the terminal bell"},
      {"Terminal/Features", "Enabling and disabling advanced terminal features"},
      {"Window", "Options controlling Morva's window"},
      {"Window/Appearance", nullptr},
      {"Window/Behaviour", nullptr},
      {"Window/Translation", "Options controlling character set translation"},
      {"Window/Selection", "Options controlling copy and paste"},
      {"Window/Colours", nullptr},
      {"Connection", "Options controlling the connection"},
      {"Connection/Data", "Data to send to the server"},
      {"Connection/Proxy", "Options controlling proxy usage"},
      {"Connection/Serial", "Options controlling Serial connections"},
      {"Connection/Serial/Modem", "Options related to modem dialing"},
      {"Connection/Telnet", "Options controlling Telnet connections"},
      {"Connection/Rlogin", "Options controlling Rlogin connections"},
      {"Connection/SSH", "Options controlling SSH connections"},
      {"Connection/SSH/Kex", "Options controlling SSH key exchange"},
      {"Connection/SSH/Auth", "Options controlling SSH authentication"},
      {"Connection/SSH/TTY", "Remote terminal settings"},
      {"Connection/SSH/X11", "Options controlling SSH X11 forwarding"},
      {"Connection/SSH/Tunnels", "Options controlling SSH port forwarding"},
      {"Connection/SSH/Bugs", "Workarounds for SSH server bugs"},
  };
  std::vector<uiprobe::TreeItem> items = uiprobe::tree_items(d.tree());
  std::vector<std::string> paths;
  for (const auto& t : items) paths.push_back(t.path);
  for (const Panel& p : panels) {
    SCOPED_TRACE(p.path);
    EXPECT_NE(std::find(paths.begin(), paths.end(), p.path), paths.end());
    ASSERT_TRUE(d.panel(p.path));
    std::string title = d.panel_title();
    if (p.title)
      EXPECT_EQ(title, p.title);
    else
      EXPECT_FALSE(title.empty());
    // Every panel has controls of its own beyond the title.
    EXPECT_NE(GetDlgItem(d.window(), kIdPanelTitle + 2), nullptr);
  }
  // Pictures of a few panels for the documentation, when asked for.
  if (const char* dir = getenv("MORVA_SCREENSHOT_DIR")) {
    show_on_screen(d.window(), true);
    for (const char* shot : {"Session", "Terminal", "Window/Colours", "Connection/SSH"}) {
      ASSERT_TRUE(d.panel(shot));
      Sleep(300);  // painted
      std::string file = shot;
      for (char& ch : file) ch = ch == '/' ? '-' : char(tolower(static_cast<unsigned char>(ch)));
      std::string path = dir;
      if (!path.empty() && path[0] == '/') path = "Z:" + path;
      path += "/settings-" + file + ".bmp";
      EXPECT_TRUE(uiprobe::capture_client(d.window(), path.c_str())) << path;
    }
    show_on_screen(d.window(), false);
  }
  for (const auto& t : items) {
    if (t.path == "Session" || t.path == "Connection" || t.path == "Terminal" ||
        t.path == "Window")
      EXPECT_TRUE(t.expanded) << t.path;
    if (t.path == "Connection/SSH" || t.path == "Connection/Serial")
      EXPECT_FALSE(t.expanded) << t.path;
  }
  uiprobe::close_window(d.window());
  EXPECT_EQ(d.process().wait_exit(), 0);
}

// One control changed on each panel; the saved session holds the values.
TEST(SettingsDialog, OneControlOnEveryPanelIsSaved) {
  const std::string name = "morva dialog panels";
  reg_delete(reg_key(name));
  ConfigDialog d;
  ASSERT_TRUE(d.start());
  enum Act { kEdit, kCheck, kRadio, kPick };
  struct Case {
    const char* panel;
    Act act;
    const char* label;
    const char* value;  // edit text or entry; none for check boxes
    const char* key;
    const char* stored;  // as reg.exe shows it; none: the check box's state
  } cases[] = {
      {"Session", kEdit, "Host Name (or IP address)", "panels.example", "HostName",
       "panels.example"},
      {"Session", kRadio, "Telnet", nullptr, "Protocol", "telnet"},
      {"Session", kRadio, "Never", nullptr, "CloseOnExit", "0x0"},
      {"Session/Logging", kRadio, "Printable output", nullptr, "LogType", "0x1"},
      {"Session/Logging", kCheck, "Flush log file frequently", nullptr, "LogFlush", nullptr},
      {"Terminal", kCheck, "Enable blinking text", nullptr, "BlinkText", nullptr},
      {"Terminal", kEdit, "Answerback to ^E:", "morva-ab", "Answerback", "morva-ab"},
      {"Terminal/Keyboard", kCheck, "AltGr acts as Compose key", nullptr, "ComposeKey", nullptr},
      {"Terminal/Bell", kEdit, "Over-use means this many bells...", "7", "BellOverloadN",
       "0x7"},
      {"Terminal/Features", kCheck, "Disable application cursor keys mode", nullptr,
       "NoApplicationCursors", nullptr},
      {"Window", kEdit, "Lines of scrollback", "4321", "ScrollbackLines", "0x10e1"},
      {"Window/Appearance", kCheck, "Cursor blinks", nullptr, "BlinkCur", nullptr},
      {"Window/Behaviour", kEdit, "Window title:", "panel title", "WinTitle", "panel title"},
      {"Window/Behaviour", kCheck, "Warn before closing window", nullptr, "WarnOnClose",
       nullptr},
      {"Window/Translation", kCheck, "Treat CJK ambiguous characters as wide", nullptr,
       "CJKAmbigWide", nullptr},
      {"Window/Selection", kCheck, "Shift overrides application's use of mouse", nullptr,
       "MouseOverride", nullptr},
      {"Window/Colours", kCheck, "Use system colours", nullptr, "UseSystemColours", nullptr},
      {"Connection", kEdit, "Seconds between keepalives (0 to turn off)", "42", "PingIntervalSecs",
       "0x2a"},
      {"Connection", kCheck, "Disable Nagle's algorithm (TCP_NODELAY option)", nullptr,
       "TCPNoDelay", nullptr},
      {"Connection/Data", kEdit, "Terminal-type string", "vt220", "TerminalType", "vt220"},
      {"Connection/Proxy", kEdit, "Proxy hostname", "proxy.example", "ProxyHost",
       "proxy.example"},
      {"Connection/Serial", kEdit, "Connect timeout (seconds)", "33", "SerialDialTimeout",
       "0x21"},
      {"Connection/Telnet", kCheck, "Keyboard sends Telnet special commands", nullptr,
       "TelnetKey", nullptr},
      {"Connection/Rlogin", kEdit, "Local username:", "rlogin-user", "LocalUserName",
       "rlogin-user"},
      {"Connection/SSH", kCheck, "Enable compression", nullptr, "Compression", nullptr},
      {"Connection/SSH/Kex", kEdit, "Max minutes before rekey (0 for no limit)", "17",
       "RekeyTime", "0x11"},
      {"Connection/SSH/Auth", kCheck, "Bypass authentication entirely (SSH-2 only)", nullptr,
       "SshNoAuth", nullptr},
      {"Connection/SSH/TTY", kCheck, "Don't allocate a pseudo-terminal", nullptr, "NoPTY",
       nullptr},
      {"Connection/SSH/X11", kCheck, "Enable X11 forwarding", nullptr, "X11Forward", nullptr},
      {"Connection/SSH/Tunnels", kCheck, "Local ports accept connections from other hosts",
       nullptr, "LocalPortAcceptAll", nullptr},
      {"Connection/SSH/Bugs", kPick, "Chokes on SSH-1 ignore messages", "On", "BugIgnore1",
       "0x2"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.panel) + ": " + c.label);
    ASSERT_TRUE(d.panel(c.panel));
    bool done = false;
    switch (c.act) {
      case kEdit: done = d.set_field(c.label, c.value); break;
      case kCheck:
      case kRadio: done = d.click(c.label); break;
      case kPick: done = d.pick(c.label, c.value); break;
    }
    ASSERT_TRUE(done && d.settle());
    expected.push_back(c.stored ? c.stored : d.checked(c.label) ? "0x1" : "0x0");
  }
  ASSERT_TRUE(d.save_as(name));
  const std::string key = reg_key(name);
  for (size_t i = 0; i < std::size(cases); i++)
    EXPECT_EQ(reg_query(key, cases[i].key), expected[i]) << cases[i].panel << ": " << cases[i].key;

  // The session was added to the list and is selected.
  HWND list = d.sessions();
  std::vector<std::string> entries = uiprobe::list_entries(list);
  int sel = uiprobe::list_selection(list);
  ASSERT_GE(sel, 0);
  EXPECT_EQ(entries[size_t(sel)], name);
  uiprobe::press_button(d.window(), "Cancel");
  EXPECT_EQ(d.process().wait_exit(), 0);
  reg_delete(key);
}

TEST(SettingsDialog, SessionStoredByRegIsLoadedIntoTheControls) {
  const std::string name = "morva dialog loaded";
  const std::string key = reg_key(name);
  reg_delete(key);
  ASSERT_TRUE(reg_add(key, "HostName", "REG_SZ", "loaded.example"));
  ASSERT_TRUE(reg_add(key, "Protocol", "REG_SZ", "telnet"));
  ASSERT_TRUE(reg_add(key, "PortNumber", "REG_DWORD", "2323"));
  ASSERT_TRUE(reg_add(key, "WinTitle", "REG_SZ", "from reg"));
  ASSERT_TRUE(reg_add(key, "ScrollbackLines", "REG_DWORD", "777"));
  ConfigDialog d;
  ASSERT_TRUE(d.start());
  ASSERT_TRUE(d.pick_session(name));
  ASSERT_TRUE(d.press("Load"));
  EXPECT_EQ(d.field_text("Host Name (or IP address)"), "loaded.example");
  EXPECT_EQ(d.field_text("Port"), "2323");
  EXPECT_TRUE(d.checked("Telnet"));
  EXPECT_FALSE(d.checked("SSH"));
  EXPECT_EQ(d.field_text("Saved Sessions"), name);
  ASSERT_TRUE(d.panel("Window/Behaviour"));
  EXPECT_EQ(d.field_text("Window title:"), "from reg");
  ASSERT_TRUE(d.panel("Window"));
  EXPECT_EQ(d.field_text("Lines of scrollback"), "777");
  uiprobe::press_button(d.window(), "Cancel");
  EXPECT_EQ(d.process().wait_exit(), 0);
  reg_delete(key);
}

TEST(SettingsDialog, FoldersAreMadeSavedIntoAndDeleted) {
  const std::string folder = "morva dialog folder";
  const std::string fkey = reg_key(folder);
  reg_delete(fkey);
  ConfigDialog d;
  ASSERT_TRUE(d.start());
  ASSERT_TRUE(d.set_field("Saved Sessions", folder.c_str()));
  ASSERT_TRUE(d.press("New folder"));
  EXPECT_EQ(reg_query(fkey, "IsFolder"), "0x1");
  // Into the folder: the list shows ".." first.
  ASSERT_TRUE(d.pick_session(folder));
  ASSERT_TRUE(d.press("Load"));
  std::vector<std::string> inside = uiprobe::list_entries(d.sessions());
  ASSERT_FALSE(inside.empty());
  EXPECT_EQ(inside[0], "..");
  ASSERT_TRUE(d.set_field("Host Name (or IP address)", "inner.example"));
  ASSERT_TRUE(d.set_field("Saved Sessions", "inner"));
  ASSERT_TRUE(d.press("Save"));
  EXPECT_EQ(reg_query(fkey + "\\inner", "HostName"), "inner.example");
  // Back up, and delete the folder with what it holds (after a question).
  ASSERT_TRUE(d.pick_session(".."));
  ASSERT_TRUE(d.press("Load"));
  ASSERT_TRUE(d.pick_session(folder));
  ASSERT_TRUE(uiprobe::press_button(d.window(), "Delete"));
  HWND q = d.box();
  ASSERT_NE(q, nullptr);
  uiprobe::MessageBoxContent c;
  ASSERT_TRUE(uiprobe::read_message_box(q, &c));
  EXPECT_EQ(c.text, "Are you sure you want to delete \"" + folder +
                        "\" folder and all its contents?");
  ASSERT_TRUE(uiprobe::press_button(q, "Yes"));
  ASSERT_TRUE(d.settle());
  EXPECT_EQ(reg_query(fkey + "\\inner", "HostName"), "(missing)");
  EXPECT_EQ(reg_query(fkey, "IsFolder"), "(missing)");
  std::vector<std::string> top = uiprobe::list_entries(d.sessions());
  EXPECT_EQ(std::find(top.begin(), top.end(), folder), top.end());
  uiprobe::press_button(d.window(), "Cancel");
  EXPECT_EQ(d.process().wait_exit(), 0);
}

TEST(SettingsDialog, RefusedInputShowsItsMessageAndStoresNothing) {
  const std::string name = "morva dialog refused";
  reg_delete(reg_key(name));
  ConfigDialog d;
  ASSERT_TRUE(d.start());
  struct Case {
    const char* panel;
    const char* label;  // field to fill; none: only the name below
    const char* value;
    std::string session;  // the name to save as
    std::string message;  // start of the message
  } cases[] = {
      {"Session", "Port", "abc", name, "\"Port\" must be a whole number from 1 to 65535."},
      {"Session", "Port", "70000", name, "\"Port\" must be a whole number from 1 to 65535."},
      {"Window", "Lines of scrollback", "-5", name, "\"Lines of scrollback\" must be"},
      {"Window", "Rows", "x", name, "\"Rows\" must be"},
      {"Connection", "Seconds between keepalives (0 to turn off)", "1e", name,
       "\"Seconds between keepalives (0 to turn off)\" must be"},
      {"Terminal/Bell", "Over-use means this many bells...", "many", name,
       "\"Over-use means this many bells...\" must be"},
      {"Session", nullptr, nullptr, "bad\\name", "A session or folder name cannot contain"},
      {"Session", nullptr, nullptr, std::string(300, 'n'), "The session name \""},
      {"Session", nullptr, nullptr, std::string(255, 'm') + "%", "The session name \""},
  };
  // Other test programs keep sessions of their own beside these: look at
  // the keys this dialog could have written, "Default Settings" included.
  auto stored = [&] {
    std::string out = reg_dump(reg_key("Default Settings"));
    std::string list = run_capture(std::string("reg.exe query \"") + kSessionsKey + "\"");
    for (const Case& c : cases) {
      std::string leaf = store_key_name(c.session.substr(0, 40));
      if (c.session.find('\\') != std::string::npos)
        leaf = store_key_name(c.session.substr(0, c.session.find('\\')));
      size_t at = list.find("\\" + leaf);
      out += at == std::string::npos ? "-" : list.substr(at, list.find_first_of("\r\n", at) - at);
    }
    return out;
  };
  std::string before = stored();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.panel) + ": " + (c.label ? c.label : c.session.substr(0, 20)));
    ASSERT_TRUE(d.panel(c.panel));
    std::string old;
    if (c.label) {
      old = d.field_text(c.label);
      ASSERT_TRUE(d.set_field(c.label, c.value));
    }
    ASSERT_TRUE(d.panel("Session"));
    ASSERT_TRUE(d.set_field("Saved Sessions", c.session.c_str()));
    ASSERT_TRUE(uiprobe::press_button(d.window(), "Save"));
    HWND b = d.box();
    ASSERT_NE(b, nullptr);
    uiprobe::MessageBoxContent m;
    ASSERT_TRUE(uiprobe::read_message_box(b, &m));
    EXPECT_EQ(m.caption, "Morva Error");
    EXPECT_EQ(m.text.compare(0, c.message.size(), c.message), 0) << m.text;
    ASSERT_TRUE(uiprobe::press_button(b, "OK"));
    ASSERT_TRUE(d.settle());
    EXPECT_EQ(stored(), before);
    if (c.label && strcmp(c.panel, "Session") != 0) {
      // The refused field's panel comes up with the field focused.
      HWND f = nullptr;
      for (DWORD t0 = GetTickCount(); !(f = d.field(c.label)) && GetTickCount() - t0 < 5000;)
        Sleep(50);
      ASSERT_NE(f, nullptr) << "the refused field's panel was not shown";
      EXPECT_EQ(d.wait_focus(f), f);
    }
    if (c.label) {
      ASSERT_TRUE(d.panel(c.panel));
      ASSERT_TRUE(d.set_field(c.label, old.c_str()));
    }
  }
  // Open refuses as Save does.
  ASSERT_TRUE(d.set_field("Host Name (or IP address)", "refused.example"));
  ASSERT_TRUE(d.set_field("Port", "0"));
  ASSERT_TRUE(uiprobe::press_button(d.window(), "Open"));
  HWND b = d.box();
  ASSERT_NE(b, nullptr);
  uiprobe::MessageBoxContent m;
  ASSERT_TRUE(uiprobe::read_message_box(b, &m));
  EXPECT_EQ(m.text, "\"Port\" must be a whole number from 1 to 65535.");
  ASSERT_TRUE(uiprobe::press_button(b, "OK"));
  ASSERT_TRUE(d.settle());
  EXPECT_EQ(d.process().wait_exit(300), -1) << "Open went on with a refused port";
  EXPECT_EQ(stored(), before);
  uiprobe::press_button(d.window(), "Cancel");
  EXPECT_EQ(d.process().wait_exit(), 0);
}

TEST(SettingsDialog, ProxyFieldsFollowTheProxyType) {
  ConfigDialog d;
  ASSERT_TRUE(d.start());
  ASSERT_TRUE(d.panel("Connection/Proxy"));
  ASSERT_TRUE(d.click("None"));
  ASSERT_TRUE(d.settle());
  EXPECT_FALSE(IsWindowEnabled(d.field("Proxy hostname")));
  ASSERT_TRUE(d.click("HTTP"));
  ASSERT_TRUE(d.settle());
  EXPECT_TRUE(IsWindowEnabled(d.field("Proxy hostname")));
  uiprobe::press_button(d.window(), "Cancel");
  EXPECT_EQ(d.process().wait_exit(), 0);
}

// The cipher order is a drag list: Up and Down move the selected entry,
// and the saved preference list follows.
TEST(SettingsDialog, DragListUpAndDownReorder) {
  const std::string name = "morva dialog ciphers";
  reg_delete(reg_key(name));
  ConfigDialog d;
  ASSERT_TRUE(d.start());
  ASSERT_TRUE(d.panel("Connection/SSH"));
  HWND list = d.field("Encryption cipher selection policy:");
  ASSERT_NE(list, nullptr);
  std::vector<std::string> before = uiprobe::list_entries(list);
  ASSERT_GE(before.size(), 3u);
  ASSERT_TRUE(uiprobe::pick_list_entry(list, 1) && d.settle());
  ASSERT_TRUE(d.press("Up"));
  std::vector<std::string> up = uiprobe::list_entries(list);
  ASSERT_EQ(up.size(), before.size());
  EXPECT_EQ(up[0], before[1]);
  EXPECT_EQ(up[1], before[0]);
  EXPECT_EQ(uiprobe::list_selection(list), 0);
  // Down twice from the top: the same entry ends third.
  ASSERT_TRUE(d.press("Down"));
  ASSERT_TRUE(d.press("Down"));
  std::vector<std::string> down = uiprobe::list_entries(list);
  EXPECT_EQ(down[0], before[0]);
  EXPECT_EQ(down[1], before[2]);
  EXPECT_EQ(down[2], before[1]);
  ASSERT_TRUE(d.save_as(name));
  // Stored by name in the shown order (the defaults: ChaCha20, AES-GCM,
  // AES, Blowfish, 3DES, the warning line, Arcfour, DES).
  ASSERT_EQ(before[0], "ChaCha20 (SSH-2 only)");
  ASSERT_EQ(before[1], "AES-GCM (SSH-2 only)");
  ASSERT_EQ(before[2], "AES (SSH-2 only)");
  EXPECT_EQ(reg_query(reg_key(name), "Cipher"),
            "chacha20,aes,aesgcm,blowfish,3des,WARN,arcfour,des");
  uiprobe::press_button(d.window(), "Cancel");
  EXPECT_EQ(d.process().wait_exit(), 0);
  reg_delete(reg_key(name));
}

TEST(SettingsDialog, KeyboardTabShortcutsEscape) {
  ConfigDialog d;
  ASSERT_TRUE(d.start());
  HWND host = d.field("Host Name (or IP address)");
  HWND port = d.field("Port");
  ASSERT_EQ(uiprobe::focus_of(d.window()), host);
  // Tab goes on to the port, the next control of the panel.
  uiprobe::send_key(host, VK_TAB);
  EXPECT_EQ(d.wait_focus(port), port);
  // Alt+N, the host's shortcut, comes back to it; Alt+G goes to the tree,
  // Alt+E to the saved-sessions name.
  uiprobe::send_alt_char(port, 'n');
  EXPECT_EQ(d.wait_focus(host), host);
  uiprobe::send_alt_char(host, 'g');
  EXPECT_EQ(d.wait_focus(d.tree()), d.tree());
  uiprobe::send_alt_char(d.tree(), 'e');
  EXPECT_EQ(d.wait_focus(d.field("Saved Sessions")), d.field("Saved Sessions"));
  // Escape is Cancel.
  uiprobe::send_key(d.tree(), VK_ESCAPE);
  EXPECT_EQ(d.process().wait_exit(), 0);
}

// Enter is the default button, Open: the session starts with what was typed.
TEST(SettingsDialog, EnterOpensTheTypedSession) {
  RawServer server;
  ConfigDialog d;
  ASSERT_TRUE(d.start());
  ASSERT_TRUE(d.set_field("Host Name (or IP address)", "127.0.0.1"));
  ASSERT_TRUE(d.click("Raw"));
  ASSERT_TRUE(d.settle());
  ASSERT_TRUE(d.set_field("Port", std::to_string(server.port()).c_str()));
  ASSERT_TRUE(d.settle());
  uiprobe::send_key(d.field("Port"), VK_RETURN);
  ASSERT_TRUE(server.accept_peer(kWaitMs));
  HWND w = uiprobe::wait_for_window(d.process().pid(), "127.0.0.1 - Morva", kWaitMs,
                                    d.process().handle());
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(IsWindow(d.window()));
  server.close_peer();
  EXPECT_EQ(d.process().wait_exit(), 0);
}

TestSession& running() {
  static TestSession s("test settings dialog");
  return s;
}

// Change Settings on a running Telnet session (its server here is a raw peer
// that reads what the client sends).
struct Reconfigure {
  RawServer server;
  MorvaProcess morva;
  HWND window = nullptr;
  bool start() {
    set_window_defaults(running(), 1);
    running().set("WinTitle", "before change");
    running().set("PingInterval", DWORD(0));
    if (!morva.start_offscreen("-load \"" + running().name() + "\" -telnet 127.0.0.1 -P " +
                               std::to_string(server.port())))
      return false;
    if (!server.accept_peer(kWaitMs)) return false;
    window = uiprobe::wait_for_window(morva.pid(), "before change", kWaitMs, morva.handle());
    return window != nullptr;
  }
  bool open(ConfigDialog* d) {
    PostMessageA(window, WM_SYSCOMMAND, 80, 0);
    return d->attach_to(morva, "Morva Reconfiguration");
  }
};

TEST(SettingsDialog, MidSessionOffersWhatCanChangeAndCancelKeepsAll) {
  Reconfigure r;
  ASSERT_TRUE(r.start());
  ConfigDialog d;
  ASSERT_TRUE(r.open(&d));
  EXPECT_EQ(d.by_label("Host Name (or IP address)"), nullptr);
  EXPECT_NE(d.by_label("Apply"), nullptr);
  for (const char* gone : {"Open", "Load", "Delete", "New folder", "About"})
    EXPECT_EQ(d.by_label(gone), nullptr) << gone;
  std::vector<std::string> paths;
  for (const auto& t : uiprobe::tree_items(d.tree())) paths.push_back(t.path);
  for (const char* gone : {"Connection/Data", "Connection/Proxy", "Connection/Rlogin",
                           "Connection/SSH", "Connection/Serial"})
    EXPECT_EQ(std::find(paths.begin(), paths.end(), gone), paths.end()) << gone;
  for (const char* kept : {"Session", "Terminal", "Window/Behaviour", "Connection",
                           "Connection/Telnet"})
    EXPECT_NE(std::find(paths.begin(), paths.end(), kept), paths.end()) << kept;
  // A change that is cancelled changes nothing.
  ASSERT_TRUE(d.panel("Window/Behaviour"));
  ASSERT_TRUE(d.set_field("Window title:", "cancelled title"));
  ASSERT_TRUE(uiprobe::press_button(d.window(), "Cancel"));
  Sleep(500);
  EXPECT_EQ(uiprobe::text_of(r.window), "before change");
  // The session goes on: a second Change Settings shows the old title.
  ConfigDialog again;
  ASSERT_TRUE(r.open(&again));
  ASSERT_TRUE(again.panel("Window/Behaviour"));
  EXPECT_EQ(again.field_text("Window title:"), "before change");
  uiprobe::press_button(again.window(), "Cancel");
}

TEST(SettingsDialog, MidSessionTitleColourAndKeepaliveTakeEffect) {
  Reconfigure r;
  ASSERT_TRUE(r.start());
  // Keepalives go to a server that suppresses go-ahead (IAC WILL SGA).
  r.server.send_text("\xff\xfb\x03");
  r.server.take(1, 500);  // the client's opening negotiation
  ConfigDialog d;
  ASSERT_TRUE(r.open(&d));
  ASSERT_TRUE(d.panel("Window/Behaviour"));
  ASSERT_TRUE(d.set_field("Window title:", "after change"));
  ASSERT_TRUE(d.panel("Connection"));
  ASSERT_TRUE(d.set_field("Seconds between keepalives (0 to turn off)", "1"));
  // The background becomes pure blue.
  ASSERT_TRUE(d.panel("Window/Colours"));
  HWND colours = d.field("Select a colour to adjust:");
  std::vector<std::string> names = uiprobe::list_entries(colours);
  auto bg = std::find(names.begin(), names.end(), "Default Background");
  ASSERT_NE(bg, names.end());
  ASSERT_TRUE(uiprobe::pick_list_entry(colours, int(bg - names.begin())) && d.settle());
  ASSERT_TRUE(d.set_field("Red", "0") && d.set_field("Green", "0") && d.set_field("Blue", "255"));
  ASSERT_TRUE(uiprobe::press_button(d.window(), "Apply"));
  EXPECT_NE(uiprobe::wait_for_window(r.morva.pid(), "after change", kWaitMs, r.morva.handle()),
            nullptr);
  show_on_screen(r.window, true);
  int w = 0, h = 0;
  std::vector<unsigned> px;
  auto mostly_blue = [](int, int, const std::vector<unsigned>& p) {
    size_t blue = 0;
    for (unsigned v : p) blue += v == 0x0000FF;
    return blue * 2 > p.size();
  };
  ASSERT_TRUE(capture_until(r.window, mostly_blue, &w, &h, &px));
  EXPECT_TRUE(mostly_blue(w, h, px));
  show_on_screen(r.window, false);
  // A Telnet keepalive is IAC NOP.
  std::string got;
  for (DWORD start = GetTickCount(); got.find("\xff\xf1") == std::string::npos &&
                                     GetTickCount() - start < 10000;)
    got += r.server.take(2, 1000);
  EXPECT_NE(got.find("\xff\xf1"), std::string::npos) << hex(got);
}

// The session ending behind an open reconfiguration dialog ends the program
// as it would without the dialog.
TEST(SettingsDialog, SessionEndingWhileReconfiguringEndsCleanly) {
  Reconfigure r;
  ASSERT_TRUE(r.start());
  ConfigDialog d;
  ASSERT_TRUE(r.open(&d));
  r.server.close_peer();
  EXPECT_EQ(r.morva.wait_exit(), 0);
}

// The terminal's size in characters as it reports it ("\033[8;ROWS;COLSt").
std::string reported_size(RawServer& server) {
  server.take(1, 300);
  server.send_text("\033[18t");
  std::string got;
  for (DWORD start = GetTickCount(); got.find('t') == std::string::npos &&
                                     GetTickCount() - start < 5000;)
    got += server.take(1, 500);
  return got;
}

TEST(SettingsDialog, MidSessionFontChangeTakesEffect) {
  Reconfigure r;
  ASSERT_TRUE(r.start());
  std::string before = reported_size(r.server);
  ASSERT_EQ(before, "\033[8;24;80t");
  RECT before_px = {};
  GetClientRect(r.window, &before_px);
  ConfigDialog d;
  ASSERT_TRUE(r.open(&d));
  ASSERT_TRUE(d.panel("Window/Appearance"));
  ASSERT_TRUE(uiprobe::press_button(d.window(), "Change..."));
  // The system's font dialog: a size of 20 points, then OK.
  HWND font = uiprobe::wait_for_window(r.morva.pid(), "Font", kWaitMs, r.morva.handle());
  ASSERT_NE(font, nullptr);
  constexpr int kSizeCombo = 0x472;
  HWND sizes = GetDlgItem(font, kSizeCombo);
  std::vector<std::string> entries = uiprobe::list_entries(sizes);
  auto twenty = std::find(entries.begin(), entries.end(), "20");
  ASSERT_NE(twenty, entries.end());
  ASSERT_TRUE(uiprobe::pick_list_entry(sizes, int(twenty - entries.begin())));
  Sleep(300);
  ASSERT_TRUE(uiprobe::press_button(font, "OK"));
  ASSERT_TRUE(d.settle());
  std::string label;
  for (const auto& c : uiprobe::controls_of(d.window()))
    if (c.text.rfind("Font: ", 0) == 0) label = c.text;
  EXPECT_NE(label.find(", 20-point"), std::string::npos) << label;
  ASSERT_TRUE(uiprobe::press_button(d.window(), "Apply"));
  // Twice the font: the window grows to keep its rows and columns, as far
  // as the display allows.
  RECT after = {};
  for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(100)) {
    GetClientRect(r.window, &after);
    if (after.right > before_px.right * 3 / 2) break;
  }
  EXPECT_GT(after.right, before_px.right * 3 / 2);
  EXPECT_GT(after.bottom, before_px.bottom * 3 / 2);
}

}  // namespace
