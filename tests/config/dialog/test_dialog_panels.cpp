// Every panel: one control set by the user on each, saved through the
// dialog's Save button, read back from the store as the settings keep it;
// and the panels' special handlers and enabling rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/dialog/panels.h"
#include "config/store.h"
#include "config/switch_presets.h"
#include "tests/config/dialog/fake_dialog.h"
#include "tests/config/store_test_root.h"

namespace {

// How a row operates its control. Radio and Select take an index from the argument, while
// SelectText looks for the entry by its text and so does not depend on the list order.
enum class Act { Type, Check, Uncheck, Radio, Select, SelectText, File, Font };

struct PanelCase {
  const char* path;
  const char* label;
  Act act;
  const char* arg;  // text, or the radio / list index in decimal
  // The name under which the value lies in the store. It is read back directly, so renaming a key
  // breaks this table, as it would break sessions already saved.
  const char* key;
  const char* want_text;  // stored text, or null for an integer
  // Not looked at when want_text is set; the text rows carry 0.
  int want_int;
};

// A radio argument is the position of the button, which often differs from the stored value:
// button 3 of the bell action stores 4, and button 1 of the resize setting stores 2. Other values
// are converted too: 2.5 seconds are stored as 2500, checking "Separate window and icon titles"
// stores 0, and a keepalive of 90 seconds leaves 30 under PingIntervalSecs, the part beyond a
// whole minute.
const PanelCase kPanelCases[] = {
    {"Session", "Host Name (or IP address)", Act::Type, "host.example", "HostName", "host.example", 0},
    {"Session", "Port", Act::Type, "2222", "PortNumber", nullptr, 2222},
    {"Session", "Protocol:", Act::Radio, "2", "Protocol", "telnet", 0},
    {"Session", "Close window on exit:", Act::Radio, "1", "CloseOnExit", nullptr, 0},  // Never
    {"Session/Logging", "Session logging:", Act::Radio, "4", "LogType", nullptr, 4},
    {"Session/Logging", "Log file name:", Act::File, "C:\\logs\\&H.log", "LogFileName", "C:\\logs\\&H.log", 0},
    {"Session/Logging", "What to do if the log file already exists:", Act::Radio, "0", "LogFileClash", nullptr, 1},
    {"Session/Logging", "Flush log file frequently", Act::Uncheck, "", "LogFlush", nullptr, 0},
    {"Session/Logging", "Omit session data", Act::Check, "", "SSHLogOmitData", nullptr, 1},
    {"Terminal", "Auto wrap mode initially on", Act::Uncheck, "", "AutoWrapMode", nullptr, 0},
    {"Terminal", "Enable blinking text", Act::Check, "", "BlinkText", nullptr, 1},
    {"Terminal", "Answerback to ^E:", Act::Type, "hello", "Answerback", "hello", 0},
    {"Terminal", "Local line editing:", Act::Radio, "2", "LocalEdit", nullptr, FORCE_OFF},
    {"Terminal", "Printer to send ANSI printer output to:", Act::SelectText, "Label Printer", "Printer", "Label Printer", 0},
    {"Terminal/Keyboard", "The Backspace key", Act::Radio, "0", "BackspaceIsDelete", nullptr, 0},
    {"Terminal/Keyboard", "The Home and End keys", Act::Radio, "1", "RXVTHomeEnd", nullptr, 1},
    {"Terminal/Keyboard", "The Function keys and keypad", Act::Radio, "2", "LinuxFunctionKeys", nullptr, 2},
    {"Terminal/Keyboard", "Initial state of cursor keys:", Act::Radio, "1", "ApplicationCursorKeys", nullptr, 1},
    {"Terminal/Keyboard", "Initial state of numeric keypad:", Act::Radio, "2", "NetHackKeypad", nullptr, 1},
    {"Terminal/Keyboard", "AltGr acts as Compose key", Act::Check, "", "ComposeKey", nullptr, 1},
    {"Terminal/Bell", "Action to happen when a bell occurs:", Act::Radio, "3", "Beep", nullptr, 4},
    {"Terminal/Bell", "Custom sound file to play as a bell:", Act::File, "ding.wav", "BellWaveFile", "ding.wav", 0},
    {"Terminal/Bell", "Taskbar/caption indication on bell:", Act::Radio, "2", "BeepInd", nullptr, 2},
    {"Terminal/Bell", "Over-use means this many bells...", Act::Type, "7", "BellOverloadN", nullptr, 7},
    {"Terminal/Bell", "... in this many seconds", Act::Type, "2.5", "BellOverloadT", nullptr, 2500},
    {"Terminal/Bell", "Seconds of silence required", Act::Type, "10", "BellOverloadS", nullptr, 10000},
    {"Terminal/Features", "Disable bidirectional text display", Act::Check, "", "DisableBidi", nullptr, 1},
    {"Terminal/Features", "Disable feature key buttons", Act::Uncheck, "", "DisableBottomButtons", nullptr, 0},
    {"Terminal/Features", "Response to remote title query (SECURITY):", Act::Radio, "2", "RemoteQTitleAction", nullptr, 2},
    {"Window", "Columns", Act::Type, "132", "TermWidth", nullptr, 132},
    {"Window", "Rows", Act::Type, "50", "TermHeight", nullptr, 50},
    {"Window", "When window is resized:", Act::Radio, "1", "LockSize", nullptr, 2},
    {"Window", "Lines of scrollback", Act::Type, "5000", "ScrollbackLines", nullptr, 5000},
    {"Window", "Display scrollbar in full screen mode", Act::Check, "", "ScrollBarFullScreen", nullptr, 1},
    {"Window", "Push erased text into scrollback", Act::Uncheck, "", "EraseToScrollback", nullptr, 0},
    {"Window/Appearance", "Cursor appearance:", Act::Radio, "2", "CurType", nullptr, 2},
    {"Window/Appearance", "Font used in the terminal window", Act::Font, "Lucida Console", "Font", "Lucida Console", 0},
    {"Window/Appearance", "Font quality:", Act::Radio, "2", "FontQuality", nullptr, 3},
    {"Window/Appearance", "Hide mouse pointer when typing in window", Act::Check, "", "HideMousePtr", nullptr, 1},
    {"Window/Appearance", "Gap between text and window edge:", Act::Type, "4", "WindowBorder", nullptr, 4},
    {"Window/Appearance", "Sunken-edge border (slightly thicker)", Act::Check, "", "SunkenEdge", nullptr, 1},
    {"Window/Behaviour", "Window title:", Act::Type, "My title", "WinTitle", "My title", 0},
    {"Window/Behaviour", "Separate window and icon titles", Act::Check, "", "WinNameAlways", nullptr, 0},
    {"Window/Behaviour", "Warn before closing window", Act::Uncheck, "", "WarnOnClose", nullptr, 0},
    {"Window/Behaviour", "Window closes on ALT-F4", Act::Uncheck, "", "AltF4", nullptr, 0},
    {"Window/Behaviour", "System menu appears on ALT-Space", Act::Check, "", "AltSpace", nullptr, 1},
    {"Window/Behaviour", "Full screen on Alt-Enter", Act::Check, "", "FullScreenOnAltEnter", nullptr, 1},
    {"Window/Translation", "Received data assumed to be in which character set:", Act::SelectText, "UTF-8", "LineCodePage", "UTF-8", 0},
    {"Window/Translation", "Treat CJK ambiguous characters as wide", Act::Check, "", "CJKAmbigWide", nullptr, 1},
    {"Window/Translation", "Caps Lock acts as Cyrillic switch", Act::Check, "", "CapsLockCyr", nullptr, 1},
    {"Window/Translation", "Handling of line drawing characters:", Act::Radio, "1", "FontVTMode", nullptr, 3},
    {"Window/Translation", "Copy and paste line drawing characters as lqqqk", Act::Check, "", "RawCNP", nullptr, 1},
    {"Window/Selection", "Action of mouse buttons:", Act::Radio, "2", "MouseIsXterm", nullptr, 1},
    {"Window/Selection", "Default selection mode (Alt+drag does the other one):", Act::Radio, "1", "RectSelect", nullptr, 1},
    {"Window/Selection", "Paste to clipboard in RTF as well as plain text", Act::Check, "", "PasteRTF", nullptr, 1},
    {"Window/Colours", "Allow terminal to specify ANSI colours", Act::Uncheck, "", "ANSIColour", nullptr, 0},
    {"Window/Colours", "Underlined text is a different colour", Act::Check, "", "UnderlinedAsColour", nullptr, 1},
    {"Window/Colours", "Use system colours", Act::Check, "", "UseSystemColours", nullptr, 1},
    {"Connection", "Disable Nagle's algorithm (TCP_NODELAY option)", Act::Uncheck, "", "TCPNoDelay", nullptr, 0},
    {"Connection", "Enable TCP keepalives (SO_KEEPALIVE option)", Act::Check, "", "TCPKeepalives", nullptr, 1},
    {"Connection", "Seconds between keepalives (0 to turn off)", Act::Type, "90", "PingIntervalSecs", nullptr, 30},
    {"Connection", "Enable chat-script processing", Act::Check, "", "SecondaryLogin", nullptr, 1},
    {"Connection", "Script:", Act::Type, "ogin: user", "SecondaryLoginScript", "ogin: user", 0},
    {"Connection/Data", "Auto-login username", Act::Type, "alice", "UserName", "alice", 0},
    {"Connection/Data", "Terminal-type string", Act::Type, "vt220", "TerminalType", "vt220", 0},
    {"Connection/Data", "Terminal speeds", Act::Type, "9600,9600", "TerminalSpeed", "9600,9600", 0},
    {"Connection/Proxy", "Proxy type:", Act::Radio, "5", "ProxyMethod", nullptr, 5},
    {"Connection/Proxy", "Proxy hostname", Act::Type, "gate", "ProxyHost", "gate", 0},
    {"Connection/Proxy", "Port", Act::Type, "3128", "ProxyPort", nullptr, 3128},
    {"Connection/Proxy", "Exclude Hosts/IPs", Act::Type, "*.local", "ProxyExcludeList", "*.local", 0},
    {"Connection/Proxy", "Consider proxying local host connections", Act::Check, "", "ProxyLocalhost", nullptr, 1},
    {"Connection/Proxy", "Do DNS name lookup at proxy end:", Act::Radio, "2", "ProxyDNS", nullptr, 2},  // Yes: stored rotated
    {"Connection/Proxy", "Username", Act::Type, "bob", "ProxyUsername", "bob", 0},
    {"Connection/Proxy", "Telnet command, or local proxy command", Act::Type, "nc %host %port", "ProxyTelnetCommand", "nc %host %port", 0},
    {"Connection/Serial", "Baud rate:", Act::SelectText, "115200", "SerialBaudRate", nullptr, 115200},
    {"Connection/Serial", "Data bits:", Act::SelectText, "7", "SerialDataBits", nullptr, 7},
    {"Connection/Serial", "Parity:", Act::SelectText, "Even", "SerialParity", nullptr, 2},
    {"Connection/Serial", "Stop bits:", Act::SelectText, "2", "SerialStopBits", nullptr, 2},
    {"Connection/Serial", "Flow control:", Act::SelectText, "XON/XOFF", "SerialFlowControl", nullptr, 2},
    {"Connection/Serial", "Use Windows Dialing Rules", Act::Uncheck, "", "SerialUseWindowsLocations", nullptr, 0},
    {"Connection/Serial", "Dialing Mode", Act::Radio, "1", "SerialDialMode", nullptr, 1},
    {"Connection/Serial", "Prefix to get access to outside line", Act::Type, "9", "SerialDialPrefix", "9", 0},
    {"Connection/Serial", "Connect timeout (seconds)", Act::Type, "45", "SerialDialTimeout", nullptr, 45},
    {"Connection/Serial", "Redial attempts", Act::Type, "5", "SerialRedialAttempts", nullptr, 5},
    {"Connection/Serial", "Redial delay (sec)", Act::Type, "15", "SerialRedialTimeout", nullptr, 15},
    {"Connection/Serial", "Print modem input/output when dialing", Act::Uncheck, "", "SerialPrintDialingOutput", nullptr, 0},
    {"Connection/Serial/Modem", "Initialization string", Act::Type, "ATZ0", "SerialModemCommandInit", "ATZ0", 0},
    {"Connection/Serial/Modem", "Hang up", Act::Type, "ATH", "SerialModemCommandHangup", "ATH", 0},
    {"Connection/Serial/Modem", "NO CARRIER response", Act::Type, "NOCARR", "SerialModemResponseNoCarrier", "NOCARR", 0},
    {"Connection/Serial/Modem", "CONNECT response", Act::Type, "CONN", "SerialModemResponseConnect", "CONN", 0},
    {"Connection/Telnet", "Handling of OLD_ENVIRON ambiguity:", Act::Radio, "1", "RFCEnviron", nullptr, 1},
    {"Connection/Telnet", "Telnet negotiation mode:", Act::Radio, "0", "PassiveTelnet", nullptr, 1},
    {"Connection/Telnet", "Keyboard sends Telnet special commands", Act::Check, "", "TelnetKey", nullptr, 1},
    {"Connection/Telnet", "Return key sends Telnet New Line instead of ^M", Act::Uncheck, "", "TelnetRet", nullptr, 0},
    {"Connection/Rlogin", "Local username:", Act::Type, "carol", "LocalUserName", "carol", 0},
    {"Connection/SSH", "Remote command:", Act::Type, "uptime", "RemoteCommand", "uptime", 0},
    {"Connection/SSH", "Don't start a shell or command at all", Act::Check, "", "SshNoShell", nullptr, 1},
    {"Connection/SSH", "Enable compression", Act::Check, "", "Compression", nullptr, 1},
    {"Connection/SSH", "Preferred SSH protocol version:", Act::Radio, "3", "SshProt", nullptr, 3},
    {"Connection/SSH", "Enable legacy use of single-DES in SSH-2", Act::Check, "", "SSH2DES", nullptr, 1},
    {"Connection/SSH/Kex", "Max minutes before rekey (0 for no limit)", Act::Type, "30", "RekeyTime", nullptr, 30},
    {"Connection/SSH/Kex", "Max data before rekey (0 for no limit)", Act::Type, "500M", "RekeyBytes", "500M", 0},
    {"Connection/SSH/Auth", "Bypass authentication entirely (SSH-2 only)", Act::Check, "", "SshNoAuth", nullptr, 1},
    {"Connection/SSH/Auth", "Attempt authentication using Ambrile", Act::Uncheck, "", "TryAgent", nullptr, 0},
    {"Connection/SSH/Auth", "Attempt TIS or CryptoCard auth (SSH-1)", Act::Check, "", "AuthTIS", nullptr, 1},
    {"Connection/SSH/Auth", "Attempt \"keyboard-interactive\" auth (SSH-2)", Act::Uncheck, "", "AuthKI", nullptr, 0},
    {"Connection/SSH/Auth", "Allow agent forwarding", Act::Check, "", "AgentFwd", nullptr, 1},
    {"Connection/SSH/Auth", "Allow attempted changes of username in SSH-2", Act::Check, "", "ChangeUsername", nullptr, 1},
    {"Connection/SSH/Auth", "Private key file for authentication:", Act::File, "id.hpk", "PublicKeyFile", "id.hpk", 0},
    {"Connection/SSH/TTY", "Don't allocate a pseudo-terminal", Act::Check, "", "NoPTY", nullptr, 1},
    {"Connection/SSH/X11", "Enable X11 forwarding", Act::Check, "", "X11Forward", nullptr, 1},
    {"Connection/SSH/X11", "X display location", Act::Type, "localhost:1", "X11Display", "localhost:1", 0},
    {"Connection/SSH/X11", "Remote X11 authentication protocol", Act::Radio, "1", "X11AuthType", nullptr, 2},
    {"Connection/SSH/X11", "X authority file for local display", Act::File, "C:\\x\\auth", "X11AuthFile", "C:\\x\\auth", 0},
    {"Connection/SSH/Tunnels", "Local ports accept connections from other hosts", Act::Check, "", "LocalPortAcceptAll", nullptr, 1},
    {"Connection/SSH/Tunnels", "Remote ports do the same (SSH-2 only)", Act::Check, "", "RemotePortAcceptAll", nullptr, 1},
    {"Connection/SSH/Bugs", "Chokes on SSH-1 ignore messages", Act::SelectText, "Off", "BugIgnore1", nullptr, 1},
    {"Connection/SSH/Bugs", "Handles SSH-2 key re-exchange badly", Act::SelectText, "On", "BugRekey2", nullptr, 2},
    {"Connection/SSH/Bugs", "Miscomputes SSH-2 HMAC keys", Act::SelectText, "On", "BugHMAC2", nullptr, 2},
};

// Adds nothing to the base, which supplies root_; it gives these tests a suite name of their own.
class Panels : public StoreRootTest {};

// Follows one value the whole way: the control's handler puts it in the record, Save writes the
// record, and the store is then read by key. A control wired to the wrong member or a setting
// saved under another key fails here.
TEST_F(Panels, OneControlOnEachPanelReachesTheStore) {
  for (const auto& c : kPanelCases) {
    SCOPED_TRACE(std::string(c.path) + " / " + c.label);
    // A new dialog per row starts from the same settings, so a change made by one row cannot hide
    // a fault in another.
    DialogFixture f(root_);
    Control* ctrl = f.find(c.path, c.label);
    ASSERT_NE(ctrl, nullptr);
    // Texts that are not numbers give 0 here, which does no harm because n is used just for Radio
    // and Select.
    int n = std::atoi(c.arg);
    switch (c.act) {
      case Act::Type: f.dlg->type(ctrl, c.arg); break;
      case Act::Check: f.dlg->check(ctrl, true); break;
      case Act::Uncheck: f.dlg->check(ctrl, false); break;
      case Act::Radio: f.dlg->click_radio(ctrl, n); break;
      case Act::Select: f.dlg->select(ctrl, n); break;
      case Act::SelectText: f.dlg->select_text(ctrl, c.arg); break;
      case Act::File:
        // Does what a renderer does after a file was picked: put the name in the control's state,
        // then report the change.
        f.dlg->st(ctrl).text = c.arg;
        f.dlg->fire(ctrl, EVENT_VALCHANGE);
        break;
      case Act::Font: {
        // Starts from the font already shown and replaces the name alone, so the other font
        // members keep their values.
        FontSpec font = f.dlg->st(ctrl).font;
        text_copy(font.name, c.arg, sizeof font.name);
        f.dlg->st(ctrl).font = font;
        f.dlg->fire(ctrl, EVENT_VALCHANGE);
        break;
      }
    }
    // Checked before the save, so a refused argument is reported as such and not as a wrong value
    // in the store.
    EXPECT_EQ(box_bad_input(ctrl), nullptr);
    f.save_as("case");
    EXPECT_TRUE(f.dlg->errors.empty()) << (f.dlg->errors.empty() ? "" : f.dlg->errors[0]);
    // Opens the store itself instead of loading the settings. A load would turn the stored form
    // back into the record and hide a wrong key or encoding.
    StoreHandle* h = store_open_read(root_, "case");
    ASSERT_NE(h, nullptr);
    if (c.want_text) {
      char buf[600] = "";
      EXPECT_TRUE(store_read_text(h, c.key, buf, sizeof buf));
      EXPECT_STREQ(buf, c.want_text);
    } else {
      // A value that no row expects, so a key that is missing cannot pass for a stored 0.
      int v = -12345;
      EXPECT_TRUE(store_read_int(h, c.key, &v));
      EXPECT_EQ(v, c.want_int);
    }
    store_close(h);
    // All rows save as "case"; removing it keeps a value of this row from being found by the next.
    ASSERT_TRUE(store_delete_tree(root_, "case"));
  }
}

// The password is readable in the record, must not be readable in the store, and has to come back
// unchanged through a load.
TEST_F(Panels, ProxyPasswordIsHiddenAndStoredProtected) {
  DialogFixture f(root_);
  // SOCKS 5, because the password field is disabled for no proxy and for SOCKS 4.
  f.dlg->click_radio(f.find("Connection/Proxy", "Proxy type:"), 2);
  Control* pw = f.find("Connection/Proxy", "Password");
  EXPECT_TRUE(pw->editbox.password);
  f.dlg->type(pw, "s3cret-pass");
  EXPECT_STREQ(f.cfg->ProxyPassword, "s3cret-pass");
  f.save_as("pw");
  char stored[2048] = "";
  // Fetches the text as it lies in the store, without the decoding that settings_load does further
  // down.
  ASSERT_TRUE(store_read_session_text(root_, "pw", "ProxyPassword", stored, sizeof stored));
  // Looks for the first part of the password, so a stored form that merely cuts or extends the
  // text would still be caught.
  EXPECT_EQ(std::string(stored).find("s3cret"), std::string::npos);
  SessionConfig back{};
  // As for every load here, the root must be set first, or the record would not say which store to
  // read.
  back.root = root_;
  settings_load("pw", back);
  EXPECT_STREQ(back.ProxyPassword, "s3cret-pass");
}

// The order of the list is the preference order. The handler rebuilds the Cipher array from the
// rows, so what the renderer moves has to arrive at the same positions.
TEST_F(Panels, CipherOrderFollowsTheDragList) {
  DialogFixture f(root_);
  Control* list = f.find("Connection/SSH", "Encryption cipher selection policy:");
  // A reference to the fake dialog's own list: the swap below changes what the handler will read.
  auto& entries = f.dlg->st(list).list;
  // Seven ciphers and the warning line, which is dragged like the others. The swaps below use
  // index 7, so the size is asserted.
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0].text, "ChaCha20 (SSH-2 only)");
  EXPECT_EQ(entries[1].text, "AES-GCM (SSH-2 only)");
  EXPECT_EQ(entries[2].text, "AES (SSH-2 only)");
  std::swap(entries[0], entries[7]);  // the renderer moved DES to the top
  f.dlg->fire(list, EVENT_VALCHANGE);
  // Rows 0 and 7 changed places, so DES is now preferred first and ChaCha20 last.
  EXPECT_EQ(f.cfg->Cipher[0], CIPHER_DES);
  EXPECT_EQ(f.cfg->Cipher[7], CIPHER_CHACHA20);
  // A list caught mid-drag (its temporary blank entry) is not stored.
  entries.push_back({"", 0, false});
  f.dlg->fire(list, EVENT_VALCHANGE);
  // The nine rows were ignored as a whole, and the order from the previous event is still in
  // place.
  EXPECT_EQ(f.cfg->Cipher[0], CIPHER_DES);
  // Takes the blank row off again, which brings the list back to its eight real entries before the
  // save.
  entries.pop_back();
  f.save_as("c");
  char text[80] = "";
  ASSERT_TRUE(store_read_session_text(root_, "c", "Cipher", text, sizeof text));
  // The warning line is stored as WARN among the cipher names, so its position survives: here
  // arcfour and chacha20 come below it.
  EXPECT_STREQ(text, "des,aesgcm,aes,blowfish,3des,WARN,arcfour,chacha20");
}

// The warning line is a row here too and stands last, so with the default settings no algorithm
// falls below it. A new algorithm or a changed default order has to be entered in this list.
TEST_F(Panels, KexListShowsTheStoredOrder) {
  DialogFixture f(root_);
  Control* list = f.find("Connection/SSH/Kex", "Algorithm selection policy:");
  std::vector<std::string> want = {"ML-KEM-768/Curve25519 hybrid", "sntrup761 with X25519",
                                   "ECDH: Curve25519",        "ECDH: NIST P-256, P-384, P-521",
                                   "Diffie-Hellman group exchange",
                                   "Diffie-Hellman group 16", "Diffie-Hellman group 18",
                                   "Diffie-Hellman group 14", "Diffie-Hellman group 1",
                                   "-- warn below here --"};
  EXPECT_EQ(f.dlg->texts(list), want);
}

// One dialog goes through all protocols, because the port depends on the one left as well as on
// the one chosen: 22 for SSH, 23 for Telnet, still 23 for raw, 513 for Rlogin, then a serial port,
// and 22 again.
TEST_F(Panels, ProtocolSwitchesPortAndHostLabel) {
  DialogFixture f(root_);
  Control* proto = f.find("Session", "Protocol:");
  Control* port = f.find("Session", "Port");
  Control* host = f.find("Session", "Host Name (or IP address)");
  EXPECT_EQ(f.cfg->PortNumber, 22);
  f.dlg->click_radio(proto, 2);  // Telnet
  EXPECT_EQ(f.cfg->PortNumber, 23);
  EXPECT_EQ(f.dlg->st(port).text, "23");
  f.dlg->click_radio(proto, 1);  // Raw keeps the port
  EXPECT_EQ(f.cfg->PortNumber, 23);
  f.dlg->click_radio(proto, 3);
  EXPECT_EQ(f.cfg->PortNumber, 513);
  f.dlg->click_radio(proto, 0);  // Serial
  EXPECT_EQ(f.dlg->st(host).label, "Phone number (or blank)");
  // Mode 1 shows the port control as a list of serial ports, mode 0 as an edit field for a number.
  EXPECT_EQ(f.dlg->st(port).port_mode, 1);
  // The entry without a name is left out; the first port is chosen.
  std::vector<std::string> want = {"COM1", "COM3"};
  EXPECT_EQ(f.dlg->texts(port), want);
  // The port number now means the number of the COM port, so the 513 from before has to be
  // replaced.
  EXPECT_EQ(f.cfg->PortNumber, 1);
  f.dlg->select(port, 1);
  // The second row is COM3 and gives 3: the number belonging to the port is stored, not the row.
  EXPECT_EQ(f.cfg->PortNumber, 3);
  f.dlg->click_radio(proto, 4);
  EXPECT_EQ(f.dlg->st(host).label, "Host Name (or IP address)");
  EXPECT_EQ(f.dlg->st(port).port_mode, 0);
  EXPECT_EQ(f.cfg->PortNumber, 22);
}

// Covers the case where the number is the same on both sides of the switch. COM23 sets the port to
// 23, which is also Telnet's port, so a handler that redraws the control just when the number
// changes would leave the serial list on screen.
TEST_F(Panels, LeavingSerialBringsTheEditPartBackWhenThePortStays) {
  DialogFixture f(root_);
  // Set before the switch to serial, which is when the ports are shown. An entry is the name, a
  // tab and the port number.
  f.services.serial_ports = "COM23\t23";
  Control* port = f.find("Session", "Port");
  f.dlg->click_radio(f.find("Session", "Protocol:"), 0);
  EXPECT_EQ(f.cfg->PortNumber, 23);
  f.dlg->click_radio(f.find("Session", "Protocol:"), 2);  // Telnet: 23 already
  EXPECT_EQ(f.dlg->st(port).port_mode, 0);
  EXPECT_EQ(f.dlg->st(port).text, "23");
}

// Two of the function key choices offer to change other settings as well. The key mode is stored
// whatever the answer; the rest of the preset is applied only after a yes.
TEST_F(Panels, SwitchPresets) {
  struct Case {
    int button;
    bool answer;
  } cases[] = {{6, false}, {6, true}, {7, true}};
  for (const auto& c : cases) {
    DialogFixture f(root_);
    SessionConfig before = *f.cfg;
    // Queued before the click, because the question is asked and answered inside the click
    // handler.
    f.dlg->answers.push_back(c.answer);
    f.dlg->click_radio(f.find("Terminal/Keyboard", "The Function keys and keypad"), c.button);
    ASSERT_EQ(f.dlg->questions.size(), 1u);
    // The buttons 6 and 7 stand for these modes; the values come from the constants and are not
    // the button positions.
    int mode = c.button == 6 ? kFunctionKeysAtt513 : kFunctionKeysSunXterm;
    EXPECT_EQ(f.dlg->questions[0], switch_preset_question(mode));
    SessionConfig want = before;
    // Builds the expected record from the old one. After a no it differs from it in this member
    // alone, and the memcmp below would show a preset value that slipped in.
    want.LinuxFunctionKeys = mode;
    if (c.answer) apply_switch_preset(&want, mode);
    EXPECT_EQ(std::memcmp(&want, f.cfg.get(), sizeof want), 0) << c.button << c.answer;
    if (c.answer) {
      // These fields are on another panel than the one clicked, so new texts there mean that the
      // refresh reached beyond the keyboard panel.
      EXPECT_EQ(f.st("Window", "Columns").text, "80");  // every control was refreshed
      EXPECT_EQ(f.st("Window", "Lines of scrollback").text, "0");
    }
  }
}

// The list leaves out colours that the current settings do not use, so a row's position and the
// colour's index differ. The test checks that edits still reach the right colour and that the list
// follows the settings.
TEST_F(Panels, ColourList) {
  DialogFixture f(root_);
  // Written to the record directly, past the handlers, so the list shows it only after the refresh
  // below.
  f.cfg->BoldAsColour = 0;
  f.cfg->UnderlinedAsColour = 1;
  Control* list = f.find("Window/Colours", "Select a colour to adjust:");
  f.dlg->refresh(nullptr);
  auto names = f.dlg->texts(list);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "Default Foreground");
  EXPECT_EQ(names[1], "Default Underlined Foreground");
  EXPECT_EQ(names[2], "Default Background");
  // Of 34 colours 10 are hidden for bold and 2 for the selection, which leaves 22 rows.
  EXPECT_EQ(names.size(), 34u - 10 - 2);  // no bold, no selected

  Control* modify = f.find("Window/Colours", "Modify");
  f.dlg->press(modify);
  EXPECT_EQ(f.dlg->beeps, 1);  // nothing selected

  // Selected by text, since hidden entries come before it and its row is not 25.
  f.dlg->select_text(list, "ANSI Red Underlined");  // index 25
  EXPECT_EQ(f.st("Window/Colours", "Red").text, "187");
  f.dlg->type(f.find("Window/Colours", "Green"), "77");
  // Typing in the field changes the record at once, without a press of Modify. Component 1 is
  // green.
  EXPECT_EQ(f.cfg->Colour[25][1], 77);
  f.dlg->colour_chosen = true;
  // What the fake colour chooser will return when Modify opens it.
  f.dlg->chosen[0] = 1, f.dlg->chosen[1] = 2, f.dlg->chosen[2] = 3;
  f.dlg->press(modify);
  // The chooser was opened with the colour as it stood, including the 77 just typed.
  EXPECT_EQ(f.dlg->requested[1], 77);
  EXPECT_EQ(f.cfg->Colour[25][0], 1);
  EXPECT_EQ(f.cfg->Colour[25][2], 3);
  // The three fields show the chosen colour too, so they agree with the record after the chooser
  // closes.
  EXPECT_EQ(f.st("Window/Colours", "Blue").text, "3");
  // Turning bold colours on refills the list.
  f.dlg->check(f.find("Window/Colours", "Bolded text is a different colour"), true);
  EXPECT_EQ(f.dlg->texts(list)[1], "Default Bold Foreground");
  f.save_as("col");
  char text[32] = "";
  ASSERT_TRUE(store_read_session_text(root_, "col", "Colour25", text, sizeof text));
  // One key per colour, numbered by the colour's index and not by its row, with red, green and
  // blue separated by commas.
  EXPECT_STREQ(text, "1,2,3");
}

// A row holds the code in decimal and hex, the character and its class, separated by tabs. 65 is
// 0x41, the letter A, in class 2. There is one row for each code from 0 to 127, so the row number
// is the code.
TEST_F(Panels, CharacterClasses) {
  DialogFixture f(root_);
  Control* list = f.find("Window/Selection", "Character classes:");
  ASSERT_EQ(f.dlg->texts(list).size(), 128u);
  EXPECT_EQ(f.dlg->texts(list)[65], "65\t(0x41)\tA\t2");
  EXPECT_EQ(f.dlg->texts(list)[32], "32\t(0x20)\t \t0");
  // Two neighbours, to see that Set goes through the whole selection; 47 beside them must stay as
  // it was.
  f.dlg->multi_select(list, {45, 46});
  f.dlg->type(f.find("Window/Selection", "Set to class"), "5");
  f.dlg->press(f.find("Window/Selection", "Set"));
  EXPECT_EQ(f.cfg->Wordness[45], 5);
  EXPECT_EQ(f.cfg->Wordness[46], 5);
  EXPECT_EQ(f.cfg->Wordness[47], 2);  // not selected
  // The row is rewritten as well: code 45 is 0x2D, the hyphen, and its last column now shows 5.
  EXPECT_EQ(f.dlg->texts(list)[45], "45\t(0x2D)\t-\t5");
}

// The field accepts another spelling of a known character set and stores the name the program
// itself uses. The expected text is computed with the same functions, so the test does not depend
// on how that name is written.
TEST_F(Panels, CodePageNormalised) {
  DialogFixture f(root_);
  Control* cp = f.find("Window/Translation", "Received data assumed to be in which character set:");
  EXPECT_GT(f.dlg->texts(cp).size(), 10u);
  f.dlg->type(cp, "cp1252");
  EXPECT_STREQ(f.cfg->LineCodePage, codepage_name(decode_codepage("cp1252")));
}

// The first entry is a text for the user. The record holds an empty name instead, so the wording
// can change without affecting saved sessions.
TEST_F(Panels, PrinterNoneStoresEmpty) {
  DialogFixture f(root_);
  Control* p = f.find("Terminal", "Printer to send ANSI printer output to:");
  EXPECT_EQ(f.dlg->st(p).text, "None (printing disabled)");
  f.dlg->select_text(p, "Office Laser");
  EXPECT_STREQ(f.cfg->Printer, "Office Laser");
  // Goes back from a real printer, so the empty name has to be written by the handler and is not
  // just the starting value.
  f.dlg->select_text(p, "None (printing disabled)");
  EXPECT_STREQ(f.cfg->Printer, "");
}

// An empty answer from the chooser counts as cancelled and leaves the record alone. A choice is
// stored as the file name, a comma and the index of the icon.
TEST_F(Panels, IconChooser) {
  DialogFixture f(root_);
  Control* change = f.find("Window/Behaviour", "Change...");
  f.dlg->press(change);  // cancelled
  EXPECT_STREQ(f.cfg->WindowIcon, "");
  f.dlg->icon_answer = "C:\\icons\\x.ico,3";
  f.dlg->press(change);
  EXPECT_STREQ(f.cfg->WindowIcon, "C:\\icons\\x.ico,3");
  // The button's context holds the icon control that shows the choice; this is how the handler
  // finds it.
  Control* icon = static_cast<Control*>(change->context.p);
  EXPECT_EQ(f.dlg->st(icon).icon, "C:\\icons\\x.ico,3");
}

// The variables live in one packed member, each entry being name, tab and value. Add needs both
// fields and clears them afterwards; Remove puts the entry back into the fields, so that it can be
// edited and added again.
TEST_F(Panels, EnvironmentList) {
  DialogFixture f(root_);
  Control* var = f.find("Connection/Data", "Variable");
  Control* val = f.find("Connection/Data", "Value");
  Control* add = f.find("Connection/Data", "Add");
  Control* remove = f.find("Connection/Data", "Remove");
  // Found by its kind instead of a label.
  Control* list = f.find_kind("Connection/Data", CTRL_LISTBOX);
  f.dlg->type(var, "LANG");
  f.dlg->press(add);  // no value: beep, nothing changes
  EXPECT_EQ(f.dlg->beeps, 1);
  EXPECT_STREQ(f.cfg->Environment, "");
  f.dlg->type(val, "C");
  f.dlg->press(add);
  f.dlg->type(var, "TZ");
  f.dlg->type(val, "UTC");
  f.dlg->press(add);
  std::vector<std::string> want = {"LANG\tC", "TZ\tUTC"};
  EXPECT_EQ(f.dlg->texts(list), want);
  EXPECT_EQ(f.dlg->st(var).text, "");
  f.dlg->select(list, 0);
  f.dlg->press(remove);
  // The removed entry, not the one that moved up into its row.
  EXPECT_EQ(f.dlg->st(var).text, "LANG");
  EXPECT_EQ(f.dlg->st(val).text, "C");
  EXPECT_STREQ(f.cfg->Environment, "TZ\tUTC");
  // "TZ", the tab and "UTC" take bytes 0 to 5 and their NUL byte 6, so byte 7 is the empty entry
  // that ends the list. Old text left there would read as another variable.
  EXPECT_EQ(f.cfg->Environment[7], '\0');
  // A list that is full refuses the entry whole.
  f.dlg->type(var, std::string(600, 'V'));
  // Name, tab and value come to 600 + 1 + 500 = 1101 characters, more than the member can take.
  f.dlg->type(val, std::string(500, 'v'));
  SessionConfig before = *f.cfg;
  f.dlg->press(add);
  ASSERT_EQ(f.dlg->errors.size(), 1u);
  EXPECT_EQ(f.dlg->errors[0], "Environment too big");
  // Refused whole: no shortened entry was written, and the one already there is intact.
  EXPECT_EQ(std::memcmp(&before, f.cfg.get(), sizeof before), 0);
}

TEST_F(Panels, PortForwardings) {
  DialogFixture f(root_);
  const char* p = "Connection/SSH/Tunnels";
  Control* source = f.find(p, "Source port");
  Control* dest = f.find(p, "Destination");
  Control* add = f.find(p, "Add");
  // The panel has two radio groups; they are told apart by their order, the kind first and the
  // family second.
  Control* kind = f.find_kind(p, CTRL_RADIO, 0);
  Control* family = f.find_kind(p, CTRL_RADIO, 1);
  Control* list = f.find_kind(p, CTRL_LISTBOX);
  struct Case {
    int kind, family;
    const char* source;
    const char* dest;
    // The rows with null here succeed and leave their entries in the list for the removal below,
    // so their order matters.
    const char* error;  // or null: the stored entry follows
    const char* entry;
  } cases[] = {
      {2, 0, "1080", "", nullptr, "D1080"},
      {1, 0, "2222", "host:22", nullptr, "R2222\thost:22"},
      {0, 2, "127.0.0.1:8080", "web:http", nullptr, "6L127.0.0.1:8080\tweb:http"},
      {0, 0, "", "host:22", "You need to specify a source port number", nullptr},
      {0, 0, "80", "hostonly", "You need to specify a destination address\nin the form \"host.name:port\"", nullptr},
      {0, 0, "80", "", "You need to specify a destination address\nin the form \"host.name:port\"", nullptr},
      {0, 0, "99999", "host:22", "The source port must be a number from 1 to 65535 or a service name", nullptr},
      {1, 0, "80", "host:0", "The destination port must be a number from 1 to 65535 or a service name", nullptr},
  };
  std::string want_list;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // The dialog is shared by all rows, so the errors of the previous one are dropped before
    // counting.
    f.dlg->errors.clear();
    f.dlg->click_radio(kind, c.kind);
    f.dlg->click_radio(family, c.family);
    f.dlg->type(source, c.source);
    f.dlg->type(dest, c.dest);
    // Taken after the typing and right before Add, so a difference can come from Add alone.
    SessionConfig before = *f.cfg;
    f.dlg->press(add);
    if (c.error) {
      ASSERT_EQ(f.dlg->errors.size(), 1u);
      EXPECT_EQ(f.dlg->errors[0], c.error);
      EXPECT_EQ(std::memcmp(&before, f.cfg.get(), sizeof before), 0);
    } else {
      EXPECT_TRUE(f.dlg->errors.empty());
      // A new entry goes to the end of the list, whatever its kind.
      EXPECT_EQ(f.dlg->texts(list).back(), c.entry);
      EXPECT_EQ(f.dlg->st(source).text, "");
    }
  }
  // Row 1 is the remote forwarding "R2222"; the refused rows added nothing.
  f.dlg->select(list, 1);
  f.dlg->press(f.find(p, "Remove"));
  // Remove takes the entry apart again: the letter R becomes button 1, and the rest is split at
  // the tab into source and destination.
  EXPECT_EQ(f.dlg->st(kind).radio, 1);
  EXPECT_EQ(f.dlg->st(source).text, "2222");
  EXPECT_EQ(f.dlg->st(dest).text, "host:22");
  f.save_as("fwd");
  char text[256] = "";
  ASSERT_TRUE(store_read_session_text(root_, "fwd", "PortForwardings", text, sizeof text));
  // In the store the tab becomes "=", and a comma follows each entry, the last one included. The
  // dynamic forwarding has no destination and therefore no "=".
  EXPECT_STREQ(text, "D1080,6L127.0.0.1:8080=web:http,");

  // Adding until the list is full: the last entry is refused whole.
  f.dlg->errors.clear();
  // The removal left the kind on remote, so it is set back to local before the list is filled.
  f.dlg->click_radio(kind, 0);
  // The 200 is just a stop for the loop; it is meant to end at the first refusal. The source port
  // changes each time, so no entry repeats another.
  for (int i = 0; i < 200 && f.dlg->errors.empty(); i++) {
    f.dlg->type(source, std::to_string(2000 + i));
    f.dlg->type(dest, "somehost.example:22");
    // Taken anew for each entry, because the successful ones change the record. The last copy
    // shows that the refused entry left nothing behind.
    SessionConfig before = *f.cfg;
    f.dlg->press(add);
    if (!f.dlg->errors.empty()) {
      EXPECT_EQ(std::memcmp(&before, f.cfg.get(), sizeof before), 0);
    }
  }
  // Fails if the list took all 200 entries, so the refusal must really have happened.
  ASSERT_EQ(f.dlg->errors.size(), 1u);
  EXPECT_EQ(f.dlg->errors[0], "Too many forwardings");
}

// All 53 modes start with a line of their own, set to auto. Adding a mode that is already listed
// replaces its line, and Remove works on several selected lines at once.
TEST_F(Panels, TerminalModes) {
  DialogFixture f(root_);
  const char* p = "Connection/SSH/TTY";
  Control* list = f.find_kind(p, CTRL_LISTBOX, 0);
  Control* mode = f.find(p, "Mode:");
  Control* kind = f.find_kind(p, CTRL_RADIO);
  Control* value = f.find_kind(p, CTRL_EDITBOX);
  EXPECT_EQ(f.dlg->texts(list).size(), 53u);
  EXPECT_EQ(f.dlg->texts(list)[0], "INTR\t(auto)");
  EXPECT_EQ(f.dlg->texts(mode).size(), 53u);
  f.dlg->select_text(mode, "ERASE");
  // Button 1 takes the value from the edit box, where auto needs none.
  f.dlg->click_radio(kind, 1);
  f.dlg->type(value, "^H");
  f.dlg->press(f.find(p, "Add"));
  auto lines = f.dlg->texts(list);
  ASSERT_EQ(lines.size(), 53u);  // replaced, not added
  // The old line is taken out and the new one goes to the end, so the count stays at 53 while the
  // rows after it move up: KILL is now at index 2.
  EXPECT_EQ(lines.back(), "ERASE\t^H");
  EXPECT_EQ(lines[2], "KILL\t(auto)");
  // The first and the last line, INTR and the new ERASE. Taking out the first shifts the others,
  // and the second must still be the one that goes: 53 - 2 = 51.
  f.dlg->multi_select(list, {0, 52});
  f.dlg->press(f.find(p, "Remove"));
  EXPECT_EQ(f.dlg->texts(list).size(), 51u);
  EXPECT_EQ(f.dlg->texts(list)[0], "QUIT\t(auto)");
}

// The three entries run Auto, Off, On, and the selected one stands for the stored value. The table
// above has Off stored as 1 and On as 2.
TEST_F(Panels, ServerBugs) {
  DialogFixture f(root_);
  Control* c = f.find("Connection/SSH/Bugs", "Requires padding on SSH-2 RSA signatures");
  std::vector<std::string> want = {"Auto", "Off", "On"};
  EXPECT_EQ(f.dlg->texts(c), want);
  // Auto is marked from the start, before the user touches the list.
  EXPECT_TRUE(f.dlg->st(c).list[0].selected);
  f.dlg->select(c, 2);
  EXPECT_EQ(f.cfg->BugRSAPad2, FORCE_ON);
}

TEST_F(Panels, AboutAndHelp) {
  DialogFixture f(root_);
  f.dlg->press(f.find("", "About"));
  f.dlg->press(f.find("", "Help"));
  EXPECT_EQ(f.services.abouts, 1);
  EXPECT_EQ(f.services.helps, 1);
  // The last argument says that there is no help to show. The button is then left out of the row
  // altogether, so find gives null.
  DialogFixture nohelp(root_, false, 0, 0, false);
  EXPECT_EQ(nohelp.find("", "Help"), nullptr);
  // The button row reads left to right.
  std::vector<std::string> row;
  // The button row is the first set of the box. Entries without a label are skipped, as they are
  // not buttons with a text to compare.
  for (Control* c : f.box->sets[0]->ctrls)
    if (c->label) row.push_back(c->label);
  std::vector<std::string> want = {"About", "Help", "Open", "Cancel"};
  EXPECT_EQ(row, want);
}

}  // namespace
