// The key exchange against a real OpenSSH sshd: a small client built on the
// exchange core with a framing of its own (the cipher and MAC descriptors
// over RFC 4253 6), talking to `sshd -i` over a socketpair. Each row forces
// one key exchange, host-key algorithm, cipher and MAC; reaching NEWKEYS
// both ways and then getting SERVICE_ACCEPT (and, after a re-exchange, a
// after a login and a re-exchange, a REQUEST_FAILURE) under the new keys proves the hash, the signature check
// and the six derived keys. Needs root and /usr/sbin/sshd; skipped without.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "crypto/cipher.h"
#include "crypto/mac.h"
#include "ssh/packet.h"
#include "ssh/ssh2_bpp.h"
#include "ssh/ssh2_kex_core.h"

namespace {

// Runs the key-exchange core against a forked sshd and checks that both ends can still talk
// afterwards. Ssh2Kex calls back into LiveHost to send packets, install keys and accept the host
// key, while pump_exchange reads packets and feeds them to the core until it is idle again.
// LiveHost's packet layer holds the keys and buffered input, so after the version lines all
// traffic must pass through write_packet and read_packet. Each row goes through the version lines,
// a first exchange, a service request, a password login, a re-exchange and a last request, in that
// order.
void urandom(uint8_t* out, size_t len) {
  static int fd = open("/dev/urandom", O_RDONLY);
  size_t got = 0;
  while (got < len) {
    ssize_t n = read(fd, out + got, len - got);
    // A failed open leaves fd at -1 and ends up here too. Aborting keeps a partly filled buffer
    // from being used as random data.
    if (n <= 0) abort();
    got += size_t(n);
  }
}

struct LiveHost : Ssh2KexHost {
  int fd = -1;
  SessionConfig cfg{};
  Ssh2Bpp bpp{urandom};
  Ssh2LogSettings ls;
  std::vector<uint8_t> inbuf;
  // Bytes of inbuf before this offset have been consumed; those after it wait for the next
  // read_packet call.
  size_t inpos = 0;
  std::vector<std::vector<uint8_t>> held;  // packets queued during the exchange
  bool queueing = false;
  std::vector<std::string> log;
  std::string error;
  std::string vc = "SSH-2.0-Morva_Release_0.1.0", vs;
  std::vector<std::string> hostkey_types;
  bool dead = false;
  std::vector<int> other_types;

  LiveHost() { settings_defaults(cfg); }

  // A write may take only part of the data, so this loops until all of it is gone.
  bool write_all(const uint8_t* p, size_t n) {
    while (n) {
      ssize_t w = write(fd, p, n);
      if (w <= 0) return false;
      p += w;
      n -= size_t(w);
    }
    return true;
  }
  bool read_all(uint8_t* p, size_t n) {
    while (n) {
      ssize_t r = read(fd, p, n);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }

  // The records go through the packet layer's own framing (every cipher,
  // MAC and record layout it has, strict sequence resets included).
  void write_packet(const std::vector<uint8_t>& payload) {
    // The first payload byte is the message type, so a payload must never be empty.
    SshPacket p(payload[0]);
    p.bytes().insert(p.bytes().end(), payload.begin() + 1, payload.end());
    SecureVector<uint8_t> wire;
    bpp.frame(p, wire, ls);
    // There is no return value: a failed write shows up through dead, which pump_exchange tests
    // before its next read.
    if (!write_all(wire.data(), wire.size())) dead = true;
  }

  // Returns one payload, its type byte first, which is the form write_packet takes. Packets that
  // arrived in the same read stay buffered for later calls. False means a framing error, with its
  // text in error, or that the socket ended, failed or timed out.
  bool read_packet(std::vector<uint8_t>* payload) {
    for (;;) {
      while (inpos < inbuf.size()) {
        size_t used = 0;
        std::unique_ptr<SshPacket> p;
        if (ErrorText e = bpp.read(inbuf.data() + inpos, inbuf.size() - inpos, &used, &p, ls)) {
          error = e;
          return false;
        }
        // Input can be consumed without completing a packet, so the loop goes on until the buffer
        // is used up or nothing more is taken.
        inpos += used;
        if (p) {
          payload->assign(1, p->type());
          auto body = p->body();
          payload->insert(payload->end(), body.begin(), body.end());
          return true;
        }
        if (!used) break;
      }
      inbuf.resize(65536);
      inpos = 0;
      ssize_t r = read(fd, inbuf.data(), inbuf.size());
      if (r <= 0) {
        inbuf.clear();
        return false;
      }
      // Shrunk to what arrived, so that the parser does not run into the unused rest of the
      // buffer.
      inbuf.resize(size_t(r));
    }
  }

  void send_now(SshPacket&& p) override {
    // The header space is cut off because write_packet builds a new SshPacket from the bare
    // payload.
    write_packet(std::vector<uint8_t>(p.bytes().begin() + SshPacket::kHeader, p.bytes().end()));
  }
  void set_queueing(bool on) override { queueing = on; }
  void dequeue() override {
    queueing = false;
    for (const auto& p : held) write_packet(p);
    held.clear();
  }
  void freeze() override {}
  void unfreeze() override {}
  void log_event(const char* text) override { log.push_back(text); }
  int verify_host_key(const char*, int, const char* type, const char*, const char*) override {
    // One entry is added per check, which lets the test see that the re-exchange verified the host
    // key again.
    hostkey_types.push_back(type);
    return 1;  // the test trusts the key it generated
  }
  int confirm_weak_algorithm(const char*, const char*) override { return 1; }
  // The initialiser is positional, so its order has to follow the fields of Ssh2NewKeys.
  static Ssh2NewKeys keys(const Ssh2DirectionKeys& k) {
    return Ssh2NewKeys{k.cipher, k.mac, k.compressor, k.key, k.iv, k.mac_key, k.reset_sequence};
  }
  void set_outgoing_keys(const Ssh2DirectionKeys& k) override { bpp.set_outgoing(keys(k)); }
  void set_incoming_keys(const Ssh2DirectionKeys& k) override { bpp.set_incoming(keys(k)); }
  // Only notes the reason and sets dead, which closed() reports back to the core; the socket stays
  // open until the test closes it.
  void disconnect(const char* c, const char*, uint32_t, bool) override {
    error = c;
    dead = true;
  }
  void fatal(const char* text) override {
    error = text;
    dead = true;
  }
  void set_busy_status(int) override {}
  void set_kex_naming(unsigned) override {}
  void random(uint8_t* o, size_t len) override { urandom(o, len); }
  const char* host_name() const override { return "127.0.0.1"; }
  int port() const override { return 22; }
  const std::string& our_version() const override { return vc; }
  const std::string& server_version() const override { return vs; }
  unsigned remote_bugs() const override { return 0; }
  const SessionConfig& config() const override { return cfg; }
  bool closed() const override { return dead; }
};

std::string g_dir;

bool have_sshd() { return geteuid() == 0 && access("/usr/sbin/sshd", X_OK) == 0; }

class KexLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Skipping is left to SetUp. Returning here keeps g_dir empty, and TearDownTestSuite then has
    // nothing to remove.
    if (!have_sshd()) return;
    char tmpl[] = "/tmp/morva-kexlive-XXXXXX";
    g_dir = mkdtemp(tmpl);
    // sshd needs this directory for privilege separation. The result is ignored because it may
    // already exist.
    mkdir("/run/sshd", 0755);
    std::string cmd = "ssh-keygen -q -t rsa -b 2048 -N '' -f " + g_dir + "/host_rsa && " +
                      "ssh-keygen -q -t dsa -N '' -f " + g_dir + "/host_dsa";
    ASSERT_EQ(system(cmd.c_str()), 0);
    FILE* f = fopen((g_dir + "/sshd_config").c_str(), "w");
    // Both keys are configured so that a row can choose either. The one RSA key serves ssh-rsa,
    // rsa-sha2-256 and rsa-sha2-512, which differ only in the signature's hash.
    fprintf(f, "HostKey %s/host_rsa\nHostKey %s/host_dsa\nPidFile %s/sshd.pid\nUsePAM no\n"
               "StrictModes no\nPasswordAuthentication yes\n",
            g_dir.c_str(), g_dir.c_str(), g_dir.c_str());
    fclose(f);
  }
  static void TearDownTestSuite() {
    // Setting MORVA_KEEP_KEXLIVE keeps the directory, and with it sshd.log, for looking into a
    // failure.
    if (!g_dir.empty() && !getenv("MORVA_KEEP_KEXLIVE")) system(("rm -rf " + g_dir).c_str());
  }
  void SetUp() override {
    if (!have_sshd()) GTEST_SKIP() << "needs root and /usr/sbin/sshd";
    // The project's test account (as scripts/test-servers.sh makes it).
    if (system("id morvatest >/dev/null 2>&1") != 0) {
      ASSERT_EQ(system("useradd -m -s /bin/bash morvatest && "
                       "echo morvatest:morva-test-pw | chpasswd"), 0);
    }
    pubkey_set_random(urandom);
  }
};

// The first group of fields is forced on sshd and the want_ group is what the core must report.
// When kex is set, hostkey, cipher and mac must be set too, as start_sshd appends all four. A
// want_mac of "-" means that no separate MAC was chosen.
struct LiveRow {
  const char* name;
  const char* kex;      // null: sshd's stock lists
  const char* hostkey;
  const char* cipher;
  const char* mac;
  const char* want_kex, *want_hostkey, *want_cipher, *want_mac;
  const char* want_cache_type;
};

// Returns the child's pid and stores the parent's end of the socketpair in fd; -1 means that the
// socketpair or the fork failed.
pid_t start_sshd(const LiveRow& r, int* fd) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // With -i, sshd talks over its standard input and output, so both become the same socket.
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    close(sv[0]);
    close(sv[1]);
    std::string cfg = g_dir + "/sshd_config", log = g_dir + "/sshd.log";
    std::vector<std::string> args = {"/usr/sbin/sshd", "-i", "-f", cfg, "-E", log};
    if (r.kex) {
      args.push_back(std::string("-oKexAlgorithms=") + r.kex);
      args.push_back(std::string("-oHostKeyAlgorithms=") + r.hostkey);
      args.push_back(std::string("-oCiphers=") + r.cipher);
      args.push_back(std::string("-oMACs=") + r.mac);
    }
    std::vector<char*> argv;
    // These pointers refer into args, which must not change or go away before execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Leaves at once if execv fails, so that the forked copy of the test program does not run exit
    // handlers or further tests.
    _exit(127);
  }
  // With the parent's copy closed, the end of sshd reads as end of file instead of a wait.
  close(sv[1]);
  // A silent server makes a read fail after ten seconds, so the test cannot hang on it.
  struct timeval tv = {10, 0};
  setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  *fd = sv[0];
  return pid;
}

// Runs the exchange until it reports completion; false on any failure.
bool pump_exchange(LiveHost& h, Ssh2Kex& kx) {
  std::vector<uint8_t> payload;
  // The limit also counts skipped messages, so a server that keeps sending other packets cannot
  // hold the loop forever.
  for (int n = 0; n < 50; n++) {
    if (h.dead) return false;
    if (!h.read_packet(&payload)) return false;
    if (payload.empty()) return false;
    uint8_t t = payload[0];
    if (t == SSH2_MSG_IGNORE || t == SSH2_MSG_DEBUG || t == SSH2_MSG_EXT_INFO) continue;
    if (t == SSH2_MSG_DISCONNECT) {
      h.error = "server disconnected";
      return false;
    }
    // After the first exchange only the key-exchange range goes to it (the
    // session's dispatch does the same); the rest is the other routine's.
    if (kx.first_done() && (t < 20 || t > 49)) {
      h.other_types.push_back(t);
      continue;
    }
    std::vector<uint8_t> rec(SshPacket::kHeader, 0);
    rec.insert(rec.end(), payload.begin(), payload.end());
    SshPacket p(std::span<const uint8_t>(rec), 0);
    if (kx.handle_packet(p) && kx.state() == Ssh2Kex::State::Idle) return true;
  }
  return false;
}

// The first message that is not skipped decides the result, so a login refusal gives false at
// once. Global requests are skipped because sshd may send its own after a login.
bool expect_reply(LiveHost& h, uint8_t want) {
  std::vector<uint8_t> payload;
  for (int n = 0; n < 10; n++) {
    if (!h.read_packet(&payload) || payload.empty()) return false;
    if (payload[0] == SSH2_MSG_IGNORE || payload[0] == SSH2_MSG_DEBUG ||
        payload[0] == SSH2_MSG_EXT_INFO || payload[0] == SSH2_MSG_GLOBAL_REQUEST)
      continue;
    return payload[0] == want;
  }
  return false;
}

// Encodes each string as a four-byte big-endian length and its bytes. A service request for
// "ssh-userauth" is thus 1 + 4 + 12 = 17 bytes.
std::vector<uint8_t> message(uint8_t type, std::initializer_list<std::string> strings) {
  std::vector<uint8_t> v{type};
  for (const std::string& s : strings) {
    uint32_t n = uint32_t(s.size());
    v.push_back(uint8_t(n >> 24));
    v.push_back(uint8_t(n >> 16));
    v.push_back(uint8_t(n >> 8));
    v.push_back(uint8_t(n));
    v.insert(v.end(), s.begin(), s.end());
  }
  return v;
}

// The stock row depends on the installed sshd's default lists as well as ours, so a different sshd
// can change its expected values. The other rows offer one choice per kind and expect it back.
const LiveRow kLiveRows[] = {
    {"stock_config", nullptr, nullptr, nullptr, nullptr, "sntrup761x25519-sha512@openssh.com",
     "rsa-sha2-512",
     "chacha20-poly1305@openssh.com", "-", "rsa2"},
    {"group1_ssh_rsa_3des_md5", "diffie-hellman-group1-sha1", "ssh-rsa", "3des-cbc", "hmac-md5",
     "diffie-hellman-group1-sha1", "ssh-rsa", "3des-cbc", "hmac-md5", "rsa2"},
    {"group14_dss_aes128cbc_sha1_96", "diffie-hellman-group14-sha1", "ssh-dss", "aes128-cbc",
     "hmac-sha1-96", "diffie-hellman-group14-sha1", "ssh-dss", "aes128-cbc", "hmac-sha1-96",
     "dss"},
    {"gex_sha1_rsa_sha256_aes192ctr", "diffie-hellman-group-exchange-sha1", "rsa-sha2-256",
     "aes192-ctr", "hmac-sha1", "diffie-hellman-group-exchange-sha1", "rsa-sha2-256",
     "aes192-ctr", "hmac-sha1", "rsa2"},
    {"gex_sha256_rsa_sha512_aes256cbc", "diffie-hellman-group-exchange-sha256", "rsa-sha2-512",
     "aes256-cbc", "hmac-sha1", "diffie-hellman-group-exchange-sha256", "rsa-sha2-512",
     "aes256-cbc", "hmac-sha1", "rsa2"},
    {"group14_rsa_aes128ctr", "diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "hmac-sha1",
     "diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "hmac-sha1", "rsa2"},
};

class KexLiveRows : public KexLive, public ::testing::WithParamInterface<LiveRow> {};

TEST_P(KexLiveRows, NewkeysBothWaysThenServiceAndReexchange) {
  const LiveRow& r = GetParam();
  LiveHost h;
  pid_t pid = start_sshd(r, &h.fd);
  ASSERT_GT(pid, 0);
  std::string line = h.vc + "\r\n";
  ASSERT_TRUE(h.write_all(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
  // The server's line (RFC 4253 4.2).
  std::string s;
  // Read one byte at a time so that nothing beyond the line is taken: the server's first packet
  // may follow directly and belongs to read_packet.
  for (char c; h.read_all(reinterpret_cast<uint8_t*>(&c), 1);) {
    if (c == '\n') {
      // A server may send other lines before its version; those are dropped.
      if (s.rfind("SSH-", 0) == 0) break;
      s.clear();
      continue;
    }
    if (c != '\r') s += c;
  }
  // Must be set before the exchange runs, because the exchange hash covers both version strings,
  // without their line ends.
  h.vs = s;
  ASSERT_EQ(h.vs.rfind("SSH-2.0-", 0), 0u);

  Ssh2Kex kx(h);
  kx.start();
  ASSERT_TRUE(pump_exchange(h, kx)) << h.error;
  EXPECT_STREQ(kx.choice().kex->ssh_name, r.want_kex);
  EXPECT_STREQ(kx.choice().hostkey->ssh_name, r.want_hostkey);
  EXPECT_STREQ(kx.choice().cipher_cs->ssh_name, r.want_cipher);
  EXPECT_STREQ(kx.choice().mac_sc ? kx.choice().mac_sc->ssh_name : "-", r.want_mac);
  // An assertion rather than an expectation, since the next line indexes the first entry.
  ASSERT_EQ(h.hostkey_types.size(), 1u);
  EXPECT_EQ(h.hostkey_types[0], r.want_cache_type);

  // Under the new keys: the service request is understood and answered.
  h.write_packet(message(SSH2_MSG_SERVICE_REQUEST, {"ssh-userauth"}));
  EXPECT_TRUE(expect_reply(h, SSH2_MSG_SERVICE_ACCEPT)) << h.error;

  // OpenSSH takes a re-exchange only once the user is in: log in with the
  // test account's password, re-exchange, then a request under the second
  // set of keys.
  std::vector<uint8_t> pw = message(SSH2_MSG_USERAUTH_REQUEST,
                                    {"morvatest", "ssh-connection", "password"});
  // The flag between the method name and the password; zero means that this is not a password
  // change.
  pw.push_back(0);
  // message() is used here just for its string encoding, so the dummy type byte is left out when
  // appending.
  std::vector<uint8_t> tail = message(0, {"morva-test-pw"});
  pw.insert(pw.end(), tail.begin() + 1, tail.end());
  h.write_packet(pw);
  ASSERT_TRUE(expect_reply(h, SSH2_MSG_USERAUTH_SUCCESS)) << h.error;
  kx.request_rekey("at user request");
  EXPECT_TRUE(kx.in_progress());
  // Kept in a variable so that the messages passed over can be listed before the assertion reports
  // a failure.
  bool again = pump_exchange(h, kx);
  std::string others;
  for (int t : h.other_types) others += " " + std::to_string(t);
  ASSERT_TRUE(again) << h.error << "; other messages:" << others << "; state "
                     << int(kx.state());
  EXPECT_EQ(h.hostkey_types.size(), 2u);
  // A request name the server does not know has a predictable answer, which shows that the second
  // set of keys works in both directions.
  std::vector<uint8_t> gr = message(SSH2_MSG_GLOBAL_REQUEST, {"no-such-request@morva"});
  gr.push_back(1);  // want reply
  h.write_packet(gr);
  EXPECT_TRUE(expect_reply(h, SSH2_MSG_REQUEST_FAILURE)) << h.error;

  close(h.fd);
  kill(pid, SIGTERM);
  // Reaps the child so that no zombie is left behind for the next row.
  waitpid(pid, nullptr, 0);
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Sshd, KexLiveRows, ::testing::ValuesIn(kLiveRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
