// The SSH back end: connecting, the identification exchange (RFC 4253
// 4.2), the incoming pipeline that feeds the packet reader, freezing,
// closing, and the simple Backend operations.
#include "ssh/ssh.h"

#include <climits>
#include <cstdarg>
#include <cstring>

#include "backends/net_backend.h"
#include "crypto/pubkey.h"
#include "crypto/random.h"
#include "ssh/ssh1.h"
#include "ssh/channel_socket.h"
#include "ssh/portfwd.h"
#include "terminal/logging.h"
#include "util/memory.h"
#include "util/texts.h"
#include "util/tick.h"
#include "util/timer.h"

namespace {

// Padding, cookies and keys come from the random pool; the session holds a
// reference on it from a successful start to its end.
void pool_random_bytes(uint8_t* out, size_t len) {
  for (size_t i = 0; i < len; i++) out[i] = pool_byte();
}

void log_bug(void* ctx, const char* message) {
  ssh_logevent(*static_cast<SshSession*>(ctx), "%s", message);
}

void log_raw(SshSession& s, int direction, const void* data, size_t len) {
  if (s.logctx && len) log_packet(s.logctx, direction, 0, nullptr, data, int(len), 0, nullptr);
}

}  // namespace

std::string ssh_printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) c = '?';
  return out;
}

SshSession::SshSession(Frontend* f, const SessionConfig& c)
    : fe(f),
      cfg(std::make_unique<SessionConfig>(c)),
      term_width(c.TermWidth),
      term_height(c.TermHeight),
      random(pool_random_bytes),
      bpp(pool_random_bytes) {
  max_data_size = parse_size(cfg->RekeyBytes);
}

SshSession::~SshSession() {
  state = SshState::Closed;
  timer_forget_context(this);
  ssh2_free_channels(*this);
  ssh1_free_channels(*this);
  channel_sockets_close_all(*this);
  portfwd_free(*this);
  if (sock) {
    sock->close();
    sock = nullptr;
  }
  pinger.reset();
  ssh1.reset();
  secure_wipe(session_id, sizeof session_id);
  if (holds_pool) pool_unref();
}

void ssh_logevent(SshSession& s, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  UniqueText text(text_vformat(format, ap));
  va_end(ap);
  s.fe->log_event(text.get());
}

ErrorText SshSession::connect(const char* h, int p, char** real_host, bool no_delay,
                              bool keep_alive) {
  host = h;
  port = protocol_port(PROT_SSH, p);
  // TCPNoDelay reaches the socket here: key-exchange and login round trips
  // are small writes that Nagle's algorithm would hold back.
  ConnectOptions options{.oob_inline = true, .no_delay = no_delay, .keep_alive = keep_alive};
  ErrorText err = net_backend_connect(fe, *cfg, h, port, real_host, options, this, &sock);
  if (err) {
    sock = nullptr;
    fe->notify_remote_exit();
  }
  return err;
}

// ---- Outgoing raw bytes, freezing, closing

void ssh_send_raw(SshSession& s, const void* data, size_t len) {
  if (!s.sock) return;
  log_raw(s, PKT_OUTGOING, data, len);
  int backlog = s.sock->write(static_cast<const char*>(data), int(len));
  if (backlog > kSshMaxBacklog) ssh2_throttle_all(s, true, backlog);
}

void ssh_freeze(SshSession& s) {
  s.frozen = true;
  if (s.sock) s.sock->set_frozen(true);
}

namespace {
void feed_packets(SshSession& s, const uint8_t* data, size_t len);
}

void ssh_unfreeze(SshSession& s) {
  s.frozen = false;
  if (s.sock) s.sock->set_frozen(false);
  feed_packets(s, nullptr, 0);
}

bool ssh_close(SshSession& s, bool notify) {
  s.state = SshState::Closed;
  timer_forget_context(&s);
  bool had_socket = s.sock != nullptr;
  if (s.sock) {
    s.sock->close();
    s.sock = nullptr;
  }
  ssh2_free_channels(s);
  ssh1_free_channels(s);
  channel_sockets_close_all(s);  // forwarded sockets without a channel
  portfwd_free(s);               // the listeners
  s.send_ok = false;
  if (had_socket && notify) {
    s.fe->notify_remote_exit();
    return false;
  }
  return had_socket;
}

void ssh_fatal(SshSession& s, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  UniqueText text(text_vformat(format, ap));
  va_end(ap);
  // Report first, then end: the front end sees the error before it acts on
  // the end of the session (and so does not take it for a clean exit).
  bool notify = ssh_close(s, false);
  s.fe->log_event(text.get());
  s.fe->fatal_error("%s", text.get());
  if (notify) s.fe->notify_remote_exit();
}

void ssh_socket_closing(SshSession& s, const char* text) {
  bool notify = ssh_close(s, false);
  if (!text)
    text = s.close_expected ? "Server closed network connection"
                            : "Server unexpectedly closed network connection";
  if (s.close_expected && s.clean_exit && s.exit_status < 0) s.exit_status = 0;
  if (notify) s.fe->notify_remote_exit();
  s.fe->log_event(text);
  if (!(s.close_expected && s.clean_exit)) s.fe->fatal_error("%s", text);
}

// ---- SocketReceiver

void SshSession::log(int kind, const NetAddress* addr, int p, ErrorText error, int) {
  net_backend_log(fe, kind, addr, p, error);
}

int SshSession::closing(ErrorText error, int, int) {
  // A session already closed (a disconnect of ours) has said what it had
  // to say.
  if (state == SshState::Closed && !sock) return 0;
  ssh_socket_closing(*this, error);
  return 0;
}

void SshSession::sent(int queued) {
  if (queued < kSshMaxBacklog) ssh2_throttle_all(*this, false, queued);
}

namespace {

// The server's line is complete: choose the protocol, answer with ours and
// start the packet layer.
void identification_done(SshSession& s) {
  const SshVersionScanner& sc = *s.scanner;
  s.bpp.reset_incoming_sequence();
  std::string line = ssh_printable(sc.line());
  ssh_logevent(s, "Server version: %s", line.c_str());
  s.remote_bugs = ssh_detect_bugs(sc.line().c_str(), *s.cfg, log_bug, &s);

  SshProtocolChoice choice = ssh_choose_protocol(s.cfg->SshProt, sc.version_field());
  if (choice.error) {
    ssh_fatal(s, "%s", choice.error);
    return;
  }
  if (choice.version == 1) {
    std::string ours = ssh_our_identification(1, sc.version_field());
    s.version = 1;
    ssh1_init(s);
    s.have_protocol = true;
    ssh_logevent(s, "We claim version: %.*s", int(ours.find_first_of("\r\n")), ours.data());
    ssh_send_raw(s, ours.data(), ours.size());
    if (s.state == SshState::Closed) return;
    ssh_logevent(s, "Using SSH protocol version %d", s.version);
    s.fe->update_specials_menu();
    s.state = SshState::BeforeSize;
    s.pinger.reset(pinger_new(*s.cfg, &s));
    return;
  }

  std::string ours = ssh_our_identification(2, sc.version_field());
  s.v_c = ours.substr(0, ours.find_first_of("\r\n"));
  s.v_s = sc.line();
  s.version = 2;
  ssh2_init_dispatch(s);
  s.have_protocol = true;
  ssh_logevent(s, "We claim version: %.*s", int(s.v_c.size()), s.v_c.data());
  ssh_send_raw(s, ours.data(), ours.size());
  // Our KEXINIT follows our line at once, without waiting for the server's.
  (void)ssh2_kex(s, nullptr, -1, nullptr);
  if (s.state == SshState::Closed) return;
  ssh_logevent(s, "Using SSH protocol version %d", s.version);
  s.fe->update_specials_menu();
  s.state = SshState::BeforeSize;
  s.pinger.reset(pinger_new(*s.cfg, &s));
}

// Hands bytes to the packet reader, one complete packet at a time to the
// protocol handler; stops when the session freezes or closes.
size_t read_packets(SshSession& s, const uint8_t* data, size_t len) {
  if (s.version == 1) return ssh1_read_packets(s, data, len);
  size_t done = 0;
  while (done < len && !s.frozen && s.state != SshState::Closed) {
    size_t used = 0;
    std::unique_ptr<SshPacket> pkt;
    ErrorText err = s.bpp.read(data + done, len - done, &used, &pkt, ssh2_log_settings(s));
    done += used;
    if (err) {
      ssh_fatal(s, "%s", err);
      break;
    }
    if (pkt) ssh2_protocol(s, nullptr, 0, pkt.get());
    if (!used && !pkt) break;  // a reader that takes nothing must not spin us
  }
  return done;
}

void feed_packets(SshSession& s, const uint8_t* data, size_t len) {
  while ((len || bytequeue_size(&s.queued_incoming)) && s.state != SshState::Closed) {
    if (s.frozen) {
      bytequeue_append(&s.queued_incoming, data, len);
      return;
    }
    if (bytequeue_size(&s.queued_incoming)) {
      const uint8_t* p;
      int n;
      bytequeue_front(&s.queued_incoming, &p, &n);
      size_t used = read_packets(s, p, size_t(n));
      if (s.state == SshState::Closed) return;
      bytequeue_consume(&s.queued_incoming, int(used));
      if (!used && !s.frozen) return;
    } else {
      size_t used = read_packets(s, data, len);
      data += used;
      len -= used;
      if (!used && !s.frozen) return;
    }
  }
}

}  // namespace

int SshSession::receive(int, const char* data, int len) {
  if (state == SshState::Closed || len <= 0) return state == SshState::Closed ? 0 : 1;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
  size_t n = size_t(len);
  log_raw(*this, PKT_INCOMING, p, n);
  if (state == SshState::PrePacket) {
    if (!scanner) scanner = std::make_unique<SshVersionScanner>();
    size_t i = 0;
    bool finished = false;
    while (i < n && !finished) finished = scanner->feed(p[i++]);
    if (finished) {
      if (scanner->state() == SshVersionScanner::State::Failed) {
        ssh_fatal(*this, "%s", scanner->error());
      } else {
        identification_done(*this);
      }
      scanner.reset();
    }
    p += i;
    n -= i;
  }
  if (state != SshState::PrePacket && state != SshState::Closed) feed_packets(*this, p, n);
  if (state == SshState::Closed) {
    if (sock) ssh_close(*this, true);
    return 0;
  }
  return 1;
}

// ---- Backend

void SshSession::apply_settings(const SessionConfig& c) {
  std::unique_ptr<SessionConfig> old = std::move(cfg);
  cfg = std::make_unique<SessionConfig>(c);
  if (pinger) pinger_reconfigure(pinger.get(), *old, *cfg);
  if (version == 2) ssh2_kex_apply_settings(*this, *old, *cfg);
  // Forwardings follow the new list once the first set-up has run.
  if (version == 2 && portfwd && state != SshState::Closed) portfwd_setup(*this);
}

int SshSession::send(const char* data, int len) {
  if (!sock || !have_protocol || len < 0) return 0;
  if (version == 1)
    ssh1_protocol(*this, reinterpret_cast<const uint8_t*>(data), len, nullptr);
  else
    ssh2_protocol(*this, reinterpret_cast<const uint8_t*>(data), len, nullptr);
  return buffered_amount();
}

int SshSession::buffered_amount() {
  if (!sock || !have_protocol) return 0;
  int amount = throttled_all ? overall_bufsize : 0;
  if (version == 1) return amount;
  if (mainchan && !mainchan->closing) amount += bytequeue_size(&mainchan->out);
  return amount;
}

int SshSession::exit_code() {
  if (sock) return -1;
  return exit_status >= 0 ? exit_status : INT_MAX;
}

bool SshSession::echo_edit_query(int which) {
  if (which == 1) return echoing;
  if (which == 0) return editing;
  return false;
}

namespace {

ErrorText ssh_start(Frontend* fe, std::unique_ptr<Backend>* out, const SessionConfig& cfg,
                    const char* host, int port, char** real_host, bool no_delay,
                    bool keep_alive) {
  auto s = std::make_unique<SshSession>(fe, cfg);
  if (ErrorText err = s->connect(host, port, real_host, no_delay, keep_alive)) return err;
  pool_ref();
  s->holds_pool = true;
  // The Diffie-Hellman exponents (and SSH-1 RSA encryption) draw from the pool.
  pubkey_set_random(pool_fill);
  *out = std::move(s);
  return nullptr;
}

}  // namespace

const BackendKind ssh_backend = {ssh_start, kSshDefaultPort};
