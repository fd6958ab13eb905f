// Telnet negotiation follows the "Q method" in spirit but with the simpler
// four-state records below: the client never re-answers an option already
// in the state asked for, which is what keeps two peers out of a
// negotiation loop (RFC 854, "general considerations", rule 2).
#include "backends/telnet_protocol.h"

#include <cstdio>
#include <cstring>

#include "backends/backend.h"
#include "config/settings.h"

namespace telnet {

// Turns received Telnet bytes into terminal text and replies, and outgoing input into escaped
// Telnet bytes. The option table gives the commands for each option and direction, and opt_states_
// records how far each one has got. receive runs a byte-by-byte state machine whose position is
// kept between calls, so a command may be split across chunks. It hands finished commands to
// process_negotiation and finished blocks to process_subnegotiation. Agreed and declined options
// end in side_effects, which updates the echo and editing flags and notifies the owner. The
// senders read the same states to decide what may go out and how it is escaped.
struct TelnetProtocol::OptionRecord {
  // send and refuse are the client's words, accept and decline the server's matching yes and no.
  // For ECHO the client says DO or DONT and the server answers WILL or WONT.
  uint8_t send, refuse, accept, decline;
  uint8_t option;
  // Slot in opt_states_, which must equal the row's position in kOptions because
  // refuse_other_environ indexes the table with it.
  int index;
  OptionState initial;
};

// Rows must stay in OptionIndex order. SGA and BINARY have two rows, one per direction, told apart
// by the command: WILL SGA from the server matches O_THEY_SGA, DO SGA matches O_WE_SGA.
// OLD_ENVIRON starts INACTIVE because it is offered as a fallback when NEW_ENVIRON is refused.
const TelnetProtocol::OptionRecord TelnetProtocol::kOptions[kOptionCount] = {
    {WILL, WONT, DO, DONT, OPT_NAWS, O_NAWS, REQUESTED},
    {WILL, WONT, DO, DONT, OPT_TSPEED, O_TSPEED, REQUESTED},
    {WILL, WONT, DO, DONT, OPT_TTYPE, O_TTYPE, REQUESTED},
    {WILL, WONT, DO, DONT, OPT_OLD_ENVIRON, O_OLDENV, INACTIVE},
    {WILL, WONT, DO, DONT, OPT_NEW_ENVIRON, O_NEWENV, REQUESTED},
    {DO, DONT, WILL, WONT, OPT_ECHO, O_ECHO, REQUESTED},
    {WILL, WONT, DO, DONT, OPT_SGA, O_WE_SGA, REQUESTED},
    {DO, DONT, WILL, WONT, OPT_SGA, O_THEY_SGA, REQUESTED},
    {WILL, WONT, DO, DONT, OPT_BINARY, O_WE_BIN, INACTIVE},
    {DO, DONT, WILL, WONT, OPT_BINARY, O_THEY_BIN, INACTIVE},
};

const char* option_name(int option) {
  // Indexed by option number, so the nullptr keeps the place of 29 and the names after it stay
  // aligned: NAWS is at 31. That entry falls through to "<unknown>" at the end.
  static const char* const low[] = {
      "BINARY", "ECHO", "RCP", "SGA", "NAMS", "STATUS", "TM", "RCTE", "NAOL", "NAOP",
      "NAOCRD", "NAOHTS", "NAOHTD", "NAOFFD", "NAOVTS", "NAOVTD", "NAOLFD", "XASCII",
      "LOGOUT", "BM", "DET", "SUPDUP", "SUPDUPOUTPUT", "SNDLOC", "TTYPE", "EOR", "TUID",
      "OUTMRK", "TTYLOC", nullptr, "X3PAD", "NAWS", "TSPEED", "LFLOW", "LINEMODE",
      "XDISPLOC", "OLD_ENVIRON", "AUTHENTICATION", "ENCRYPT", "NEW_ENVIRON", "TN3270E",
      "XAUTH", "CHARSET", "RSP", "COM_PORT_OPTION", "SLE", "STARTTLS", "KERMIT", "SEND_URL",
      "FORWARD_X",
  };
  const char* name = nullptr;
  if (option >= 0 && option < static_cast<int>(sizeof low / sizeof low[0])) name = low[option];
  else if (option == 138) name = "PRAGMA_LOGON";
  else if (option == 139) name = "SSPI_LOGON";
  else if (option == 140) name = "PRAGMA_HEARTBEAT";
  else if (option == 255) name = "EXOPL";
  return name ? name : "<unknown>";
}

const char* command_name(int command) {
  switch (command) {
    case WILL: return "WILL";
    case WONT: return "WONT";
    case DO: return "DO";
    case DONT: return "DONT";
    default: return "<?" "?>";  // split: not a trigraph
  }
}

namespace {

// Menu entries in display order. A null name goes with a separator or with the closing TS_EXITMENU
// entry, which has to stay last because special_commands returns a bare pointer without a count.
const SpecialCommand kTelnetSpecials[] = {
    {"Are You There", TS_AYT},     {"Break", TS_BRK},
    {"Synch", TS_SYNCH},           {"Erase Character", TS_EC},
    {"Erase Line", TS_EL},         {"Go Ahead", TS_GA},
    {"No Operation", TS_NOP},      {nullptr, TS_SEP},
    {"Abort Process", TS_ABORT},   {"Abort Output", TS_AO},
    {"Interrupt Process", TS_IP},  {"Suspend Process", TS_SUSP},
    {nullptr, TS_SEP},             {"End Of Record", TS_EOR},
    {"End Of File", TS_EOF},       {nullptr, TS_EXITMENU},
};

// A text member of the settings, bounded by its array even if unterminated.
template <size_t N> std::string setting_text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Appends bytes that travel inside a subnegotiation: an IAC among them
// must be doubled or it would end the subnegotiation early.
void append_sb_bytes(std::string* s, const std::string& bytes) {
  for (char c : bytes) {
    s->push_back(c);
    if (static_cast<uint8_t>(c) == IAC) s->push_back(c);
  }
}

}  // namespace

const SpecialCommand* special_commands() { return kTelnetSpecials; }

// Both pointers are borrowed and cfg is read here, so it must not be null. The size is copied
// once: a later set_config leaves it alone, and set_size is what changes it.
TelnetProtocol::TelnetProtocol(TelnetWire* wire, const SessionConfig* cfg)
    : wire_(wire), cfg_(cfg), width_(cfg->TermWidth), height_(cfg->TermHeight) {
  // The array has no initializer of its own, and a zero would mean REQUESTED, as if a request were
  // already pending.
  for (auto& s : opt_states_) s = INACTIVE;
}

void TelnetProtocol::write(const std::string& bytes, bool urgent) {
  if (!bytes.empty()) wire_->wire_write(bytes.data(), static_cast<int>(bytes.size()), urgent);
}

void TelnetProtocol::log(const std::string& text) { wire_->wire_log(text.c_str()); }

void TelnetProtocol::start(bool passive) {
  // The passive side leaves activated_ untouched, so that side_effects can send the echo and SGA
  // requests once the server has opened negotiation.
  if (passive) {
    for (auto& s : opt_states_) s = INACTIVE;
  } else {
    for (const auto& o : kOptions) {
      // The state is recorded before the request goes out, so the server's reply is taken as an
      // answer and not as a new proposal that needs a reply.
      opt_states_[o.index] = o.initial;
      if (o.initial == REQUESTED) send_negotiation(o.send, o.option);
    }
    activated_ = true;
  }
  in_synch_ = false;
}

void TelnetProtocol::log_negotiation(const char* who, uint8_t cmd, uint8_t option) {
  char line[64];
  std::snprintf(line, sizeof line, "%s:\t%s %s", who, command_name(cmd), option_name(option));
  log(line);
}

void TelnetProtocol::send_negotiation(uint8_t cmd, uint8_t option) {
  const char bytes[3] = {static_cast<char>(IAC), static_cast<char>(cmd),
                         static_cast<char>(option)};
  wire_->wire_write(bytes, 3, false);
  log_negotiation("client", cmd, option);
}

void TelnetProtocol::process_negotiation(uint8_t cmd, uint8_t option) {
  log_negotiation("server", cmd, option);
  // First look for a row where the command is the server's yes. Option and command together pick
  // at most one row.
  for (const auto& o : kOptions) {
    if (o.option != option || o.accept != cmd) continue;
    OptionState& st = opt_states_[o.index];
    switch (st) {
      case REQUESTED:
        // The state must change before option_on runs: send_window_size returns without sending
        // unless NAWS is already ACTIVE.
        st = ACTIVE;
        option_on(o);
        break;
      // The server proposed this itself, so the client has to confirm. DO BINARY, for example, is
      // answered with WILL BINARY.
      case INACTIVE:
        st = ACTIVE;
        send_negotiation(o.send, o.option);
        option_on(o);
        break;
      case REFUSING:
        send_negotiation(o.refuse, o.option);
        break;
      case ACTIVE:
        break;
    }
    return;
  }
  // No row took the command as a yes, so look for one where it is the server's no.
  for (const auto& o : kOptions) {
    if (o.option != option || o.decline != cmd) continue;
    OptionState& st = opt_states_[o.index];
    switch (st) {
      case REQUESTED:
        st = INACTIVE;
        option_refused(o);
        break;
      // The server withdraws an option in use, which must be acknowledged. This path skips
      // option_refused, so losing an active NEW_ENVIRON does not lead to an offer of OLD_ENVIRON.
      case ACTIVE:
        st = INACTIVE;
        send_negotiation(o.refuse, o.option);
        side_effects(o, false);
        break;
      case INACTIVE:
      case REFUSING:
        break;
    }
    return;
  }
  // Options without a row are turned down: DO LINEMODE gets WONT LINEMODE. An unmatched WONT or
  // DONT needs no reply, since the option is off already.
  if (cmd == WILL) send_negotiation(DONT, option);
  else if (cmd == DO) send_negotiation(WONT, option);
}

void TelnetProtocol::refuse_other_environ(int index) {
  OptionState& st = opt_states_[index];
  // An INACTIVE option was not offered, so there is nothing to take back and the refusal stays
  // silent. REFUSING then makes process_negotiation answer a later DO with WONT, which keeps the
  // two environment options from being active together.
  if (st == REQUESTED || st == ACTIVE) send_negotiation(kOptions[index].refuse, kOptions[index].option);
  st = REFUSING;
}

void TelnetProtocol::option_on(const OptionRecord& o) {
  if (o.index == O_NAWS) send_window_size();
  if (o.send == WILL && o.option == OPT_NEW_ENVIRON) refuse_other_environ(O_OLDENV);
  else if (o.send == WILL && o.option == OPT_OLD_ENVIRON) refuse_other_environ(O_NEWENV);
  side_effects(o, true);
}

void TelnetProtocol::option_refused(const OptionRecord& o) {
  // Falls back to the older option after DONT NEW_ENVIRON, but only from INACTIVE, so an option
  // already requested, active or being refused is not offered again.
  if (o.index == O_NEWENV && opt_states_[O_OLDENV] == INACTIVE) {
    send_negotiation(WILL, OPT_OLD_ENVIRON);
    opt_states_[O_OLDENV] = REQUESTED;
  }
  side_effects(o, false);
}

void TelnetProtocol::side_effects(const OptionRecord& o, bool on) {
  // Local echo is the opposite of the server's: WILL ECHO accepted gives echoing_ false, and WONT
  // ECHO gives true again. Local editing follows the server's SGA in the same way.
  if (o.index == O_ECHO) echoing_ = !on;
  else if (o.index == O_THEY_SGA) editing_ = !on;
  wire_->wire_echo_edit_changed();
  // Runs once after a passive start, at the first option that changes state. If the server opens
  // with DO NAWS, the client sends WILL NAWS and the size, then DO ECHO, WILL SGA and DO SGA. The
  // INACTIVE tests skip an option that the server has just switched on itself.
  if (!activated_) {
    if (opt_states_[O_ECHO] == INACTIVE) {
      opt_states_[O_ECHO] = REQUESTED;
      send_negotiation(DO, OPT_ECHO);
    }
    if (opt_states_[O_WE_SGA] == INACTIVE) {
      opt_states_[O_WE_SGA] = REQUESTED;
      send_negotiation(WILL, OPT_SGA);
    }
    if (opt_states_[O_THEY_SGA] == INACTIVE) {
      opt_states_[O_THEY_SGA] = REQUESTED;
      send_negotiation(DO, OPT_SGA);
    }
    activated_ = true;
  }
}

void TelnetProtocol::receive(int urgency, const char* data, int len, std::string* out) {
  // Set before the first byte is looked at, so plain data at the start of this chunk is dropped
  // too. Negotiation commands met while discarding are still carried out.
  if (urgency != 0) in_synch_ = true;
  for (int i = 0; i < len; i++) {
    if (state_ == ReceiveState::TopLevel && !in_synch_) {
      // Plain data runs up to the next IAC or CR: copy them whole.
      int j = i;
      while (j < len && static_cast<uint8_t>(data[j]) != IAC && data[j] != '\r') j++;
      if (j > i) {
        out->append(data + i, static_cast<size_t>(j - i));
        i = j;
        // With the whole chunk copied, data[i] below would read past its end. Otherwise i now
        // stands on the IAC or CR, which the switch handles.
        if (i == len) break;
      }
    }
    uint8_t c = static_cast<uint8_t>(data[i]);
    switch (state_) {
      case ReceiveState::TopLevel:
      case ReceiveState::SeenCr:
        // The CR itself was already passed on, so CR NUL yields a lone CR, while CR LF yields both
        // bytes.
        if (state_ == ReceiveState::SeenCr && c == 0) {
          state_ = ReceiveState::TopLevel;
          break;
        }
        if (c == IAC) {
          state_ = ReceiveState::SeenIac;
          break;
        }
        if (in_synch_) {
          if (c == DM) in_synch_ = false;
        } else {
          out->push_back(static_cast<char>(c));
        }
        // In binary mode a NUL after CR is real data and must be kept, so SeenCr is not entered.
        state_ = (c == '\r' && opt_states_[O_THEY_BIN] != ACTIVE) ? ReceiveState::SeenCr
                                                                  : ReceiveState::TopLevel;
        break;
      case ReceiveState::SeenIac:
        // Default for commands without an operand, such as NOP or GA, which are thereby swallowed.
        state_ = ReceiveState::TopLevel;
        switch (c) {
          case WILL: state_ = ReceiveState::SeenWill; break;
          case WONT: state_ = ReceiveState::SeenWont; break;
          case DO: state_ = ReceiveState::SeenDo; break;
          case DONT: state_ = ReceiveState::SeenDont; break;
          case SB: state_ = ReceiveState::SeenSb; break;
          case DM: in_synch_ = false; break;
          case IAC: out->push_back(static_cast<char>(IAC)); break;
          default: break;
        }
        break;
      case ReceiveState::SeenWill:
        state_ = ReceiveState::TopLevel;
        process_negotiation(WILL, c);
        break;
      case ReceiveState::SeenWont:
        state_ = ReceiveState::TopLevel;
        process_negotiation(WONT, c);
        break;
      case ReceiveState::SeenDo:
        state_ = ReceiveState::TopLevel;
        process_negotiation(DO, c);
        break;
      case ReceiveState::SeenDont:
        state_ = ReceiveState::TopLevel;
        process_negotiation(DONT, c);
        break;
      case ReceiveState::SeenSb:
        sb_option_ = c;
        sb_buf_.clear();
        sb_overflow_ = false;
        state_ = ReceiveState::InSub;
        break;
      case ReceiveState::InSub:
        // An IAC is held back until the next byte shows whether it ends the block or escapes data.
        // IAC IAC therefore stores a single 255.
        if (c == IAC) {
          state_ = ReceiveState::SeenIacSub;
          break;
        }
        goto append_sub;
      case ReceiveState::SeenIacSub:
        if (c == SE) {
          state_ = ReceiveState::TopLevel;
          process_subnegotiation();
          break;
        }
        state_ = ReceiveState::InSub;
      append_sub:
        // Exactly 16384 bytes are still accepted; one more marks the block as too long. Parsing
        // goes on so that the closing IAC SE is still found.
        if (static_cast<int>(sb_buf_.size()) >= kMaxSubnegotiation) {
          sb_overflow_ = true;
        } else {
          // Grows in steps of 1024 bytes. Clearing a vector keeps its capacity, so later blocks
          // reuse the memory.
          if (sb_buf_.size() == sb_buf_.capacity()) sb_buf_.reserve(sb_buf_.size() + 1024);
          sb_buf_.push_back(c);
        }
        break;
    }
  }
}

void TelnetProtocol::process_subnegotiation() {
  if (sb_overflow_) {
    log(std::string("server:\tSB ") + option_name(sb_option_) + " <too long, ignored>");
    sb_buf_.clear();
    sb_overflow_ = false;
    return;
  }
  const std::vector<uint8_t>& b = sb_buf_;
  const std::string iac_sb = {static_cast<char>(IAC), static_cast<char>(SB)};
  const std::string iac_se = {static_cast<char>(IAC), static_cast<char>(SE)};
  switch (sb_option_) {
    case OPT_TTYPE: {
      if (b.size() != 1 || b[0] != SEND) {
        log("server:\tSB TTYPE <something weird>\r\n");
        break;
      }
      std::string type = setting_text(cfg_->TerminalType);
      // Upper-cases ASCII letters without consulting the locale: xterm is sent as XTERM.
      for (char& ch : type)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      std::string msg = iac_sb;
      msg.push_back(static_cast<char>(OPT_TTYPE));
      msg.push_back(static_cast<char>(IS));
      append_sb_bytes(&msg, type);
      msg += iac_se;
      write(msg);
      log("server:\tSB TTYPE SEND");
      log("client:\tSB TTYPE IS " + type);
      break;
    }
    case OPT_TSPEED: {
      if (b.size() != 1 || b[0] != SEND) {
        log("server:\tSB TSPEED <something weird>");
        break;
      }
      std::string speed = setting_text(cfg_->TerminalSpeed);
      std::string msg = iac_sb;
      msg.push_back(static_cast<char>(OPT_TSPEED));
      msg.push_back(static_cast<char>(IS));
      append_sb_bytes(&msg, speed);
      msg += iac_se;
      write(msg);
      log("server:\tSB TSPEED SEND");
      log("client:\tSB TSPEED IS " + speed);
      break;
    }
    case OPT_OLD_ENVIRON:
    case OPT_NEW_ENVIRON: {
      if (b.empty() || b[0] != SEND) break;
      const char* name = option_name(sb_option_);
      log(std::string("server:\tSB ") + name + " SEND");
      uint8_t var = 0, value = 1;
      if (sb_option_ == OPT_OLD_ENVIRON) {
        // OLD_ENVIRON peers disagree on which of 0 and 1 marks a name and which a value. The
        // setting gives the default, and the last 0 or 1 in the server's request overrides it:
        // SEND followed by 1 selects var 1, value 0.
        if (cfg_->RFCEnviron) { var = 0; value = 1; } else { var = 1; value = 0; }
        for (size_t i = 1; i < b.size(); i++) {
          if (b[i] == 0) { var = 0; value = 1; }
          else if (b[i] == 1) { var = 1; value = 0; }
        }
      }
      std::string msg = iac_sb;
      msg.push_back(static_cast<char>(sb_option_));
      msg.push_back(static_cast<char>(IS));
      // The list is NUL-terminated entries ended by an empty one, all inside
      // the array; stop at its end whatever it holds.
      const char* env = cfg_->Environment;
      const size_t env_size = sizeof cfg_->Environment;
      size_t pos = 0;
      bool any_env = false;
      while (pos < env_size && env[pos]) {
        size_t n = strnlen(env + pos, env_size - pos);
        std::string entry(env + pos, n);
        pos += n + 1;
        any_env = true;
        // A tab splits name from value, so "LANG\tC" is sent as var, LANG, value, C. Without a tab
        // the whole entry is the name and the value is empty.
        size_t tab = entry.find('\t');
        msg.push_back(static_cast<char>(var));
        append_sb_bytes(&msg, entry.substr(0, tab));
        msg.push_back(static_cast<char>(value));
        if (tab != std::string::npos) append_sb_bytes(&msg, entry.substr(tab + 1));
      }
      std::string user = setting_text(cfg_->UserName);
      if (!user.empty()) {
        msg.push_back(static_cast<char>(var));
        msg += "USER";
        msg.push_back(static_cast<char>(value));
        append_sb_bytes(&msg, user);
      }
      msg += iac_se;
      write(msg);
      // The log shows the user name but replaces the other variables with a placeholder.
      std::string line = std::string("client:\tSB ") + name + " IS ";
      if (!user.empty()) line += "USER=" + user + " ";
      if (!any_env && user.empty()) line += "<nothing>";
      else if (any_env) line += "<stuff>";
      log(line);
      break;
    }
    default:
      break;
  }
  sb_buf_.clear();
}

void TelnetProtocol::set_size(int width, int height, bool connected) {
  width_ = width;
  height_ = height;
  if (connected) send_window_size();
}

void TelnetProtocol::send_window_size() {
  // set_size may come before NAWS is agreed. The size is kept, and option_on sends it once the
  // server accepts.
  if (opt_states_[O_NAWS] != ACTIVE) return;
  // The wire fields are 16 bits wide (RFC 1073).
  auto clamp16 = [](int v) { return v < 0 ? 0 : v > 65535 ? 65535 : v; };
  int w = clamp16(width_), h = clamp16(height_);
  std::string msg = {static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(OPT_NAWS)};
  // High byte first. 80 by 24 gives 0 80 0 24, and a width of 255 gives 0 255 255 because the loop
  // doubles a byte equal to IAC.
  const int fields[4] = {w >> 8, w & 0xFF, h >> 8, h & 0xFF};
  for (int f : fields) {
    msg.push_back(static_cast<char>(f));
    if (f == IAC) msg.push_back(static_cast<char>(f));
  }
  msg.push_back(static_cast<char>(IAC));
  msg.push_back(static_cast<char>(SE));
  write(msg);
  char line[64];
  std::snprintf(line, sizeof line, "client:\tSB NAWS %d,%d", width_, height_);
  log(line);
}

void TelnetProtocol::send_data(const char* data, int len) {
  // Ordinary bytes go out in runs, broken at those that need escaping. Outside binary mode, a,
  // 255, b, CR becomes four writes: a, IAC IAC, b, CR NUL. In binary mode CR stays in the run.
  const bool binary = opt_states_[O_WE_BIN] == ACTIVE;
  int start = 0;
  for (int i = 0; i < len; i++) {
    uint8_t c = static_cast<uint8_t>(data[i]);
    if (c != IAC && !(c == '\r' && !binary)) continue;
    if (i > start) wire_->wire_write(data + start, i - start, false);
    static const char iac_iac[2] = {static_cast<char>(IAC), static_cast<char>(IAC)};
    static const char cr_nul[2] = {'\r', '\0'};
    wire_->wire_write(c == IAC ? iac_iac : cr_nul, 2, false);
    start = i + 1;
  }
  if (len > start) wire_->wire_write(data + start, len - start, false);
}

void TelnetProtocol::send_special(int code) {
  // Indexed by the special code itself, so the order must follow the codes in backend.h. The 0
  // fills position 2, which none of the codes that read the table may have.
  static const uint8_t simple[] = {
      AYT, BRK, 0, EC, EL, GA, NOP, ABORT, AO, IP, SUSP, EOR, EOF_,
  };
  char two[2] = {static_cast<char>(IAC), 0};
  switch (code) {
    case TS_AYT: case TS_BRK: case TS_EC: case TS_EL: case TS_GA: case TS_NOP:
    case TS_ABORT: case TS_AO: case TS_IP: case TS_SUSP: case TS_EOR: case TS_EOF:
      two[1] = static_cast<char>(simple[code]);
      wire_->wire_write(two, 2, false);
      break;
    case TS_SYNCH: {
      // RFC 854: the data mark goes as the urgent byte so that the server
      // discards what it has queued up to it.
      const char iac = static_cast<char>(IAC), dm = static_cast<char>(DM);
      wire_->wire_write(&iac, 1, false);
      wire_->wire_write(&dm, 1, true);
      break;
    }
    case TS_LECHO:
      if (opt_states_[O_ECHO] == ACTIVE) {
        // REQUESTED makes the server's WONT ECHO count as the answer: process_negotiation then
        // turns local echo back on without sending a second DONT.
        opt_states_[O_ECHO] = REQUESTED;
        send_negotiation(DONT, OPT_ECHO);
      }
      break;
    case TS_RECHO:
      // Nothing is sent when remote echo is active or a request is still unanswered.
      if (opt_states_[O_ECHO] == INACTIVE || opt_states_[O_ECHO] == REFUSING) {
        opt_states_[O_ECHO] = REQUESTED;
        send_negotiation(DO, OPT_ECHO);
      }
      break;
    case TS_PING:
      if (opt_states_[O_THEY_SGA] == ACTIVE) {
        two[1] = static_cast<char>(NOP);
        wire_->wire_write(two, 2, false);
      }
      break;
    case TS_EOL:
      // Written directly because send_data would turn the CR into CR NUL outside binary mode.
      if (opt_states_[O_WE_BIN] == ACTIVE) wire_->wire_write("\r", 1, false);
      else wire_->wire_write("\r\n", 2, false);
      break;
    default:
      break;
  }
}

}  // namespace telnet
