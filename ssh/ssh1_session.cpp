// The SSH-1 session after login: the start-up requests one at a time (pty,
// compression, then the shell or command), the running session (input in
// 512-byte pieces, output and standard error, exit status), the channel
// messages with their four-way close, flow control by freezing the whole
// connection (SSH-1 has no windows), and resize, the special commands and
// unthrottle.
#include <cstdlib>
#include <cstring>

#include "crypto/zlib.h"
#include "ssh/agent.h"
#include "ssh/portfwd.h"
#include "ssh/ssh.h"
#include "ssh/ssh1.h"
#include "ssh/x11fwd.h"
#include "util/texts.h"

namespace {

// A local end holding more than this many bytes freezes the connection, and one holding fewer lets
// it thaw. Both tests are strict, so exactly 32768 changes nothing either way.
constexpr int kMaxBuffered = 32768;
constexpr size_t kStdinPiece = 512;

// Goes out on the standard error side, as the flag `true` does in handle_output. The amount held
// is ignored, so our own messages never throttle the connection.
void write_terminal(SshSession& s, const char* text) {
  s.fe->deliver_output(true, text, int(std::strlen(text)));
}

// ---- Flow control: the throttle count freezes the whole connection.

void throttle(SshSession& s, int delta) {
  // The count is the number of holders wanting a freeze: one for terminal output and one for each
  // throttled channel. Only the edges act. With two slow channels it goes 0 to 1 (freeze), 1 to 2,
  // 2 to 1, then 1 to 0 (thaw).
  Ssh1State& st = *s.ssh1;
  int before = st.throttle_count;
  st.throttle_count += delta;
  if (st.throttle_count < 0) st.throttle_count = 0;
  if (before == 0 && st.throttle_count > 0) ssh_freeze(s);
  if (before > 0 && st.throttle_count == 0) ssh_unfreeze(s);
}

// A channel whose local end has gone (or stops taking data) no longer
// holds the connection frozen: nothing would ever thaw it.
void release_throttle(SshSession& s, Ssh1Channel& c) {
  // The flag pairs each decrement with one earlier increment, so calling this twice cannot give
  // back another holder's share.
  if (!c.throttled) return;
  c.throttled = false;
  throttle(s, -1);
}

// ---- Handlers of the running session

void handle_output(SshSession& s, Ssh1Packet& p) {
  std::span<const uint8_t> data = p.get_string();
  if (!p.ok()) {
    ssh_fatal(s, "%s", "Incoming terminal data packet was badly formed");
    return;
  }
  int held = s.fe->deliver_output(p.type() == SSH1_SMSG_STDERR_DATA,
                                  reinterpret_cast<const char*>(data.data()), int(data.size()));
  // Delivering output can end the session, so the state is checked again before it is touched.
  if (s.state == SshState::Closed || !s.ssh1) return;
  // Standard output and standard error share this one flag, so together they add at most one to
  // the count. ssh1_unthrottle takes it back.
  if (held > kMaxBuffered && !s.ssh1->output_throttled) {
    s.ssh1->output_throttled = true;
    throttle(s, 1);
  }
}

void handle_exit_status(SshSession& s, Ssh1Packet& p) {
  uint32_t code = p.get_u32();
  // A status that does not fit a non-negative int stays visible as such.
  s.exit_status = int(code & 0x7FFFFFFF);
  ssh_logevent(s, "Server sent command exit status %d", s.exit_status);
  // The confirmation has to go out before the disconnect, which ends the session.
  ssh1_send(s, Ssh1Packet(SSH1_CMSG_EXIT_CONFIRMATION));
  ssh1_disconnect(s, nullptr, nullptr, true);
}

// Answers null for an unknown id or before the tree exists. The records live in a std::map, so the
// pointer survives other channels coming and going, but not the erasure of its own record.
Ssh1Channel* find_channel(SshSession& s, uint32_t id) {
  if (!s.ssh1->channels) return nullptr;
  auto it = s.ssh1->channels->find(id);
  return it == s.ssh1->channels->end() ? nullptr : &it->second;
}

// The message is addressed by the server's number for the channel. No local id is needed, so this
// also works before a record exists or after it is erased.
void refuse_open(SshSession& s, uint32_t remote) {
  Ssh1Packet r(SSH1_MSG_CHANNEL_OPEN_FAILURE);
  r.add_u32(remote);
  ssh1_send(s, r);
}

// The lowest local id not in use.
uint32_t alloc_id(SshSession& s) {
  uint32_t id = kSsh2FirstChannelId;
  // The map runs in ascending key order, so the first key that differs from the counter marks a
  // gap. If the first id is F and F, F+1 and F+3 are taken, the third step stops at F+2.
  for (const auto& [local, c] : *s.ssh1->channels) {
    if (local != id) break;
    id++;
  }
  return id;
}

// A new record of `kind` in the tree, for the server's channel `remote`.
Ssh1Channel& new_channel(SshSession& s, ChannelKind kind, uint32_t remote) {
  // The id must be settled before the next line, since operator[] inserts the record. From then on
  // the id counts as taken, so a caller whose open fails has to erase it.
  uint32_t id = alloc_id(s);
  Ssh1Channel& c = (*s.ssh1->channels)[id];
  c.ssh = &s;
  c.local_id = id;
  c.remote_id = remote;
  c.kind = kind;
  return c;
}

void confirm_open(SshSession& s, uint32_t remote, uint32_t local) {
  Ssh1Packet r(SSH1_MSG_CHANNEL_OPEN_CONFIRMATION);
  // The receiver's own number comes first, then ours, which the server will use to address this
  // channel from now on.
  r.add_u32(remote);
  r.add_u32(local);
  ssh1_send(s, r);
}

void handle_x11_open(SshSession& s, Ssh1Packet& p) {
  uint32_t remote = p.get_u32();
  if (!p.ok()) return;
  ssh_logevent(s, "Received X11 connect request");
  // Both are needed: the server's agreement to forwarding and the local display set up by
  // x11_or_next.
  if (!s.x11_enabled || !s.x11) {
    refuse_open(s, remote);
    ssh_logevent(s, "Rejected X11 connect request");
    return;
  }
  // The record comes first because x11_open is handed the channel. If that fails, the record is
  // erased again and the server gets a refusal in place of a confirmation.
  Ssh1Channel& c = new_channel(s, ChannelKind::X11, remote);
  uint32_t local = c.local_id;
  // We do not ask for the originator in the open message, so the peer is
  // unknown (only the cookie kinds that need no address can pass).
  if (ErrorText err = x11_open(s, &c, std::string_view(), 0)) {
    (void)err;
    s.ssh1->channels->erase(local);
    ssh_logevent(s, "Opening X11 forward connection failed");
    refuse_open(s, remote);
    return;
  }
  ssh_logevent(s, "Opening X11 forward connection succeeded");
  confirm_open(s, remote, local);
  if (s.state == SshState::Closed) return;
  ssh_logevent(s, "Opened X11 forward channel");
}

void handle_agent_open(SshSession& s, Ssh1Packet& p) {
  uint32_t remote = p.get_u32();
  if (!p.ok()) return;
  if (!s.agentfwd_enabled) {
    refuse_open(s, remote);
    return;
  }
  // An agent channel gets no local end. Its data is recognised by kind in handle_channel_data and
  // answered by agent_relay.
  Ssh1Channel& c = new_channel(s, ChannelKind::Agent, remote);
  confirm_open(s, remote, c.local_id);
}

// Takes the server's channel number by value, not the record, so a caller can go on using its copy
// even if sending removes the channel.
void send_channel_data(SshSession& s, uint32_t remote, std::span<const uint8_t> data) {
  Ssh1Packet r(SSH1_MSG_CHANNEL_DATA);
  r.add_u32(remote);
  r.add_string(data);
  ssh1_send(s, r);
}

// Requests to the forwarded agent arrive in pieces: each whole one goes
// to the agent and its reply (or the failure message) back. A request
// longer than the agent's block could never be answered; its bytes are
// counted off unkept, so the peer cannot make us hold more than that.
void agent_relay(SshSession& s, uint32_t local, std::span<const uint8_t> data) {
  // A complete agent reply: a big-endian length of 1, then the single failure byte.
  static const uint8_t kFailure[5] = {0, 0, 0, 1, SSH_AGENT_FAILURE};
  while (!data.empty()) {
    auto it = s.ssh1->channels->find(local);
    if (it == s.ssh1->channels->end() || s.state == SshState::Closed) return;
    Ssh1Channel& c = it->second;
    // The length prefix is gathered byte by byte because it may be split between packets. Bytes 0,
    // 0, 0, 11 give a length of 11, which counts the body only, so the kept message will be 15
    // bytes long.
    if (c.agent_len_have < 4) {
      c.agent_len_bytes[c.agent_len_have++] = data[0];
      data = data.subspan(1);
      if (c.agent_len_have < 4) continue;
      c.agent_len = uint32_t(c.agent_len_bytes[0]) << 24 | uint32_t(c.agent_len_bytes[1]) << 16 |
                    uint32_t(c.agent_len_bytes[2]) << 8 | c.agent_len_bytes[3];
      c.agent_got = 0;
      c.agent_msg.clear();
      // The limit covers the prefix too, hence the 4 subtracted. For an oversized request
      // agent_msg stays empty, and that emptiness marks it as unkept in the steps below.
      if (c.agent_len <= kAgentMaxMessage - 4)
        c.agent_msg.assign(c.agent_len_bytes, c.agent_len_bytes + 4);
    }
    // Takes no more than this request still lacks. With a length of 11, 5 bytes got and 20 at
    // hand, it takes 6 and leaves 14 to begin the next request.
    size_t take = c.agent_len - c.agent_got;
    if (take > data.size()) take = data.size();
    if (!c.agent_msg.empty())
      c.agent_msg.insert(c.agent_msg.end(), data.begin(), data.begin() + take);
    c.agent_got += take;
    data = data.subspan(take);
    if (c.agent_got < c.agent_len) continue;
    std::vector<uint8_t> reply;
    // An oversized request, a failed query and an empty reply all end in the same failure message,
    // so each complete request gets exactly one answer and the replies stay in step.
    bool answered = !c.agent_msg.empty() && agent_query(c.agent_msg, &reply) && !reply.empty();
    // Resetting the prefix count makes the next byte start a new request. agent_got is reset once
    // that request's prefix is complete.
    c.agent_len_have = 0;
    c.agent_msg.clear();
    uint32_t remote = c.remote_id;  // sending may end the session
    send_channel_data(
        s, remote,
        answered ? std::span<const uint8_t>(reply) : std::span<const uint8_t>(kFailure, 5));
  }
}

// Only destinations of remote forwardings we asked for (and the server
// granted) are connected.
void handle_port_open(SshSession& s, Ssh1Packet& p) {
  uint32_t remote = p.get_u32();
  std::string_view raw = p.get_text();
  uint32_t port = p.get_u32();
  if (!p.ok()) return;
  std::string host(raw.substr(0, 255));
  // The log shows this printable form, while the lookup below uses the host as it was received.
  std::string shown = ssh_printable(host);
  // A host with a NUL in it names nothing we asked for.
  const PortFwdEntry* f = port <= 65535 && host.find('\0') == std::string::npos
                             ? portfwd_find_remote(s, host.c_str(), int(port))
                             : nullptr;
  if (!f) {
    ssh_logevent(s, "Rejected remote port open request for %s:%d", shown.c_str(), int(port));
    refuse_open(s, remote);
    return;
  }
  ssh_logevent(s, "Received remote port open request for %s:%d", shown.c_str(), int(port));
  // A copy of the entry, so nothing after this depends on the pointer into the forwarding table.
  PortFwdEntry entry = *f;
  Ssh1Channel& c = new_channel(s, ChannelKind::ForwardedPort, remote);
  uint32_t local = c.local_id;
  // Connects first and confirms afterwards, so the server is told the channel is open only if the
  // local connection was accepted.
  if (ErrorText err = portfwd_connect_remote(s, entry, &c)) {
    ssh_logevent(s, "Port open failed: %s", err);
    s.ssh1->channels->erase(local);
    refuse_open(s, remote);
    return;
  }
  confirm_open(s, remote, local);
  if (s.state == SshState::Closed) return;
  ssh_logevent(s, "Forwarded port opened successfully");
}

// Sends what a local end left behind while the channel awaited
// confirmation; answers false when the session ended meanwhile.
bool send_queued(SshSession& s, Ssh1Channel& c) {
  uint32_t local = c.local_id;
  while (bytequeue_size(&c.out) > 0) {
    uint8_t buf[4096];
    int n = bytequeue_size(&c.out);
    // Sends at most 4096 bytes at a time: 10000 queued bytes go as 4096, 4096 and 1808.
    if (n > int(sizeof buf)) n = int(sizeof buf);
    bytequeue_peek(&c.out, buf, n);
    // Taken off the queue before sending, because the record that owns the queue may be gone
    // afterwards.
    bytequeue_consume(&c.out, n);
    send_channel_data(s, c.remote_id, std::span<const uint8_t>(buf, size_t(n)));
    // On false the caller must not touch `c` again, as its record may no longer exist.
    if (s.state == SshState::Closed || !s.ssh1 || !find_channel(s, local)) return false;
  }
  return true;
}

void handle_open_confirmation(SshSession& s, Ssh1Packet& p) {
  uint32_t local = p.get_u32(), remote = p.get_u32();
  if (!p.ok()) return;
  Ssh1Channel* c = find_channel(s, local);
  // Only a channel we asked for and that is still waiting may be confirmed; a stray or repeated
  // confirmation is ignored.
  if (!c || c->kind != ChannelKind::ForwardedPortPending) return;
  // The server's number must be in place before anything is sent, because until now the record
  // held only 0.
  c->remote_id = remote;
  c->half_open = false;
  c->kind = ChannelKind::ForwardedPort;
  // On a half-open channel ssh1_channel_close sets this bit without sending anything, so the CLOSE
  // is still owed here. The record then stays until handle_close has seen the rest of the
  // exchange.
  if (c->closes & kSsh1CloseSent) {
    // The local side went before the answer: what it sent, then CLOSE.
    if (!send_queued(s, *c)) return;
    Ssh1Packet r(SSH1_MSG_CHANNEL_CLOSE);
    r.add_u32(c->remote_id);
    ssh1_send(s, r);
    return;
  }
  if (c->end) c->end->opened();
}

void handle_open_failure(SshSession& s, Ssh1Packet& p) {
  uint32_t local = p.get_u32();
  if (!p.ok()) return;
  Ssh1Channel* c = find_channel(s, local);
  if (!c || c->kind != ChannelKind::ForwardedPortPending) return;
  ssh_logevent(s, "Forwarded connection refused by server");
  if (c->end) c->end->close_local();
  if (c->throttled) throttle(s, -1);
  // The channel never opened on the server's side, so there is no close exchange to wait for and
  // the record goes at once.
  s.ssh1->channels->erase(local);
}

void handle_channel_data(SshSession& s, Ssh1Packet& p) {
  uint32_t local = p.get_u32();
  std::span<const uint8_t> data = p.get_string();
  if (!p.ok()) return;
  Ssh1Channel* c = find_channel(s, local);
  // Data is dropped for an unknown channel, one still awaiting confirmation, or one the server has
  // already closed.
  if (!c || c->half_open || (c->closes & kSsh1CloseReceived)) return;
  if (c->kind == ChannelKind::Agent) {
    agent_relay(s, local, data);
    return;
  }
  // X11 and forwarded ports: to the local end, which may hold too much.
  if (!c->end) return;
  int held = c->end->send(data);
  if (s.state == SshState::Closed || !s.ssh1) return;
  // Passing data on may have closed the channel and removed its record, so the old pointer is not
  // trusted.
  c = find_channel(s, local);
  if (c && held > kMaxBuffered && !c->throttled) {
    c->throttled = true;
    throttle(s, 1);
  }
}

// Serves both close messages. Each of the four bits in `closes` records one message, sent or
// received, and the channel lives until all four are set.
void handle_close(SshSession& s, Ssh1Packet& p) {
  bool confirmation = p.type() == SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION;
  uint32_t local = p.get_u32();
  Ssh1Channel* c = p.ok() ? find_channel(s, local) : nullptr;
  // A malformed packet counts as a nonexistent channel. Each of these cases ends the session.
  if (!c || c->half_open) {
    ssh_fatal(s, "Received CHANNEL_CLOSE%s for %s channel %d\n",
              confirmation ? "_CONFIRMATION" : "", c ? "half-open" : "nonexistent", int(local));
    return;
  }
  // The local end is torn down only if we have sent neither message yet; otherwise that was done
  // earlier.
  if (!(c->closes & (kSsh1CloseSent | kSsh1CloseConfirmationSent))) {
    if (c->kind == ChannelKind::X11) ssh_logevent(s, "Forwarded X11 connection terminated");
    if (c->kind == ChannelKind::ForwardedPort) ssh_logevent(s, "Forwarded port closed");
    // The local end goes (a socket first passes on what it holds).
    if (c->end) {
      c->end->close_local();
      c->end.reset();
    }
    release_throttle(s, *c);
  }
  c->closes |= confirmation ? kSsh1CloseConfirmationReceived : kSsh1CloseReceived;
  uint8_t sent = confirmation ? kSsh1CloseConfirmationSent : kSsh1CloseSent;
  // Each message is answered with its own type unless we sent it already. If the server closes
  // first, its CLOSE draws our CLOSE and its CONFIRMATION draws ours. If we closed first, its
  // CLOSE needs no answer and only the CONFIRMATION does.
  if (!(c->closes & sent)) {
    Ssh1Packet r(p.type());
    r.add_u32(c->remote_id);
    ssh1_send(s, r);
    c->closes |= sent;
  }
  // 15 is all four bits. A share of the freeze still held has to be returned first, since erasing
  // the record would lose the flag and leave the connection frozen.
  if (c->closes == 15) {
    if (c->throttled) throttle(s, -1);
    s.ssh1->channels->erase(local);
  }
}

// ---- Start-up

void send_pty_request(SshSession& s) {
  int ospeed, ispeed;
  ssh_terminal_speeds(s.cfg->TerminalSpeed, &ospeed, &ispeed);
  Ssh1Packet p(SSH1_CMSG_REQUEST_PTY);
  p.add_string(std::string_view(s.cfg->TerminalType));
  p.add_u32(uint32_t(s.term_height));
  p.add_u32(uint32_t(s.term_width));
  p.add_u32(0);
  p.add_u32(0);
  std::vector<uint8_t> modes = ssh1_terminal_modes(*s.cfg, ispeed, ospeed);
  // Added as raw bytes without a length, unlike the strings above; the list carries its own
  // terminating zero.
  p.add_data(std::span<const uint8_t>(modes.data(), modes.size()));
  ssh1_send(s, p);
  // In this state ssh1_resize only notes that the size changed, and start_command sends it later.
  s.state = SshState::Intermediate;
}

void start_command(SshSession& s) {
  // CommandText wins whenever it is not null. If it is set but empty, a shell is started even when
  // RemoteCommand has text.
  const char* cmd = s.cfg->CommandText ? s.cfg->CommandText : s.cfg->RemoteCommand;
  if (cmd[0]) {
    Ssh1Packet p(SSH1_CMSG_EXEC_CMD);
    p.add_string(std::string_view(cmd));
    ssh1_send(s, p);
  } else {
    ssh1_send(s, Ssh1Packet(SSH1_CMSG_EXEC_SHELL));
  }
  ssh_logevent(s, "Started session");
  // Both states must change before the postponed requests below. ssh1_resize and ssh1_send_special
  // look at s.state and would otherwise postpone them again or drop them.
  s.ssh1->session = Ssh1SessionState::Running;
  s.state = SshState::Session;
  if (s.size_needed) {
    s.size_needed = false;
    ssh1_resize(s);
  }
  if (s.eof_needed) {
    s.eof_needed = false;
    ssh1_send_special(s, TS_EOF);
  }
  backend_ldisc_requery(s.ldisc);
  s.send_ok = true;
}

void compression_or_command(SshSession& s) {
  if (s.cfg->Compression) {
    Ssh1Packet p(SSH1_CMSG_REQUEST_COMPRESSION);
    p.add_u32(6);
    ssh1_send(s, p);
    // The start-up pauses here. ssh1_session picks it up when the reply comes and goes on to
    // start_command whether the server agreed or refused.
    s.ssh1->session = Ssh1SessionState::AwaitCompressionReply;
    return;
  }
  start_command(s);
}

// After X11 forwarding (asked for or not): the port forwardings, then the
// rest of the start-up.
void pty_or_next(SshSession& s) {
  Ssh1State& st = *s.ssh1;
  // Remote forwardings requested here leave serials in forward_replies. Their replies arrive ahead
  // of the pty reply, and ssh1_session sorts them out by that queue.
  portfwd_setup(s);
  if (s.state == SshState::Closed || !s.ssh1) return;
  if (!s.cfg->NoPTY) {
    send_pty_request(s);
    st.session = Ssh1SessionState::AwaitPtyReply;
    return;
  }
  // Without a pty the server does not echo or edit lines, so both are done locally.
  s.echoing = s.editing = true;
  compression_or_command(s);
}

// After agent forwarding (asked for or not): X11 forwarding, when wanted.
void x11_or_next(SshSession& s) {
  if (s.cfg->X11Forward) {
    ssh_logevent(s, "Requesting X11 forwarding");
    if (ErrorText err = x11_setup(s)) {
      ssh_logevent(s, "X11 forwarding not requested: %s", err);
      // A failed setup is not fatal. With no X11 state, handle_x11_open refuses such channels, and
      // the start-up goes on below.
      s.x11.reset();
    } else {
      Ssh1Packet p(SSH1_CMSG_X11_REQUEST_FORWARDING);
      p.add_string(std::string_view(x11_auth_name(s.x11->fake.kind)));
      {
        SecureVector<char> hex = x11_fake_auth_hex(s.x11->fake);
        // The cookie is blanked in the packet log; blanking is turned off again straight after it
        // so that the screen number stays visible.
        p.set_blank_mode(BlankMode::Blank, true, false);
        p.add_string(std::string_view(hex.data(), hex.size()));
        p.set_blank_mode(BlankMode::None, false, false);
      }
      p.add_u32(uint32_t(s.x11->display.screen));  // we set the screen-number flag
      ssh1_send(s, p);
      if (s.state == SshState::Closed || !s.ssh1) return;
      s.ssh1->session = Ssh1SessionState::AwaitX11Reply;
      return;
    }
  }
  pty_or_next(s);
}

void start_session(SshSession& s) {
  Ssh1State& st = *s.ssh1;
  // The channel tree exists before anything can open a channel.
  st.channels = std::make_unique<std::map<uint32_t, Ssh1Channel>>();
  // All the handlers are installed before the first request goes out. Channel opens that arrive
  // too early are still refused, because the X11 and agent handlers check their enabled flags and
  // port opens must match a forwarding.
  st.dispatch[SSH1_SMSG_STDOUT_DATA] = handle_output;
  st.dispatch[SSH1_SMSG_STDERR_DATA] = handle_output;
  st.dispatch[SSH1_SMSG_EXIT_STATUS] = handle_exit_status;
  st.dispatch[SSH1_MSG_CHANNEL_OPEN_CONFIRMATION] = handle_open_confirmation;
  st.dispatch[SSH1_MSG_CHANNEL_OPEN_FAILURE] = handle_open_failure;
  st.dispatch[SSH1_MSG_CHANNEL_DATA] = handle_channel_data;
  st.dispatch[SSH1_MSG_CHANNEL_CLOSE] = handle_close;
  st.dispatch[SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION] = handle_close;
  st.dispatch[SSH1_SMSG_X11_OPEN] = handle_x11_open;
  st.dispatch[SSH1_SMSG_AGENT_OPEN] = handle_agent_open;
  st.dispatch[SSH1_MSG_PORT_OPEN] = handle_port_open;
  if (s.cfg->AgentFwd && agent_exists()) {
    ssh_logevent(s, "Requesting agent forwarding");
    ssh1_send(s, Ssh1Packet(SSH1_CMSG_AGENT_REQUEST_FORWARDING));
    st.session = Ssh1SessionState::AwaitAgentForwardingReply;
    return;
  }
  x11_or_next(s);
}

void user_input(SshSession& s, const uint8_t* in, int inlen) {
  if (!in || inlen <= 0) return;
  bool omit = s.cfg->SSHLogOmitData != 0;
  // The state is checked before each piece, since any send may end the session. An input of 1300
  // bytes goes as 512, 512 and 276.
  for (size_t done = 0; done < size_t(inlen) && s.state != SshState::Closed;) {
    size_t n = size_t(inlen) - done;
    if (n > kStdinPiece) n = kStdinPiece;
    Ssh1Packet p(SSH1_CMSG_STDIN_DATA);
    p.set_blank_mode(BlankMode::Omit, true, omit);
    p.add_string(std::span<const uint8_t>(in + done, n));
    ssh1_send(s, p);
    done += n;
  }
}

}  // namespace

std::vector<uint8_t> ssh1_terminal_modes(const SessionConfig& cfg, int ispeed, int ospeed) {
  // The same modes and values as SSH-2's encoding, one byte per value.
  std::vector<uint8_t> two = ssh2_terminal_modes(cfg, ispeed, ospeed);
  std::vector<uint8_t> out;
  // SSH-2 entries are five bytes, an opcode and a big-endian value, so the byte at i + 4 is the
  // low one: 3, 0, 0, 0, 127 becomes 3, 127. The loop stops at the first opcode outside 1 to 127,
  // which leaves out SSH-2's speeds and terminator.
  for (size_t i = 0; i + 5 <= two.size() && two[i] >= 1 && two[i] < 128; i += 5) {
    out.push_back(two[i]);
    out.push_back(two[i + 4]);
  }
  auto put = [&](uint8_t op, uint32_t v) {
    out.push_back(op);
    for (int sh = 24; sh >= 0; sh -= 8) out.push_back(uint8_t(v >> sh));
  };
  // SSH-1 has its own opcodes for the speeds, with four-byte values. An input speed of 38400 is
  // written as 192, 0, 0, 150, 0.
  put(192, uint32_t(ispeed));
  put(193, uint32_t(ospeed));
  out.push_back(0);
  return out;
}

void ssh1_session(SshSession& s, Ssh1Packet* pkt, const uint8_t* in, int inlen) {
  // Called with either a packet or user input. Each start-up state waits for a packet, so input
  // arriving before the session runs is not used.
  Ssh1State& st = *s.ssh1;
  // Replies to remote-forward requests come before those of anything
  // sent after them.
  if (pkt && !st.forward_replies.empty() &&
      (pkt->type() == SSH1_SMSG_SUCCESS || pkt->type() == SSH1_SMSG_FAILURE)) {
    // The server answers in order, so the oldest serial belongs to this reply. Without this step
    // the reply would be taken as the answer to a later pty or compression request.
    uint32_t serial = st.forward_replies.front();
    st.forward_replies.pop_front();
    portfwd_remote_reply(s, serial, pkt->type() == SSH1_SMSG_SUCCESS);
    return;
  }
  switch (st.session) {
    case Ssh1SessionState::Start: start_session(s); return;

    case Ssh1SessionState::AwaitAgentForwardingReply:
      if (!pkt) return;
      if (pkt->type() == SSH1_SMSG_SUCCESS) {
        ssh_logevent(s, "Agent forwarding enabled");
        s.agentfwd_enabled = true;
      } else if (pkt->type() == SSH1_SMSG_FAILURE) {
        ssh_logevent(s, "Agent forwarding refused");
      } else {
        ssh_fatal(s, "%s", "Protocol confusion");
        return;
      }
      x11_or_next(s);
      return;

    case Ssh1SessionState::AwaitX11Reply:
      if (!pkt) return;
      if (pkt->type() == SSH1_SMSG_SUCCESS) {
        ssh_logevent(s, "X11 forwarding enabled");
        s.x11_enabled = true;
      } else if (pkt->type() == SSH1_SMSG_FAILURE) {
        ssh_logevent(s, "X11 forwarding refused");
      } else {
        ssh_fatal(s, "%s", "Protocol confusion");
        return;
      }
      pty_or_next(s);
      return;

    case Ssh1SessionState::AwaitPtyReply:
      if (!pkt) return;
      if (pkt->type() == SSH1_SMSG_SUCCESS) {
        int ospeed, ispeed;
        ssh_terminal_speeds(s.cfg->TerminalSpeed, &ospeed, &ispeed);
        ssh_logevent(s, "Allocated pty (ospeed %dbps, ispeed %dbps)", ospeed, ispeed);
      } else if (pkt->type() == SSH1_SMSG_FAILURE) {
        write_terminal(s, "Server refused to allocate pty\r\n");
        // With no pty on the far side, echo and line editing fall to us, just as when none was
        // requested.
        s.echoing = s.editing = true;
      } else {
        ssh_fatal(s, "%s", "Protocol confusion");
        return;
      }
      compression_or_command(s);
      return;

    case Ssh1SessionState::AwaitCompressionReply:
      if (!pkt) return;
      if (pkt->type() == SSH1_SMSG_SUCCESS) {
        ssh_logevent(s, "Started compression");
        // Must happen after the success reply, which is itself uncompressed, and before
        // start_command sends the next packet, which the server expects compressed.
        st.bpp.start_compression(&ssh_zlib);
        ssh_logevent(s, "Initialised zlib (RFC1950) compression");
        ssh_logevent(s, "Initialised zlib (RFC1950) decompression");
      } else if (pkt->type() == SSH1_SMSG_FAILURE) {
        write_terminal(s, "Server refused to compress\r\n");
      } else {
        ssh_fatal(s, "%s", "Protocol confusion");
        return;
      }
      start_command(s);
      return;

    case Ssh1SessionState::Running:
      if (pkt) {
        // No request is waiting for an answer at this point, so a late success or failure is
        // ignored and does not end the session.
        if (pkt->type() == SSH1_SMSG_SUCCESS || pkt->type() == SSH1_SMSG_FAILURE) return;
        ssh_fatal(s, "Strange packet received: type %d", pkt->type());
        return;
      }
      user_input(s, in, inlen);
      return;
  }
}

void ssh1_resize(SshSession& s) {
  if (s.state == SshState::Intermediate) {
    // Only the fact is stored. start_command reads the current dimensions, so several resizes
    // during start-up send one message with the last size.
    s.size_needed = true;
    return;
  }
  if (s.state != SshState::Session || s.cfg->NoPTY) return;
  Ssh1Packet p(SSH1_CMSG_WINDOW_SIZE);
  p.add_u32(uint32_t(s.term_height));
  p.add_u32(uint32_t(s.term_width));
  p.add_u32(0);
  p.add_u32(0);
  ssh1_send(s, p);
}

void ssh1_send_special(SshSession& s, int code) {
  if (s.state == SshState::PrePacket || s.state == SshState::Closed || !s.ssh1) return;
  if (code == TS_NOP || code == TS_PING) {
    // This server is marked as unable to cope with IGNORE messages, so the keepalive is skipped;
    // ssh1_special_commands hides the menu entry for the same reason.
    if (s.remote_bugs & bug_ssh1_ignore) return;
    Ssh1Packet p(SSH1_MSG_IGNORE);
    p.add_string(std::string_view());
    ssh1_send(s, p);
  } else if (code == TS_EOF) {
    if (s.state != SshState::Session) {
      // EOF would be premature before the shell or command is running, so start_command sends it
      // once the session is open.
      s.eof_needed = true;
      return;
    }
    ssh1_send(s, Ssh1Packet(SSH1_CMSG_EOF));
    ssh_logevent(s, "Sent EOF message");
  } else if (code == TS_BRK) {
    ssh_logevent(s, "Unable to send BREAK signal in SSH-1");
  }
}

const SpecialCommand* ssh1_special_commands(SshSession& s) {
  if (s.remote_bugs & bug_ssh1_ignore) return nullptr;
  s.specials = {{"IGNORE message", TS_NOP}, {nullptr, TS_EXITMENU}};
  // The pointer leads into s.specials and holds only until that list is next assigned. The entry
  // with TS_EXITMENU ends it.
  return s.specials.data();
}

void ssh1_unthrottle(SshSession& s, int held) {
  if (!s.ssh1) return;
  // Called as the terminal drains. Without the flag test, each call would take away a share that a
  // channel may be holding.
  if (s.ssh1->output_throttled && held < kMaxBuffered) {
    s.ssh1->output_throttled = false;
    throttle(s, -1);
  }
}

void ssh1_free_channels(SshSession& s) {
  // Drops all records and their local ends without sending any close message; the empty tree
  // itself remains.
  if (s.ssh1 && s.ssh1->channels) s.ssh1->channels->clear();
}

void ssh1_throttle_ends(SshSession& s, bool enable) {
  if (!s.ssh1 || !s.ssh1->channels) return;
  for (auto& [local, c] : *s.ssh1->channels)
    if (c.end) c.end->throttle_override(enable);
}

void ssh1_request_remote_forward(SshSession& s, int sport, const std::string& host, int dport,
                                 uint32_t serial) {
  if (s.state == SshState::Closed || !s.ssh1) return;
  Ssh1Packet p(SSH1_CMSG_PORT_FORWARD_REQUEST);
  p.add_u32(uint32_t(sport));
  p.add_string(std::string_view(host));
  p.add_u32(uint32_t(dport));
  // One serial per request, queued in sending order, because the replies carry nothing that says
  // which request they answer.
  s.ssh1->forward_replies.push_back(serial);
  ssh1_send(s, p);
}

Channel* ssh1_channel_open_direct(SshSession& s, const char* host, int port,
                                  std::unique_ptr<ChannelEnd> end) {
  if (s.state == SshState::Closed || !s.ssh1 || !s.ssh1->channels) return nullptr;
  ssh_logevent(s, "Opening forwarded connection to %s:%d", host, port);
  // The server's number is unknown until handle_open_confirmation fills it in, so 0 only holds the
  // place. While half_open is set, nothing may be sent on the channel.
  Ssh1Channel& c = new_channel(s, ChannelKind::ForwardedPortPending, 0);
  c.half_open = true;
  c.end = std::move(end);
  uint32_t local = c.local_id;
  Ssh1Packet p(SSH1_MSG_PORT_OPEN);
  p.add_u32(local);
  p.add_string(std::string_view(host));
  p.add_u32(uint32_t(port));
  ssh1_send(s, p);
  // Sending may have ended the session, so the record is looked up again by id and not returned
  // through the old reference.
  if (s.state == SshState::Closed || !s.ssh1 || !s.ssh1->channels) return nullptr;
  return find_channel(s, local);
}

int ssh1_channel_write(Channel* c, const void* data, size_t len) {
  SshSession& s = *c->ssh;
  auto* ch = static_cast<Ssh1Channel*>(c);
  if (s.state == SshState::Closed || !s.ssh1 || len == 0) return 0;
  if (ch->closes & kSsh1CloseSent) return 0;
  if (ch->half_open) {
    // Kept until the server confirms the channel, as there is no channel number to send it to yet.
    bytequeue_append(&ch->out, data, len);
    return 0;
  }
  // SSH-1 has no windows: the data goes at once, in pieces a packet holds
  // comfortably; the connection's own backlog throttles every end.
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t remote = ch->remote_id;
  for (size_t done = 0; done < len;) {
    size_t n = len - done;
    // A write of 40000 bytes goes as 16384, 16384 and 7232.
    if (n > 16384) n = 16384;
    send_channel_data(s, remote, std::span<const uint8_t>(p + done, n));
    if (s.state == SshState::Closed) return 0;
    done += n;
  }
  return 0;
}

void ssh1_channel_close(Channel* c) {
  SshSession& s = *c->ssh;
  auto* ch = static_cast<Ssh1Channel*>(c);
  if (s.state == SshState::Closed || !s.ssh1 || (ch->closes & kSsh1CloseSent)) return;
  // Set even if the CLOSE itself has to wait. From here on ssh1_channel_write drops new data, and
  // a second close does nothing.
  ch->closes |= kSsh1CloseSent;
  release_throttle(s, *ch);
  if (ch->kind == ChannelKind::X11) ssh_logevent(s, "Forwarded X11 connection terminated");
  if (ch->kind == ChannelKind::ForwardedPort || ch->kind == ChannelKind::ForwardedPortPending)
    ssh_logevent(s, "Forwarded port closed");
  // A channel still awaiting confirmation closes when it comes.
  if (ch->half_open) return;
  Ssh1Packet r(SSH1_MSG_CHANNEL_CLOSE);
  r.add_u32(ch->remote_id);
  ssh1_send(s, r);
}

void ssh1_channel_unthrottle(Channel* c, int buffered) {
  SshSession& s = *c->ssh;
  auto* ch = static_cast<Ssh1Channel*>(c);
  if (!s.ssh1 || !ch->throttled || buffered >= kMaxBuffered) return;
  ch->throttled = false;
  throttle(s, -1);
}

void ssh1_channel_local_closed(Channel* c) {
  auto* ch = static_cast<Ssh1Channel*>(c);
  // The end is released even if the session is already over, so the record does not keep a local
  // end that has closed.
  ch->end.reset();
  SshSession& s = *c->ssh;
  if (s.state == SshState::Closed || !s.ssh1) return;
  release_throttle(s, *ch);
  if (!ch->half_open) {
    uint32_t local = ch->local_id;
    // What is queued must go before the CLOSE. A half-open channel skips this and keeps its queue
    // for handle_open_confirmation, which sends it in the same order.
    if (!send_queued(s, *ch)) return;
    ch = find_channel(s, local);
    if (!ch) return;
  }
  ssh1_channel_close(ch);
}
