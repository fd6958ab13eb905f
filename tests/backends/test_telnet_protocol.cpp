// The Telnet engine driven by scripted byte sequences. Every receive script
// runs twice, fed whole and one byte per call, and must give the same
// replies, log and terminal data both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "backends/telnet_protocol.h"
#include "config/settings.h"

using namespace telnet;

namespace {

// Takes ints so that protocol constants and values above 127 can be listed without a narrowing
// error. Zeros are kept because the string grows byte by byte: B({IAC, DO, 0}) is three bytes
// long.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Stands in for the network side of the engine. Ordinary and urgent bytes go to separate strings,
// which loses their relative order, so urgent_trace keeps that order apart.
struct Recorder : TelnetWire {
  std::string sent;          // ordinary bytes
  std::string urgent_trace;  // "o" / "u" per write, to check ordering
  std::string urgent;
  std::vector<std::string> logs;
  int requeries = 0;
  void wire_write(const char* d, int n, bool u) override {
    (u ? urgent : sent).append(d, n);
    // Adds one letter per write, not per byte, so the trace also shows how the engine grouped its
    // output.
    urgent_trace += u ? 'u' : 'o';
  }
  void wire_log(const char* t) override { logs.push_back(t); }
  void wire_echo_edit_changed() override { requeries++; }
};

// Members not set here come from value-initialisation. NewEnvironEmpty needs that to leave both
// the user name and the variable list empty. The 80 by 24 size is what the NAWS replies in the
// scripts carry as 0, 80, 0, 24.
SessionConfig base_config() {
  SessionConfig cfg{};
  std::strcpy(cfg.TerminalType, "xterm");
  std::strcpy(cfg.TerminalSpeed, "38400,38400");
  cfg.TermWidth = 80;
  cfg.TermHeight = 24;
  cfg.RFCEnviron = 0;
  return cfg;
}

// In order: WILL NAWS (31), WILL TSPEED (32), WILL TTYPE (24), WILL NEW_ENVIRON (39), DO ECHO (1),
// WILL SGA (3), DO SGA (3). SGA appears twice because the two directions are negotiated
// separately.
const std::string kActiveOpening =
    B({IAC, WILL, 31, IAC, WILL, 32, IAC, WILL, 24, IAC, WILL, 39, IAC, DO, 1, IAC, WILL, 3,
       IAC, DO, 3});

// An engine that has already been started, with its recorder and settings. proto holds the
// addresses of wire and cfg, so both are declared before it: they are built first and destroyed
// last. For the same reason a Session must stay where it was built.
struct Session {
  SessionConfig cfg = base_config();
  Recorder wire;
  TelnetProtocol proto{&wire, &cfg};
  std::string out;
  explicit Session(bool passive = false, SessionConfig c = base_config()) : cfg(c) {
    proto.start(passive);
    // Drops the opening requests so that tests see just what their own input causes. The option
    // states set by start() remain, which is why a later WILL or DO from the server may count as
    // an answer and get no reply.
    wire.sent.clear();
    wire.logs.clear();
    wire.urgent_trace.clear();
  }
  // Passes the bytes to the engine in one call or one call per byte, collecting terminal data in
  // out. Data from successive feeds accumulates, since out is not cleared here.
  void feed(const std::string& bytes, bool bytewise, int urgency = 0) {
    if (bytewise) {
      bool first = true;
      for (char c : bytes) {
        proto.receive(first ? urgency : 0, &c, 1, &out);  // the urgent read is one block
        first = false;
      }
    } else {
      proto.receive(urgency, bytes.data(), static_cast<int>(bytes.size()), &out);
    }
  }
};

// Builds the engine by hand instead of using Session, whose constructor would discard the opening
// under test.
TEST(TelnetOpening, ActiveSendsTheSevenRequestsInTableOrder) {
  SessionConfig cfg = base_config();
  Recorder wire;
  TelnetProtocol proto(&wire, &cfg);
  proto.start(false);
  EXPECT_EQ(wire.sent, kActiveOpening);
  EXPECT_EQ(wire.logs, (std::vector<std::string>{
                           "client:\tWILL NAWS", "client:\tWILL TSPEED", "client:\tWILL TTYPE",
                           "client:\tWILL NEW_ENVIRON", "client:\tDO ECHO", "client:\tWILL SGA",
                           "client:\tDO SGA"}));
  EXPECT_TRUE(proto.activated());
  // OLD_ENVIRON is held back at the start; it is offered once the server refuses NEW_ENVIRON, as
  // DontNewEnvironFallsBackToOld shows.
  EXPECT_EQ(proto.option_state(O_OLDENV), INACTIVE);
  EXPECT_EQ(proto.option_state(O_WE_BIN), INACTIVE);
  EXPECT_EQ(proto.option_state(O_NAWS), REQUESTED);
  // Requesting ECHO and SGA changes nothing locally. Echo and line editing stay on until the
  // server agrees.
  EXPECT_TRUE(proto.echoing());
  EXPECT_TRUE(proto.editing());
}

TEST(TelnetOpening, PassiveWaitsForTheServersFirstCommand) {
  SessionConfig cfg = base_config();
  Recorder wire;
  TelnetProtocol proto(&wire, &cfg);
  proto.start(true);
  EXPECT_EQ(wire.sent, "");
  EXPECT_FALSE(proto.activated());
  std::string out;
  std::string cmd = B({IAC, DO, 24});
  proto.receive(0, cmd.data(), 3, &out);
  // The reply to DO TTYPE comes first, then the requests for ECHO and SGA. NAWS, TSPEED and
  // NEW_ENVIRON, which an active client offers, are not volunteered here.
  EXPECT_EQ(wire.sent, B({IAC, WILL, 24, IAC, DO, 1, IAC, WILL, 3, IAC, DO, 3}));
  EXPECT_TRUE(proto.activated());
  EXPECT_EQ(proto.option_state(O_TTYPE), ACTIVE);
  // TTYPE is ACTIVE at once because the server asked for it, while ECHO is still waiting for an
  // answer.
  EXPECT_EQ(proto.option_state(O_ECHO), REQUESTED);
}

// A received script and what the client must answer and log.
struct Script {
  const char* name;
  bool passive;
  std::string in;
  std::string replies;
  std::string out;
  std::vector<std::string> logs;  // checked when not empty
  // Passed with the first receive call; 1 puts the engine into Synch, where ordinary data is
  // discarded up to the data mark.
  int urgency = 0;
};

// The bool in the tuple selects bytewise feeding.
class TelnetScript : public ::testing::TestWithParam<std::tuple<Script, bool>> {};

TEST_P(TelnetScript, RepliesAndDataMatch) {
  const Script& s = std::get<0>(GetParam());
  Session ses(s.passive);
  ses.feed(s.in, std::get<1>(GetParam()), s.urgency);
  EXPECT_EQ(ses.wire.sent, s.replies);
  EXPECT_EQ(ses.out, s.out);
  if (!s.logs.empty()) {
    EXPECT_EQ(ses.wire.logs, s.logs);
  }
  // A script must therefore end with its last command or subnegotiation complete, or this check
  // fails even when the replies match.
  EXPECT_EQ(ses.proto.receive_state(), ReceiveState::TopLevel);
}

// Strings holding zero bytes give their length: the TSPEED reply is 4 + 11 + 2 = 17 bytes, and its
// literal is split so that the digits of the speed do not join the \x00 escape. In
// InetutilsOpening, DO 24, 32 and 39 and WILL 3 and 1 answer our own requests and draw no reply.
// DO 31 also answers one, but brings the window size. DO 36 is refused because NEW_ENVIRON is
// active by then.
const Script kScripts[] = {
    {"UnknownDoIsRefused", false, B({IAC, DO, 34}), B({IAC, WONT, 34}), "",
     {"server:\tDO LINEMODE", "client:\tWONT LINEMODE"}},
    {"UnknownWillIsRefused", false, B({IAC, WILL, 34}), B({IAC, DONT, 34}), "",
     {"server:\tWILL LINEMODE", "client:\tDONT LINEMODE"}},
    {"UnknownWontAndDontIgnored", false, B({IAC, WONT, 34, IAC, DONT, 99}), "", ""},
    {"UnknownNumberNamedUnknown", false, B({IAC, WILL, 29}), B({IAC, DONT, 29}), "",
     {"server:\tWILL <unknown>", "client:\tDONT <unknown>"}},
    {"DoEchoAnsweredWontEcho", false, B({IAC, DO, 1}), B({IAC, WONT, 1}), ""},
    {"DoNawsSendsSizeOnceOnly", false, B({IAC, DO, 31, IAC, DO, 31}),
     B({IAC, SB, 31, 0, 80, 0, 24, IAC, SE}), "",
     {"server:\tDO NAWS", "client:\tSB NAWS 80,24", "server:\tDO NAWS"}},
    {"DontNewEnvironFallsBackToOld", false, B({IAC, DONT, 39}), B({IAC, WILL, 36}), "",
     {"server:\tDONT NEW_ENVIRON", "client:\tWILL OLD_ENVIRON"}},
    {"DoNewEnvironRefusesOld", false, B({IAC, DO, 39, IAC, DO, 36}), B({IAC, WONT, 36}), ""},
    {"CrNulDeliversCr", false, std::string("a\r\0b", 4), "", "a\rb"},
    {"CrLfKept", false, "a\r\nb", "", "a\r\nb"},
    {"IacIacDeliversOne255", false, B({'x', IAC, IAC, 'y'}), "", B({'x', 255, 'y'})},
    {"OtherCommandsDropped", false, B({'a', IAC, NOP, 'b', IAC, GA, IAC, 200, 'c'}), "", "abc"},
    {"TtypeSend", false, B({IAC, SB, 24, SEND, IAC, SE}),
     B({IAC, SB, 24, IS, 'X', 'T', 'E', 'R', 'M', IAC, SE}), "",
     {"server:\tSB TTYPE SEND", "client:\tSB TTYPE IS XTERM"}},
    {"TtypeWeird", false, B({IAC, SB, 24, SEND, SEND, IAC, SE}), "", "",
     {"server:\tSB TTYPE <something weird>\r\n"}},
    {"TspeedSend", false, B({IAC, SB, 32, SEND, IAC, SE}),
     std::string("\xff\xfa\x20\x00" "38400,38400\xff\xf0", 17), "",
     {"server:\tSB TSPEED SEND", "client:\tSB TSPEED IS 38400,38400"}},
    {"TspeedWeird", false, B({IAC, SB, 32, IAC, SE}), "", "",
     {"server:\tSB TSPEED <something weird>"}},
    {"NewEnvironEmpty", false, B({IAC, SB, 39, SEND, IAC, SE}), B({IAC, SB, 39, IS, IAC, SE}),
     "", {"server:\tSB NEW_ENVIRON SEND", "client:\tSB NEW_ENVIRON IS <nothing>"}},
    {"EnvironWithoutSendIgnored", false, B({IAC, SB, 39, IS, IAC, SE}), "", "", {}},
    {"OldEnvironByteOneSwitchesCodes", false, B({IAC, SB, 36, SEND, 0, 1, IAC, SE}),
     B({IAC, SB, 36, IS, IAC, SE}), ""},
    {"DoubledIacInsideSubnegotiation", false, B({IAC, SB, 24, IAC, IAC, IAC, SE, 'z'}), "", "z",
     {"server:\tSB TTYPE <something weird>\r\n"}},
    {"SynchDiscardsUntilDataMark", false, B({'a', 'b', IAC, DM, 'c'}), "", "c", {}, 1},
    {"IacIacKeptWhileInSynch", false, B({'a', IAC, IAC, IAC, DM, 'c'}), "", B({255, 'c'}), {},
     1},
    {"PassiveDoTtypeActivates", true, B({IAC, DO, 24}),
     B({IAC, WILL, 24, IAC, DO, 1, IAC, WILL, 3, IAC, DO, 3}), ""},
    {"PassiveUnknownFirstCommandOnlyRefused", true, B({IAC, DO, 34}), B({IAC, WONT, 34}), ""},
    // telnetd's opening burst (inetutils), answered as an active client does.
    {"InetutilsOpening", false,
     B({IAC, DO, 24, IAC, DO, 32, IAC, DO, 35, IAC, DO, 39, IAC, DO, 36, IAC, WILL, 3, IAC, DO,
        1, IAC, DO, 34, IAC, DO, 31, IAC, WILL, 5, IAC, DO, 33, IAC, WILL, 1, IAC, DO, 6}),
     B({IAC, WONT, 35, IAC, WONT, 36, IAC, WONT, 1, IAC, WONT, 34, IAC, SB, 31, 0, 80, 0, 24,
        IAC, SE, IAC, DONT, 5, IAC, WONT, 33, IAC, WONT, 6}),
     ""},
};

// Combine pairs each script with false and true, giving two tests per table row.
INSTANTIATE_TEST_SUITE_P(All, TelnetScript,
                         ::testing::Combine(::testing::ValuesIn(kScripts), ::testing::Bool()),
                         [](const auto& info) {
                           // The suffix keeps the two runs of a script apart, as test names in a
                           // suite must be unique. Script names must consist of letters, digits or
                           // underscores for the same reason of validity.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_Bytewise" : "_Whole");
                         });

TEST(TelnetEcho, ServerEchoTurnsLocalEchoOffAndBack) {
  Session s;
  s.feed(B({IAC, WILL, 1}), false);
  EXPECT_EQ(s.wire.sent, "");  // it answers our DO ECHO
  EXPECT_FALSE(s.proto.echoing());
  EXPECT_GE(s.wire.requeries, 1);
  // Unlike the WILL, this withdraws an option that was active, so it has to be acknowledged with
  // DONT.
  s.feed(B({IAC, WONT, 1}), false);
  EXPECT_TRUE(s.proto.echoing());
  EXPECT_EQ(s.wire.sent, B({IAC, DONT, 1}));
  EXPECT_EQ(s.proto.option_state(O_ECHO), INACTIVE);
}

// Editing follows SGA and echoing follows ECHO, so agreeing to one must leave the other as it was.
TEST(TelnetEcho, ServerSgaTurnsLocalEditingOff) {
  Session s;
  EXPECT_TRUE(s.proto.editing());
  s.feed(B({IAC, WILL, 3}), false);
  EXPECT_FALSE(s.proto.editing());
  EXPECT_TRUE(s.proto.echoing());
}

TEST(TelnetEcho, LocalAndRemoteEchoSpecials) {
  Session s;
  s.proto.send_special(TS_RECHO);  // ECHO is requested: nothing to do
  EXPECT_EQ(s.wire.sent, "");
  s.feed(B({IAC, WILL, 1}), false);
  // The engine sends DONT and goes back to REQUESTED, this time waiting for the server's WONT.
  // Once that has arrived, remote echo can be asked for again with a new DO.
  s.proto.send_special(TS_LECHO);
  EXPECT_EQ(s.wire.sent, B({IAC, DONT, 1}));
  EXPECT_EQ(s.proto.option_state(O_ECHO), REQUESTED);
  s.feed(B({IAC, WONT, 1}), false);
  EXPECT_TRUE(s.proto.echoing());
  s.wire.sent.clear();
  s.proto.send_special(TS_RECHO);
  EXPECT_EQ(s.wire.sent, B({IAC, DO, 1}));
}

TEST(TelnetEnviron, NewEnvironSendsListAndUser) {
  SessionConfig cfg = base_config();
  // Entries are name, tab, value, each ended by a NUL, and an empty entry ends the list. That last
  // NUL is the literal's own terminator, so sizeof copies all 13 bytes where strcpy would stop
  // after UTC.
  const char env[] = "TZ\tUTC\0LANG\0";
  std::memcpy(cfg.Environment, env, sizeof env);
  std::strcpy(cfg.UserName, "fred");
  Session s(false, cfg);
  s.feed(B({IAC, SB, 39, SEND, IAC, SE}), false);
  // Code 0 introduces a name and 1 a value. LANG has no tab, so it goes out with an empty value,
  // and USER is added from UserName after the list. The length is 4 + 7 + 6 + 10 + 2 = 29. The
  // literal is split before fred because f is a hex digit and would extend the \x01 escape.
  EXPECT_EQ(s.wire.sent, std::string("\xff\xfa\x27\x00"
                                     "\x00TZ\x01UTC"
                                     "\x00LANG\x01"
                                     "\x00USER\x01" "fred\xff\xf0",
                                     29));
  // The log shows the user name but sums up the other variables as <stuff>.
  EXPECT_EQ(s.wire.logs.back(), "client:\tSB NEW_ENVIRON IS USER=fred <stuff>");
}

// OLD_ENVIRON is sent with either pairing of the codes 0 and 1 for name and value. RFCEnviron
// picks the default, and a 0 or 1 in the server's request overrides it. In the last row the
// request holds 0, 'x', 1: the x is passed over and the later 1 wins, giving name 1 and value 0.
TEST(TelnetEnviron, OldEnvironCodesFollowSettingAndRequest) {
  struct Row {
    int rfc;
    std::string request_tail;
    char var, value;
  } rows[] = {
      {1, "", 0, 1}, {0, "", 1, 0}, {1, B({1}), 1, 0}, {0, B({0}), 0, 1}, {1, B({0, 'x', 1}), 1, 0},
  };
  for (const Row& r : rows) {
    SessionConfig cfg = base_config();
    cfg.RFCEnviron = r.rfc;
    std::strcpy(cfg.UserName, "u");
    Session s(false, cfg);
    s.feed(B({IAC, SB, 36, SEND}) + r.request_tail + B({IAC, SE}), false);
    std::string want = B({IAC, SB, 36, IS, r.var, 'U', 'S', 'E', 'R', r.value, 'u', IAC, SE});
    EXPECT_EQ(s.wire.sent, want) << "RFCEnviron " << r.rfc;
    EXPECT_EQ(s.wire.logs.back(), "client:\tSB OLD_ENVIRON IS USER=u ");
  }
}

TEST(TelnetNaws, SizesAreEscapedAndSentOnlyWhenActive) {
  Session s;
  s.proto.set_size(255, 40, true);  // NAWS not yet active
  EXPECT_EQ(s.wire.sent, "");
  s.feed(B({IAC, DO, 31}), false);
  // Becoming active made the engine report its size at once; that report is cleared so the next
  // check sees a single one.
  s.wire.sent.clear();
  s.proto.set_size(255, 40, true);
  // Each dimension is two bytes, high byte first. Width 255 is 0, 255, and the 255 is doubled
  // because it equals IAC.
  EXPECT_EQ(s.wire.sent, B({IAC, SB, 31, 0, 255, 255, 0, 40, IAC, SE}));
  EXPECT_EQ(s.wire.logs.back(), "client:\tSB NAWS 255,40");
  s.wire.sent.clear();
  // Covers a 255 in either half: 0x1FF becomes 1, 255, 255 and 0xFF01 becomes 255, 255, 1.
  s.proto.set_size(0x1FF, 0xFF01, true);
  EXPECT_EQ(s.wire.sent, B({IAC, SB, 31, 1, 255, 255, 255, 255, 1, IAC, SE}));
  s.wire.sent.clear();
  s.proto.set_size(100, 30, false);  // no connection: stored only
  EXPECT_EQ(s.wire.sent, "");
  EXPECT_EQ(s.proto.width(), 100);
}

TEST(TelnetSend, IacDoubledAndCrEscapedUnlessBinary) {
  Session s;
  std::string data = B({'a', 255, 'b', '\r', 'c', '\r'});
  s.proto.send_data(data.data(), static_cast<int>(data.size()));
  // Outside binary mode a CR gets a NUL after it, including a CR that ends the block, so that the
  // far side does not wait for an LF.
  EXPECT_EQ(s.wire.sent, B({'a', 255, 255, 'b', '\r', 0, 'c', '\r', 0}));
  s.feed(B({IAC, DO, 0}), false);  // server asks us for binary: we agree
  EXPECT_EQ(s.proto.option_state(O_WE_BIN), ACTIVE);
  s.wire.sent.clear();
  s.proto.send_data(data.data(), static_cast<int>(data.size()));
  // Binary mode stops the NUL after CR but not the doubling of 255, which would otherwise still
  // read as a command.
  EXPECT_EQ(s.wire.sent, B({'a', 255, 255, 'b', '\r', 'c', '\r'}));
  s.wire.sent.clear();
  // End of line is a bare CR in binary mode; without it the same special sends CR LF, as the table
  // in EachCodeSendsItsCommand expects.
  s.proto.send_special(TS_EOL);
  EXPECT_EQ(s.wire.sent, "\r");
}

// The receiving direction has its own option. Once the server sends binary, the NUL after a CR is
// data and is delivered, whereas CrNulDeliversCr expects it to be removed.
TEST(TelnetSend, ServerBinaryKeepsCrNul) {
  Session s;
  s.feed(B({IAC, WILL, 0}), false);
  EXPECT_EQ(s.wire.sent, B({IAC, DO, 0}));
  s.feed(std::string("\r\0", 2), false);
  EXPECT_EQ(s.out, std::string("\r\0", 2));
}

// Runs each code on a fresh session, so no option agreed in one row affects the next. PING sends
// nothing here because SGA has not been agreed. Codes with no Telnet command, and those outside
// the table such as -5 and 1000, are ignored.
TEST(TelnetSpecials, EachCodeSendsItsCommand) {
  struct Row {
    int code;
    std::string bytes;
  } rows[] = {
      {TS_AYT, B({IAC, AYT})},     {TS_BRK, B({IAC, BRK})},   {TS_EC, B({IAC, EC})},
      {TS_EL, B({IAC, EL})},       {TS_GA, B({IAC, GA})},     {TS_NOP, B({IAC, NOP})},
      {TS_ABORT, B({IAC, ABORT})}, {TS_AO, B({IAC, AO})},     {TS_IP, B({IAC, IP})},
      {TS_SUSP, B({IAC, SUSP})},   {TS_EOR, B({IAC, EOR})},   {TS_EOF, B({IAC, EOF_})},
      {TS_EOL, "\r\n"},            {TS_PING, ""},             {TS_REKEY, ""},
      {TS_SIGINT, ""},             {TS_SEP, ""},              {-5, ""},
      {1000, ""},
  };
  for (const Row& r : rows) {
    Session s;
    s.proto.send_special(r.code);
    EXPECT_EQ(s.wire.sent, r.bytes) << "code " << r.code;
  }
}

// The data mark has to be urgent while its IAC is ordinary, so the pair takes two writes. The
// trace proves that the IAC goes first.
TEST(TelnetSpecials, SynchIsIacThenUrgentDataMark) {
  Session s;
  s.proto.send_special(TS_SYNCH);
  EXPECT_EQ(s.wire.sent, B({IAC}));
  EXPECT_EQ(s.wire.urgent, B({DM}));
  EXPECT_EQ(s.wire.urgent_trace, "ou");
}

// The ping is a NOP, held back until the server has agreed to SGA.
TEST(TelnetSpecials, PingOnlyWhenServerSuppressesGoAhead) {
  Session s;
  s.proto.send_special(TS_PING);
  EXPECT_EQ(s.wire.sent, "");
  s.feed(B({IAC, WILL, 3}), false);
  s.proto.send_special(TS_PING);
  EXPECT_EQ(s.wire.sent, B({IAC, NOP}));
}

// The list carries no count, so TS_EXITMENU must be present to end the loop. Its code is stored
// before the break and is thus the final 33. Separators are exempt from the name comparison.
TEST(TelnetSpecials, MenuListMatchesTheCodes) {
  const SpecialCommand* list = telnet::special_commands();
  std::vector<int> codes;
  for (int i = 0;; i++) {
    codes.push_back(list[i].code);
    if (list[i].code == TS_EXITMENU) break;
    if (list[i].code != TS_SEP) {
      EXPECT_STREQ(list[i].name, special_command_text(list[i].code));
    }
  }
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 31, 7, 8, 9, 10, 31, 11, 12, 33}));
}

TEST(TelnetFaults, EndlessSubnegotiationIsBounded) {
  Session s;
  std::string start = B({IAC, SB, 24});
  s.feed(start, false);
  std::string junk(4096, 'j');
  // 64 blocks of 4096 bytes make 262144, far more than a real subnegotiation holds. The engine
  // must remember that the limit was passed and keep waiting for IAC SE.
  for (int i = 0; i < 64; i++) s.feed(junk, false);  // 256 KiB, never ended
  EXPECT_EQ(s.proto.receive_state(), ReceiveState::InSub);
  s.feed(B({IAC, SE, 'k'}), false);
  EXPECT_EQ(s.out, "k");
  EXPECT_EQ(s.wire.sent, "");
  // The oversized request is dropped whole: no reply is sent, and the log says why. The terminal
  // type request that follows must be answered normally, so the overflow mark may not outlive its
  // subnegotiation.
  EXPECT_EQ(s.wire.logs.back(), "server:\tSB TTYPE <too long, ignored>");
  // The engine still works afterwards.
  s.feed(B({IAC, SB, 24, SEND, IAC, SE}), false);
  EXPECT_EQ(s.wire.logs.back(), "client:\tSB TTYPE IS XTERM");
}

// Two calls meet at each of the 25 cuts in the 26-byte script, so parser state has to survive
// between calls. Cut 6 parts the CR from its NUL, and cut 14 parts a doubled IAC.
TEST(TelnetFaults, SplitAtEveryPointGivesTheSameResult) {
  std::string script = B({'h', IAC, DO, 31, 'i', '\r', 0, IAC, SB, 24, SEND, IAC, SE, IAC, IAC,
                          IAC, WILL, 1, IAC, SB, 39, SEND, 3, IAC, SE, 'z'});
  Session whole;
  whole.feed(script, false);
  for (size_t cut = 1; cut < script.size(); cut++) {
    Session split;
    split.feed(script.substr(0, cut), false);
    split.feed(script.substr(cut), false);
    EXPECT_EQ(split.out, whole.out) << cut;
    EXPECT_EQ(split.wire.sent, whole.wire.sent) << cut;
    EXPECT_EQ(split.wire.logs, whole.wire.logs) << cut;
  }
}

// The numbering has gaps, such as 29 and 50, and a number in a gap must give the placeholder
// instead of a neighbour's name.
TEST(TelnetNames, OptionAndCommandNames) {
  EXPECT_STREQ(option_name(0), "BINARY");
  EXPECT_STREQ(option_name(28), "TTYLOC");
  EXPECT_STREQ(option_name(29), "<unknown>");
  EXPECT_STREQ(option_name(49), "FORWARD_X");
  EXPECT_STREQ(option_name(50), "<unknown>");
  EXPECT_STREQ(option_name(140), "PRAGMA_HEARTBEAT");
  EXPECT_STREQ(option_name(255), "EXOPL");
  EXPECT_STREQ(command_name(WILL), "WILL");
  // The expected text is written as two literals because the joined characters would form a
  // trigraph for a closing brace.
  EXPECT_STREQ(command_name(SB), "<?" "?>");
}

}  // namespace
