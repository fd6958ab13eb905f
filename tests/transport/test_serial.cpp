// The serial port's logic and the modem dialer against a scripted port: the
// dial state machine as a table of modem replies with the commands and
// states they lead to (timers on a clock the test advances), and the pump's
// handling of port events, polling, carrier, breaks and opening failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/transport/serial_fakes.h"
#include "util/memory.h"

namespace {

// Joins one SerialPort to a fake system, a fake window and a clock that moves only when the test
// says so. A test calls open(), feeds it with run() or with the fake's fields, and then compares
// what was written, shown and displayed.
struct Rig {
  // A plain pointer for the tests to reach the fake by; owner is what deletes it. It has to be
  // declared before owner, because members are initialised in order of declaration and owner takes
  // its value.
  FakeSys* sys = new FakeSys;
  std::unique_ptr<SerialSys> owner{sys};
  FakeWindow win;
  // Collects what the port passes on as session output, through the callback given in open().
  std::string shown;
  SessionConfig cfg;
  std::unique_ptr<SerialPort> port;
  std::string open_error;

  // The clock and the timers are reset before a port exists, so nothing left by an earlier test
  // can fire. The tweak runs last and can override the values set here, as
  // TimeOutOnLastAttemptGivesUp does with the number of attempts.
  explicit Rig(const std::function<void(SessionConfig&)>& tweak = nullptr) {
    g_fake_now = 1000;
    timer_reset_for_tests();
    timer_set_tick_source(fake_clock);
    settings_defaults(cfg);
    cfg.Protocol = 0;
    cfg.PortNumber = 3;
    cfg.SerialUseWindowsLocations = 0;
    // These times are in seconds: 5 is the 5000 ms after which a silent modem times out, and 3 is
    // the 3000 ms before a redial. Two attempts mean a first call and one redial.
    cfg.SerialDialTimeout = 5;
    cfg.SerialRedialTimeout = 3;
    cfg.SerialRedialAttempts = 2;
    if (tweak) tweak(cfg);
  }
  // The port goes first, while the fake clock, the window and the system are still there for it.
  // The rules source is then cleared because it may point to an object in the test's own scope.
  ~Rig() {
    port.reset();
    dialing_rules_set_source(nullptr);
    timer_set_tick_source(nullptr);
    timer_reset_for_tests();
  }
  // Builds a new port and opens it. The callback captures nothing and finds its Rig through ctx.
  // On failure the text is kept in open_error and the result is false.
  bool open() {
    port = std::make_unique<SerialPort>(
        sys, cfg, &win,
        [](void* ctx, const char* d, int n) { static_cast<Rig*>(ctx)->shown.append(d, size_t(n)); },
        this);
    // Null means success. Otherwise the text was allocated for the caller, so it is copied and
    // then freed.
    if (char* e = port->open()) {
      open_error = e;
      mem_free(e);
      return false;
    }
    pump();
    return true;
  }
  // Makes a fixed number of passes and ignores the results, so a port that never becomes idle
  // cannot hang the test.
  void pump() {
    for (int i = 0; i < 20; i++) port->pump();
  }
  // The text has to be in place before the event that announces it, since the port reads when it
  // handles the event.
  void from_modem(const std::string& text) {
    sys->incoming += text;
    sys->events.push_back(SERIAL_EV_RXCHAR);
    pump();
  }
  // The clock moves first, then the timers due by the new time run, and the pump then carries out
  // what follows from them. Rows use "+2999" and "+1" to stop just short of a limit and then land
  // on it.
  void advance(int ms) {
    g_fake_now += uint32_t(ms);
    timer_run_due(int(g_fake_now), nullptr);
    pump();
  }
  // Steps: modem text, "+MS" (time passes), "cancel", "ok" (the window's
  // buttons), "redial" (the menu command).
  void run(const std::vector<std::string>& steps) {
    // A step counts as a button or menu command only if it matches exactly, so "ok" presses the
    // button while "ok\r\n" is text from the modem. Text that begins with + cannot be sent this
    // way.
    for (const std::string& s : steps) {
      if (s[0] == '+') advance(std::stoi(s.substr(1)));
      else if (s == "cancel") port->dial_cancel(), pump();
      else if (s == "ok") port->dial_redial_now(), pump();
      else if (s == "redial") port->redial(), pump();
      else from_modem(s);
    }
  }
};

// The bytes expected with default settings and the number 123, each command ending in CR and LF.
const char* kInit = "ATZ\r\n";
const char* kDial = "ATDT123\r\n";
const char* kHangup = "ATH0\r\n";
const char* kBusy = "It seems that remote side is busy with someone else's call.";
const char* kNoAnswer = "It seems that remote side is not answering our call.";
const char* kRedialQ = "Should we try to redial?";

struct DialRow {
  const char* name;
  // May be null. Otherwise it changes the settings after the number 123 has been filled in.
  std::function<void(SessionConfig&)> tweak;
  std::vector<std::string> steps;
  // Everything sent to the port since it was opened, in order, so an extra or missing command
  // fails the row.
  std::string written;
  DialState dial;
  LineState line;
  const char* heading;  // null: the window is closed at the end
  // This line and the next are compared only when heading is not null.
  const char* line1;
  const char* line2;
  // Whether the window offers a redial at the end. It is compared even when the window has been
  // closed.
  bool offer;
  const char* title;
};

// Answers the reads that would go to the Windows telephony settings. CurrentID names the location
// in use, and that location's own key holds Flags and OutsideAccess. Each have_ switch makes one
// of the three values missing.
class FakeRules final : public DialingRulesSource {
 public:
  bool have_id = true, have_flags = true, have_prefix = true;
  // With id 4 the location's values are looked for under a key ending in \Location4.
  uint32_t id = 4, flags = 0;
  std::string prefix = "8";
  bool read_dword(const char* key, const char* name, uint32_t* out) override {
    std::string k = key;
    const std::string base = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Locations";
    // The comma expression stores the value and then returns true. When nothing matches, *out is
    // left untouched.
    if (k == base && !strcmp(name, "CurrentID") && have_id) return *out = id, true;
    if (k == base + "\\Location" + std::to_string(id) && !strcmp(name, "Flags") && have_flags)
      return *out = flags, true;
    return false;
  }
  // Fails when the text does not fit and never shortens it. The terminator is counted, so the ten
  // digits of "0123456789" need a buffer of 11.
  bool read_string(const char* key, const char* name, char* buf, uint32_t size) override {
    std::string k = key;
    if (!have_prefix || strcmp(name, "OutsideAccess") ||
        k.find("\\Location" + std::to_string(id)) == std::string::npos || prefix.size() + 1 > size)
      return false;
    memcpy(buf, prefix.c_str(), prefix.size() + 1);
    return true;
  }
};

// Joins the commands of a row in the order they are expected on the line.
std::string cat(std::initializer_list<const char*> parts) {
  std::string s;
  for (const char* p : parts) s += p;
  return s;
}

// In the first row "ATZ" and "ATDT123" come back as echo and must not be taken for replies. After
// BUSY nothing happens at 2999 ms; one more brings the second ATZ. A second BUSY uses up the two
// attempts, so the window closes. Time-outs, and a cancel while dialing or waiting to redial, send
// ATH0, but BUSY alone does not. After NO DIALTONE the dialing is already over, so cancel just
// closes the window.
const DialRow kDialRows[] = {
    {"Connect", nullptr, {"ATZ\r\r\nOK\r\n", "ATDT123\r\r\nCONNECT 9600\r\n"}, cat({kInit, kDial}),
     DialState::Connected, LineState::Connected, nullptr, nullptr, nullptr, false,
     "123 - Morva (Connected)"},
    {"LowerCaseAndLongerRepliesMatch", nullptr, {"\r\n\r\nok then\r\n", "\r\n\r\nconnect 57600/V.90\n"},
     cat({kInit, kDial}), DialState::Connected, LineState::Connected, nullptr, nullptr, nullptr,
     false, "123 - Morva (Connected)"},
    {"InitError", nullptr, {"ERROR\r\n"}, kInit, DialState::None, LineState::Idle,
     "Modem initialization error",
     "Modem reported that it didn't understand our initialization command.",
     "Please check modem settings.", false, "123 - Morva"},
    {"Busy", nullptr, {"OK\r\n", "BUSY\r\n"}, cat({kInit, kDial}), DialState::Failed,
     LineState::Dialing, "Dialing error", kBusy, kRedialQ, true, "123 - Morva (Dialing)"},
    {"BusyThenRedialTimer", nullptr, {"OK\r\n", "BUSY\r\n", "+2999", "+1"},
     cat({kInit, kDial, kInit}), DialState::AwaitInitReply, LineState::Dialing, "Dialing progress",
     "Initializing modem:", "ATZ", false, "123 - Morva (Dialing)"},
    {"BusyThenOkButton", nullptr, {"OK\r\n", "BUSY\r\n", "ok", "OK\r\n"},
     cat({kInit, kDial, kInit, kDial}), DialState::AwaitDialReply, LineState::Dialing,
     "Dialing progress", "Dialing number:", "123", false, "123 - Morva (Dialing)"},
    {"BusyUntilGivingUp", nullptr, {"OK\r\n", "BUSY\r\n", "+3000", "OK\r\n", "BUSY\r\n"},
     cat({kInit, kDial, kInit, kDial}), DialState::None, LineState::Idle, nullptr, nullptr, nullptr,
     false, "123 - Morva"},
    {"NoCarrier", nullptr, {"OK\r\n", "NO CARRIER\r\n"}, cat({kInit, kDial}), DialState::Failed,
     LineState::Dialing, "Dialing error", kNoAnswer, kRedialQ, true, "123 - Morva (Dialing)"},
    {"NoDialtone", nullptr, {"OK\r\n", "NO DIALTONE\r\n"}, cat({kInit, kDial}), DialState::None,
     LineState::Idle, "Dialing error", "Modem reported absence of dial tone.",
     "Please check modem line.", false, "123 - Morva"},
    {"DialError", nullptr, {"OK\r\n", "ERROR\r\n"}, cat({kInit, kDial}), DialState::None,
     LineState::Idle, "Dialing error",
     "Modem reported that it didn't understand our dialing command.",
     "Please check modem settings.", false, "123 - Morva"},
    {"SilentModemTimesOut", nullptr, {"+4999", "+1"}, cat({kInit, kHangup}), DialState::Failed,
     LineState::Dialing, "Dialing timed out",
     "Dialing operation timed out without connect acknowledge.", kRedialQ, true, "123 - Morva"},
    {"NoAnswerAfterDialTimesOut", nullptr, {"OK\r\n", "+5000"}, cat({kInit, kDial, kHangup}),
     DialState::Failed, LineState::Dialing, "Dialing timed out",
     "Dialing operation timed out without connect acknowledge.", kRedialQ, true, "123 - Morva"},
    {"TimeOutOnLastAttemptGivesUp", [](SessionConfig& c) { c.SerialRedialAttempts = 1; },
     {"+5000"}, cat({kInit, kHangup}), DialState::None, LineState::Idle, nullptr, nullptr, nullptr,
     false, "123 - Morva"},
    {"FloodWithoutLineEndsTimesOut", nullptr, {std::string(100000, 'X'), "+5000"},
     cat({kInit, kHangup}), DialState::Failed, LineState::Dialing, "Dialing timed out",
     "Dialing operation timed out without connect acknowledge.", kRedialQ, true, "123 - Morva"},
    {"CancelWhileInitialising", nullptr, {"cancel"}, cat({kInit, kHangup}), DialState::None,
     LineState::Idle, nullptr, nullptr, nullptr, false, "123 - Morva"},
    {"CancelDuringRedialOffer", nullptr, {"OK\r\n", "BUSY\r\n", "cancel", "+5000"},
     cat({kInit, kDial, kHangup}), DialState::None, LineState::Idle, nullptr, nullptr, nullptr,
     false, "123 - Morva"},
    {"RedialFromMenuAfterError", nullptr, {"OK\r\n", "NO DIALTONE\r\n", "redial", "OK\r\n"},
     cat({kInit, kDial, kInit, kDial}), DialState::AwaitDialReply, LineState::Dialing,
     "Dialing progress", "Dialing number:", "123", false, "123 - Morva (Dialing)"},
    {"CancelAfterErrorOnlyCloses", nullptr, {"OK\r\n", "NO DIALTONE\r\n", "cancel"},
     cat({kInit, kDial}), DialState::None, LineState::Idle, nullptr, nullptr, nullptr, false,
     "123 - Morva"},
    {"PulseWithPrefix",
     [](SessionConfig& c) {
       // Mode 1 is pulse dialing and gives ATDP. The prefix runs straight into the number in the
       // command, but the window shows them apart, as "9 123".
       c.SerialDialMode = 1;
       strcpy(c.SerialDialPrefix, "9");
     },
     {"OK\r\n"}, cat({kInit, "ATDP9123\r\n"}), DialState::AwaitDialReply, LineState::Dialing,
     "Dialing progress", "Dialing number:", "9 123", false, "123 - Morva (Dialing)"},
    {"ToneWithPrefix", [](SessionConfig& c) { strcpy(c.SerialDialPrefix, "9"); }, {"OK\r\n"},
     cat({kInit, "ATDT9123\r\n"}), DialState::AwaitDialReply, LineState::Dialing,
     "Dialing progress", "Dialing number:", "9 123", false, "123 - Morva (Dialing)"},
    {"OwnCommandsAndReplies",
     [](SessionConfig& c) {
       // Once READY is the expected reply, a plain OK no longer counts. The first step therefore
       // has no effect and dialing starts with the second.
       strcpy(c.SerialModemCommandInit, "AT&F E1");
       strcpy(c.SerialModemCommandDialTone, "ATD");
       strcpy(c.SerialModemResponseOk, "READY");
       strcpy(c.SerialModemResponseConnect, "UP");
     },
     {"OK\r\n", "READY\r\n", "UP\r\n"}, "AT&F E1\r\nATD123\r\n", DialState::Connected,
     LineState::Connected, nullptr, nullptr, nullptr, false, "123 - Morva (Connected)"},
    {"NumberCannotAddCommands", [](SessionConfig& c) { strcpy(c.HostName, "12\r\nATS0=1\r3"); },
     {"OK\r\n"}, cat({kInit, "ATDT12ATS0=13\r\n"}), DialState::AwaitDialReply,
     LineState::Dialing, "Dialing progress", "Dialing number:", "12ATS0=13", false,
     "12\r\nATS0=1\r3 - Morva (Dialing)"},
    {"WindowTitleSetting", [](SessionConfig& c) { strcpy(c.WinTitle, "Lab modem"); },
     {"OK\r\n", "CONNECT\r\n"}, cat({kInit, kDial}), DialState::Connected, LineState::Connected,
     nullptr, nullptr, nullptr, false, "Lab modem (Connected)"},
};

class Dial : public ::testing::TestWithParam<DialRow> {};

// Plays one row and compares the commands, both states and the window. In NumberCannotAddCommands
// the line ends are taken out of the number, so "12\r\nATS0=1\r3" goes out as the single line
// ATDT12ATS0=13, while the title keeps the number as it was entered.
TEST_P(Dial, RepliesLeadToCommandsAndStates) {
  const DialRow& r = GetParam();
  // The number is set before the row's tweak, so that a row can replace it.
  Rig rig([&](SessionConfig& c) {
    strcpy(c.HostName, "123");
    if (r.tweak) r.tweak(c);
  });
  ASSERT_TRUE(rig.open()) << rig.open_error;
  rig.run(r.steps);
  EXPECT_EQ(rig.sys->written, r.written);
  EXPECT_EQ(int(rig.port->dial_state), int(r.dial));
  EXPECT_EQ(int(rig.port->line_state), int(r.line));
  EXPECT_EQ(rig.win.exists, r.heading != nullptr);
  if (r.heading) {
    EXPECT_EQ(rig.win.lines[0], r.heading);
    EXPECT_EQ(rig.win.lines[1], r.line1);
    EXPECT_EQ(rig.win.lines[2], r.line2);
  }
  EXPECT_EQ(rig.win.offer, r.offer);
  EXPECT_EQ(rig.win.title, r.title);
  // The row with 100000 X and no line end relies on this: what is kept of an unfinished line has
  // to stay within kModemLineMax.
  EXPECT_LE(rig.port->reply_len, kModemLineMax);
  // The window is made once however often the modem is dialled.
  EXPECT_EQ(rig.win.created, 1);
  // Redial is unavailable while a call is up. In these rows it is enabled in every other final
  // state, including after a cancel or an error.
  EXPECT_EQ(rig.win.redial_enabled, r.line != LineState::Connected);
}

INSTANTIATE_TEST_SUITE_P(Modem, Dial, ::testing::ValuesIn(kDialRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Modem, HangUpDropsDtrForTwoHundredMilliseconds) {
  Rig rig([](SessionConfig& c) { strcpy(c.HostName, "123"); });
  ASSERT_TRUE(rig.open());
  // Opening the port has left operations of its own, so they are removed and what remains belongs
  // to the hang-up.
  rig.sys->ops.clear();
  rig.run({"cancel"});
  // Dropping DTR is the hardware signal to hang up. There is a second pause once it is raised
  // again.
  std::vector<std::string> want = {"dtr 0", "sleep 200", "dtr 1", "sleep 200"};
  EXPECT_EQ(rig.sys->ops, want);
  // Cancelling also closes the window, but the fake keeps its last lines, so the progress text can
  // still be checked.
  EXPECT_EQ(rig.win.lines[1], "Hanging up:");
  EXPECT_EQ(rig.win.lines[2], "ATH0");
}

TEST(Modem, DialingOutputShownOrNotAndDataAfterConnect) {
  // Both settings get the same input. Only the display of the modem's replies may differ, not what
  // follows the connection.
  for (int print : {1, 0}) {
    SCOPED_TRACE(print);
    Rig rig([&](SessionConfig& c) {
      strcpy(c.HostName, "123");
      c.SerialPrintDialingOutput = print;
    });
    ASSERT_TRUE(rig.open());
    // Reply and session text arrive in one piece. With printing off the output still begins with
    // "\n": the CONNECT line is complete at its CR, so the LF after it already counts as session
    // data.
    rig.run({"ok\r\n", "CONNECT 9600\r\nlogin: "});
    EXPECT_EQ(rig.shown, print ? "ok\r\nCONNECT 9600\r\nlogin: " : "\nlogin: ");
  }
}

struct RulesRow {
  const char* name;
  // Changes the fake's answers for this row. An empty function leaves location 4 with flags 0 and
  // prefix 8.
  std::function<void(FakeRules&)> rules;
  // The mode and the prefix from the user's own settings. Each stays in force if the Windows rules
  // supply no value for it.
  int mode_before;
  const char* prefix_before;
  const char* command;
};
// Bit 0 of the flags alone decides: 1 gives tone even though the row starts in pulse mode, while 0
// and 4 give pulse. Without a current location neither setting changes, so mode 0 and prefix 5
// give ATDT5123. Without flags the mode stays but prefix 8 is still used. With a missing or
// overlong prefix the user's own 7 stays and the mode still comes from the flags.
const RulesRow kRulesRows[] = {
    {"FlagsZeroMeansPulse", [](FakeRules&) {}, 0, "", "ATDP8123\r\n"},
    {"ToneFlag", [](FakeRules& r) { r.flags = 1; }, 1, "", "ATDT8123\r\n"},
    {"OtherFlagBitsAreNotTone", [](FakeRules& r) { r.flags = 4; }, 0, "", "ATDP8123\r\n"},
    {"NoCurrentLocation", [](FakeRules& r) { r.have_id = false; }, 0, "5", "ATDT5123\r\n"},
    {"NoFlagsKeepsMode", [](FakeRules& r) { r.have_flags = false; }, 0, "", "ATDT8123\r\n"},
    {"PrefixTooLongIsIgnored", [](FakeRules& r) { r.prefix = "0123456789"; }, 0, "7",
     "ATDP7123\r\n"},
    {"NoPrefixKeepsOwn", [](FakeRules& r) { r.have_prefix = false; }, 0, "7", "ATDP7123\r\n"},
};
class Rules : public ::testing::TestWithParam<RulesRow> {};
TEST_P(Rules, WindowsDialingRulesApplyJustBeforeDialing) {
  const RulesRow& r = GetParam();
  // Declared before rig so that it outlives it: the Rig's destructor clears the source, and only
  // then does this object go.
  FakeRules rules;
  r.rules(rules);
  Rig rig([&](SessionConfig& c) {
    c.SerialUseWindowsLocations = 1;
    c.SerialDialMode = r.mode_before;
    strcpy(c.SerialDialPrefix, r.prefix_before);
    strcpy(c.HostName, "123");
  });
  // Has to be in place by the time the number is dialled. ATZ goes out the same in each row, and
  // the rules show first in the command after OK.
  dialing_rules_set_source(&rules);
  ASSERT_TRUE(rig.open());
  rig.run({"OK\r\n"});
  EXPECT_EQ(rig.sys->written, std::string(kInit) + r.command);
}
INSTANTIATE_TEST_SUITE_P(Modem, Rules, ::testing::ValuesIn(kRulesRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the pump ---------------------------------------------------------------

TEST(SerialPump, ReadsEverythingWaitingInPieces) {
  // No number is set, so nothing is dialled and incoming bytes go straight to the session.
  Rig rig;
  ASSERT_TRUE(rig.open());
  std::string data;
  // A repeating alphabet makes a lost, doubled or swapped piece visible, as 2048 is not a multiple
  // of 26.
  for (int i = 0; i < 5000; i++) data += char('a' + i % 26);
  rig.sys->incoming = data;
  rig.sys->events.push_back(SERIAL_EV_RXCHAR);
  // open() has already pumped, so the reads are counted from here.
  int before = rig.sys->reads;
  // One pass has to empty the whole 5000 bytes. False means that there was work to do.
  EXPECT_FALSE(rig.port->pump());
  EXPECT_EQ(rig.shown, data);
  EXPECT_EQ(rig.sys->reads - before, 3);  // 2048 + 2048 + 904
  // With nothing happening the pump hands over to the window's messages.
  EXPECT_TRUE(rig.port->pump());
}

TEST(SerialPump, ALineThatNeverStopsCannotHoldThePump) {
  Rig rig;
  ASSERT_TRUE(rig.open());
  // More than one pass may take, so the limit is what ends the reading. The remainder stays in the
  // fake for later passes, and the window's messages get their turn in between.
  rig.sys->incoming = std::string(100000, 'x');
  rig.sys->events.push_back(SERIAL_EV_RXCHAR);
  EXPECT_FALSE(rig.port->pump());
  EXPECT_EQ(rig.shown.size(), size_t(kSerialReadPerPass));
}

TEST(SerialPump, CarrierInTheTitleAndRedial) {
  // The title shows the window title setting if there is one, then the number, and the port's name
  // if both are empty.
  struct Row {
    const char* number;
    const char* title;
    const char* up;
    const char* down;
  } rows[] = {
      {"", "", "COM3 - Morva (Connected)", "COM3 - Morva (Disconnected)"},
      {"555", "", "555 - Morva (Connected)", "555 - Morva (Disconnected)"},
      {"", "Router", "Router (Connected)", "Router (Disconnected)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.up);
    Rig rig([&](SessionConfig& c) {
      strcpy(c.HostName, r.number);
      strcpy(c.WinTitle, r.title);
    });
    ASSERT_TRUE(rig.open());
    // Rows with a number start dialing on opening and have to reach the connected state first.
    if (r.number[0]) rig.run({"OK\r\n", "CONNECT\r\n"});
    // The event says only that the carrier line changed. Its new state is read from the modem
    // bits, so they are set first.
    rig.sys->modem_bits = SERIAL_MS_RLSD;
    rig.sys->events.push_back(SERIAL_EV_RLSD);
    rig.pump();
    EXPECT_EQ(rig.win.title, r.up);
    EXPECT_FALSE(rig.win.redial_enabled);
    rig.sys->modem_bits = 0;
    // Both events arrive together: the modem's last words must still be shown although the carrier
    // is lost in the same pass.
    rig.sys->events.push_back(SERIAL_EV_RLSD | SERIAL_EV_RXCHAR);
    rig.sys->incoming = "NO CARRIER\r\n";
    rig.pump();
    EXPECT_EQ(rig.win.title, r.down);
    // Redialing makes sense only where there is a number to dial.
    EXPECT_EQ(rig.win.redial_enabled, r.number[0] != 0);
    EXPECT_EQ(int(rig.port->line_state), int(LineState::Idle));
    // The 12 characters are the length of "NO CARRIER\r\n". Only the end is compared, because rows
    // that dialled may have shown modem replies before it.
    EXPECT_EQ(rig.shown.substr(rig.shown.size() - 12), "NO CARRIER\r\n");
  }
}

TEST(SerialPump, BreakAndLineErrorsClearThePort) {
  Rig rig;
  ASSERT_TRUE(rig.open());
  // The casts give both list entries one type, which the loop over a braced list needs.
  for (uint32_t ev : {uint32_t(SERIAL_EV_BREAK), uint32_t(SERIAL_EV_ERR)}) {
    int before = rig.sys->clears;
    rig.sys->events.push_back(ev);
    rig.port->pump();
    // One clear for each event. Windows refuses further reads and writes after an error on a port
    // set to abort on errors, until the error has been cleared.
    EXPECT_EQ(rig.sys->clears, before + 1);
  }
}

TEST(SerialPump, WithoutPortEventsItPollsAndReadsCarrierFromTheModemStatus) {
  Rig rig;
  // Set before opening, so the port finds event waiting unavailable from the start and falls back
  // to polling.
  rig.sys->wait_event_fails = true;
  ASSERT_TRUE(rig.open());
  EXPECT_FALSE(rig.port->events_available);
  // No event is queued with the text, so it can only be found by polling.
  rig.sys->incoming = "polled";
  rig.pump();
  EXPECT_EQ(rig.shown, "polled");
  rig.sys->modem_bits = SERIAL_MS_RLSD;
  rig.pump();
  EXPECT_EQ(rig.win.title, "COM3 - Morva (Connected)");
  // A port that cannot report its modem lines leaves the title alone.
  rig.sys->modem_ok = false;
  // Zero would mean a lost carrier if the status could be read. As the read fails, it must not be
  // taken for one.
  rig.sys->modem_bits = 0;
  rig.pump();
  EXPECT_EQ(rig.win.title, "COM3 - Morva (Connected)");
  // Sending has to work without port events as well.
  rig.port->send("typed", 5);
  EXPECT_EQ(rig.sys->written, "typed");
}

TEST(SerialPort, BreakHoldsTheLineForOneHundredMilliseconds) {
  Rig rig;
  ASSERT_TRUE(rig.open());
  rig.sys->ops.clear();
  rig.port->send_break();
  // The order matters: the break has to be switched on, held and then switched off again, or the
  // line would stay in break.
  std::vector<std::string> want = {"break 1", "sleep 100", "break 0"};
  EXPECT_EQ(rig.sys->ops, want);
}

TEST(SerialPort, LineSettingsByFlowControl) {
  // Flow control 1 is hardware: CTS and DSR hold back output, and RTS follows the input buffer. 2
  // is XON/XOFF in both directions, and just this one sets an xoff limit. 0 uses neither.
  struct Row {
    int flow;
    bool cts, dsr, out_x, in_x, tx_continue;
    uint8_t rts;
    uint16_t xoff;
  } rows[] = {
      {0, false, false, false, false, true, SERIAL_CONTROL_ON, 0},
      {1, true, true, false, false, true, SERIAL_CONTROL_HANDSHAKE, 0},
      {2, false, false, true, true, false, SERIAL_CONTROL_ON, 2048},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.flow);
    Rig rig([&](SessionConfig& c) {
      c.SerialFlowControl = r.flow;
      c.SerialBaudRate = 19200;
      c.SerialDataBits = 7;
      c.SerialParity = 2;
      c.SerialStopBits = 2;
    });
    ASSERT_TRUE(rig.open());
    const SerialLine& l = rig.sys->line;
    EXPECT_EQ(l.baud, 19200u);
    EXPECT_EQ(l.data_bits, 7);
    EXPECT_EQ(l.parity, 2);
    EXPECT_EQ(l.stop_bits, 2);
    // These do not depend on flow control. Aborting on errors is what makes the clearing in
    // BreakAndLineErrorsClearThePort necessary.
    EXPECT_TRUE(l.parity_check && l.abort_on_error);
    EXPECT_FALSE(l.dsr_sensitivity);
    EXPECT_EQ(l.dtr_control, SERIAL_CONTROL_ON);
    EXPECT_EQ(l.out_cts_flow, r.cts);
    EXPECT_EQ(l.out_dsr_flow, r.dsr);
    EXPECT_EQ(l.out_xon, r.out_x);
    EXPECT_EQ(l.in_xon, r.in_x);
    EXPECT_EQ(l.tx_continue_on_xoff, r.tx_continue);
    EXPECT_EQ(l.rts_control, r.rts);
    EXPECT_EQ(l.xon_lim, 0);
    EXPECT_EQ(l.xoff_lim, r.xoff);
  }
}

TEST(SerialPort, ApplySettingsKeepsThePortAndFollowsCarrier) {
  Rig rig([](SessionConfig& c) { strcpy(c.HostName, "123"); });
  ASSERT_TRUE(rig.open());
  SessionConfig next = rig.cfg;
  next.SerialBaudRate = 38400;
  // The port number cannot change while the port is open. The new speed is taken over, but cfg
  // still says 3.
  next.PortNumber = 9;
  rig.port->apply_settings(next);  // while dialing, without carrier: still dialing
  EXPECT_EQ(rig.sys->line.baud, 38400u);
  EXPECT_EQ(rig.port->cfg.PortNumber, 3);
  EXPECT_EQ(int(rig.port->line_state), int(LineState::Dialing));
  rig.run({"OK\r\n", "CONNECT\r\n"});
  // No event is queued, so apply_settings has to read the carrier from the modem status itself.
  rig.sys->modem_bits = SERIAL_MS_RLSD;
  next.SerialBaudRate = 1200;
  rig.port->apply_settings(next);
  EXPECT_EQ(int(rig.port->line_state), int(LineState::Connected));
  rig.sys->modem_bits = 0;
  rig.port->apply_settings(next);
  // Once connected, the loss of carrier ends the call. The same missing carrier changed nothing
  // while dialing.
  EXPECT_EQ(int(rig.port->line_state), int(LineState::Idle));
}

TEST(SerialPort, OpeningFailuresNameThePortAndTheReason) {
  struct Row {
    // Two steps can fail: opening the device, and setting its line parameters once it is open.
    // Zero means that the step succeeds.
    uint32_t open_error, set_line_error;
    const char* text;
  } rows[] = {
      {2, 0, "Error initializing COM3: Error 2: The system cannot find the device specified."},
      {5, 0, "Error initializing COM3: Error 5: Access is denied."},
      {0, 87, "Error initializing COM3: Error 87: The parameter is incorrect."},
      {1234, 0, "Error initializing COM3: Error 1234: Unknown error."},
  };
  for (const Row& r : rows) {
    Rig rig;
    rig.sys->open_error = r.open_error;
    rig.sys->set_line_error = r.set_line_error;
    EXPECT_FALSE(rig.open());
    EXPECT_EQ(rig.open_error, r.text);
    // This matters most in the row with error 87, where the device had been opened and has to be
    // given up again.
    EXPECT_FALSE(rig.port->is_open());
    EXPECT_EQ(int(rig.port->line_state), int(LineState::Closed));
    // The modem must not get its first command from a port that failed to open.
    EXPECT_EQ(rig.sys->written, "");
  }
}

TEST(SerialPort, ErrorTexts) {
  // Code 7 has no text of its own and gets the general one, with its number still shown.
  struct Row {
    uint32_t code;
    const char* text;
  } rows[] = {
      {1, "Error 1: Incorrect function."},
      {14, "Error 14: Not enough memory is available to process this command."},
      {32, "Error 32: The process cannot access the device because it is being used by another "
           "process."},
      {995, "Error 995: The I/O operation has been aborted because of either a thread exit or an "
            "application request."},
      {996, "Error 996: Overlapped I/O event is not in signaled state."},
      {7, "Error 7: Unknown error."},
  };
  for (const Row& r : rows) {
    char* t = serial_error_text(r.code);
    EXPECT_STREQ(t, r.text);
    // The text is allocated for each call, for unknown codes too, and belongs to the caller.
    mem_free(t);
  }
}

TEST(SerialPort, CloseDropsDtrAndRestoresTheSettings) {
  Rig rig;
  ASSERT_TRUE(rig.open());
  rig.sys->ops.clear();
  rig.port->close();
  // DTR is dropped first, so that a modem hangs up, and the settings found on opening are put back
  // after that.
  std::vector<std::string> want = {"dtr 0", "restore"};
  EXPECT_EQ(rig.sys->ops, want);
  // The Rig's destructor will destroy this port after it has been closed, so closing must leave it
  // fit for that.
  EXPECT_FALSE(rig.port->is_open());
}

}  // namespace
