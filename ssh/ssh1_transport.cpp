// The SSH-1 packet layer above the framing: sending at once or deferred
// into one write, the dispatch table, the packet reader's feed, and the
// messages every phase takes (DISCONNECT, IGNORE, DEBUG).
#include <cstring>

#include "ssh/ssh.h"
#include "ssh/ssh1.h"
#include "util/memory.h"
#include "util/texts.h"

// Frames and sends SSH-1 packets and hands incoming ones to the code that should see them. Bytes
// enter through ssh1_read_packets, which has the framing layer cut them into packets and passes
// each to ssh1_protocol; that tries the dispatch table first, then login, then the session.
// Outgoing packets are framed and written at once, or gathered in the state's deferred buffer
// until ssh1_flush. ssh1_init must run first, since sending and reading do nothing without s.ssh1.
Ssh1LogSettings ssh1_log_settings(const SshSession& s) {
  Ssh1LogSettings ls;
  ls.log = s.logctx;
  ls.omit_data = s.cfg->SSHLogOmitData != 0;
  return ls;
}

void ssh1_send(SshSession& s, const Ssh1Packet& p) {
  if (s.state == SshState::Closed || !s.sock || !s.ssh1) return;
  SecureVector<uint8_t> wire;
  s.ssh1->bpp.frame(p, wire, ssh1_log_settings(s));
  ssh_send_raw(s, wire.data(), wire.size());
}

void ssh1_defer(SshSession& s, const Ssh1Packet& p) {
  if (s.state == SshState::Closed || !s.sock || !s.ssh1) return;
  s.ssh1->bpp.frame(p, s.ssh1->deferred, ssh1_log_settings(s));
}

void ssh1_flush(SshSession& s) {
  if (!s.ssh1 || s.ssh1->deferred.empty()) return;
  SecureVector<uint8_t> out = std::move(s.ssh1->deferred);
  // A moved-from vector has no promised content, so the buffer is emptied explicitly before the
  // next packet is deferred.
  s.ssh1->deferred = SecureVector<uint8_t>();
  ssh_send_raw(s, out.data(), out.size());
}

void ssh1_disconnect(SshSession& s, const char* client_reason, const char* wire_reason,
                     bool clean_exit) {
  UniqueText text(client_reason ? text_format("Disconnected: %s", client_reason)
                  : wire_reason ? text_format("Disconnected: %s", wire_reason)
                                : text_dup("Disconnected"));
  // Must go out before ssh_socket_closing, as ssh1_send drops packets once the session is closed
  // or has no socket.
  if (wire_reason && s.state != SshState::Closed) {
    // SSH-1's DISCONNECT carries the reason alone, as one string.
    Ssh1Packet p(SSH1_MSG_DISCONNECT);
    p.add_string(std::string_view(wire_reason));
    ssh1_send(s, p);
  }
  s.close_expected = true;
  s.clean_exit = clean_exit;
  if (s.state == SshState::Closed && !s.sock) return;
  ssh_socket_closing(s, text.get());
}

namespace {

// Has to be a real handler: a null entry would pass the packet on to login or the session.
void handle_ignore(SshSession&, Ssh1Packet&) {}

void handle_debug(SshSession& s, Ssh1Packet& p) {
  std::string msg = ssh_printable(p.get_text());
  ssh_logevent(s, "Remote debug message: %.*s", int(msg.size()), msg.data());
}

void handle_disconnect(SshSession& s, Ssh1Packet& p) {
  std::string msg = ssh_printable(p.get_text());
  ssh_fatal(s, "Server sent disconnect message:\n\"%.*s\"", int(msg.size()), msg.data());
}

}  // namespace

void ssh1_init(SshSession& s) {
  s.ssh1 = std::make_unique<Ssh1State>(s.random);
  s.ssh1->dispatch.fill(nullptr);
  s.ssh1->dispatch[SSH1_MSG_DISCONNECT] = handle_disconnect;
  s.ssh1->dispatch[SSH1_MSG_IGNORE] = handle_ignore;
  s.ssh1->dispatch[SSH1_MSG_DEBUG] = handle_debug;
}

void ssh1_protocol(SshSession& s, const uint8_t* in, int inlen, Ssh1Packet* pkt) {
  if (s.state == SshState::Closed || !s.ssh1) return;
  Ssh1State& st = *s.ssh1;
  if (pkt) {
    if (Ssh1Handler h = st.dispatch[pkt->type()]) {
      h(s, *pkt);
      return;
    }
  }
  if (st.login != Ssh1LoginState::Done) {
    if (!ssh1_login(s, pkt, in, inlen)) return;
    if (s.state == SshState::Closed) return;
    // Login used up the packet or input that completed it, so the session starts with nothing in
    // hand.
    ssh1_session(s, nullptr, nullptr, 0);
    return;
  }
  ssh1_session(s, pkt, in, inlen);
}

size_t ssh1_read_packets(SshSession& s, const uint8_t* data, size_t len) {
  size_t done = 0;
  while (done < len && !s.frozen && s.state != SshState::Closed && s.ssh1) {
    size_t used = 0;
    std::unique_ptr<Ssh1Packet> pkt;
    ErrorText err = s.ssh1->bpp.read(data + done, len - done, &used, &pkt, ssh1_log_settings(s));
    done += used;
    if (err) {
      ssh_fatal(s, "%s", err);
      break;
    }
    if (pkt) ssh1_protocol(s, nullptr, 0, pkt.get());
    // Neither bytes used nor a packet made means that more data is needed; looping on would never
    // end.
    if (!used && !pkt) break;
  }
  return done;
}
