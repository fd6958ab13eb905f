// The SSH-2 packet layer above the framing: the send paths (at once, held
// during a key exchange, deferred into one write, padded for secrets), the
// dispatch table, the transport messages of RFC 4253 11 and the data
// limits that start a re-exchange.
#include <cstring>

#include "ssh/ssh.h"
#include "util/memory.h"
#include "util/texts.h"

Ssh2LogSettings ssh2_log_settings(const SshSession& s) {
  Ssh2LogSettings ls;
  ls.log = s.logctx;
  ls.omit_passwords = s.cfg->SSHLogOmitPasswords != 0;
  ls.omit_data = s.cfg->SSHLogOmitData != 0;
  ls.naming_context = s.packet_naming_context;
  return ls;
}

// ---- Sending

void ssh2_check_outgoing_limit(SshSession& s) {
  if (!s.kex_in_progress && s.max_data_size && s.outgoing_data_size > s.max_data_size)
    (void)ssh2_kex(s, "too much data sent", -1, nullptr);
}

namespace {

void add_sent(SshSession& s, size_t wire) {
  s.outgoing_data_size += uint32_t(wire);
  if (!ssh2_kex_count(s, 0, wire)) ssh2_check_outgoing_limit(s);
}

// Frames the packet onto the deferred bytes; before the first packet of a
// write under a CBC cipher goes an IGNORE, so that the peer's view of the
// chaining value never predicts a record's first block (the attack on
// SSH's CBC mode; RFC 4251 9.3.1).
void defer_now(SshSession& s, SshPacket& p, bool is_ignore_prefix = false) {
  if (s.deferred.empty() && s.bpp.outgoing_cbc() && !is_ignore_prefix) {
    SshPacket ign(SSH2_MSG_IGNORE);
    ign.add_string(std::string_view());
    defer_now(s, ign, true);
  }
  s.bpp.frame(p, s.deferred, ssh2_log_settings(s));
  s.deferred_wire += p.wire_length;
}

}  // namespace

void ssh2_pkt_send_now(SshSession& s, SshPacket&& p) {
  if (s.state == SshState::Closed || !s.sock) return;
  if (s.bpp.outgoing_cbc()) {
    defer_now(s, p);
    ssh2_pkt_flush_deferred(s);
    return;
  }
  SecureVector<uint8_t> wire;
  s.bpp.frame(p, wire, ssh2_log_settings(s));
  ssh_send_raw(s, wire.data(), wire.size());
  add_sent(s, p.wire_length);
}

void ssh2_pkt_send(SshSession& s, SshPacket&& p) {
  if (s.queueing) {
    s.pending_queue.push_back({std::move(p), false});
    return;
  }
  ssh2_pkt_send_now(s, std::move(p));
}

void ssh2_pkt_defer(SshSession& s, SshPacket&& p) {
  if (s.queueing) {
    s.pending_queue.push_back({std::move(p), false});
    return;
  }
  if (s.state == SshState::Closed || !s.sock) return;
  defer_now(s, p);
}

void ssh2_pkt_flush_deferred(SshSession& s) {
  if (s.deferred.empty()) return;
  SecureVector<uint8_t> out = std::move(s.deferred);
  s.deferred = SecureVector<uint8_t>();
  size_t wire = s.deferred_wire;
  s.deferred_wire = 0;
  ssh_send_raw(s, out.data(), out.size());
  add_sent(s, wire);
}

namespace {

// Follows a deferred secret with an IGNORE of random bytes that brings the
// write to about the next 256-byte boundary, so that the secret's length
// does not show. Counting from what is deferred modulo 256 keeps the count
// from going negative however much is already waiting.
void defer_padding(SshSession& s, size_t still_to_come = 0) {
  if (!s.bpp.outgoing_encrypted() || s.state == SshState::Closed || !s.sock) return;
  int64_t block = s.bpp.outgoing_block_size();
  int64_t have = int64_t((s.deferred.size() + still_to_come) % 256);
  int64_t n = (block - have + 255) / block * block;
  n -= s.bpp.disable_compression();
  if (n < 0) n = 0;
  SecureVector<uint8_t> noise(static_cast<size_t>(n));
  if (n) s.random(noise.data(), size_t(n));
  SshPacket ign(SSH2_MSG_IGNORE);
  ign.add_string(std::span<const uint8_t>(noise.data(), noise.size()));
  defer_now(s, ign);
}

// The secret and its padding, in the order the peer can read: with a
// delayed compressor waiting (zlib@openssh.com) the server inflates
// whatever follows its USERAUTH_SUCCESS, so the padding goes first, sized
// for the secret that follows it.
void defer_secret(SshSession& s, SshPacket&& p) {
  if (s.bpp.outgoing_compression_pending()) {
    defer_padding(s, s.bpp.framed_size(p));
    ssh2_pkt_defer(s, std::move(p));
    return;
  }
  ssh2_pkt_defer(s, std::move(p));
  defer_padding(s);
}

}  // namespace

void ssh2_pkt_send_with_padding(SshSession& s, SshPacket&& p) {
  if (s.queueing) {
    s.pending_queue.push_back({std::move(p), true});
    return;
  }
  defer_secret(s, std::move(p));
  ssh2_pkt_flush_deferred(s);
}

void ssh2_pkt_dequeue(SshSession& s) {
  s.queueing = false;
  std::vector<SshSession::PendingPacket> held = std::move(s.pending_queue);
  s.pending_queue.clear();
  for (SshSession::PendingPacket& q : held) {
    if (q.secret)
      defer_secret(s, std::move(q.packet));
    else
      ssh2_pkt_defer(s, std::move(q.packet));
  }
  ssh2_pkt_flush_deferred(s);
}

void ssh2_disconnect(SshSession& s, const char* client_reason, const char* wire_reason,
                     uint32_t code, bool clean_exit) {
  UniqueText text(client_reason ? text_format("Disconnected: %s", client_reason)
                  : wire_reason ? text_format("Disconnected: %s", wire_reason)
                                : text_dup("Disconnected"));
  if (wire_reason && s.state != SshState::Closed) {
    SshPacket p(SSH2_MSG_DISCONNECT);
    p.add_u32(code);
    p.add_string(std::string_view(wire_reason));
    p.add_string(std::string_view("en"));
    ssh2_pkt_send_now(s, std::move(p));
  }
  s.close_expected = true;
  s.clean_exit = clean_exit;
  if (s.state == SshState::Closed && !s.sock) return;
  ssh_socket_closing(s, text.get());
}

// ---- Transport handlers (RFC 4253 11)

namespace {

bool handle_unimplemented_type(SshSession& s, SshPacket& p) {
  SshPacket r(SSH2_MSG_UNIMPLEMENTED);
  r.add_u32(p.sequence());
  ssh2_pkt_send_now(s, std::move(r));
  return true;
}

bool handle_ignore(SshSession&, SshPacket&) { return true; }

bool handle_debug(SshSession& s, SshPacket& p) {
  (void)p.get_bool();
  std::string msg = ssh_printable(p.get_text());
  ssh_logevent(s, "Remote debug message: %.*s", int(msg.size()), msg.data());
  return true;
}

bool handle_disconnect(SshSession& s, SshPacket& p) {
  uint32_t code = p.get_u32();
  std::string desc = ssh_printable(p.get_text());
  const char* name = ssh2_disconnect_reason(code);
  if (name)
    ssh_logevent(s, "Received disconnect message (%s)", name);
  else
    ssh_logevent(s, "Received disconnect message (unknown type %d)", int(code));
  ssh_logevent(s, "Disconnection message text: %.*s", int(desc.size()), desc.data());
  ssh_fatal(s, "Server sent disconnect message\ntype %d (%s):\n\"%.*s\"", int(code),
            name ? name : "unknown", int(desc.size()), desc.data());
  return true;
}

}  // namespace

void ssh2_init_dispatch(SshSession& s) {
  s.dispatch.fill(handle_unimplemented_type);
  s.dispatch[SSH2_MSG_DISCONNECT] = handle_disconnect;
  s.dispatch[SSH2_MSG_IGNORE] = handle_ignore;
  s.dispatch[SSH2_MSG_DEBUG] = handle_debug;
  // Types the key exchange and the authentication-and-connection routine
  // take; they install handlers of their own for what they expect.
  static constexpr uint8_t kRoutine[] = {3, 5, 6, 7, 20, 21, 30, 31, 32, 33, 50, 51, 52, 53, 60, 61,
                                         80, 81, 82};
  for (uint8_t t : kRoutine) s.dispatch[t] = nullptr;
  for (int t = 90; t <= 100; t++) s.dispatch[t] = nullptr;
}

// ---- Dispatch

void ssh2_protocol(SshSession& s, const uint8_t* in, int inlen, SshPacket* pkt) {
  if (s.state == SshState::Closed) return;
  if (pkt) {
    s.incoming_data_size += uint32_t(pkt->wire_length);
    if (!ssh2_kex_count(s, size_t(pkt->wire_length), 0) && !s.kex_in_progress &&
        s.max_data_size && s.incoming_data_size > s.max_data_size)
      (void)ssh2_kex(s, "too much data received", -1, nullptr);
    if (s.state == SshState::Closed) return;
    // Strict key exchange (OpenSSH's answer to CVE-2023-48795): until the
    // first exchange completes nothing else may arrive, not even IGNORE or
    // DEBUG, because a message slipped in there shifts the sequence numbers.
    uint8_t t = pkt->type();
    if (ssh2_kex_strict_initial(s) && t != SSH2_MSG_DISCONNECT && t != SSH2_MSG_KEXINIT &&
        t != SSH2_MSG_NEWKEYS && !(t >= 30 && t <= 49)) {
      SshPacket d(SSH2_MSG_DISCONNECT);
      d.add_u32(2);  // SSH_DISCONNECT_PROTOCOL_ERROR
      d.add_string(std::string_view("strict key exchange violation"));
      d.add_string(std::string_view("en"));
      ssh2_pkt_send_now(s, std::move(d));
      ssh_fatal(s,
                "Strict key exchange violation: the server sent %s (type %d) during the first "
                "key exchange",
                ssh2_message_name(t, s.packet_naming_context), int(t));
      return;
    }
    if (PacketHandler h = s.dispatch[pkt->type()]) {
      h(s, *pkt);
      return;
    }
  }
  bool kex_type = pkt && pkt->type() >= 20 && pkt->type() <= 49;
  // Between exchanges only KEXINIT means something in the key-exchange
  // range; anything else is unrecognised and answered as such (RFC 4253
  // 11.4) instead of vanishing.
  if (kex_type && s.first_kex_done && !s.kex_in_progress && pkt->type() != SSH2_MSG_KEXINIT) {
    handle_unimplemented_type(s, *pkt);
    return;
  }
  if (!s.first_kex_done || kex_type) {
    bool done = ssh2_kex(s, nullptr, pkt ? 0 : inlen, pkt);
    if (done && !s.first_kex_done && s.state != SshState::Closed) {
      s.first_kex_done = true;
      ssh2_auth_conn(s, nullptr, 0, nullptr);
    }
    return;
  }
  ssh2_auth_conn(s, in, inlen, pkt);
}
