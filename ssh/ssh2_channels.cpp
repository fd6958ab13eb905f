// SSH-2 channels (RFC 4254 5 to 7): the channel tree, windows and flow
// control both ways, the channel and global-request handlers, exit status
// and signal, and the Backend operations resize, send_special,
// special_commands and unthrottle.
#include <cstring>
#include <string>

#include "ssh/agentfwd.h"
#include "ssh/portfwd.h"
#include "ssh/ssh.h"
#include "ssh/ssh1.h"
#include "ssh/x11fwd.h"
#include "util/memory.h"
#include "util/texts.h"

namespace {

// Compares instead of subtracting, because the difference of two unsigned 32-bit ids may not fit
// an int.
int compare_channels(void* a, void* b) {
  uint32_t x = static_cast<Channel*>(a)->local_id, y = static_cast<Channel*>(b)->local_id;
  return x < y ? -1 : x > y ? 1 : 0;
}

// The key comes first and the channel second. The order must agree with compare_channels(), or
// lookups would miss channels that are in the tree.
int compare_id_to_channel(void* key, void* elem) {
  uint32_t x = *static_cast<uint32_t*>(key), y = static_cast<Channel*>(elem)->local_id;
  return x < y ? -1 : x > y ? 1 : 0;
}

constexpr uint32_t kProtocolError = 2;  // SSH_DISCONNECT_PROTOCOL_ERROR

}  // namespace

// ---- The tree

uint32_t ssh2_channel_alloc_id(SshSession& s) {
  // The first position whose id is not its index + 256 (ids are sorted and
  // distinct, so id - index never falls as the index grows).
  int lo = 0, hi = s.channels ? tree_count(s.channels) : 0;
  // With ids 256, 257 and 259, mid 1 holds 257 as expected, so lo becomes 2; mid 2 holds 259
  // instead of 258, so hi becomes 2 and the free id is 258. Without a gap, lo ends at the count
  // and the id follows the last one.
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    auto* c = static_cast<Channel*>(tree_at(s.channels, mid));
    if (c->local_id == uint32_t(mid) + kSsh2FirstChannelId)
      lo = mid + 1;
    else
      hi = mid;
  }
  return uint32_t(lo) + kSsh2FirstChannelId;
}

// The tree owns the channel from here on and deletes it in remove_channel() or
// ssh2_free_channels(). local_id must be set beforehand and stay unchanged, since the tree is
// sorted by it.
void ssh2_channel_insert(SshSession& s, Channel* c) {
  if (!s.channels) s.channels = tree_create(compare_channels);
  c->ssh = &s;
  tree_insert(s.channels, c);
}

Channel* ssh2_channel_find(SshSession& s, uint32_t id) {
  if (!s.channels) return nullptr;
  return static_cast<Channel*>(tree_find(s.channels, &id, compare_id_to_channel));
}

namespace {

// Clears `mainchan` when it names this channel, so it cannot dangle. The caller's own pointer is
// dead afterwards.
void remove_channel(SshSession& s, Channel* c) {
  if (s.channels) tree_remove(s.channels, c);
  if (s.mainchan == c) s.mainchan = nullptr;
  delete c;
}

}  // namespace

// A confirmed main channel is deleted with the tree, so only a half-open one is deleted
// separately; doing both would free it twice.
void ssh2_free_channels(SshSession& s) {
  // A main channel still awaiting its confirmation is not in the tree yet.
  if (s.mainchan && s.mainchan->half_open) delete s.mainchan;
  s.mainchan = nullptr;
  if (!s.channels) return;
  while (void* e = tree_remove_at(s.channels, 0)) delete static_cast<Channel*>(e);
  tree_destroy(s.channels);
  s.channels = nullptr;
  s.mainchan = nullptr;
}

// False means the session is being disconnected, so the caller must not go on to accept the
// channel. The initial window is not tested: a window of 0 is legal and can grow by later
// adjustments.
bool ssh2_channel_accept_remote(SshSession& s, uint32_t, uint32_t max_packet) {
  // A maximum packet of 0 would let no data through ever, and a sender
  // that cut pieces of it would never finish.
  if (max_packet == 0) {
    ssh2_disconnect(s, nullptr, "Server's channel maximum packet size is zero", kProtocolError,
                    false);
    return false;
  }
  return true;
}

// ---- Sending (flow control towards the server)

void ssh2_try_send(Channel* c) {
  // Taken before the loop, because `c` may be freed by a send while the session state still has to
  // be read.
  SshSession& s = *c->ssh;
  // Pieces are also kept below the 32768-byte payload every implementation
  // must accept (RFC 4253 6.1), whatever maximum the server names.
  constexpr uint32_t kMaxPiece = 32768;
  std::vector<uint8_t> buf;
  while (c->remote_window > 0 && bytequeue_size(&c->out) > 0 && s.state != SshState::Closed) {
    // With 100000 bytes queued, a window of 50000 and a packet limit of 40000, the first piece is
    // 32768 bytes and the second the 17232 left in the window. The other 50000 wait for an
    // adjustment.
    uint32_t n = uint32_t(bytequeue_size(&c->out));
    if (n > c->remote_window) n = c->remote_window;
    if (n > c->remote_max_packet) n = c->remote_max_packet;
    if (n > kMaxPiece) n = kMaxPiece;
    // Reached only with a packet limit of 0, which would otherwise loop forever on empty pieces.
    if (n == 0) break;
    buf.resize(n);
    bytequeue_peek(&c->out, buf.data(), int(n));
    // Taken off the queue before sending, so a nested send on this channel cannot repeat the same
    // bytes.
    bytequeue_consume(&c->out, int(n));
    SshPacket p(SSH2_MSG_CHANNEL_DATA);
    p.add_u32(c->remote_id);
    // Covers the data string alone; the channel number added before it stays readable in the log.
    p.set_blank_mode(BlankMode::Omit, s.cfg->SSHLogOmitPasswords != 0, s.cfg->SSHLogOmitData != 0);
    p.add_string(std::span<const uint8_t>(buf.data(), n));
    p.set_blank_mode(BlankMode::None, false, false);
    // Charged before the send, since `c` may not exist after it.
    c->remote_window -= n;
    // Sending may start a re-exchange, and a failing one closes the session
    // and frees this channel.
    ssh2_pkt_send(s, std::move(p));
    if (s.state == SshState::Closed) return;
  }
}

void ssh2_try_send_and_unthrottle(Channel* c) {
  if (c->closing) return;
  ssh2_try_send(c);
  if (c->ssh->state == SshState::Closed) return;
  // The local end stays held back until its whole backlog has gone, and a channel that is to close
  // when drained keeps waiting too.
  if (bytequeue_size(&c->out) != 0 || c->half_open) return;
  if (c->close_when_drained)
    ssh2_channel_close(c);  // a finished local end's last bytes have gone
  else if (c->end)
    c->end->unthrottle();
}

int ssh2_channel_write(Channel* c, const void* data, size_t len) {
  if (c->ssh->state == SshState::Closed) return 0;
  // Queued first and sent second, so new bytes stay behind an earlier backlog. With a window of 0
  // they simply wait here.
  bytequeue_append(&c->out, data, len);
  ssh2_try_send(c);
  return bytequeue_size(&c->out);
}

// Raises the server's window to `target`, but only when less than half of it is left, which saves
// an adjustment for each data packet. For a target of 16384, 8192 bytes left send nothing, while
// 8191 left send an adjustment of 8193. A target of zero or below never sends. local_window must
// mirror what the server may still send, because handle_data() ends the session over an excess.
void ssh2_set_window(Channel* c, int64_t target) {
  if (c->closing) return;
  if (target > 2 * int64_t(c->local_window)) {
    SshPacket p(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
    p.add_u32(c->remote_id);
    p.add_u32(uint32_t(target - int64_t(c->local_window)));
    ssh2_pkt_send(*c->ssh, std::move(p));
    c->local_window = uint32_t(target);
  }
}

void ssh2_throttle_all(SshSession& s, bool enable, int bufsize) {
  // A repeated call in the same state changes nothing, not even overall_bufsize.
  if (enable == s.throttled_all) return;
  s.throttled_all = enable;
  s.overall_bufsize = bufsize;
  if (!s.channels) return;
  // tree_at() gives null past the last index, which ends the loop. Channels without a local end
  // are skipped.
  for (int i = 0; void* e = tree_at(s.channels, i); i++)
    if (auto* c = static_cast<Channel*>(e); c->end) c->end->throttle_override(enable);
}

// ---- Handlers

void ssh2_channel_close(Channel* c) {
  SshSession& s = *c->ssh;
  // The `closing` flag keeps our CLOSE from going out twice. The channel is not freed here: it
  // stays in the tree until the server's CLOSE reaches handle_close().
  if (s.state == SshState::Closed || c->closing) return;
  // A half-open channel has no remote number to name yet, so it is only marked;
  // handle_open_confirmation() sends the CLOSE once the number is known.
  if (!c->half_open) {
    SshPacket p(SSH2_MSG_CHANNEL_CLOSE);
    p.add_u32(c->remote_id);
    ssh2_pkt_send(s, std::move(p));
  }
  c->closing = true;
  if (c->kind == ChannelKind::X11) ssh_logevent(s, "Forwarded X11 connection terminated");
  if (c->kind == ChannelKind::ForwardedPort || c->kind == ChannelKind::ForwardedPortPending)
    ssh_logevent(s, "Forwarded port closed");
}

namespace {

void close_from_our_side(Channel* c) { ssh2_channel_close(c); }

bool handle_window_adjust(SshSession& s, SshPacket& p) {
  uint32_t id = p.get_u32();
  uint32_t add = p.get_u32();
  if (!p.ok()) return true;
  Channel* c = ssh2_channel_find(s, id);
  // An adjustment can cross with our CLOSE on the way, so late ones are ignored and not treated as
  // errors.
  if (!c || c->closing) return true;
  // RFC 4254 5.2: the window may not grow past 2^32 - 1 bytes.
  if (add > UINT32_MAX - c->remote_window) {
    // The test subtracts so that it cannot overflow itself: a window of 0xFFFFFF00 accepts 0xFF
    // more, but not 0x100.
    ssh2_disconnect(s, nullptr, "Server's window adjustment took the channel window past 2^32-1",
                    kProtocolError, false);
    return true;
  }
  c->remote_window += add;
  ssh2_try_send_and_unthrottle(c);
  return true;
}

bool handle_data(SshSession& s, SshPacket& p) {
  uint32_t id = p.get_u32();
  bool is_stderr = false;
  if (p.type() == SSH2_MSG_CHANNEL_EXTENDED_DATA) {
    if (p.get_u32() != 1) return true;  // only stderr (RFC 4254 5.2) is shown
    is_stderr = true;
  }
  std::span<const uint8_t> data = p.get_string();
  if (!p.ok()) return true;
  Channel* c = ssh2_channel_find(s, id);
  if (!c) return true;
  if (data.size() > c->local_window) {
    ssh2_disconnect(s, nullptr, "Server sent more data than the channel window allowed",
                    kProtocolError, false);
    return true;
  }
  // Charged before delivery, because delivering can lead back into ssh2_set_window(), which must
  // see the reduced window.
  c->local_window -= uint32_t(data.size());
  // Stays -1 where no backlog is reported, which skips the refill at the end.
  int held = -1;
  switch (c->kind) {
    case ChannelKind::MainSession:
      held = s.fe->deliver_output(is_stderr, reinterpret_cast<const char*>(data.data()),
                                  int(data.size()));
      // The terminal may have answered through the session meanwhile.
      c = ssh2_channel_find(s, id);
      if (!c || s.state == SshState::Closed) return true;
      break;
    case ChannelKind::ForwardedPortPending:
      // Data that comes before the open is confirmed is discarded, and the window is topped up as
      // if it had been consumed.
      ssh2_set_window(c, kSsh2LocalWindow);
      break;
    case ChannelKind::Agent:
    case ChannelKind::X11:
    case ChannelKind::ForwardedPort:
      // Once the local end is gone the data is discarded and counts as nothing held, so the server
      // is not stalled while our queued bytes drain.
      held = c->end ? c->end->send(data) : 0;
      // The end may have answered on the channel, or closed the session.
      c = ssh2_channel_find(s, id);
      if (!c || s.state == SshState::Closed) return true;
      break;
  }
  int64_t full = c->kind == ChannelKind::MainSession ? kSsh2MainWindow : kSsh2LocalWindow;
  // The target is the full window less what the receiver still holds. If the full window were
  // 16384 and 4096 bytes were held, the target would be 12288, sent once fewer than 6144 bytes are
  // left. A backlog as large as the window gets no refill, so the server stops when the window
  // runs out; for the main channel SshSession::unthrottle() can open it again.
  if (held >= 0 && held < full) ssh2_set_window(c, full - held);
  return true;
}

bool handle_eof(SshSession& s, SshPacket& p) {
  Channel* c = ssh2_channel_find(s, p.get_u32());
  if (!p.ok() || !c) return true;
  // The main session takes no action on the server's EOF and waits for its CLOSE.
  if (c->kind == ChannelKind::MainSession) return true;
  // Forwarded connections are not kept half closed: the server's EOF shuts the local end and
  // starts our CLOSE.
  if (c->end) c->end->close_local();
  close_from_our_side(c);
  return true;
}

bool handle_close(SshSession& s, SshPacket& p) {
  uint32_t id = p.get_u32();
  Channel* c = p.ok() ? ssh2_channel_find(s, id) : nullptr;
  if (!c || c->half_open) {
    // Both cases break the protocol, since a channel must be confirmed before it can be closed.
    ssh_fatal(s, "Received CHANNEL_CLOSE for %s channel %d\n", c ? "half-open" : "nonexistent",
              int(id));
    return true;
  }
  if (c->kind == ChannelKind::MainSession) {
    // Cleared before the menu update, because special_commands() offers break and signals only
    // while `mainchan` is set.
    s.mainchan = nullptr;
    s.fe->update_specials_menu();
  } else {
    if (c->end) c->end->close_local();
    close_from_our_side(c);
  }
  // Each side owes one CLOSE. The branch for other kinds has already sent it and set `closing`, so
  // this normally serves the main session.
  if (!c->closing) {
    SshPacket r(SSH2_MSG_CHANNEL_CLOSE);
    r.add_u32(c->remote_id);
    ssh2_pkt_send(s, std::move(r));
  }
  remove_channel(s, c);
  // Losing the last channel ends the session, unless it was set up without a shell, when it may
  // stand with no channels open.
  if (!s.cfg->SshNoShell && (!s.channels || tree_count(s.channels) == 0))
    ssh2_disconnect(s, "All channels closed", nullptr, 0, true);
  return true;
}

void reply(SshSession& s, Channel* c, bool want, bool success) {
  // The server matches replies to its requests by order, so an answer it did not ask for would be
  // taken for another request's.
  if (!want) return;
  SshPacket r(success ? SSH2_MSG_CHANNEL_SUCCESS : SSH2_MSG_CHANNEL_FAILURE);
  r.add_u32(c->remote_id);
  ssh2_pkt_send(s, std::move(r));
}

// "exit-signal" comes in the layout of RFC 4254 6.10 (signal name) and in
// an older one with a signal number; the one whose fields end exactly at
// the end of the packet is taken.
void exit_signal(SshSession& s, SshPacket& p) {
  // Two copies, so both layouts are parsed from the same position.
  SshPacket named = p, numbered = p;
  std::string_view name = named.get_text();
  bool core_named = named.get_bool();
  std::string_view msg_named = named.get_text();
  (void)named.get_text();
  bool fits_named = named.ok() && named.at_end();
  uint32_t number = numbered.get_u32();
  bool core_numbered = numbered.get_bool();
  std::string_view msg_numbered = numbered.get_text();
  (void)numbered.get_text();
  bool fits_numbered = numbered.ok() && numbered.at_end();
  // A leading uint32 of 0 is an empty name in the standard layout.
  if (fits_named && fits_numbered && number == 0) fits_numbered = false;

  // Equal flags mean that neither layout fits, or both do. The signal is then unknown, and the
  // status is a plain 128 with no details logged.
  if (fits_named == fits_numbered) {
    s.exit_status = 128;
    ssh_logevent(s, "Server exited on signal%s%s%s", "", "", "");
    return;
  }
  std::string sig, core, msg;
  if (fits_numbered) {
    // Signal 9 gives 137; the mask keeps the status between 128 and 255.
    s.exit_status = int(128 + (number & 0x7F));
    sig = " " + std::to_string(number);
    core = core_numbered ? " (core dumped)" : "";
    msg = ssh_printable(msg_numbered);
  } else {
    static const struct {
      const char* name;
      int code;
    } kCodes[] = {{"INT", 130}, {"ILL", 132}, {"FPE", 136}, {"SEGV", 139}, {"TERM", 143},
                  {"ABRT", 150}};
    // Stands for names the table lacks; the name itself is still logged.
    s.exit_status = 128;
    for (const auto& k : kCodes)
      if (name == k.name) s.exit_status = k.code;
    if (!name.empty()) sig = " \"" + ssh_printable(name) + "\"";
    core = core_named ? " (core dumped)" : "";
    msg = ssh_printable(msg_named);
  }
  // Each part brings its own leading space, so a missing one leaves no gap: signal "TERM" (core
  // dumped) ("text").
  if (!msg.empty()) msg = " (\"" + msg + "\")";
  ssh_logevent(s, "Server exited on signal%s%s%s", sig.c_str(), core.c_str(), msg.c_str());
}

bool handle_channel_request(SshSession& s, SshPacket& p) {
  uint32_t id = p.get_u32();
  std::string_view type = p.get_text();
  bool want = p.get_bool();
  Channel* c = p.ok() ? ssh2_channel_find(s, id) : nullptr;
  // Stricter than handle_data(), which ignores an unknown channel: a request for one ends the
  // session.
  if (!c) {
    UniqueText why(text_format("Received channel request for nonexistent channel %d", int(id)));
    ssh2_disconnect(s, nullptr, why.get(), kProtocolError, false);
    return true;
  }
  if (c == s.mainchan && type == "exit-status") {
    uint32_t code = p.get_u32();
    if (p.ok()) {
      // The shell's status is 0 to 255; keep the int from going negative.
      s.exit_status = int(code & 0x7FFFFFFF);
      ssh_logevent(s, "Server sent command exit status %d", s.exit_status);
    }
    // A request cut short leaves exit_status as it was and is answered with a failure.
    reply(s, c, want, p.ok());
    return true;
  }
  if (c == s.mainchan && type == "exit-signal") {
    exit_signal(s, p);
    reply(s, c, want, true);
    return true;
  }
  // Other requests are refused, including an exit status sent for a channel that is not the main
  // one.
  reply(s, c, want, false);
  return true;
}

// No global request is granted, but the refusal still matters: a server's keepalive only needs
// some answer to know that the connection lives.
bool handle_global_request(SshSession& s, SshPacket& p) {
  (void)p.get_text();
  bool want = p.get_bool();
  if (want) ssh2_pkt_send(s, SshPacket(SSH2_MSG_REQUEST_FAILURE));
  return true;
}

// A channel the server opens, before its kind and local end are set.
std::unique_ptr<Channel> accepted_channel(SshSession& s, uint32_t sender, uint32_t window,
                                          uint32_t max_packet) {
  auto c = std::make_unique<Channel>();
  c->ssh = &s;
  c->remote_id = sender;
  // The id is not reserved until ssh2_channel_insert(), so no other channel may be allocated in
  // between.
  c->local_id = ssh2_channel_alloc_id(s);
  c->remote_window = window;
  c->remote_max_packet = max_packet;
  c->local_window = kSsh2LocalWindow;
  return c;
}

bool handle_channel_open(SshSession& s, SshPacket& p) {
  std::string type(p.get_text());
  uint32_t sender = p.get_u32();
  uint32_t window = p.get_u32();
  uint32_t max_packet = p.get_u32();
  if (!p.ok()) return true;
  const char* refusal = "Unsupported channel type requested";
  std::unique_ptr<Channel> accepted;
  if (type == "x11") {
    std::string_view raw_addr = p.get_text();
    std::string addr = ssh_printable(raw_addr);
    uint32_t oport = p.get_u32();
    ssh_logevent(s, "Received X11 connect request from %s:%d", addr.c_str(), int(oport));
    if (!s.x11_enabled) {
      refusal = "X11 forwarding is not enabled";
    } else if (!p.ok() || !ssh2_channel_accept_remote(s, window, max_packet)) {
      // Tells the two failures apart: a refused packet size has ended the session and allows no
      // reply, while a malformed request is refused below.
      if (s.state == SshState::Closed) return true;
      refusal = "Unable to open an X11 connection";
    } else {
      accepted = accepted_channel(s, sender, window, max_packet);
      accepted->kind = ChannelKind::X11;
      if (ErrorText err = x11_open(s, accepted.get(), raw_addr, oport)) {
        (void)err;  // the socket layer's text; the refusal says what failed
        accepted.reset();
        refusal = "Unable to open an X11 connection";
      } else {
        ssh_logevent(s, "Opening X11 forward connection succeeded");
      }
    }
  } else if (type == "forwarded-tcpip") {
    if (!ssh2_channel_accept_remote(s, window, max_packet)) return true;  // the session has ended
    accepted = accepted_channel(s, sender, window, max_packet);
    accepted->kind = ChannelKind::ForwardedPort;
    // Null means success; otherwise the text goes to the server as the reason, and the unused
    // channel is freed.
    refusal = portfwd_forwarded_open(s, p, accepted.get());
    if (refusal) accepted.reset();
  } else if (type == "auth-agent@openssh.com") {
    if (!s.agentfwd_enabled) {
      refusal = "Agent forwarding is not enabled";
    } else if (ssh2_channel_accept_remote(s, window, max_packet)) {
      accepted = accepted_channel(s, sender, window, max_packet);
      accepted->kind = ChannelKind::Agent;
      agentfwd_attach(accepted.get());
    } else {
      return true;  // the session has ended
    }
  }
  if (accepted) {
    Channel* c = accepted.release();
    uint32_t local = c->local_id;
    // In the tree before the confirmation goes out, so the server's first message for this id
    // finds its channel.
    ssh2_channel_insert(s, c);
    SshPacket r(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
    r.add_u32(sender);
    r.add_u32(local);
    r.add_u32(kSsh2LocalWindow);
    r.add_u32(kSsh2LocalMaxPacket);
    ssh2_pkt_send(s, std::move(r));
    return true;
  }
  SshPacket r(SSH2_MSG_CHANNEL_OPEN_FAILURE);
  r.add_u32(sender);
  // One reason code serves all the refusals here; the text that follows tells them apart.
  r.add_u32(2);  // SSH_OPEN_CONNECT_FAILED
  r.add_string(std::string_view(refusal));
  r.add_string(std::string_view("en"));
  ssh2_pkt_send(s, std::move(r));
  ssh_logevent(s, "Rejected channel open: %s", refusal);
  return true;
}

bool handle_open_confirmation(SshSession& s, SshPacket& p) {
  Channel* c = ssh2_channel_find(s, p.get_u32());
  uint32_t remote = p.get_u32(), window = p.get_u32(), max_packet = p.get_u32();
  if (!p.ok() || !c || c->kind != ChannelKind::ForwardedPortPending) return true;
  if (!ssh2_channel_accept_remote(s, window, max_packet)) return true;
  c->remote_id = remote;
  c->half_open = false;
  c->kind = ChannelKind::ForwardedPort;
  c->remote_window = window;
  c->remote_max_packet = max_packet;
  // The local side closed while the open was on its way, and ssh2_channel_close() had no remote
  // number to use. Its CLOSE goes out now, and the channel stays until the server answers.
  if (c->closing) {
    SshPacket r(SSH2_MSG_CHANNEL_CLOSE);
    r.add_u32(c->remote_id);
    ssh2_pkt_send(s, std::move(r));
  } else if (c->end) {
    c->end->opened();
  } else {
    ssh2_try_send_and_unthrottle(c);  // what a finished local end left queued
  }
  return true;
}

bool handle_open_failure(SshSession& s, SshPacket& p) {
  Channel* c = ssh2_channel_find(s, p.get_u32());
  uint32_t code = p.get_u32();
  std::string desc = ssh_printable(p.get_text());
  if (!p.ok() || !c || c->kind != ChannelKind::ForwardedPortPending) return true;
  static const char* const kReasons[] = {"Administratively prohibited", "Connect failed",
                                         "Unknown channel type", "Resource shortage"};
  // Codes count from 1 and the table from 0, so 2 gives "Connect failed"; 0 and 5 or more fall to
  // the unknown text.
  const char* reason = code >= 1 && code <= 4 ? kReasons[code - 1] : "<unknown reason code>";
  ssh_logevent(s, "Forwarded connection refused by server: %s [%.*s]", reason, int(desc.size()),
               desc.data());
  // No CLOSE is exchanged for a channel that never opened, so it can be deleted at once, its local
  // end with it.
  remove_channel(s, c);
  return true;
}

// Pairs replies with requests purely by order. Only the front of the queue has its two message
// types in the dispatch table, so handlers must be queued in the order their requests are sent.
bool handle_reply(SshSession& s, SshPacket& p) {
  if (s.reply_handlers.empty()) return true;
  QueuedReplyHandler h = s.reply_handlers.front();
  s.reply_handlers.pop_front();
  // The old types are cleared before the next pair is installed: both pairs may be the same, and
  // the reverse order would wipe the new entries.
  s.dispatch[h.type1] = nullptr;
  s.dispatch[h.type2] = nullptr;
  if (!s.reply_handlers.empty()) {
    s.dispatch[s.reply_handlers.front().type1] = handle_reply;
    s.dispatch[s.reply_handlers.front().type2] = handle_reply;
  }
  // Runs last, on a copy already off the queue, so a callback that queues another handler finds
  // the queue and dispatch table settled.
  h.callback(s, p, h.ctx);
  return true;
}

}  // namespace

Channel* ssh2_channel_open_direct(SshSession& s, const char* host, int port,
                                  std::unique_ptr<ChannelEnd> end) {
  if (s.state == SshState::Closed) return nullptr;
  auto* c = new Channel;
  c->local_id = ssh2_channel_alloc_id(s);
  c->local_window = kSsh2LocalWindow;
  c->half_open = true;
  c->kind = ChannelKind::ForwardedPortPending;
  c->end = std::move(end);
  ssh2_channel_insert(s, c);
  // Kept apart from the channel, which the send below may free.
  uint32_t id = c->local_id;
  std::string shown = ssh_printable(host);
  ssh_logevent(s, "Opening forwarded connection to %s:%d", shown.c_str(), port);
  SshPacket p(SSH2_MSG_CHANNEL_OPEN);
  p.add_string(std::string_view("direct-tcpip"));
  p.add_u32(id);
  p.add_u32(kSsh2LocalWindow);
  p.add_u32(kSsh2LocalMaxPacket);
  p.add_string(std::string_view(host));
  p.add_u32(uint32_t(port));
  // The originator's address and port, which this function is not given.
  p.add_string(std::string_view("0.0.0.0"));
  p.add_u32(0);
  ssh2_pkt_send(s, std::move(p));
  // Sending may have ended the session, and freed the channel with its end.
  if (s.state == SshState::Closed) return nullptr;
  return ssh2_channel_find(s, id);
}

void ssh2_channel_local_closed(Channel* c) {
  // A null `end` on a live channel tells the handlers that nobody takes incoming data any more.
  c->end.reset();
  // What the local side sent before it closed still goes to the server
  // (an upload ends with the sender's close); the CLOSE follows it.
  if (bytequeue_size(&c->out) != 0 && c->ssh->state != SshState::Closed) {
    // ssh2_try_send_and_unthrottle() completes the close once an adjustment or the open
    // confirmation has let the queue empty.
    c->close_when_drained = true;
    return;
  }
  ssh2_channel_close(c);
}

void ssh2_queue_reply_handler(SshSession& s, uint8_t type1, uint8_t type2,
                              void (*callback)(SshSession&, SshPacket&, void*), void* ctx) {
  s.reply_handlers.push_back({type1, type2, callback, ctx});
  // Later entries must not touch the dispatch table; handle_reply() installs each when it reaches
  // the front.
  if (s.reply_handlers.size() == 1) {
    s.dispatch[type1] = handle_reply;
    s.dispatch[type2] = handle_reply;
  }
}

void ssh2_channels_begin(SshSession& s) {
  // Banners belong to the login phase, which is over by now.
  s.dispatch[SSH2_MSG_USERAUTH_BANNER] = nullptr;
  if (!s.channels) s.channels = tree_create(compare_channels);
  s.dispatch[SSH2_MSG_GLOBAL_REQUEST] = handle_global_request;
  s.dispatch[SSH2_MSG_CHANNEL_WINDOW_ADJUST] = handle_window_adjust;
}

void ssh2_channels_install_handlers(SshSession& s) {
  // Both data messages share one handler, which tells them apart by packet type.
  s.dispatch[SSH2_MSG_CHANNEL_DATA] = handle_data;
  s.dispatch[SSH2_MSG_CHANNEL_EXTENDED_DATA] = handle_data;
  s.dispatch[SSH2_MSG_CHANNEL_EOF] = handle_eof;
  s.dispatch[SSH2_MSG_CHANNEL_CLOSE] = handle_close;
  s.dispatch[SSH2_MSG_CHANNEL_OPEN_CONFIRMATION] = handle_open_confirmation;
  s.dispatch[SSH2_MSG_CHANNEL_OPEN_FAILURE] = handle_open_failure;
  s.dispatch[SSH2_MSG_CHANNEL_REQUEST] = handle_channel_request;
  s.dispatch[SSH2_MSG_CHANNEL_OPEN] = handle_channel_open;
}

// ---- Backend operations with channel content

void SshSession::resize(int columns, int rows) {
  // Stored before the state is examined, so a size that cannot be sent now is still remembered.
  term_width = columns;
  term_height = rows;
  if (version == 1) return ssh1_resize(*this);
  if (state == SshState::Intermediate) {
    size_needed = true;
    return;
  }
  if (state != SshState::Session || cfg->NoPTY || !mainchan) return;
  SshPacket p(SSH2_MSG_CHANNEL_REQUEST);
  p.add_u32(mainchan->remote_id);
  p.add_string(std::string_view("window-change"));
  // Asks for no reply, so no reply handler has to be queued.
  p.add_bool(false);
  p.add_u32(uint32_t(columns));
  p.add_u32(uint32_t(rows));
  // The width and height in pixels; zeros leave the columns and rows to count.
  p.add_u32(0);
  p.add_u32(0);
  ssh2_pkt_send(*this, std::move(p));
}

namespace {

// Relies on the TS_SIG codes being consecutive in the order of this table: TS_SIGABRT + 2 must be
// FPE. A code outside the range gives null, which send_special() ignores.
const char* signal_name(int code) {
  static const char* const kNames[] = {"ABRT", "ALRM", "FPE", "HUP",  "ILL",  "INT", "KILL",
                                       "PIPE", "QUIT", "SEGV", "TERM", "USR1", "USR2"};
  return code >= TS_SIGABRT && code <= TS_SIGUSR2 ? kNames[code - TS_SIGABRT] : nullptr;
}

}  // namespace

void SshSession::send_special(int code) {
  if (version == 1) return ssh1_send_special(*this, code);
  bool up = state != SshState::PrePacket && state != SshState::Closed && version == 2;
  if (!up) return;
  if (code == TS_NOP || code == TS_PING) {
    // An IGNORE message belongs to no channel, so this works before the main channel exists.
    SshPacket p(SSH2_MSG_IGNORE);
    p.add_string(std::string_view());
    ssh2_pkt_send_now(*this, std::move(p));
  } else if (code == TS_BRK) {
    if (!mainchan) return;
    SshPacket p(SSH2_MSG_CHANNEL_REQUEST);
    p.add_u32(mainchan->remote_id);
    p.add_string(std::string_view("break"));
    p.add_bool(false);
    // A break length of 0 asks for the server's default.
    p.add_u32(0);
    ssh2_pkt_send(*this, std::move(p));
  } else if (code == TS_EOF) {
    if (state != SshState::Session) {
      // Remembered instead of sent, as there is no running session yet to carry it.
      eof_needed = true;
      return;
    }
    if (mainchan) {
      SshPacket p(SSH2_MSG_CHANNEL_EOF);
      p.add_u32(mainchan->remote_id);
      ssh2_pkt_send(*this, std::move(p));
    }
    // Closes the sending side only; output from the server still arrives.
    send_ok = false;
    ssh_logevent(*this, "Sent EOF message");
  } else if (code == TS_REKEY) {
    // A request made while an exchange is running is dropped.
    if (!kex_in_progress) (void)ssh2_kex(*this, "at user request", -1, nullptr);
  } else if (const char* name = signal_name(code)) {
    if (!mainchan) return;
    SshPacket p(SSH2_MSG_CHANNEL_REQUEST);
    p.add_u32(mainchan->remote_id);
    p.add_string(std::string_view("signal"));
    p.add_bool(false);
    p.add_string(std::string_view(name));
    ssh2_pkt_send(*this, std::move(p));
    ssh_logevent(*this, "Sent signal SIG%s", name);
  }
}

const SpecialCommand* SshSession::special_commands() {
  if (version == 1) return ssh1_special_commands(*this);
  if (version != 2) return nullptr;
  // Rebuilt on each call, so the returned pointer is good only until the next one, and the list
  // follows whether a main channel exists.
  specials = {{"IGNORE message", TS_NOP}, {"Repeat key exchange", TS_REKEY}};
  if (mainchan) {
    static const SpecialCommand kSignals[] = {
        {nullptr, TS_SEP},
        {"Break", TS_BRK},
        {"SIGINT (Interrupt)", TS_SIGINT},
        {"SIGTERM (Terminate)", TS_SIGTERM},
        {"SIGKILL (Kill)", TS_SIGKILL},
        {"SIGQUIT (Quit)", TS_SIGQUIT},
        {"SIGHUP (Hangup)", TS_SIGHUP},
        {"More signals", TS_SUBMENU},
        {"SIGABRT", TS_SIGABRT},
        {"SIGALRM", TS_SIGALRM},
        {"SIGFPE", TS_SIGFPE},
        {"SIGILL", TS_SIGILL},
        {"SIGPIPE", TS_SIGPIPE},
        {"SIGSEGV", TS_SIGSEGV},
        {"SIGUSR1", TS_SIGUSR1},
        {"SIGUSR2", TS_SIGUSR2},
        {nullptr, TS_EXITMENU},
    };
    specials.insert(specials.end(), std::begin(kSignals), std::end(kSignals));
  }
  // The TS_EXITMENU that ends kSignals closes the submenu; this one ends the whole list, with or
  // without the signals.
  specials.push_back({nullptr, TS_EXITMENU});
  return specials.data();
}

void SshSession::unthrottle(int held) {
  if (version == 1) return ssh1_unthrottle(*this, held);
  // Widened to 64 bits so that a backlog beyond the window gives a negative target, which
  // ssh2_set_window() leaves without effect.
  if (mainchan) ssh2_set_window(mainchan, int64_t(kSsh2MainWindow) - held);
}
