// SSH-2 key exchange and re-exchange (RFC 4253 7 to 9): one resumable
// routine per session.
//
// The dispatch (ssh2_transport.cpp) hands it every packet until the first
// exchange has completed, and afterwards the packets of types 20 to 49. It
// is entered with no packet and length -1 for a re-exchange request (with a
// reason text) and when a user's answer returns.
//
// What exists so far is the seam: the state record and the entry points.
// Until the exchange itself is built, a server's KEXINIT ends the session
// with a clear message, so a connection gets as far as the identification
// exchange and no further.
//
// What the session offers the exchange (ssh.h):
//   - s.v_c, s.v_s: both identification lines for the exchange hash;
//     s.remote_bugs: the ServerBug flags (bug_hmac, bug_derive_key,
//     bug_rekey); s.host, s.port for verify_host_key.
//   - sending: ssh2_pkt_send_now (KEXINIT, DH messages, NEWKEYS go out at
//     once); set s.queueing while an exchange runs so that everything else
//     waits in s.pending_queue, and call ssh2_pkt_dequeue after our NEWKEYS.
//   - s.bpp.set_outgoing / set_incoming (Ssh2NewKeys: descriptors and the
//     derived key, IV and MAC key) at the two NEWKEYS; s.random for
//     cookies and exponents.
//   - s.kex_in_progress, s.first_kex_done (set by the dispatch on the first
//     true answer), s.session_id / s.session_id_len, the byte counters
//     s.incoming_data_size / s.outgoing_data_size (reset them at NEWKEYS),
//     s.max_data_size (RekeyBytes), s.last_rekey, s.next_rekey,
//     s.deferred_rekey_reason, s.packet_naming_context (kNameDhGroup,
//     kNameDhGex).
//   - ssh_freeze / ssh_unfreeze around a question to the user (unfreezing
//     processes what arrived meanwhile), ssh_fatal and ssh2_disconnect to
//     end, ssh_logevent for the event log.
//   - timers scheduled with the session as context are forgotten when the
//     session closes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

struct SshSession;
struct SessionConfig;
class SshPacket;

//   Idle (before the first exchange too) --KEXINIT received--> (not built)
class Ssh2Kex;
class SessionKexHost;

// The routine's own record, kept between exchanges: the exchange core and
// the session's side of its interface.
struct Ssh2KexState {
  Ssh2KexState();
  ~Ssh2KexState();
  SessionKexHost* host = nullptr;
  Ssh2Kex* core = nullptr;
};

// The key-exchange routine. `reason` is the re-exchange reason for calls
// with no packet and inlen -1; user input (inlen > 0) is ignored. Answers
// true when the call had nothing to do (idle between exchanges) and, once,
// when the first exchange has completed; the dispatch then starts
// authentication.
bool ssh2_kex(SshSession& s, const char* reason, int inlen, SshPacket* pkt);

// Settings changed in mid-session: the re-exchange triggers of new limits,
// times and algorithms.
// Wire bytes read and written, counted by the exchange core against
// RekeyBytes (it starts a re-exchange past the limit). False while the core
// is not made yet (the session's own counts then decide).
bool ssh2_kex_count(SshSession& s, size_t incoming, size_t outgoing);
// Strict key exchange agreed and the first exchange still running: only
// its own messages (and DISCONNECT) may arrive.
bool ssh2_kex_strict_initial(const SshSession& s);
void ssh2_kex_apply_settings(SshSession& s, const SessionConfig& old_cfg,
                             const SessionConfig& new_cfg);
