// The SSH back end over real sockets against servers other than OpenSSH,
// each started by scripts/peers/run-with-peers.sh: Dropbear, GNU lshd
// (blowfish-cbc, plain arcfour, immediate "zlib") and our AsyncSSH server
// (tests/ssh/peers/asyncssh_server.py) for the old group-exchange request,
// arcfour128/256, a password change and hostile messages. Every row is one
// whole session: a password login as the test account (scripts/
// test-servers.sh makes it) and a command, or the clean end a hostile
// message must give. A row whose server is not running is skipped.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ssh/ssh.h"
#include "tests/ssh/live/live_peers.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

// Accepts host keys and weak algorithms, answers the password prompt with
// the test account's password and a password change with kNewPassword.
constexpr const char* kNewPassword = "morva-new-pw";

class PeerFrontend final : public livetest::LoginFrontend {
 public:
  int deliver_output(bool is_stderr, const char* data, int len) override {
    (is_stderr ? err : out).append(data, size_t(len));
    return backlog;
  }
  // What deliver_output reports as still waiting: a large one keeps the
  // client from adjusting the window.
  int backlog = 0;
  int prompt_user(PromptSet* p, const unsigned char*, int) override {
    if (p->instruction) instructions.emplace_back(p->instruction);
    for (int i = 0; i < p->n_prompts; i++) {
      std::string text = p->prompts[i].prompt;
      prompts.push_back(text);
      const char* answer = text.find("new password") != std::string::npos ? kNewPassword
                           : text.find("Current password") != std::string::npos ? ""
                                                                                : password.c_str();
      snprintf(p->prompts[i].result, size_t(p->prompts[i].result_len), "%s", answer);
    }
    return 1;
  }
  int confirm_weak_algorithm(const char* kind, const char* name, QuestionCallback, void*) override {
    weak.push_back(std::string(kind) + " " + name);
    return 1;
  }
  std::string all_events() const {
    std::string s = LoginFrontend::all_events();
    for (const std::string& e : fatal) s += "FATAL: " + e + "\n";
    return s;
  }

  std::vector<std::string> instructions, weak;
};

struct Outcome {
  PeerFrontend fe;
  int exit_code = -1;
  bool connected_at_end = true;
  double seconds = 0;
};

int peer_port(const char* env) {
  const char* v = getenv(env);
  return v ? atoi(v) : 0;
}

bool have_account() { return getpwnam("morvatest") != nullptr; }

// One session as `user` running `command`, the settings adjusted first;
// `upload` is sent as the user's input once the command has started.
void run_session(int port, const char* user, const char* command,
                 const std::function<void(SessionConfig&)>& adjust, Outcome* o,
                 const std::string& upload = std::string(),
                 const char* upload_after = "Started a shell/command",
                 bool eof_after_reply = false) {
  net_init();
  net_set_window(net_create_event_window());
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  snprintf(cfg->UserName, sizeof cfg->UserName, "%s", user);
  snprintf(cfg->RemoteCommand, sizeof cfg->RemoteCommand, "%s", command);
  if (adjust) adjust(*cfg);
  std::unique_ptr<Backend> b;
  char* real_host = nullptr;
  auto t0 = std::chrono::steady_clock::now();
  ErrorText err = ssh_backend.start(&o->fe, &b, *cfg, "127.0.0.1", port, &real_host, true, false);
  ASSERT_EQ(err, nullptr) << err;
  mem_free(real_host);
  bool sent = upload.empty();
  net_poll_until(
      [&] {
        if (!sent && b->is_connected() && o->fe.logged(upload_after)) {
          sent = true;
          b->send(upload.data(), int(upload.size()));
        }
        if (eof_after_reply && b->is_connected() && o->fe.out.find('\n') != std::string::npos) {
          eof_after_reply = false;
          b->send_special(TS_EOF);  // our end of the tunnel is done too
        }
        return !b->is_connected();
      },
      30000);
  o->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  o->connected_at_end = b->is_connected();
  o->exit_code = b->exit_code();
  b.reset();
  net_cleanup();
}

// The ids of a preference list in the given order first, the others after.
template <int N>
void ids_first(int (&ids)[N], std::initializer_list<int> first) {
  int order[N];
  int n = 0;
  for (int id : first) order[n++] = id;
  for (int i = 0; i < N; i++) {
    bool seen = false;
    for (int id : first) seen |= ids[i] == id;
    if (!seen) order[n++] = ids[i];
  }
  for (int i = 0; i < N; i++) ids[i] = order[i];
}
void ciphers_first(SessionConfig& c, std::initializer_list<int> first) { ids_first(c.Cipher, first); }

// ---- Whole sessions that must succeed ----------------------------------------

struct GoodRow {
  const char* name;
  const char* port_env;
  const char* user;
  std::function<void(SessionConfig&)> adjust;
  std::vector<std::string> want_events;  // each must be in the event log
  const char* want_cache_type;
  const char* want_out;   // in the command's output
  int want_exit;
};

const std::vector<GoodRow>& good_rows() {
  static const std::vector<GoodRow> rows = {
      {"dropbear_default", "MORVA_PEER_DROPBEAR", "morvatest", nullptr,
       {"Doing Curve25519 key exchange with hash SHA-256",
        "Initialised ChaCha20-Poly1305 server->client encryption"},
       "ssh-ed25519", "peer-ok-42", 3},
      {"dropbear_group14_aes", "MORVA_PEER_DROPBEAR", "morvatest",
       [](SessionConfig& c) {
         ids_first(c.KEX, {KEX_DHGROUP14});
         ciphers_first(c, {CIPHER_AES});
       },
       {"Using Diffie-Hellman with standard group \"group14\"",
        "Initialised AES-256 SDCTR server->client encryption",
        "Initialised HMAC-SHA-256 server->client MAC algorithm"},
       "ssh-ed25519", "peer-ok-42", 3},
      {"lshd_default", "MORVA_PEER_LSHD", "morvatest", [](SessionConfig& c) { c.NoPTY = 1; },
       {"Initialised AES-256 CBC server->client encryption",
        "Initialised HMAC-SHA1 server->client MAC algorithm"},
       "dss", "peer-ok-42", 3},
      {"lshd_3des_cbc", "MORVA_PEER_LSHD", "morvatest",
       [](SessionConfig& c) {
         ciphers_first(c, {CIPHER_3DES});
         c.NoPTY = 1;
       },
       {"Initialised triple-DES CBC client->server encryption"},
       "dss", "peer-ok-42", 3},
      {"lshd_blowfish_cbc", "MORVA_PEER_LSHD", "morvatest",
       [](SessionConfig& c) {
         ciphers_first(c, {CIPHER_BLOWFISH});
         c.NoPTY = 1;  // see lshd_pty_race below
       },
       {"Initialised Blowfish-128 CBC client->server encryption",
        "Initialised Blowfish-128 CBC server->client encryption"},
       "dss", "peer-ok-42", 3},
      {"lshd_zlib", "MORVA_PEER_LSHD", "morvatest",
       [](SessionConfig& c) {
         c.Compression = 1;
         c.NoPTY = 1;
       },
       {"Initialised zlib (RFC1950) compression", "Initialised zlib (RFC1950) decompression"},
       "dss", "peer-ok-42", 3},
      {"asyncssh_gex_sha256", "MORVA_PEER_ASYNCSSH", "morvatest", nullptr,
       {"Doing Diffie-Hellman group exchange", "Doing Diffie-Hellman key exchange with hash SHA-256"},
       "rsa2", "ran: echo peer-ok-$((6*7)); exit 3", 5},
      {"asyncssh_old_group_request", "MORVA_PEER_ASYNCSSH_OLDGEX", "morvatest", nullptr,
       {"Server refused the group-exchange request; trying the old form",
        "Doing Diffie-Hellman key exchange with hash SHA-256"},
       "rsa2", "ran: echo peer-ok-$((6*7)); exit 3", 5},
      {"asyncssh_arcfour256", "MORVA_PEER_ASYNCSSH", "morvatest",
       [](SessionConfig& c) { ciphers_first(c, {CIPHER_ARCFOUR}); },
       {"Initialised Arcfour-256 client->server encryption",
        "Initialised Arcfour-256 server->client encryption"},
       "rsa2", "ran: echo peer-ok-$((6*7)); exit 3", 5},
      {"asyncssh_arcfour128", "MORVA_PEER_ASYNCSSH_ARCFOUR128", "morvatest", nullptr,
       {"Initialised Arcfour-128 client->server encryption",
        "Initialised Arcfour-128 server->client encryption"},
       "rsa2", "ran: echo peer-ok-$((6*7)); exit 3", 5},
      {"asyncssh_blowfish_cbc", "MORVA_PEER_ASYNCSSH", "morvatest",
       [](SessionConfig& c) { ciphers_first(c, {CIPHER_BLOWFISH}); },
       {"Initialised Blowfish-128 CBC server->client encryption"},
       "rsa2", "ran: echo peer-ok-$((6*7)); exit 3", 5},
      {"asyncssh_3des_cbc_zlib", "MORVA_PEER_ASYNCSSH", "morvatest",
       [](SessionConfig& c) {
         ciphers_first(c, {CIPHER_3DES});
         c.Compression = 1;
       },
       {"Initialised triple-DES CBC server->client encryption",
        "Initialised zlib (RFC1950) decompression"},
       "rsa2", "ran: echo peer-ok-$((6*7)); exit 3", 5},
      {"asyncssh_unknown_types", "MORVA_PEER_ASYNCSSH", "unknown", nullptr, {},
       "rsa2", "UNIMPLEMENTED for type 150: yes\r\nUNIMPLEMENTED for type 254: yes\r\n"
       "UNIMPLEMENTED for type 25: yes\r\nUNIMPLEMENTED for type 45: yes\r\nran: ", 5},
  };
  return rows;
}

// lshd_pty_race: with a pty, lshd often closes the channel before it sends
// the command's exit status (OpenSSH's ssh -tt loses it against lshd just the
// same), so the lshd rows run their command without one.

class SshPeerRows : public ::testing::TestWithParam<size_t> {};

TEST_P(SshPeerRows, PasswordLoginAndCommand) {
  const GoodRow& r = good_rows()[GetParam()];
  int port = peer_port(r.port_env);
  if (!port) GTEST_SKIP() << r.port_env << " is not set (run under scripts/peers/run-with-peers.sh)";
  if (!have_account()) GTEST_SKIP() << "needs the test account (scripts/test-servers.sh)";
  Outcome o;
  run_session(port, r.user, "echo peer-ok-$((6*7)); exit 3", r.adjust, &o);
  const PeerFrontend& fe = o.fe;
  EXPECT_TRUE(fe.fatal.empty()) << fe.all_events();
  ASSERT_EQ(fe.key_types.size(), 1u) << fe.all_events();
  EXPECT_EQ(fe.key_types[0], r.want_cache_type);
  for (const std::string& e : r.want_events) EXPECT_TRUE(fe.logged(e)) << e << "\n" << fe.all_events();
  EXPECT_TRUE(fe.logged("Access granted")) << fe.all_events();
  EXPECT_NE(fe.out.find(r.want_out), std::string::npos) << fe.out;
  EXPECT_EQ(o.exit_code, r.want_exit) << fe.all_events() << fe.out;
  EXPECT_FALSE(o.connected_at_end);
}

INSTANTIATE_TEST_SUITE_P(Peers, SshPeerRows, ::testing::Range<size_t>(0, good_rows().size()),
                         [](const auto& info) { return std::string(good_rows()[info.param].name); });

// The password change request: the server's prompt reaches the user, made
// safe to show, and the new password reaches the server.
TEST(SshPeers, PasswordChangeRequest) {
  int port = peer_port("MORVA_PEER_ASYNCSSH");
  if (!port) GTEST_SKIP() << "MORVA_PEER_ASYNCSSH is not set";
  Outcome o;
  run_session(port, "pwchange", "true", nullptr, &o);
  const PeerFrontend& fe = o.fe;
  EXPECT_TRUE(fe.fatal.empty()) << fe.all_events();
  EXPECT_TRUE(fe.logged("Server requested password change")) << fe.all_events();
  // The server's prompt is shown, without the control characters that
  // would let it act on the terminal.
  bool shown = false;
  for (const std::string& i : fe.instructions) {
    if (i.find("Your password has expired") == std::string::npos) continue;
    shown = true;
    EXPECT_NE(i.find("choose another"), std::string::npos) << i;
    for (char c : i) EXPECT_FALSE(uint8_t(c) < 0x20 && c != '\r' && c != '\n') << int(c);
  }
  EXPECT_TRUE(shown) << fe.all_events();
  EXPECT_TRUE(fe.logged("Sent new password")) << fe.all_events();
  EXPECT_TRUE(fe.logged("Access granted")) << fe.all_events();
  EXPECT_NE(fe.out.find(std::string("new password: ") + kNewPassword), std::string::npos) << fe.out;
  EXPECT_EQ(o.exit_code, 5);
}

// A command killed by a signal: the exit-signal request names it and the
// exit code follows from it.
class SshPeerSignal : public ::testing::TestWithParam<const char*> {};

TEST_P(SshPeerSignal, ExitSignalGivesItsCode) {
  int port = peer_port(GetParam());
  if (!port) GTEST_SKIP() << GetParam() << " is not set";
  if (!have_account()) GTEST_SKIP() << "needs the test account (scripts/test-servers.sh)";
  Outcome o;
  run_session(port, "morvatest", "kill -SEGV $$", [](SessionConfig& c) { c.NoPTY = 1; }, &o);
  EXPECT_TRUE(o.fe.fatal.empty()) << o.fe.all_events();
  EXPECT_TRUE(o.fe.logged_prefix("Server exited on signal \"SEGV\"")) << o.fe.all_events();
  EXPECT_EQ(o.exit_code, 139) << o.fe.all_events();
}

INSTANTIATE_TEST_SUITE_P(Peers, SshPeerSignal,
                         ::testing::Values("MORVA_PEER_DROPBEAR", "MORVA_PEER_LSHD"),
                         [](const auto& info) {
                           return std::string(info.param).substr(strlen("MORVA_PEER_"));
                         });

// ---- Input larger than the server's window ----------------------------------

// 300000 bytes of typed input to a command that counts them: the channel
// sends as the server's window and maximum packet allow, and every byte
// arrives.
class SshPeerUpload : public ::testing::TestWithParam<const char*> {};

TEST_P(SshPeerUpload, EveryByteArrives) {
  int port = peer_port(GetParam());
  if (!port) GTEST_SKIP() << GetParam() << " is not set";
  if (!have_account()) GTEST_SKIP() << "needs the test account (scripts/test-servers.sh)";
  Outcome o;
  std::string input(300000, 'u');
  run_session(port, "morvatest", "head -c 300000 | wc -c; exit 4",
              [](SessionConfig& c) { c.NoPTY = 1; }, &o, input);
  EXPECT_TRUE(o.fe.fatal.empty()) << o.fe.all_events();
  EXPECT_NE(o.fe.out.find("300000"), std::string::npos) << o.fe.out << o.fe.all_events();
  EXPECT_EQ(o.exit_code, 4) << o.fe.all_events();
}

INSTANTIATE_TEST_SUITE_P(Peers, SshPeerUpload,
                         ::testing::Values("MORVA_PEER_DROPBEAR", "MORVA_PEER_LSHD"),
                         [](const auto& info) {
                           return std::string(info.param).substr(strlen("MORVA_PEER_"));
                         });

// ---- -nc: the main channel is a direct-tcpip one ------------------------------

// A one-connection echo server on loopback (a child process): it sends back
// the first line it gets, then closes. The server's EOF leaves the main
// channel open (as for a session); our EOF, once the reply is in, lets the
// server close it.
struct EchoOnce {
  int port = 0;
  pid_t pid = -1;
  EchoOnce() {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0) return;
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    pid = fork();
    if (pid == 0) {
      alarm(30);
      int c = accept(ls, nullptr, nullptr);
      std::string line;
      char buf[256];
      while (line.find('\n') == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) _exit(1);
        line.append(buf, size_t(n));
      }
      std::string reply = "echo: " + line;
      (void)!write(c, reply.data(), reply.size());
      close(c);
      _exit(0);
    }
    close(ls);
  }
  ~EchoOnce() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

class SshPeerNc : public ::testing::TestWithParam<const char*> {};

TEST_P(SshPeerNc, DirectTcpipInPlaceOfTheSession) {
  int port = peer_port(GetParam());
  if (!port) GTEST_SKIP() << GetParam() << " is not set";
  if (!have_account()) GTEST_SKIP() << "needs the test account (scripts/test-servers.sh)";
  EchoOnce echo;
  ASSERT_GT(echo.pid, 0);
  Outcome o;
  run_session(port, "morvatest", "",
              [&](SessionConfig& c) {
                snprintf(c.DirectHost, sizeof c.DirectHost, "%s", "127.0.0.1");
                c.DirectPort = echo.port;
              },
              &o, "through the tunnel\n", "Opened direct-tcpip channel", true);
  EXPECT_TRUE(o.fe.fatal.empty()) << o.fe.all_events();
  EXPECT_TRUE(o.fe.logged("Opening direct-tcpip channel to 127.0.0.1:" + std::to_string(echo.port) +
                          " in place of session"))
      << o.fe.all_events();
  EXPECT_EQ(o.fe.out, "echo: through the tunnel\n") << o.fe.all_events();
  EXPECT_FALSE(o.connected_at_end);
}

INSTANTIATE_TEST_SUITE_P(Peers, SshPeerNc,
                         ::testing::Values("MORVA_PEER_DROPBEAR", "MORVA_PEER_LSHD"),
                         [](const auto& info) {
                           return std::string(info.param).substr(strlen("MORVA_PEER_"));
                         });

// ---- Re-exchanges on the data limit -------------------------------------------

// A small RekeyBytes makes the output of the command cross the limit many
// times; every re-exchange must complete with the peer (after the old group
// request, the old form again at once) and the output arrive whole.
// In the last row the server starts the re-exchanges.
struct RekeyRow {
  const char* name;
  const char* port_env;
  int want_exit;
  bool no_pty;
  const char* user = "morvatest";
  const char* rekey_bytes = "32k";
  const char* logged = "Initiating key re-exchange (too much data";
};

const RekeyRow kRekey[] = {
    {"dropbear", "MORVA_PEER_DROPBEAR", 3, false},
    {"lshd", "MORVA_PEER_LSHD", 3, true},
    {"asyncssh", "MORVA_PEER_ASYNCSSH", 5, false},
    {"asyncssh_old_group_request", "MORVA_PEER_ASYNCSSH_OLDGEX", 5, false},
    {"asyncssh_server_initiated", "MORVA_PEER_ASYNCSSH", 5, false, "rekey", "1G",
     "Server initiated key re-exchange"},
};

class SshPeerRekey : public ::testing::TestWithParam<RekeyRow> {};

TEST_P(SshPeerRekey, OutputWholeAcrossReexchanges) {
  const RekeyRow& r = GetParam();
  int port = peer_port(r.port_env);
  if (!port) GTEST_SKIP() << r.port_env << " is not set";
  if (!have_account()) GTEST_SKIP() << "needs the test account (scripts/test-servers.sh)";
  Outcome o;
  // Enough output to outlast a re-exchange: the session channel's large
  // window lets a server send a great deal before it reads our KEXINIT.
  run_session(port, r.user, "seq 1 200000; exit 3",
              [&](SessionConfig& c) {
                snprintf(c.RekeyBytes, sizeof c.RekeyBytes, "%s", r.rekey_bytes);
                c.NoPTY = r.no_pty;
              },
              &o);
  const PeerFrontend& fe = o.fe;
  EXPECT_TRUE(fe.fatal.empty()) << fe.all_events();
  int rekeys = 0;
  for (const std::string& e : fe.events)
    rekeys += e.rfind(r.logged, 0) == 0;
  EXPECT_GE(rekeys, 2) << fe.all_events();
  // The host key is checked at every exchange that gets that far. AsyncSSH
  // goes on sending channel messages during its own re-exchanges (RFC 4253
  // 7.1 says it must not; we take them), so the session may end in the
  // middle of the last one.
  EXPECT_GE(fe.key_types.size(), size_t(rekeys)) << fe.all_events();
  EXPECT_LE(fe.key_types.size(), size_t(rekeys) + 1) << fe.all_events();
  int refusals = 0;
  for (const std::string& e : fe.events)
    refusals += e == "Server refused the group-exchange request; trying the old form";
  EXPECT_EQ(refusals, std::string(r.name).find("old_group") != std::string::npos ? 1 : 0);
  std::string nl = r.no_pty ? "\n" : "\r\n";
  EXPECT_NE(fe.out.find(nl + "199999" + nl + "200000" + nl), std::string::npos) << fe.out.size();
  EXPECT_EQ(o.exit_code, r.want_exit) << fe.all_events();
}

INSTANTIATE_TEST_SUITE_P(Peers, SshPeerRekey, ::testing::ValuesIn(kRekey),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Hostile servers: a clean end with the message, never a hang ---------------

struct HostileRow {
  const char* name;
  const char* user;
  bool compression;
  const char* want;  // in the fatal box text or the event log
};

const HostileRow kHostile[] = {
    {"prompt_count_2_32_minus_1", "kbd-huge", false,
     "Keyboard-interactive request holds fewer prompts than it claims"},
    {"maximum_packet_zero", "maxpkt0", false, "Server's channel maximum packet size is zero"},
    {"window_past_2_32_minus_1", "window", false,
     "Server's window adjustment took the channel window past 2^32-1"},
    {"decompression_bomb", "bomb", true, "Incoming packet failed to decompress"},
    {"data_past_the_window", "overrun", false,
     "Server sent more data than the channel window allowed"},
    {"packet_past_the_length_limit", "huge", false, "Incoming packet was garbled on decryption"},
};

class SshHostilePeer : public ::testing::TestWithParam<HostileRow> {};

TEST_P(SshHostilePeer, EndsCleanlyWithItsMessage) {
  const HostileRow& r = GetParam();
  int port = peer_port("MORVA_PEER_ASYNCSSH");
  if (!port) GTEST_SKIP() << "MORVA_PEER_ASYNCSSH is not set";
  Outcome o;
  // A terminal that never catches up: the server's overrun cannot be
  // covered by adjustments the client would otherwise send.
  if (std::string(r.user) == "overrun") o.fe.backlog = 1 << 30;
  run_session(port, r.user, "true", [&](SessionConfig& c) { c.Compression = r.compression; }, &o);
  const PeerFrontend& fe = o.fe;
  EXPECT_FALSE(o.connected_at_end);
  // The server holds its hostile sessions open for ten seconds: ending
  // well before that is our doing.
  EXPECT_LT(o.seconds, 8.0);
  bool found = false;
  for (const std::string& f : fe.fatal) found |= f.find(r.want) != std::string::npos;
  for (const std::string& e : fe.events) found |= e.find(r.want) != std::string::npos;
  EXPECT_TRUE(found) << fe.all_events();
  EXPECT_EQ(fe.out.find("ran: "), std::string::npos) << fe.out;
}

// lshd's plain "arcfour" (RFC 4253's RC4 without the keystream discard of
// RFC 4345) is not among our ciphers: with nothing else offered the session
// ends at once with the list the server had.
TEST(SshPeers, LshdPlainArcfourIsRefusedCleanly) {
  int port = peer_port("MORVA_PEER_LSHD_ARCFOUR");
  if (!port) GTEST_SKIP() << "MORVA_PEER_LSHD_ARCFOUR is not set";
  Outcome o;
  run_session(port, "morvatest", "true",
              [](SessionConfig& c) { ciphers_first(c, {CIPHER_ARCFOUR}); }, &o);
  EXPECT_FALSE(o.connected_at_end);
  ASSERT_EQ(o.fe.fatal.size(), 1u) << o.fe.all_events();
  EXPECT_EQ(o.fe.fatal[0], "Couldn't agree a client-to-server cipher (available: arcfour)");
  EXPECT_TRUE(o.fe.key_types.empty());
}

INSTANTIATE_TEST_SUITE_P(AsyncSsh, SshHostilePeer, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
