// The keyboard table through the key encoder, natively: each row's key
// becomes the facts the window would gather, the encoder's answer goes
// through the real terminal (for its modes), line discipline and, for the
// Telnet rows, the Telnet engine, and what reaches the wire must be the
// bytes the table names, as under Wine through the window. The system's
// keyboard layout is played by a model of the US layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "backends/backend.h"
#include "backends/telnet_protocol.h"
#include "config/settings.h"
#include "config/store.h"
#include "config/store_backend.h"
#include "terminal/charset.h"
#include "terminal/keyboard.h"
#include "terminal/ldisc.h"
#include "terminal/ldisc_terminal.h"
#include "terminal/terminal.h"
#include "tests/terminal/aux_fakes.h"
#include "tests/terminal/keyboard_cases.h"
#include "tests/terminal/term_harness.h"

namespace {

// The keyboard state a key is pressed in, as the layout reads it.
struct LayoutState {
  bool shift = false, ctrl = false, alt = false, altgr = false;
  bool caps_lock = false, num_lock = false;
  bool released = false;
};

// What the US layout gives for a key: ASCII letters, digits and
// punctuation, the Ctrl letters and brackets, the keypad's digits with Num
// Lock, and nothing on a release or with AltGr (Ctrl+Alt).
std::string us_layout(int vk, const LayoutState& s) {
  if (s.released || s.altgr || (s.alt && s.ctrl)) return "";
  if (vk >= 'A' && vk <= 'Z') {
    if (s.ctrl) return std::string(1, char(vk - 'A' + 1));
    return std::string(1, char(s.shift != s.caps_lock ? vk : vk - 'A' + 'a'));
  }
  if (vk >= '0' && vk <= '9') {
    if (s.ctrl) return "";
    return std::string(1, s.shift ? ")!@#$%^&*("[vk - '0'] : char(vk));
  }
  struct Punct {
    int vk;
    char plain, shifted, ctrl;
  };
  static const Punct punct[] = {
      {0xBA, ';', ':', 0},   {kVkOemPlus, '=', '+', 0},   {0xBC, ',', '<', 0},
      {kVkOemMinus, '-', '_', 0}, {kVkOemPeriod, '.', '>', 0}, {kVkOem2, '/', '?', 0},
      {0xC0, '`', '~', 0},   {kVkOem4, '[', '{', 0x1B}, {kVkOem5, '\\', '|', 0x1C},
      {kVkOem6, ']', '}', 0x1D}, {kVkOem7, '\'', '"', 0},
  };
  for (const Punct& p : punct) {
    if (p.vk != vk) continue;
    char c = s.ctrl ? p.ctrl : s.shift ? p.shifted : p.plain;
    return c ? std::string(1, c) : "";
  }
  if (vk >= kVkNumpad0 && vk <= kVkNumpad9)
    return s.num_lock ? std::string(1, char('0' + vk - kVkNumpad0)) : "";
  switch (vk) {
    case kVkSpace: return " ";
    case kVkBack: return s.ctrl ? "\x7f" : "\b";
    case kVkTab: return "\t";
    case kVkReturn: return s.ctrl ? "\n" : "\r";
    case kVkEscape: return "\033";
    case kVkCancel: return "\x03";
    case kVkMultiply: return "*";
    case kVkAdd: return "+";
    case kVkSubtract: return "-";
    case kVkDivide: return "/";
    case kVkDecimal: return ".";
    default: return "";
  }
}

// The layout as the encoder asks it: the key's facts with the encoder's
// changes.
int model_layout_chars(void* ctx, const LayoutQuery& q, uint16_t out[4]) {
  const KeyFacts& f = *static_cast<const KeyFacts*>(ctx);
  LayoutState s;
  s.shift = f.shift;
  s.ctrl = f.ctrl;
  s.alt = f.alt && !q.alt_removed;
  s.altgr = f.right_alt || (q.alt_as_altgr && f.alt);
  s.caps_lock = f.caps_lock && !q.caps_lock_removed;
  s.num_lock = f.num_lock || q.num_lock_forced;
  s.released = f.released;
  std::string chars = us_layout(q.vk, s);
  for (size_t i = 0; i < chars.size() && i < 4; i++) out[i] = uint8_t(chars[i]);
  return int(chars.size());
}

// Records what reaches the wire: as it is for a raw connection, through
// the Telnet engine for Telnet.
class WireBackend : public RecordingBackend, public TelnetWire {
 public:
  WireBackend(const SessionConfig& cfg, bool telnet) : cfg_(cfg) {
    if (!telnet) return;
    telnet_ = std::make_unique<telnet::TelnetProtocol>(this, &cfg_);
    telnet_->start(false);
    sent.clear();  // the opening offers
  }
  int send(const char* data, int len) override {
    if (telnet_) telnet_->send_data(data, len);
    else sent.append(data, size_t(len));
    return 0;
  }
  void send_special(int code) override {
    if (telnet_) telnet_->send_special(code);
  }
  void wire_write(const char* data, int len, bool) override { sent.append(data, size_t(len)); }
  void wire_log(const char*) override {}
  void wire_echo_edit_changed() override {}

 private:
  SessionConfig cfg_;
  std::unique_ptr<telnet::TelnetProtocol> telnet_;
};

// The settings of a session: the program's defaults, with the table's
// values stored under their keys and read back as a saved session is.
SessionConfig session_settings(const std::vector<Setting>& settings) {
  std::random_device rd;
  char path[64];
  snprintf(path, sizeof path, "Software\\MorvaTest\\k%08x%08x", rd(), rd());
  SessionRoot root{SR_REGISTRY, path, 0};
  StoreHandle* w = store_open_write(root, "test keyboard");
  // The window tests' defaults: local echo and editing off.
  store_write_int(w, "LocalEcho", 1);
  store_write_int(w, "LocalEdit", 1);
  store_write_text(w, "LineCodePage", "UTF-8");
  for (const Setting& s : settings) store_write_int(w, s.name, int(s.value));
  store_close(w);
  SessionConfig cfg;
  settings_defaults(cfg);
  StoreHandle* r = store_open_read(root, "test keyboard");
  settings_read(r, cfg);
  store_close(r);
  store_cleanup_keys(path, path);
  return cfg;
}

// One session as the window has it: terminal, line discipline, back end
// and the encoder's state.
struct KeySession {
  SessionConfig cfg;
  RecordingWindow win;
  CharsetTables charsets{};
  Terminal* term;
  WireBackend backend;
  TerminalLdisc term_ldisc;
  Ldisc* ldisc;
  KeyEncoderState keys;

  KeySession(const std::vector<Setting>& settings, bool telnet)
      : cfg(session_settings(settings)),
        term(term_create(cfg, &win, nullptr)),
        backend(cfg, telnet),
        term_ldisc(term, &charsets) {
    cfg.Protocol = telnet ? PROT_TELNET : PROT_RAW;
    init_charset_tables(charset_settings_from(cfg), &charsets);
    term_set_charsets(term, &charsets);
    term_size(term, cfg.TermHeight, cfg.TermWidth, cfg.ScrollbackLines);
    ldisc = ldisc_create(ldisc_settings_from(cfg), &term_ldisc, &backend, nullptr);
  }
  ~KeySession() {
    ldisc_free(ldisc);
    term_free(term);
  }
  KeySession(const KeySession&) = delete;
  KeySession& operator=(const KeySession&) = delete;

  void feed(const char* data) { terminal_input(term, false, data, int(strlen(data))); }

  // One key message, carried out as the window does.
  void key(const KeyFacts& facts) {
    KeyEncoding e = encode_key(keys, facts, cfg, key_modes_from(*term),
                               {model_layout_chars, const_cast<KeyFacts*>(&facts)});
    if (e.action == KeyAction::ToggleAppKeypad) term->app_keypad_keys = !term->app_keypad_keys;
    if (e.action == KeyAction::SendBreak) backend.send_special(TS_BRK);
    for (int i = 0; i < e.text_count; i++) send_key_text(ldisc, kSystemCodePage, e.text[i]);
    if (e.result != 0 && e.result != kKeyNotOurs)
      ldisc_send(ldisc, reinterpret_cast<const char*>(e.bytes), e.result, true);
  }
  // The keyboard's code page: the system's ANSI code page, as under Wine here.
  static constexpr int kSystemCodePage = 1252;
};

// The facts of a row's modifiers, before the key itself.
KeyFacts held(unsigned mods) {
  KeyFacts f;
  f.shift = mods & kShift;
  f.ctrl = mods & kCtrl;
  f.alt = mods & kAlt;
  f.num_lock = mods & kNumLock;
  f.caps_lock = mods & kCapsLock;
  return f;
}

// A press and release of `vk`, as the system delivers them.
void press(KeySession& s, int vk, unsigned mods) {
  KeyFacts f = held(mods);
  f.vk = vk;
  if (mods & kFakeUp) {
    f.no_key_data = true;
    s.key(f);
    return;
  }
  f.extended = (mods & kExt) || (!(mods & kPad) && extended_key(vk));
  f.alt_held = mods & kAlt;
  f.was_down = mods & kRepeat;
  s.key(f);
  f.was_down = f.released = true;
  s.key(f);
}

TEST(KeyboardEncoder, EveryKeySendsItsBytes) {
  for (const Group& group : groups()) {
    SCOPED_TRACE(group.name);
    KeySession s(group.settings, group.protocol != nullptr);
    int line = 0;
    for (const Row& row : group.rows) {
      line++;
      SCOPED_TRACE("row " + std::to_string(line) + " vk " + std::to_string(row.vk) + " mods " +
                   std::to_string(row.mods));
      if (row.terminal) s.feed(row.terminal);
      press(s, row.vk, row.mods);
      press(s, kMarkerKey, 0);
      EXPECT_EQ(s.backend.sent, row.bytes + "m");
      s.backend.sent.clear();
    }
  }
}

TEST(KeyboardEncoder, KeySequences) {
  KeySession s({{"ComposeKey", 1}}, false);
  for (const Sequence& seq : key_sequences()) {
    SCOPED_TRACE(seq.name);
    for (const auto& [key, mods] : seq.keys) {
      KeyFacts f = held(mods);
      f.vk = kVkMenu;
      if (key == kRightAltTap || key == kLeftAltTap) {
        // The right Alt's own message mirrors the Alt state to it.
        f.extended = key == kRightAltTap;
        f.alt = f.alt_held = true;
        f.right_alt = f.extended;
        s.key(f);
        f.alt = f.alt_held = f.right_alt = false;
        f.was_down = f.released = true;
        s.key(f);
      } else if (key == kAltRelease) {
        f.was_down = f.released = true;
        s.key(f);
      } else {
        press(s, key, mods);
      }
    }
    press(s, kMarkerKey, 0);
    EXPECT_EQ(s.backend.sent, seq.bytes + "m");
    s.backend.sent.clear();
  }
}

// The encoder's own record across keys: a compose sequence and the
// Alt+numpad number, step by step.
TEST(KeyboardEncoder, StateAcrossKeys) {
  SessionConfig cfg;
  settings_defaults(cfg);
  KeyModes modes;
  KeyEncoderState st;
  KeyFacts menu;
  menu.vk = kVkApps;
  KeyLayout none;
  encode_key(st, menu, cfg, modes, none);
  EXPECT_EQ(st.compose, ComposeState::KeyHeld);
  menu.was_down = menu.released = true;
  encode_key(st, menu, cfg, modes, none);
  EXPECT_EQ(st.compose, ComposeState::AwaitFirst);
  // A second press of the compose key while waiting ends the sequence.
  menu.was_down = menu.released = false;
  encode_key(st, menu, cfg, modes, none);
  EXPECT_EQ(st.compose, ComposeState::Idle);

  // Digits past 0xFFFF keep only the low bits and the mark that the
  // number went past.
  KeyFacts digit;
  digit.alt_held = digit.alt = true;
  for (int d : {6, 5, 5, 3, 6, 7}) {
    digit.vk = kVkNumpad0 + d;
    KeyEncoding e = encode_key(st, digit, cfg, modes, none);
    EXPECT_EQ(e.result, 0);
  }
  EXPECT_EQ(st.alt_numpad, int((655367u & 0xFFFF) | kAltNumpadLarge));
  KeyFacts release;
  release.vk = kVkMenu;
  release.was_down = release.released = true;
  KeyEncoding e = encode_key(st, release, cfg, modes, none);
  ASSERT_EQ(e.text_count, 1);
  EXPECT_EQ(e.text[0].kind, KeyTextKind::Byte);
  EXPECT_EQ(e.text[0].units[0], 655367u & 0xFF);
  EXPECT_EQ(st.alt_numpad, 0);
}

}  // namespace

// What the layout gives for a key the program leaves to it: the model's.
std::string layout_gives(int vk, unsigned mods) {
  LayoutState s;
  s.shift = mods & kShift;
  s.ctrl = mods & kCtrl;
  return us_layout(vk, s);
}
