// The SSH back end: the per-connection record `SshSession` and the
// operations the SSH layers share.
//
// Layering inside ssh/:
//   ssh.cpp            the Backend and SocketReceiver, the incoming pipeline
//                      (identification, then packets), freezing, closing
//   ssh2_transport.cpp the SSH-2 send paths, the dispatch table and the
//                      transport messages (DISCONNECT, IGNORE, DEBUG,
//                      UNIMPLEMENTED), the data limits
//   ssh2_kex.cpp       key exchange and re-exchange (one resumable routine)
//   ssh2_auth.cpp      user authentication (the first part of the second
//                      resumable routine)
//   ssh2_session.cpp   the rest of that routine: the main channel and its
//                      requests, then the running session
//   ssh2_channels.cpp  channels, windows, the channel message handlers, the
//                      special commands
//   ssh1_*.cpp         SSH-1 (ssh1.h): its packets, login and session
//   portfwd.cpp        port forwarding: the setting, listeners, remote
//                      forwardings (socks_server.cpp: the SOCKS parser;
//                      channel_socket.cpp: forwarded sockets)
//
// The session does no I/O of its own beyond its NetSocket and the local
// ends of forwardings: tests give it an in-memory socket and feed it bytes
// through receive().
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "backends/pinger.h"
#include "config/settings.h"
#include "ssh/channel_end.h"
#include "ssh/ident.h"
#include "ssh/packet.h"
#include "ssh/ssh2_auth.h"
#include "ssh/ssh2_bpp.h"
#include "ssh/ssh2_kex.h"
#include "ssh/x11fwd.h"
#include "transport/network.h"
#include "util/bytequeue.h"
#include "util/tree.h"

struct SshSession;
struct Ssh1State;  // ssh1.h
struct PortFwdState;
class ChannelSocket;

// A handler of one message type. It owns nothing of the packet; the answer
// is whether it took the packet (always true for the installed handlers).
using PacketHandler = bool (*)(SshSession& s, SshPacket& p);

// The stored values are compared by other layers.
enum class SshState : uint8_t {
  PrePacket = 0,     // identification not finished
  BeforeSize = 1,    // packets flow; no pty requested yet
  Intermediate = 2,  // pty requested, session not running
  Session = 3,       // the shell or command runs
  Closed = 4,
};

// Windows and packets we grant on every channel we open or accept.
inline constexpr uint32_t kSsh2LocalWindow = 16384;
inline constexpr uint32_t kSsh2LocalMaxPacket = 16384;
// The main session channel grants more, as OpenSSH does, so that bulk
// output is limited by the processor rather than by round trips. The window
// it grants still shrinks by what the terminal holds unprocessed.
inline constexpr uint32_t kSsh2MainWindow = 2 * 1024 * 1024;
inline constexpr uint32_t kSsh2MainMaxPacket = 32768;
// Above this socket backlog every channel is throttled.
inline constexpr int kSshMaxBacklog = 32768;
// Local channel ids start here.
inline constexpr uint32_t kSsh2FirstChannelId = 256;

enum class ChannelKind : uint8_t {
  MainSession = 0,
  X11 = 1,
  Agent = 2,
  ForwardedPort = 3,
  ForwardedPortPending = 4,  // opened by us, awaiting confirmation
};

// One open channel (RFC 4254 5), in the session's tree sorted by local id.
struct Channel {
  SshSession* ssh = nullptr;
  uint32_t remote_id = 0, local_id = 0;
  ChannelKind kind = ChannelKind::MainSession;
  bool half_open = false;  // we asked to open it; no confirmation yet
  bool closing = false;    // we have sent CHANNEL_CLOSE
  ByteQueue out;           // data waiting for window
  uint32_t remote_window = 0, remote_max_packet = 0;
  uint32_t local_window = 0;  // what the server may still send us
  std::unique_ptr<ChannelEnd> end;  // X11 connection, agent relay, socket
  // The local end has finished: CLOSE goes out once `out` has drained.
  bool close_when_drained = false;
};

// A callback waiting for the reply to a global request (REQUEST_SUCCESS or
// REQUEST_FAILURE, RFC 4254 4), in the order the requests were sent.
struct QueuedReplyHandler {
  uint8_t type1, type2;
  void (*callback)(SshSession& s, SshPacket& p, void* ctx);
  void* ctx;
};

// The second resumable routine after authentication: opening the main
// channel, its requests one at a time, then the running session.
//
//   Authenticating --granted--> AwaitMainChannelOpen --confirmed--+
//        (SshNoShell: no main channel) ----------------------------+
//                                                                  v
//   [X11] AwaitX11Reply --> [agent] AwaitAgentReply -->
//   [pty wanted] AwaitPtyReply --> [env set] AwaitEnvReplies --> AwaitCommandReply --> Running
//   (each bracketed step is skipped when it does not apply; without a
//    main channel the routine goes straight to Running)
enum class ConnState : uint8_t {
  Authenticating,        // waiting for user authentication to finish
  AwaitMainChannelOpen,  // waiting for the main channel's OPEN_CONFIRMATION
  AwaitX11Reply,         // waiting for the answer to x11-req
  AwaitAgentReply,       // waiting for the answer to the agent-forwarding request
  AwaitPtyReply,         // waiting for the answer to pty-req
  AwaitEnvReplies,       // waiting for the answers to the env requests
  AwaitCommandReply,     // waiting for the answer to shell or exec
  Running,               // user input goes to the main channel
};

struct SshSession final : public Backend, public SocketReceiver {
  SshSession(Frontend* fe, const SessionConfig& cfg);
  ~SshSession() override;  // destroy
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;

  // Connects to `host` at `port` (22 when negative) through the proxy
  // layer; on success *real_host is the lookup's canonical name (new text).
  [[nodiscard]] ErrorText connect(const char* host, int port, char** real_host, bool no_delay,
                                  bool keep_alive);

  // ---- Backend
  void apply_settings(const SessionConfig& cfg) override;
  int send(const char* data, int len) override;
  int buffered_amount() override;
  void resize(int columns, int rows) override;
  void send_special(int code) override;
  const SpecialCommand* special_commands() override;
  bool is_connected() override { return sock != nullptr; }
  int exit_code() override;
  bool can_send() override { return send_ok; }
  bool echo_edit_query(int which) override;
  void attach_ldisc(Ldisc* ld) override { ldisc = ld; }
  void attach_log(LogContext* lc) override { logctx = lc; }
  void unthrottle(int held) override;
  int config_tag() override { return version; }

  // ---- SocketReceiver
  void log(int kind, const NetAddress* addr, int port, ErrorText error, int code) override;
  int closing(ErrorText error, int code, int calling_back) override;
  int receive(int urgency, const char* data, int len) override;
  void sent(int queued) override;
  int accepting(NetHandle) override { return 1; }

  // ---- Connection
  Frontend* fe;
  NetSocket* sock = nullptr;
  std::string host;
  int port = 22;
  Ldisc* ldisc = nullptr;
  LogContext* logctx = nullptr;
  std::unique_ptr<SessionConfig> cfg;
  int term_width, term_height;
  SshState state = SshState::PrePacket;
  int version = 0;  // 0 until chosen, then 1 or 2

  // ---- Identification (RFC 4253 4.2); both without their terminator.
  std::string v_c, v_s;
  std::unique_ptr<SshVersionScanner> scanner;  // only during the exchange
  unsigned remote_bugs = 0;                    // ServerBug flags

  // ---- Incoming pipeline
  bool frozen = false;
  ByteQueue queued_incoming;
  bool have_protocol = false;  // a protocol handler is installed
  std::unique_ptr<Ssh1State> ssh1;  // the SSH-1 state, when version is 1
  std::array<PacketHandler, 256> dispatch{};

  // ---- Close bookkeeping
  bool close_expected = false, clean_exit = false;
  int exit_status = -1;

  // ---- Flow control
  bool send_ok = false, echoing = false, editing = false;
  int overall_bufsize = 0;
  bool throttled_all = false;

  // ---- Packet layer (ssh2_transport.cpp)
  RandomSource random;  // the random pool's bytes (tests give their own)
  bool holds_pool = false;
  Ssh2Bpp bpp;
  unsigned packet_naming_context = 0;
  bool queueing = false;                 // set by the key exchange
  // Held while queueing; `secret` packets get their padding when released.
  struct PendingPacket {
    SshPacket packet;
    bool secret;
  };
  std::vector<PendingPacket> pending_queue;
  SecureVector<uint8_t> deferred;        // wire bytes for one write
  size_t deferred_wire = 0;              // their wire length without MACs

  // ---- Session-level key-exchange values (used by ssh2_kex.cpp)
  uint8_t session_id[64] = {};  // up to SHA-512
  int session_id_len = 0;
  bool kex_in_progress = false;
  bool first_kex_done = false;
  uint32_t incoming_data_size = 0, outgoing_data_size = 0;
  uint32_t max_data_size = 0;  // RekeyBytes; 0 means no limit
  int last_rekey = 0, next_rekey = 0;  // ticks
  const char* deferred_rekey_reason = nullptr;
  Ssh2KexState kex;

  // ---- Authentication and connection
  Ssh2AuthState auth;
  ConnState conn = ConnState::Authenticating;
  CountedTree* channels = nullptr;
  Channel* mainchan = nullptr;  // none with SshNoShell, or once it closed
  bool nc_mode = false;         // the main channel is -nc's direct-tcpip
  bool size_needed = false, eof_needed = false;
  bool x11_enabled = false, agentfwd_enabled = false;
  std::unique_ptr<X11Forwarding> x11;  // the fake data and display, once requested
  int env_left = 0, env_ok = 0, env_count = 0;
  std::deque<QueuedReplyHandler> reply_handlers;

  // ---- Port forwarding (portfwd.cpp) and the sockets of local ends
  PortFwdState* portfwd = nullptr;  // made by the first set-up
  ChannelSocket* channel_sockets = nullptr;

  std::unique_ptr<Pinger, PingerFree> pinger;
  std::vector<SpecialCommand> specials;  // answer of special_commands
};

extern const BackendKind ssh_backend;

// ---- Operations for the SSH layers (ssh.cpp)

// An event-log line (printf-style).
void ssh_logevent(SshSession& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes bytes to the socket as they are (logged as raw outgoing data) and
// throttles every channel when the socket's backlog grows too long.
void ssh_send_raw(SshSession& s, const void* data, size_t len);
// Closes the connection: state closed, timers forgotten, socket closed,
// channels freed. With `notify` the front end hears of the end at once;
// otherwise the answer says whether the caller must call
// notify_remote_exit (a socket was open).
bool ssh_close(SshSession& s, bool notify);
// A failure that ends the session: close, log the text, report it through
// fatal_error.
void ssh_fatal(SshSession& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The socket-closing procedure with `text` (or the default texts when null).
void ssh_socket_closing(SshSession& s, const char* text);
// Freezing stops reading from the socket; received bytes wait in
// queued_incoming. Unfreezing processes them at once, in order.
void ssh_freeze(SshSession& s);
void ssh_unfreeze(SshSession& s);
// Server text for the event log and boxes: control characters (and DEL)
// become '?', so the text cannot act on a terminal or a log viewer.
std::string ssh_printable(std::string_view text);

// ---- The packet layer (ssh2_transport.cpp)

// Fills the dispatch table for the transport layer (RFC 4253 11): every type
// answers UNIMPLEMENTED except DISCONNECT, IGNORE and DEBUG, which have their
// handlers, and the types the protocol routines take, which are empty.
void ssh2_init_dispatch(SshSession& s);
// The SSH-2 protocol handler: a complete packet, or user input (pkt null).
void ssh2_protocol(SshSession& s, const uint8_t* in, int inlen, SshPacket* pkt);
// Log settings for the framing.
Ssh2LogSettings ssh2_log_settings(const SshSession& s);
// Sends: queued while a key exchange holds packets, else at once.
void ssh2_pkt_send(SshSession& s, SshPacket&& p);
// Sends at once whatever the queueing state (transport messages, KEXINIT).
void ssh2_pkt_send_now(SshSession& s, SshPacket&& p);
// Adds the packet to the bytes of the next flush (queued while queueing).
void ssh2_pkt_defer(SshSession& s, SshPacket&& p);
void ssh2_pkt_flush_deferred(SshSession& s);
// For secrets: defers the packet, pads the write to about 256 bytes with an
// IGNORE of random bytes when a cipher is active, and flushes.
void ssh2_pkt_send_with_padding(SshSession& s, SshPacket&& p);
// The end of a key exchange: leave queueing, send the held packets in one
// write.
void ssh2_pkt_dequeue(SshSession& s);
// Ends the session. `client_reason` goes to the event log, `wire_reason`
// (when given) to the server in a DISCONNECT with `code`.
void ssh2_disconnect(SshSession& s, const char* client_reason, const char* wire_reason,
                     uint32_t code, bool clean_exit);
// The outgoing and incoming data-limit checks (they start a re-exchange).
void ssh2_check_outgoing_limit(SshSession& s);

// ---- Channels (ssh2_channels.cpp)

// Creates the channel tree and installs the handlers of the connection
// protocol's first step (GLOBAL_REQUEST, WINDOW_ADJUST).
void ssh2_channels_begin(SshSession& s);
// Installs the remaining channel handlers once the main channel is open.
void ssh2_channels_install_handlers(SshSession& s);
// The lowest free local id from 256 up.
uint32_t ssh2_channel_alloc_id(SshSession& s);
void ssh2_channel_insert(SshSession& s, Channel* c);
Channel* ssh2_channel_find(SshSession& s, uint32_t local_id);
// Appends to the output queue and sends what the window allows; answers the
// bytes still queued.
int ssh2_channel_write(Channel* c, const void* data, size_t len);
// Sends what the remote window and maximum packet allow.
void ssh2_try_send(Channel* c);
// Closes the channel from our side: CHANNEL_CLOSE (unless half-open), once.
void ssh2_channel_close(Channel* c);
// The same, unless the channel is closing (and then lets a drained local
// end read again).
void ssh2_try_send_and_unthrottle(Channel* c);
// Grants the server a window of `target` bytes when more than half of the
// current one is used.
void ssh2_set_window(Channel* c, int64_t target);
// Every channel's local end stops (or resumes) reading.
void ssh2_throttle_all(SshSession& s, bool enable, int bufsize);
// Frees every channel (at close).
void ssh2_free_channels(SshSession& s);
// Validates the remote side of a channel from an open or a confirmation;
// a bad value disconnects and answers false.
bool ssh2_channel_accept_remote(SshSession& s, uint32_t window, uint32_t max_packet);
// A global-request reply callback: queued in sending order.
void ssh2_queue_reply_handler(SshSession& s, uint8_t type1, uint8_t type2,
                              void (*callback)(SshSession&, SshPacket&, void*), void* ctx);

// Opens a "direct-tcpip" channel (RFC 4254 7.2) to host:port with `end`
// as its local end, logged "Opening forwarded connection to %s:%d": a
// half-open channel of kind ForwardedPortPending until the server answers.
// Null when the session is closed (the end is then freed).
Channel* ssh2_channel_open_direct(SshSession& s, const char* host, int port,
                                  std::unique_ptr<ChannelEnd> end);
// The local end has finished (its socket closed): the channel frees the
// end and closes from our side once what it queued for the server has
// gone out.
void ssh2_channel_local_closed(Channel* c);

// ---- The connection routine (ssh2_session.cpp)

// Runs the authentication-and-connection routine with a packet, user input
// or nothing.
void ssh2_auth_conn(SshSession& s, const uint8_t* in, int inlen, SshPacket* pkt);
// The value a pty-req's encoded terminal modes string (RFC 4254 8) carries
// for these settings and speeds.
// The TerminalSpeed setting "out,in"; each is 38400 when it cannot be read.
void ssh_terminal_speeds(const char* text, int* ospeed, int* ispeed);
std::vector<uint8_t> ssh2_terminal_modes(const SessionConfig& cfg, int ispeed, int ospeed);
