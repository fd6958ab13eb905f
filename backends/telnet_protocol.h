// The Telnet protocol engine (RFC 854, with the options of RFC 857, 858,
// 1073, 1079, 1091, 1408 and 1572): option negotiation, subnegotiation
// answers, escaping of outgoing data and removal of commands from incoming
// data. It does no I/O: received bytes go in through `receive`, bytes for the
// peer come out through the TelnetWire the owner supplies, and terminal data
// is appended to a caller's buffer. The Telnet back end wires it to a socket;
// the tests and the fuzzer feed it scripted bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SessionConfig;
struct SpecialCommand;

// What the engine needs from its owner.
class TelnetWire {
 public:
  virtual ~TelnetWire() = default;
  // Bytes for the peer, in order; `urgent` bytes go as TCP urgent data.
  virtual void wire_write(const char* data, int len, bool urgent) = 0;
  // One event-log line.
  virtual void wire_log(const char* text) = 0;
  // The echo or editing flag may have changed (the line discipline re-asks).
  virtual void wire_echo_edit_changed() = 0;
};

namespace telnet {

enum Command : uint8_t {
  EOF_ = 236, SUSP = 237, ABORT = 238, EOR = 239,
  SE = 240, NOP = 241, DM = 242, BRK = 243, IP = 244, AO = 245, AYT = 246, EC = 247,
  EL = 248, GA = 249, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, IAC = 255,
};
enum SubCode : uint8_t { IS = 0, SEND = 1 };
enum OptionNumber : uint8_t {
  OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31, OPT_TSPEED = 32,
  OPT_LINEMODE = 34, OPT_OLD_ENVIRON = 36, OPT_NEW_ENVIRON = 39,
};

// Indices of the option records.
enum OptionIndex : int {
  O_NAWS = 0, O_TSPEED, O_TTYPE, O_OLDENV, O_NEWENV, O_ECHO, O_WE_SGA, O_THEY_SGA,
  O_WE_BIN, O_THEY_BIN, kOptionCount
};

// States of an option record.
enum OptionState : uint8_t { REQUESTED = 0, ACTIVE = 1, INACTIVE = 2, REFUSING = 3 };

// The special-command menu of a Telnet session.
const SpecialCommand* special_commands();

// Printable names for the event log.
const char* option_name(int option);
const char* command_name(int command);

// Where the receive path is between bytes. Each state waits for:
enum class ReceiveState : uint8_t {
  TopLevel,    // data or IAC
  SeenIac,     // the command byte after IAC
  SeenWill,    // the option of a WILL (likewise the next three)
  SeenWont,
  SeenDo,
  SeenDont,
  SeenSb,      // the option number of a subnegotiation
  InSub,       // subnegotiation bytes, or IAC
  SeenIacSub,  // SE ends the subnegotiation; anything else is data of it
  SeenCr,      // a NUL to drop after CR, or data as at top level
};

// A subnegotiation longer than this is not kept: its bytes are discarded up
// to the IAC SE that ends it, and it is then ignored. The server can thus not
// make the client hold an unbounded amount of memory.
inline constexpr int kMaxSubnegotiation = 16384;

class TelnetProtocol {
 public:
  // `cfg` is the owner's private copy; it must outlive the engine.
  TelnetProtocol(TelnetWire* wire, const SessionConfig* cfg);

  void set_config(const SessionConfig* cfg) { cfg_ = cfg; }

  // Starts negotiation: actively (sending the initial requests) or
  // passively (every option inactive; nothing is sent until the server's
  // first command).
  void start(bool passive);

  // Processes received bytes; terminal data is appended to `out`. Any
  // urgency other than 0 (ordinary data) starts discarding up to the data
  // mark.
  void receive(int urgency, const char* data, int len, std::string* out);

  // Sends terminal input with IAC doubled and CR escaped.
  void send_data(const char* data, int len);
  // Sends the Telnet form of a special command (codes of backend.h).
  void send_special(int code);
  // Stores the window size and sends it when NAWS is active and `connected`.
  void set_size(int width, int height, bool connected);

  bool echoing() const { return echoing_; }
  bool editing() const { return editing_; }
  bool activated() const { return activated_; }
  bool in_synch() const { return in_synch_; }
  OptionState option_state(int index) const { return opt_states_[index]; }
  ReceiveState receive_state() const { return state_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct OptionRecord;
  static const OptionRecord kOptions[kOptionCount];

  void send_negotiation(uint8_t cmd, uint8_t option);
  void log_negotiation(const char* who, uint8_t cmd, uint8_t option);
  void process_negotiation(uint8_t cmd, uint8_t option);
  void option_on(const OptionRecord& o);
  void option_refused(const OptionRecord& o);
  void side_effects(const OptionRecord& o, bool on);
  void refuse_other_environ(int index);
  void process_subnegotiation();
  void send_window_size();
  void write(const std::string& bytes, bool urgent = false);
  void log(const std::string& text);

  TelnetWire* wire_;
  const SessionConfig* cfg_;
  OptionState opt_states_[kOptionCount];
  int width_, height_;
  bool echoing_ = true, editing_ = true;
  bool activated_ = false;
  bool in_synch_ = false;
  ReceiveState state_ = ReceiveState::TopLevel;
  uint8_t sb_option_ = 0;
  bool sb_overflow_ = false;
  std::vector<uint8_t> sb_buf_;
};

}  // namespace telnet
