// Bad input: a number field holding something that is not a valid value
// changes nothing, and Save, Open and Apply show its message and leave the
// store as it was. Also the panels' enabling rules and which panels the
// reconfiguration dialog offers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/dialog/panels.h"
#include "config/store.h"
#include "tests/config/dialog/fake_dialog.h"
#include "tests/config/store_test_root.h"

namespace {

// One refused entry: path and label together pick the control, because a label such as "Port"
// stands both on Session and on Connection/Proxy. The message is compared whole, so a changed
// wording or range in the panels has to be changed here too.
struct BadCase {
  const char* path;
  const char* label;
  const char* text;
  const char* message;
};

// The rows sit at the edges of what the fields accept. For a range of 1 to 1000 the texts "0" and
// "1001" are the nearest bad values, "80x" has a good start with something left over, and the
// twenty nines overflow a 64-bit integer. In the messages the label loses its final colon, and the
// rekey data field goes by a shorter name than its label.
const BadCase kBadCases[] = {
    {"Window", "Columns", "abc", "\"Columns\" must be a whole number from 1 to 1000."},
    {"Window", "Columns", "0", "\"Columns\" must be a whole number from 1 to 1000."},
    {"Window", "Columns", "1001", "\"Columns\" must be a whole number from 1 to 1000."},
    {"Window", "Columns", "80x", "\"Columns\" must be a whole number from 1 to 1000."},
    {"Window", "Columns", "", "\"Columns\" must be a whole number from 1 to 1000."},
    {"Window", "Rows", "-5", "\"Rows\" must be a whole number from 1 to 1000."},
    {"Window", "Rows", "99999999999999999999", "\"Rows\" must be a whole number from 1 to 1000."},
    {"Window", "Lines of scrollback", "1e3", "\"Lines of scrollback\" must be a whole number from 0 to 1000000."},
    {"Window/Appearance", "Gap between text and window edge:", "-1",
     "\"Gap between text and window edge\" must be a whole number from 0 to 1000."},
    {"Session", "Port", "99999", "\"Port\" must be a whole number from 1 to 65535."},
    {"Session", "Port", "ssh", "\"Port\" must be a whole number from 1 to 65535."},
    {"Session", "Port", "0", "\"Port\" must be a whole number from 1 to 65535."},
    {"Connection/Proxy", "Port", "70000", "\"Port\" must be a whole number from 1 to 65535."},
    {"Terminal/Bell", "Over-use means this many bells...", "0",
     "\"Over-use means this many bells...\" must be a whole number from 1 to 2147483647."},
    {"Terminal/Bell", "... in this many seconds", "-1",
     "\"... in this many seconds\" must be a number from 0 to 2000000."},
    {"Terminal/Bell", "Seconds of silence required", "inf",
     "\"Seconds of silence required\" must be a number from 0 to 2000000."},
    {"Terminal/Bell", "Seconds of silence required", "0x10",
     "\"Seconds of silence required\" must be a number from 0 to 2000000."},
    {"Connection", "Seconds between keepalives (0 to turn off)", "1.5",
     "\"Seconds between keepalives (0 to turn off)\" must be a whole number from 0 to 2147483647."},
    {"Connection/Serial", "Redial attempts", "many", "\"Redial attempts\" must be a whole number from 0 to 2147483647."},
    {"Connection/SSH/Kex", "Max minutes before rekey (0 for no limit)", "100000",
     "\"Max minutes before rekey (0 for no limit)\" must be a whole number from 0 to 35791."},
    {"Connection/SSH/Kex", "Max data before rekey (0 for no limit)", "lots",
     "\"Max data before rekey\" must be a number of bytes, optionally followed by K, M or G (such as 1G), of at most 4G."},
    {"Connection/SSH/Kex", "Max data before rekey (0 for no limit)", "5G",
     "\"Max data before rekey\" must be a number of bytes, optionally followed by K, M or G (such as 1G), of at most 4G."},
    {"Window/Translation", "Received data assumed to be in which character set:", "no-such-charset",
     "\"no-such-charset\" is not a character set Morva knows."},
};

class BadInput : public StoreRootTest {
 protected:
  // Reads a stored session into a new record. Two results can be compared with memcmp because both
  // start from the same empty record and are filled by the same loader.
  std::unique_ptr<SessionConfig> loaded(const char* name) {
    auto c = std::make_unique<SessionConfig>();
    *c = SessionConfig{};
    // The root has to be in the record before the load, since settings_load is given nothing else
    // that says which store to read.
    c->root = root_;
    settings_load(name, *c);
    return c;
  }
};

// Each row runs the full course on its own dialog: save a good session, type the bad text, try
// Save and Open, then refresh the field and save again. The error list is not cleared in between,
// so the expected counts 1, 2 and 2 are running totals.
TEST_F(BadInput, RefusedChangesNothing) {
  for (const auto& c : kBadCases) {
    // The rows share the same assertions, so the trace is what tells which row failed.
    SCOPED_TRACE(std::string(c.path) + " / " + c.label + " / " + c.text);
    DialogFixture f(root_);
    f.save_as("base");
    // The untouched settings must save without a message; otherwise an error counted further down
    // might not come from the typed text.
    ASSERT_TRUE(f.dlg->errors.empty());
    auto stored_before = loaded("base");
    // Taken before the typing, so that a handler that writes even part of a refused value shows up
    // as a difference.
    SessionConfig before = *f.cfg;
    Control* ctrl = f.find(c.path, c.label);
    ASSERT_NE(ctrl, nullptr);
    f.dlg->type(ctrl, c.text);
    // Comparing the whole record also catches a write to some member other than the one the field
    // belongs to.
    EXPECT_EQ(std::memcmp(&before, f.cfg.get(), sizeof before), 0);
    // An unchanged record alone would also fit a handler that did not run. The remembered bad
    // input shows that the text arrived and was refused.
    ASSERT_NE(box_bad_input(ctrl), nullptr);

    f.dlg->press(f.find("Session", "Save"));
    // The count is asserted because the next check indexes the list.
    ASSERT_EQ(f.dlg->errors.size(), 1u);
    EXPECT_EQ(f.dlg->errors[0], c.message);
    // The session is read from the store again, since the record in memory says nothing about what
    // Save wrote.
    EXPECT_EQ(std::memcmp(stored_before.get(), loaded("base").get(), sizeof before), 0);
    EXPECT_EQ(f.dlg->last_focused(nullptr), ctrl);  // the field has the focus
    f.dlg->press(f.find("", "Open"));
    EXPECT_EQ(f.dlg->errors.size(), 2u);
    // The fake dialog keeps -1 here while it is still open; a successful Open gives 1, as
    // LoadingASessionDropsPendingInput checks.
    EXPECT_EQ(f.dlg->ended, -1);

    // Shown from the settings again, the field is fine.
    f.dlg->refresh(ctrl);
    EXPECT_EQ(box_bad_input(ctrl), nullptr);
    f.dlg->press(f.find("Session", "Save"));
    // Still the two earlier errors: once the field is shown from the record again, Save has
    // nothing left to complain about.
    EXPECT_EQ(f.dlg->errors.size(), 2u);
    // The next row saves under the same name and should start without this session.
    ASSERT_TRUE(store_delete_tree(root_, "base"));
  }
}

// The colour fields belong to whichever colour is selected in the list, so this goes beyond a
// table row: the bad text must also disappear when the selection moves on. 256 and -1 lie just
// outside the range 0 to 255.
TEST_F(BadInput, ColourValues) {
  const char* bad[] = {"256", "-1", "red", ""};
  for (const char* text : bad) {
    DialogFixture f(root_);
    Control* list = f.find("Window/Colours", "Select a colour to adjust:");
    // A colour is selected first, so that the typed value would have a place to go if it were
    // accepted.
    f.dlg->select(list, 0);
    SessionConfig before = *f.cfg;
    Control* red = f.find("Window/Colours", "Red");
    f.dlg->type(red, text);
    EXPECT_EQ(std::memcmp(&before, f.cfg.get(), sizeof before), 0) << text;
    // Open is used here in place of Save; both must report the pending bad field.
    f.dlg->press(f.find("", "Open"));
    ASSERT_EQ(f.dlg->errors.size(), 1u);
    EXPECT_EQ(f.dlg->errors[0], "\"Red\" must be a whole number from 0 to 255.");
    // Selecting another colour shows its values and drops the bad text.
    f.dlg->select(list, 1);
    EXPECT_EQ(box_bad_input(red), nullptr);
  }
}

// This field is read when Set is pressed, so the message is expected from Set itself, without Save
// or Open.
TEST_F(BadInput, CharacterClassMustBeANumber) {
  DialogFixture f(root_);
  // Row 65 is the letter A. With a row selected, a valid number would change the record, so the
  // unchanged record comes from the refusal of "word".
  f.dlg->multi_select(f.find("Window/Selection", "Character classes:"), {65});
  SessionConfig before = *f.cfg;
  f.dlg->type(f.find("Window/Selection", "Set to class"), "word");
  f.dlg->press(f.find("Window/Selection", "Set"));
  ASSERT_EQ(f.dlg->errors.size(), 1u);
  EXPECT_EQ(f.dlg->errors[0], "\"Set to class\" must be a whole number from 0 to 32767.");
  EXPECT_EQ(std::memcmp(&before, f.cfg.get(), sizeof before), 0);
}

// Loading replaces the settings that the fields show, so text refused before the load must not
// block Open afterwards. If the mark on Columns survived, Open would report it and the dialog
// would stay open.
TEST_F(BadInput, LoadingASessionDropsPendingInput) {
  DialogFixture f(root_);
  f.dlg->type(f.find("Window", "Columns"), "wide");
  f.dlg->select(f.session_list(), 0);
  f.dlg->press(f.find("Session", "Load"));
  f.dlg->type(f.find("Session", "Host Name (or IP address)"), "h");
  f.dlg->press(f.find("", "Open"));
  EXPECT_TRUE(f.dlg->errors.empty());
  EXPECT_EQ(f.dlg->ended, 1);
}

// ---- enabling rules -----------------------------------------------------------------

TEST_F(BadInput, ProxyFieldsFollowTheProxyType) {
  // One dialog serves the whole table, so each proxy type is entered from the one before it and
  // not from a fresh start.
  DialogFixture f(root_);
  const char* p = "Connection/Proxy";
  const char* fields[] = {"Proxy hostname", "Port", "Exclude Hosts/IPs",
                          "Consider proxying local host connections",
                          "Do DNS name lookup at proxy end:", "Username", "Password",
                          "Telnet command, or local proxy command"};
  struct Case {
    int button;
    // Letter i belongs to fields[i]. For SOCKS 4, "yyyyyynn" leaves positions 6 and 7, the
    // password and the command, disabled. A new field needs a further letter in each row and a
    // higher loop bound.
    const char* enabled;  // one letter per field: y or n
  } cases[] = {
      {0, "nnnnnnnn"},  // None
      {1, "yyyyyynn"},  // SOCKS 4: no password, no command
      {2, "yyyyyyyn"},  // SOCKS 5
      {3, "yyyyyyyn"},  // HTTP
      {4, "yyyyyyyy"},  // Telnet
      {5, "yyyyyyyy"},  // Local
  };
  // The start: no proxy.
  for (const char* name : fields) EXPECT_FALSE(f.st(p, name).enabled) << name;
  for (const auto& c : cases) {
    f.dlg->click_radio(f.find(p, "Proxy type:"), c.button);
    for (int i = 0; i < 8; i++) {
      // Correct both right after the click and after a refresh.
      EXPECT_EQ(f.st(p, fields[i]).enabled, c.enabled[i] == 'y') << c.button << " " << fields[i];
    }
    // The first pass checks what the click handler did to the other controls; this one checks that
    // a refresh arrives at the same states from the record alone.
    f.dlg->refresh(nullptr);
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(f.st(p, fields[i]).enabled, c.enabled[i] == 'y') << c.button << " " << fields[i];
  }
}

// Two settings shown as one rule: without a system menu there is no close button, so its box
// appears unchecked and disabled. The stored choice stays as it was, which lets the box come back
// checked when the menu is turned on again.
TEST_F(BadInput, SystemMenuBoxes) {
  DialogFixture f(root_);
  const char* p = "Window/Behaviour";
  Control* sysmenu = f.find(p, "Window has system menu (in upper left corner)");
  EXPECT_TRUE(f.st(p, "Window has Close button").checked);
  f.dlg->check(sysmenu, false);
  EXPECT_EQ(f.cfg->WindowHasSysMenu, 0);
  EXPECT_FALSE(f.st(p, "Window has Close button").checked);
  EXPECT_FALSE(f.st(p, "Window has Close button").enabled);
  EXPECT_FALSE(f.st(p, "System menu appears on ALT alone").enabled);
  EXPECT_EQ(f.cfg->WindowClosable, 1);  // only shown unchecked
  f.dlg->check(sysmenu, true);
  // This works because WindowClosable kept its 1 while the box was shown unchecked.
  EXPECT_TRUE(f.st(p, "Window has Close button").checked);
  EXPECT_TRUE(f.st(p, "Window has Close button").enabled);
}

// The mode and the prefix are open to the user just when the Windows dialing rules are off.
TEST_F(BadInput, DialingRulesDisableModeAndPrefix) {
  DialogFixture f(root_);
  const char* p = "Connection/Serial";
  EXPECT_FALSE(f.st(p, "Dialing Mode").enabled);  // rules on by default
  f.dlg->check(f.find(p, "Use Windows Dialing Rules"), false);
  EXPECT_TRUE(f.st(p, "Dialing Mode").enabled);
  EXPECT_TRUE(f.st(p, "Prefix to get access to outside line").enabled);
}

// Which panels and sets each kind of dialog offers.
std::vector<std::string> panel_paths(ControlBox* box) {
  std::vector<std::string> out;
  // A set without a name is the title set of a panel, so it gives one path per panel. Sets with an
  // empty path belong to no panel; the button row with Open and About is found there.
  for (ControlSet* s : box->sets)
    if (!s->name && *s->path) out.push_back(s->path);
  return out;
}

TEST_F(BadInput, PanelsFollowTheRunningProtocol) {
  // The lists are compared as whole vectors, so the order counts as well as the contents.
  const std::vector<std::string> common = {"Session", "Session/Logging", "Terminal",
                                           "Terminal/Keyboard", "Terminal/Bell", "Terminal/Features",
                                           "Window", "Window/Appearance", "Window/Behaviour",
                                           "Window/Translation", "Window/Selection",
                                           "Window/Colours", "Connection"};
  // Works on a copy of the common list, and the extra panels go after "Connection", where its
  // sub-panels belong.
  auto with = [&](std::vector<std::string> more) {
    auto v = common;
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  struct Case {
    bool midsession;
    // The protocol numbers are 0 serial, 1 raw, 2 Telnet, 3 Rlogin and 4 SSH. The tag tells the
    // two SSH cases apart: with 2 the Kex panel is offered, with 1 it is not.
    int protocol, tag;
    std::vector<std::string> want;
  } cases[] = {
      {false, 0, 0,
       with({"Connection/Data", "Connection/Proxy", "Connection/Serial", "Connection/Serial/Modem",
             "Connection/Telnet", "Connection/Rlogin", "Connection/SSH", "Connection/SSH/Kex",
             "Connection/SSH/Auth", "Connection/SSH/TTY", "Connection/SSH/X11",
             "Connection/SSH/Tunnels", "Connection/SSH/Bugs"})},
      {true, 2, 0, with({"Connection/Telnet"})},
      {true, 3, 0, with({})},
      {true, 1, 0, with({})},
      {true, 0, 0, with({"Connection/Serial", "Connection/Serial/Modem"})},
      {true, 4, 2, with({"Connection/SSH", "Connection/SSH/Kex", "Connection/SSH/Tunnels"})},
      {true, 4, 1, with({"Connection/SSH", "Connection/SSH/Tunnels"})},
  };
  for (const auto& c : cases) {
    // The kind of dialog is fixed when the fixture builds the box, so each row needs its own
    // fixture.
    DialogFixture f(root_, c.midsession, c.protocol, c.tag);
    EXPECT_EQ(panel_paths(f.box.get()), c.want) << c.midsession << " " << c.protocol << " " << c.tag;
  }
}

// Looks inside the panels that remain in a running session. A control that cannot change is left
// out of the box, so find gives null for it; it is not merely disabled.
TEST_F(BadInput, ReconfiguringOffersOnlyWhatCanChange) {
  {
    DialogFixture f(root_, true, 2, 0);
    // Telnet: only the two check boxes, no negotiation radios.
    EXPECT_EQ(f.find("Connection/Telnet", "Telnet negotiation mode:"), nullptr);
    EXPECT_NE(f.find("Connection/Telnet", "Keyboard sends Telnet special commands"), nullptr);
    EXPECT_EQ(f.find("Connection", "Enable chat-script processing"), nullptr);
    // The keepalive interval can change in a running session.
    EXPECT_NE(f.find("Connection", "Seconds between keepalives (0 to turn off)"), nullptr);
    // No SSH logging kinds; a stored one shows as None and is stored so.
    Control* log = f.find("Session/Logging", "Session logging:");
    // The three buttons have indices 0 to 2, so the value 3 set below has no button here.
    EXPECT_EQ(log->radio.nbuttons, 3);
    EXPECT_EQ(f.find("Session/Logging", "Omit session data"), nullptr);
    f.cfg->LogType = 3;
    f.dlg->refresh(log);
    EXPECT_EQ(f.dlg->st(log).radio, 0);
    // Here the refresh writes to the record, unlike the standard radio handler, which leaves a
    // value without a button as it is.
    EXPECT_EQ(f.cfg->LogType, 0);
  }
  {
    DialogFixture f(root_, true, 4, 1);
    // With tag 1 this panel offers no setting of its own, yet it has to exist because Tunnels sits
    // below it.
    EXPECT_NE(f.find("Connection/SSH",
                     "Nothing on this panel may be reconfigured in mid-session; it is only here "
                     "so that sub-panels of it can exist without looking strange."),
              nullptr);
    EXPECT_EQ(f.find("Connection/SSH", "Enable compression"), nullptr);
    EXPECT_EQ(f.find("Connection/SSH", "Encryption cipher selection policy:"), nullptr);
    EXPECT_NE(f.find("Session/Logging", "Omit session data"), nullptr);
  }
  {
    // With tag 2 compression can still be changed, while the protocol version and the remote
    // command are settled when the session starts.
    DialogFixture f(root_, true, 4, 2);
    EXPECT_NE(f.find("Connection/SSH", "Enable compression"), nullptr);
    EXPECT_EQ(f.find("Connection/SSH", "Preferred SSH protocol version:"), nullptr);
    EXPECT_EQ(f.find("Connection/SSH", "Remote command:"), nullptr);
  }
  {
    // The line settings are gone, but the dialing settings on the same panel stay.
    DialogFixture f(root_, true, 0, 0);
    EXPECT_EQ(f.find("Connection/Serial", "Baud rate:"), nullptr);
    EXPECT_NE(f.find("Connection/Serial", "Use Windows Dialing Rules"), nullptr);
  }
}

}  // namespace

namespace {

// Every event on every control, with odd texts, selections and radio
// states: nothing may crash or read out of bounds (the sanitizers watch),
// and the record must still save and load.
TEST_F(BadInput, EveryEventOnEveryControlWithOddInput) {
  // Besides empty, negative and overflowing numbers there is a text of 3000 characters, one with
  // format directives and separators, a number with blanks around it, and 1.5e308, which fits a
  // double but overflows it when multiplied by 1000.
  const std::string texts[] = {"", "0", "-1", "99999999999999", std::string(3000, 'x'),
                               "%s%n\t|\\", "1.5e308", " 42 "};
  struct Kind {
    bool midsession;
    int protocol, tag;
  } kinds[] = {{false, 0, 0}, {true, 4, 1}, {true, 4, 2}, {true, 0, 0}, {true, 2, 0}};
  for (const auto& k : kinds) {
    DialogFixture f(root_, k.midsession, k.protocol, k.tag);
    // Questions are answered yes, and the icon and colour choosers return a choice, so the
    // handlers go on into the code behind a confirmation.
    f.dlg->answers.assign(10000, true);
    f.dlg->icon_answer = "x.ico,1";
    f.dlg->colour_chosen = true;
    // Counts on across texts and controls, so that the same text meets different radio and check
    // states. Round 4 gives radio 0 and checked; round 5 gives radio 99 and unchecked.
    int round = 0;
    for (ControlSet* s : f.box->sets) {
      for (Control* c : s->ctrls) {
        if (!c->handler) continue;
        for (const auto& t : texts) {
          auto& st = f.dlg->st(c);
          st.text = t;
          st.radio = round % 3 == 0 ? -1 : round % 3 == 1 ? 0 : 99;
          st.checked = round % 2 == 0;
          // Selects every third entry, and the pattern shifts with the round, so lists are seen
          // with several rows selected and with different ones.
          for (size_t i = 0; i < st.list.size(); i++) st.list[i].selected = (i + round) % 3 == 0;
          // Relies on the event constants being consecutive from EVENT_REFRESH to EVENT_CALLBACK.
          for (int event = EVENT_REFRESH; event <= EVENT_CALLBACK; event++) {
            f.dlg->focus(c);
            f.dlg->fire(c, event);
          }
          round++;
        }
      }
    }
    f.dlg->refresh(nullptr);
    // Left-over bad texts would make the save below refuse, and no session could then be read
    // back.
    box_clear_bad_input(f.box.get());
    f.save_as("after");
    StoreHandle* h = store_open_read(root_, "after");
    EXPECT_NE(h, nullptr);
    store_close(h);
    store_delete_tree(root_, "after");
  }
}

}  // namespace
