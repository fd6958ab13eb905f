// The session's start-up after authentication (RFC 4254 6): the main
// channel (a session, or -nc's direct-tcpip), the pty with its encoded
// terminal modes, the environment, the shell or command, one request at a
// time; then user input goes to the main channel.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ssh/agent.h"
#include "ssh/portfwd.h"
#include "ssh/ssh.h"
#include "ssh/x11fwd.h"
#include "util/texts.h"

namespace {

// RFC 4254 8: opcodes of the encoded terminal modes we know.
struct TerminalMode {
  // The name is compared exactly, case included, with the text before the tab in a configured
  // entry, so "Echo" matches nothing and that entry is skipped.
  const char* name;
  uint8_t opcode;
  bool is_char;  // a control character, else a boolean
};

// A mode that is absent here is left out of the pty request even when the configuration names it.
// The two speeds and the end marker are not looked up here; ssh2_terminal_modes appends them
// itself.
constexpr TerminalMode kModes[] = {
    {"INTR", 1, true},     {"QUIT", 2, true},     {"ERASE", 3, true},    {"KILL", 4, true},
    {"EOF", 5, true},      {"EOL", 6, true},      {"EOL2", 7, true},     {"START", 8, true},
    {"STOP", 9, true},     {"SUSP", 10, true},    {"DSUSP", 11, true},   {"REPRINT", 12, true},
    {"WERASE", 13, true},  {"LNEXT", 14, true},   {"FLUSH", 15, true},   {"SWTCH", 16, true},
    {"STATUS", 17, true},  {"DISCARD", 18, true}, {"IGNPAR", 30, false}, {"PARMRK", 31, false},
    {"INPCK", 32, false},  {"ISTRIP", 33, false}, {"INLCR", 34, false},  {"IGNCR", 35, false},
    {"ICRNL", 36, false},  {"IUCLC", 37, false},  {"IXON", 38, false},   {"IXANY", 39, false},
    {"IXOFF", 40, false},  {"IMAXBEL", 41, false}, {"ISIG", 50, false},  {"ICANON", 51, false},
    {"XCASE", 52, false},  {"ECHO", 53, false},   {"ECHOE", 54, false},  {"ECHOK", 55, false},
    {"ECHONL", 56, false}, {"NOFLSH", 57, false}, {"TOSTOP", 58, false}, {"IEXTEN", 59, false},
    {"ECHOCTL", 60, false}, {"ECHOKE", 61, false}, {"PENDIN", 62, false}, {"OPOST", 70, false},
    {"OLCUC", 71, false},  {"ONLCR", 72, false},  {"OCRNL", 73, false},  {"ONOCR", 74, false},
    {"ONLRET", 75, false}, {"CS7", 90, false},    {"CS8", 91, false},    {"PARENB", 92, false},
    {"PARODD", 93, false},
};

// Gives the character code for one configured value: 255 for an empty text, the parsed control
// character for caret notation, otherwise the first byte. "x" gives 120, and whatever follows that
// byte is ignored.
uint32_t char_mode_value(const char* v) {
  if (!*v) return 255;  // _POSIX_VDISABLE as the protocol spells it
  if (v[0] == '^') {
    // A null end means the text did not parse as control notation; control then falls through and
    // the caret itself, 94, is sent.
    const char* end;
    int c = parse_control_notation(v, &end);
    if (end) return uint32_t(c);
  }
  // The cast comes before the widening: where char is signed, byte 0xE9 would otherwise become
  // 0xFFFFFFE9 instead of 0xE9.
  return uint8_t(v[0]);
}

// Words are tried first, in any case, and numbers last, so "ON" and "+" give 1 while "Off" and "-"
// give 0.
uint32_t bool_mode_value(const char* v) {
  for (const char* t : {"yes", "on", "true", "+"})
    if (strcasecmp(v, t) == 0) return 1;
  for (const char* f : {"no", "off", "false", "-"})
    if (strcasecmp(v, f) == 0) return 0;
  // Any nonzero number counts as true, so "2" gives 1. A text with no leading number, the empty
  // one included, gives 0 without an error.
  return std::atoi(v) != 0;
}

// Appends the value with its high byte first, as SSH integers travel: 38400 is 0x9600 and goes out
// as 00 00 96 00.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

}  // namespace

// Reads "out,in" speeds; each is 38400 when it cannot be read.
void ssh_terminal_speeds(const char* text, int* ospeed, int* ispeed) {
  *ospeed = *ispeed = 38400;
  char* end;
  long o = std::strtol(text, &end, 10);
  // When no digits are read, strtol leaves end at the start of the text. So ",9600" keeps 38400
  // for output and still reaches the comma test, which sets input to 9600; a plain "9600" sets
  // output only.
  if (end != text && o > 0) *ospeed = int(o);
  if (*end == ',') {
    const char* in = end + 1;
    long i = std::strtol(in, &end, 10);
    if (end != in && i > 0) *ispeed = int(i);
  }
}

// Builds the mode string for pty-req as five-byte records, an opcode and a 32-bit value, closed by
// a lone zero opcode. The input speed is the first of the two int parameters here, while
// ssh_terminal_speeds fills the output speed first; swapping them would still compile.
std::vector<uint8_t> ssh2_terminal_modes(const SessionConfig& cfg, int ispeed, int ospeed) {
  std::vector<uint8_t> out;
  const char* end = cfg.TerminalModes + sizeof cfg.TerminalModes;
  // The array holds NUL-terminated entries back to back, and an empty entry ends the list. The
  // test against end stops the walk when the entries fill the array and no empty one follows.
  for (const char* e = cfg.TerminalModes; e < end && *e; e += std::strlen(e) + 1) {
    const char* tab = std::strchr(e, '\t');
    if (!tab) continue;
    std::string name(e, size_t(tab - e));
    const TerminalMode* mode = nullptr;
    for (const TerminalMode& m : kModes)
      if (name == m.name) mode = &m;
    if (!mode) continue;
    const char* value;
    // The character after the tab picks the source of the value: V means the rest of the entry is
    // the value. "ECHO", a tab and "V1" become opcode 53 followed by 00 00 00 01.
    if (tab[1] == 'V') {
      value = tab + 2;
    } else if (tab[1] == 'A' && mode->opcode == 3) {
      value = cfg.BackspaceIsDelete ? "^?" : "^H";  // the terminal's own ERASE
    } else {
      continue;  // automatic, and the terminal has no value for it
    }
    out.push_back(mode->opcode);
    put_u32(out, mode->is_char ? char_mode_value(value) : bool_mode_value(value));
  }
  out.push_back(128);  // TTY_OP_ISPEED
  put_u32(out, uint32_t(ispeed));
  out.push_back(129);  // TTY_OP_OSPEED
  put_u32(out, uint32_t(ospeed));
  out.push_back(0);  // TTY_OP_END
  return out;
}

namespace {

// Starts a request on the main channel with the fields all request types share; the caller appends
// the type's own fields before sending. It needs a main channel whose remote_id is already set, so
// it may run only after main_channel_opened succeeded.
SshPacket channel_request(SshSession& s, const char* type, bool want_reply) {
  SshPacket p(SSH2_MSG_CHANNEL_REQUEST);
  p.add_u32(s.mainchan->remote_id);
  p.add_string(std::string_view(type));
  p.add_bool(want_reply);
  return p;
}

// A non-null CommandText wins even when it is empty, in which case start_command asks for a shell
// and RemoteCommand is not consulted.
const char* command_of(const SessionConfig& cfg) {
  return cfg.CommandText ? cfg.CommandText : cfg.RemoteCommand;
}

// Opens the main channel, or (SshNoShell) goes on without one.
void start_connection(SshSession& s) {
  ssh2_channels_begin(s);
  // ssh2_auth_conn tells the two outcomes apart by looking at s.mainchan, not by a return value.
  if (s.cfg->SshNoShell) return;
  auto* c = new Channel;
  c->local_id = ssh2_channel_alloc_id(s);
  c->local_window = kSsh2MainWindow;
  c->half_open = true;
  c->ssh = &s;
  s.mainchan = c;  // inserted once the server confirms it
  SshPacket p(SSH2_MSG_CHANNEL_OPEN);
  if (s.cfg->DirectHost[0]) {
    // Later steps test this flag to skip X11, agent, pty, environment and command requests, which
    // belong to a session channel and not to a forwarded connection.
    s.nc_mode = true;
    ssh_logevent(s, "Opening direct-tcpip channel to %s:%d in place of session", s.cfg->DirectHost,
                 s.cfg->DirectPort);
    p.add_string(std::string_view("direct-tcpip"));
    p.add_u32(c->local_id);
    p.add_u32(kSsh2MainWindow);
    p.add_u32(kSsh2MainMaxPacket);
    p.add_string(std::string_view(s.cfg->DirectHost));
    p.add_u32(uint32_t(s.cfg->DirectPort));
    // The direct-tcpip message must carry an originator address and port after the target; fixed
    // values fill those fields here.
    p.add_string(std::string_view("0.0.0.0"));
    p.add_u32(0);
  } else {
    p.add_string(std::string_view("session"));
    p.add_u32(c->local_id);
    p.add_u32(kSsh2MainWindow);
    p.add_u32(kSsh2MainMaxPacket);
  }
  ssh2_pkt_send(s, std::move(p));
}

// The OPEN_CONFIRMATION of the main channel; false when the session ended.
bool main_channel_opened(SshSession& s, SshPacket& p) {
  Channel* c = s.mainchan;
  if (p.type() != SSH2_MSG_CHANNEL_OPEN_CONFIRMATION) {
    delete c;
    // The pointer is cleared before ssh_fatal because closing the session frees a half-open main
    // channel, and it would otherwise be deleted twice.
    s.mainchan = nullptr;
    ssh_fatal(s, "%s", s.nc_mode ? "Server refused to open a direct-tcpip channel"
                                 : "Server refused to open a session");
    return false;
  }
  // The reads must stay in the message's order: our id, the server's id, its window, its packet
  // limit. The ok() test after them covers all four, so no value is used from a short packet.
  uint32_t recipient = p.get_u32(), sender = p.get_u32();
  uint32_t window = p.get_u32(), max_packet = p.get_u32();
  if (!p.ok() || recipient != c->local_id) {
    delete c;
    s.mainchan = nullptr;
    ssh_fatal(s, "%s", "Server's channel confirmation cited wrong channel");
    return false;
  }
  // (A refusal closes the session, which frees the half-open channel.)
  if (!ssh2_channel_accept_remote(s, window, max_packet)) return false;
  c->remote_id = sender;
  c->remote_window = window;
  c->remote_max_packet = max_packet;
  c->half_open = false;
  c->kind = ChannelKind::MainSession;
  ssh2_channel_insert(s, c);
  s.fe->update_specials_menu();
  ssh_logevent(s, "%s", s.nc_mode ? "Opened direct-tcpip channel" : "Opened channel for session");
  return true;
}

// X11 forwarding (RFC 4254 6.3.1) when it is wanted: answers whether a
// request went out.
bool request_x11(SshSession& s) {
  if (!s.mainchan || s.nc_mode || !s.cfg->X11Forward) return false;
  ssh_logevent(s, "Requesting X11 forwarding");
  // A setup error is logged and not fatal: the half-made X11 state is dropped and the caller
  // carries on as if forwarding had not been wanted.
  if (ErrorText err = x11_setup(s)) {
    ssh_logevent(s, "X11 forwarding not requested: %s", err);
    s.x11.reset();
    return false;
  }
  SshPacket p = channel_request(s, "x11-req", true);
  p.add_bool(false);  // single connection
  p.add_string(std::string_view(x11_auth_name(s.x11->fake.kind)));
  {
    SecureVector<char> hex = x11_fake_auth_hex(s.x11->fake);
    // Blanking covers the cookie alone and is switched off before the screen number is added. The
    // inner block also ends the hex copy's life as soon as it is in the packet.
    p.set_blank_mode(BlankMode::Blank, true, false);
    p.add_string(std::string_view(hex.data(), hex.size()));
    p.set_blank_mode(BlankMode::None, false, false);
  }
  p.add_u32(uint32_t(s.x11->display.screen));
  ssh2_pkt_send(s, std::move(p));
  return true;
}

// OpenSSH's agent forwarding (PROTOCOL.agent) when it is wanted and an
// agent runs: answers whether the request went out.
bool request_agent(SshSession& s) {
  if (!s.mainchan || s.nc_mode || !s.cfg->AgentFwd || !agent_exists()) return false;
  ssh_logevent(s, "Requesting OpenSSH-style agent forwarding");
  ssh2_pkt_send(s, channel_request(s, "auth-agent-req@openssh.com", true));
  return true;
}

// From after the forwarding requests to the first request that needs a
// reply; answers the state to wait in.
ConnState after_forwarding_requests(SshSession& s) {
  if (!s.mainchan) {
    // With no main channel there is nothing to request, so the start-up goes directly to Running.
    s.echoing = s.editing = true;
    return ConnState::Running;
  }
  if (!s.nc_mode && !s.cfg->NoPTY) {
    int ospeed, ispeed;
    ssh_terminal_speeds(s.cfg->TerminalSpeed, &ospeed, &ispeed);
    SshPacket p = channel_request(s, "pty-req", true);
    p.add_string(std::string_view(s.cfg->TerminalType));
    p.add_u32(uint32_t(s.term_width));
    p.add_u32(uint32_t(s.term_height));
    // The two zeros are the pixel width and height; the protocol ignores zero dimensions, so the
    // character sizes above count.
    p.add_u32(0);
    p.add_u32(0);
    std::vector<uint8_t> modes = ssh2_terminal_modes(*s.cfg, ispeed, ospeed);
    p.add_string(std::span<const uint8_t>(modes.data(), modes.size()));
    ssh2_pkt_send(s, std::move(p));
    s.state = SshState::Intermediate;
    return ConnState::AwaitPtyReply;
  }
  // Without a pty no remote terminal echoes or edits the line, so both are done locally.
  s.echoing = s.editing = true;
  return ConnState::AwaitEnvReplies;  // entered with nothing to wait for
}

// After X11 forwarding was settled: the port forwardings, then the agent.
ConnState after_x11(SshSession& s) {
  portfwd_setup(s);
  // The state returned here carries no meaning, because callers test for Closed before they act on
  // it.
  if (s.state == SshState::Closed) return ConnState::Running;
  if (s.mainchan && request_agent(s)) return ConnState::AwaitAgentReply;
  return after_forwarding_requests(s);
}

// From after the main channel (or its absence) to the first request that
// needs a reply; answers the state to wait in.
ConnState after_main_channel(SshSession& s) {
  if (request_x11(s)) return ConnState::AwaitX11Reply;
  return after_x11(s);
}

// A reply to x11-req or the agent request: true for success, false for
// failure; anything else ends the session (and answers false with the
// state closed).
bool forwarding_reply(SshSession& s, SshPacket& p, const char* what) {
  if (p.type() == SSH2_MSG_CHANNEL_SUCCESS) return true;
  if (p.type() == SSH2_MSG_CHANNEL_FAILURE) return false;
  ssh_fatal(s, "Unexpected response to %s forwarding request: packet type %d", what, p.type());
  return false;
}

// Sends the env requests; answers how many went out.
int send_environment(SshSession& s) {
  if (!s.mainchan || s.nc_mode) return 0;
  const SessionConfig& cfg = *s.cfg;
  const char* end = cfg.Environment + sizeof cfg.Environment;
  int n = 0;
  // An entry is a name, a tab and a value; one without a tab is sent with an empty value. The list
  // ends as the terminal modes list does.
  for (const char* e = cfg.Environment; e < end && *e; e += std::strlen(e) + 1) {
    const char* tab = std::strchr(e, '\t');
    std::string_view name = tab ? std::string_view(e, size_t(tab - e)) : std::string_view(e);
    std::string_view value = tab ? std::string_view(tab + 1) : std::string_view();
    SshPacket p = channel_request(s, "env", true);
    p.add_string(name);
    p.add_string(value);
    // The requests go out back to back without waiting, so the returned count is also the number
    // of replies AwaitEnvReplies must collect.
    ssh2_pkt_send(s, std::move(p));
    n++;
  }
  if (n) ssh_logevent(s, "Sent %d environment variables", n);
  return n;
}

// Answers the state to wait in after the environment.
ConnState start_command(SshSession& s) {
  if (!s.mainchan || s.nc_mode) return ConnState::Running;
  const char* cmd = command_of(*s.cfg);
  SshPacket p = channel_request(s, cmd[0] ? "exec" : "shell", true);
  if (cmd[0]) p.add_string(std::string_view(cmd));
  ssh2_pkt_send(s, std::move(p));
  return ConnState::AwaitCommandReply;
}

// The last step of every start-up path. The state changes first, so the postponed resize and EOF
// below are carried out with the session already in Session.
void enter_session(SshSession& s) {
  s.state = SshState::Session;
  s.conn = ConnState::Running;
  if (s.size_needed) {
    s.size_needed = false;
    s.resize(s.term_width, s.term_height);
  }
  if (s.eof_needed) {
    s.eof_needed = false;
    s.send_special(TS_EOF);
  }
  backend_ldisc_requery(s.ldisc);
  if (s.mainchan) s.send_ok = true;
}

// env_left counts down as replies come, while env_count keeps the total for the final comparison.
// With no variables sent, the command request follows at once, and if that needs no reply either,
// the session is entered directly.
void environment_or_command(SshSession& s) {
  s.env_count = s.env_left = send_environment(s);
  s.env_ok = 0;
  if (s.env_left) {
    s.conn = ConnState::AwaitEnvReplies;
    return;
  }
  s.conn = start_command(s);
  if (s.conn == ConnState::Running) enter_session(s);
}

void user_input(SshSession& s, const uint8_t* in, int inlen) {
  // Input is dropped when there is no main channel or it is closing; otherwise it is queued, and
  // the loop below does the sending.
  if (s.mainchan && inlen > 0 && !s.mainchan->closing)
    bytequeue_append(&s.mainchan->out, in, size_t(inlen));
  if (!s.channels) return;
  // The tree and the state are tested again on each pass because a send can end the session, which
  // must stop the walk.
  for (int i = 0; s.channels && s.state != SshState::Closed; i++) {
    void* e = tree_at(s.channels, i);
    if (!e) break;
    ssh2_try_send_and_unthrottle(static_cast<Channel*>(e));
  }
}

}  // namespace

// A state machine: each waiting case takes one reply, then runs on to the next request that needs
// one. Calls without a packet return at once in the waiting states, and ssh2_protocol makes such a
// call after the first key exchange to start authentication.
void ssh2_auth_conn(SshSession& s, const uint8_t* in, int inlen, SshPacket* pkt) {
  switch (s.conn) {
    case ConnState::Authenticating:
      if (!ssh2_userauth(s, in, inlen, pkt)) return;
      if (s.state == SshState::Closed) return;
      start_connection(s);
      if (s.mainchan) {
        s.conn = ConnState::AwaitMainChannelOpen;
        return;
      }
      ssh2_channels_install_handlers(s);
      s.conn = after_main_channel(s);
      if (s.state == SshState::Closed) return;
      // Running here means that no main channel exists and no reply is due, so the remaining steps
      // must run now or nothing would trigger them.
      if (s.conn == ConnState::Running) environment_or_command(s);
      return;

    case ConnState::AwaitMainChannelOpen:
      if (!pkt) return;
      if (!main_channel_opened(s, *pkt)) return;
      // Handlers go in only after the confirmation was taken here, since ssh2_protocol passes on
      // only packets whose type has no dispatch entry.
      ssh2_channels_install_handlers(s);
      s.conn = after_main_channel(s);
      if (s.state == SshState::Closed) return;
      // AwaitEnvReplies at this point means that no pty was requested, not that replies are
      // pending; without this call the session would wait for a packet that nobody was asked to
      // send.
      if (s.conn == ConnState::AwaitEnvReplies) environment_or_command(s);
      return;

    case ConnState::AwaitX11Reply:
      if (!pkt) return;
      if (forwarding_reply(s, *pkt, "X11")) {
        ssh_logevent(s, "X11 forwarding enabled");
        s.x11_enabled = true;
      } else if (s.state == SshState::Closed) {
        return;
      } else {
        ssh_logevent(s, "X11 forwarding refused");
      }
      s.conn = after_x11(s);
      if (s.state == SshState::Closed) return;
      if (s.conn == ConnState::AwaitEnvReplies || s.conn == ConnState::Running)
        environment_or_command(s);
      return;

    case ConnState::AwaitAgentReply:
      if (!pkt) return;
      if (forwarding_reply(s, *pkt, "agent")) {
        ssh_logevent(s, "Agent forwarding enabled");
        s.agentfwd_enabled = true;
      } else if (s.state == SshState::Closed) {
        return;
      } else {
        ssh_logevent(s, "Agent forwarding refused");
      }
      s.conn = after_forwarding_requests(s);
      if (s.conn == ConnState::AwaitEnvReplies) environment_or_command(s);
      return;

    case ConnState::AwaitPtyReply:
      if (!pkt) return;
      if (pkt->type() == SSH2_MSG_CHANNEL_SUCCESS) {
        int ospeed, ispeed;
        // The speeds are parsed again only for the log line; the request has already carried them.
        ssh_terminal_speeds(s.cfg->TerminalSpeed, &ospeed, &ispeed);
        ssh_logevent(s, "Allocated pty (ospeed %dbps, ispeed %dbps)", ospeed, ispeed);
      } else if (pkt->type() == SSH2_MSG_CHANNEL_FAILURE) {
        static const char kRefused[] = "Server refused to allocate pty\r\n";
        s.fe->deliver_output(true, kRefused, int(sizeof kRefused - 1));
        // A refused pty is not fatal: the session goes on as one without a pty, with local echo
        // and editing.
        s.echoing = s.editing = true;
      } else {
        ssh_fatal(s, "Unexpected response to pty request: packet type %d", pkt->type());
        return;
      }
      environment_or_command(s);
      return;

    case ConnState::AwaitEnvReplies:
      if (!pkt) return;
      if (pkt->type() == SSH2_MSG_CHANNEL_SUCCESS) {
        s.env_ok++;
      } else if (pkt->type() != SSH2_MSG_CHANNEL_FAILURE) {
        ssh_fatal(s, "Unexpected response to environment request: packet type %d", pkt->type());
        return;
      }
      // Nothing is reported until the last reply. With three variables and one refusal, env_left
      // goes 3, 2, 1, 0 and env_ok ends at 2, so one is logged as refused.
      if (--s.env_left > 0) return;
      if (s.env_ok == s.env_count) {
        ssh_logevent(s, "All environment variables successfully set");
      } else if (s.env_ok == 0) {
        ssh_logevent(s, "All environment variables refused");
        static const char kMsg[] = "Server refused to set environment variables\r\n";
        s.fe->deliver_output(true, kMsg, int(sizeof kMsg - 1));
      } else {
        ssh_logevent(s, "%d environment variables refused", s.env_count - s.env_ok);
        static const char kMsg[] = "Server refused to set all environment variables\r\n";
        s.fe->deliver_output(true, kMsg, int(sizeof kMsg - 1));
      }
      s.conn = start_command(s);
      if (s.conn == ConnState::Running) enter_session(s);
      return;

    case ConnState::AwaitCommandReply:
      if (!pkt) return;
      if (pkt->type() == SSH2_MSG_CHANNEL_SUCCESS) {
        ssh_logevent(s, "Started a shell/command");
      } else if (pkt->type() == SSH2_MSG_CHANNEL_FAILURE) {
        // Unlike a refused forwarding, pty or variable, a refused shell or command ends the
        // session.
        ssh_fatal(s, "%s", "Server refused to start a shell/command");
        return;
      } else {
        ssh_fatal(s, "Unexpected response to shell/command request: packet type %d", pkt->type());
        return;
      }
      enter_session(s);
      return;

    case ConnState::Running:
      // Only packets that no dispatch handler took arrive here, and once start-up is over no reply
      // is awaited, so any of them is fatal.
      if (pkt) {
        ssh_fatal(s, "Strange packet received: type %d", pkt->type());
        return;
      }
      user_input(s, in, inlen);
      return;
  }
}
