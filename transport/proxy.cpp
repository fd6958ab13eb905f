// Proxy negotiation above the socket layer.
//
// A ProxySocket sits between the owner and the socket to the proxy. Until
// the tunnel is up it holds the owner's output and gives every event of the
// inner socket to the negotiator of the proxy type, which reads the proxy's
// replies from the received-input queue, strictly within the bytes that
// have arrived. Once up it is a transparent wrapper; bytes that came after
// the proxy's reply are handed to the owner first.
//
// A proxy peer can send anything: every length read from it is bounded, and
// replies that never end (header sections, CHAP exchanges) fail once they
// pass a fixed size instead of growing without limit.
#include "transport/proxy.h"
#include "transport/proxy_internal.h"
#include "transport/local_proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "crypto/hash.h"
#include "crypto/mac.h"
#include "util/bytequeue.h"
#include "util/memory.h"
#include "util/secure.h"
#include "util/texts.h"


namespace {

// Events the negotiators are called with. Start comes first and once: the
// negotiator sends its opening request. The others are the inner socket's.
enum class Change : uint8_t { Start, Closing, Sent, Receive, Accepting };

// What each negotiator waits for. Every negotiation ends in the tunnel
// being up (ProxySocket::active) or in a failure given to the owner.
//
// HTTP CONNECT:  Start -> StatusLine -> Headers -> (empty line) up
enum class HttpWait : uint8_t { StatusLine, Headers };
// SOCKS 4 and 4A:  Start -> Reply -> up
enum class Socks4Wait : uint8_t { Reply };
// SOCKS 5:  Start -> MethodChoice -+-----------------------> ConnectReply -> up
//                                  +-> PasswordReply ------^
//                                  +-> ChapMessages -------^
enum class Socks5Wait : uint8_t { MethodChoice, PasswordReply, ChapMessages, ConnectReply };
// Telnet proxy command:  Start -> FirstOutput -> up
enum class TelnetWait : uint8_t { FirstOutput };

// The SOCKS 5 negotiator's record: its step, and where it is in the CHAP
// messages (attributes in the message being read, attributes read so far,
// and the attribute being read, type -1 until its header is read).
struct Socks5State {
  Socks5Wait wait = Socks5Wait::MethodChoice;
  int chap_num_attributes = 0;
  int chap_attributes_read = 0;
  int chap_current_attribute = -1;
  int chap_current_length = 0;
  int chap_messages = 0;
};

// The HTTP negotiator's record.
struct HttpState {
  HttpWait wait = HttpWait::StatusLine;
  int header_bytes = 0;
};

// Bounds on what a proxy may send before the tunnel is up.
constexpr int kMaxHttpLine = 8192;
constexpr int kMaxHttpHeaders = 65536;
constexpr int kMaxChapMessages = 32;

class ProxySocket;
using Negotiator = void (*)(ProxySocket* p, Change change);

// Room for a formatted failure text. The negotiator formats it into a
// buffer of its own frame, which outlives the ProxySocket that the owner
// closes from inside `closing`.
constexpr size_t kErrorTextSize = 600;

class ProxySocket final : public NetSocket, public SocketReceiver {
 public:
  explicit ProxySocket(const SessionConfig& c) : cfg(c) {}

  // NetSocket
  SocketReceiver* set_receiver(SocketReceiver* r) override {
    SocketReceiver* old = client;
    if (r) client = r;
    return old;
  }
  void close() override {
    if (dead_flag) *dead_flag = true;
    if (inner) inner->close();
    if (dest) net_address_free(dest);
    delete this;
  }
  int write(const char* data, int len) override {
    if (!active) {
      if (len > 0) bytequeue_append(&held, data, size_t(len));
      return bytequeue_size(&held);
    }
    return inner->write(data, len);
  }
  int write_urgent(const char* data, int len) override {
    if (!active) {
      bytequeue_clear(&held);
      bytequeue_clear(&held_urgent);
      if (len > 0) bytequeue_append(&held_urgent, data, size_t(len));
      return len;
    }
    return inner->write_urgent(data, len);
  }
  void flush() override {
    if (!active) {
      held_flush = true;
      return;
    }
    inner->flush();
  }
  void set_private(void* ptr) override {
    if (inner) inner->set_private(ptr);
  }
  void* get_private() override { return inner ? inner->get_private() : nullptr; }
  void set_frozen(bool frozen) override;
  ErrorText socket_error() override {
    if (error) return error;
    return inner ? inner->socket_error() : nullptr;
  }

  // SocketReceiver for the inner socket
  void log(int kind, const NetAddress* addr, int port, ErrorText err, int code) override {
    client->log(kind, addr, port, err, code);
  }
  int closing(ErrorText err, int code, int calling_back) override {
    if (active) {
      // Input still held for a frozen owner goes first, or it would be lost.
      if (bytequeue_size(&input) > 0 && !deliver_input(true)) return 0;
      return client->closing(err, code, calling_back);
    }
    closing_error = err;
    closing_code = code;
    closing_calling_back = calling_back;
    negotiator(this, Change::Closing);
    return 1;
  }
  int receive(int urgency, const char* data, int len) override {
    if (active) {
      if (bytequeue_size(&input) == 0) return client->receive(urgency, data, len);
      // Behind input still held for the owner: keep the order.
      bytequeue_append(&input, data, size_t(len));
      return 1;
    }
    bytequeue_append(&input, data, size_t(len));
    negotiator(this, Change::Receive);
    return 1;
  }
  void sent(int queued) override {
    if (active) {
      client->sent(queued);
      return;
    }
    negotiator(this, Change::Sent);
  }
  int accepting(NetHandle h) override {
    if (active) return client->accepting(h);
    accepting_handle = h;
    negotiator(this, Change::Accepting);
    return 0;
  }

  // Sends raw bytes to the proxy.
  void send(const void* data, size_t len) { inner->write(static_cast<const char*>(data), int(len)); }
  void send(const std::string& s) { send(s.data(), s.size()); }

  // Calls the owner's closing with a failure; `this` may be gone afterwards.
  // `text` is static or lives in the caller's frame: it must last only
  // through the call.
  void fail(ErrorText text) { client->closing(text, kProxyErrorProtocol, 0); }

  // The answers every negotiator gives to the inner socket's events other
  // than received bytes. Returns true if the event was handled (the caller
  // returns at once); false for received bytes (and for the start, which
  // each negotiator handles before it asks).
  bool common(Change change) {
    switch (change) {
      case Change::Closing:
        client->closing(closing_error, closing_code, closing_calling_back);
        return true;
      case Change::Sent:
        return true;
      case Change::Accepting:
        client->accepting(accepting_handle);
        return true;
      case Change::Start:
      case Change::Receive:
        break;
    }
    return false;
  }

  void activate();
  // Hands held input to the owner, 512 bytes at a time, while unfrozen (or
  // all of it when `all`). Returns false if the owner closed the socket.
  bool deliver_input(bool all = false);

  int held_size() const { return bytequeue_size(&input); }
  void peek(void* buf, int n) const { bytequeue_peek(&input, buf, n); }
  void consume(int n) { bytequeue_consume(&input, n); }

  ErrorText error = nullptr;
  NetSocket* inner = nullptr;
  SocketReceiver* client = nullptr;
  NetAddress* dest = nullptr;
  int port = 0;
  ByteQueue held, held_urgent;
  bool held_flush = false;
  ByteQueue input;
  bool active = false;  // the tunnel is up
  bool freeze = false;
  Negotiator negotiator = nullptr;
  // The negotiator's own step (only the one of cfg.ProxyMethod is used).
  HttpState http;
  Socks4Wait socks4 = Socks4Wait::Reply;
  Socks5State socks5;
  TelnetWait telnet = TelnetWait::FirstOutput;
  ErrorText closing_error = nullptr;
  int closing_code = 0, closing_calling_back = 0;
  NetHandle accepting_handle = kNetInvalidHandle;
  SessionConfig cfg;  // wipes its proxy password when freed
  bool* dead_flag = nullptr;
};

void ProxySocket::activate() {
  active = true;
  inner->set_frozen(true);
  int held_amount = bytequeue_size(&held) + bytequeue_size(&held_urgent);
  int sum = 0;
  while (bytequeue_size(&held_urgent) > 0) {
    const uint8_t* d;
    int n;
    bytequeue_front(&held_urgent, &d, &n);
    sum += inner->write_urgent(reinterpret_cast<const char*>(d), n);
    bytequeue_consume(&held_urgent, n);
  }
  while (bytequeue_size(&held) > 0) {
    const uint8_t* d;
    int n;
    bytequeue_front(&held, &d, &n);
    sum += inner->write(reinterpret_cast<const char*>(d), n);
    bytequeue_consume(&held, n);
  }
  bool dead = false;
  bool* saved = dead_flag;
  dead_flag = &dead;
  if (sum < held_amount) client->sent(sum);
  if (dead) return;
  if (held_flush) inner->flush();
  dead_flag = saved;
  if (!freeze) set_frozen(false);
}

bool ProxySocket::deliver_input(bool all) {
  bool dead = false;
  bool* saved = dead_flag;
  dead_flag = &dead;
  while (bytequeue_size(&input) > 0 && (all || !freeze)) {
    char piece[512];
    int n = bytequeue_size(&input);
    if (n > int(sizeof piece)) n = int(sizeof piece);
    bytequeue_peek(&input, piece, n);
    bytequeue_consume(&input, n);
    client->receive(NET_DATA_NORMAL, piece, n);
    if (dead) return false;
  }
  dead_flag = saved;
  return true;
}

void ProxySocket::set_frozen(bool frozen) {
  if (!active) {
    freeze = frozen;
    return;
  }
  if (bytequeue_size(&input) > 0) {
    freeze = frozen;
    if (!frozen && !deliver_input()) return;
    if (freeze) return;
  }
  freeze = frozen;
  inner->set_frozen(frozen);
}

// ---- Helpers ---------------------------------------------------------------

// The destination as text: the name itself for an unresolved name.
std::string dest_text(const ProxySocket* p) {
  char buf[512];
  net_address_text(p->dest, buf, sizeof buf);
  return buf;
}

void put_port(std::string& s, int port) {
  s += char((port >> 8) & 0xff);
  s += char(port & 0xff);
}

// ---- HTTP CONNECT ----------------------------------------------------------

// Length of the complete line (with its continuations) at the head of
// `data`, 0 if it is not complete yet. An empty line (LF or CR LF) is
// complete at once; any other line when the byte after its LF has arrived.
int http_line_length(const char* data, int n) {
  int pos = 0;
  for (;;) {
    const void* lf = std::memchr(data + pos, '\n', size_t(n - pos));
    if (!lf) return 0;
    int i = int(static_cast<const char*>(lf) - data);
    if (i == 0 || (i == 1 && data[0] == '\r')) return i + 1;
    if (i + 1 >= n) return 0;
    if (data[i + 1] == ' ' || data[i + 1] == '\t') {
      pos = i + 1;
      continue;
    }
    return i + 1;
  }
}

void negotiate_http(ProxySocket* p, Change change) {
  if (change == Change::Start) {
    std::string host = dest_text(p);
    if (net_address_kind(p->dest) == NET_ADDRESS_IPV6) host = "[" + host + "]";
    char portbuf[16];
    std::snprintf(portbuf, sizeof portbuf, "%i", p->port);
    std::string req = "CONNECT " + host + ":" + portbuf + " HTTP/1.1\r\nHost: " + host + ":" +
                      portbuf + "\r\n";
    if (p->cfg.ProxyUsername[0] || p->cfg.ProxyPassword[0]) {
      SecureVector<char> cred;
      size_t ul = std::strlen(p->cfg.ProxyUsername), pl = std::strlen(p->cfg.ProxyPassword);
      cred.insert(cred.end(), p->cfg.ProxyUsername, p->cfg.ProxyUsername + ul);
      cred.push_back(':');
      cred.insert(cred.end(), p->cfg.ProxyPassword, p->cfg.ProxyPassword + pl);
      SecureVector<char> line;
      const char* prefix = "Proxy-Authorization: Basic ";
      line.insert(line.end(), prefix, prefix + std::strlen(prefix));
      for (size_t i = 0; i < cred.size(); i += 3) {
        char out[4];
        int n = cred.size() - i >= 3 ? 3 : int(cred.size() - i);
        base64_encode_group(reinterpret_cast<const uint8_t*>(cred.data() + i), n, out);
        line.insert(line.end(), out, out + 4);
      }
      line.push_back('\r');
      line.push_back('\n');
      p->send(req);
      p->send(line.data(), line.size());
      req.clear();
    }
    req += "\r\n";
    p->send(req);
    p->http = HttpState{.wait = HttpWait::StatusLine};
    return;
  }
  if (p->common(change)) return;
  for (;;) {
    int avail = p->held_size();
    int window = avail < kMaxHttpLine + 1 ? avail : kMaxHttpLine + 1;
    std::string buf(size_t(window), '\0');
    p->peek(buf.data(), window);
    int len = http_line_length(buf.data(), window);
    if (len == 0) {
      if (window > kMaxHttpLine)
        p->fail(p->http.wait == HttpWait::StatusLine
                    ? "Proxy error: HTTP response was absent"
                    : "Proxy error: HTTP response header too long");
      return;
    }
    std::string line = buf.substr(0, size_t(len));
    p->consume(len);
    if (p->http.wait == HttpWait::StatusLine) {
      int major, minor, offset = -1;
      if (std::sscanf(line.c_str(), "HTTP/%i.%i %n", &major, &minor, &offset) < 2 || offset < 0) {
        p->fail("Proxy error: HTTP response was absent");
        return;
      }
      std::string rest = line.substr(size_t(offset));
      if (rest.empty() || rest[0] != '2') {
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
        char text[kErrorTextSize];
        std::snprintf(text, sizeof text, "Proxy error: %s", rest.c_str());
        p->fail(text);
        return;
      }
      p->http.wait = HttpWait::Headers;
      p->http.header_bytes = 0;
      continue;
    }
    if (line == "\r\n") {
      p->activate();
      return;
    }
    p->http.header_bytes += len;
    if (p->http.header_bytes > kMaxHttpHeaders) {
      p->fail("Proxy error: HTTP response header too long");
      return;
    }
  }
}

// ---- SOCKS 4 and 4A --------------------------------------------------------

// Peeks the first `n` bytes of a reply whose first byte must be `version`.
// False while they have not all arrived, or after failing with `wrong` (the
// socket may then be gone): either way the caller returns.
bool reply_head(ProxySocket* p, uint8_t* r, int n, uint8_t version, ErrorText wrong) {
  if (p->held_size() < n) return false;
  p->peek(r, n);
  if (r[0] == version) return true;
  p->fail(wrong);
  return false;
}

void negotiate_socks4(ProxySocket* p, Change change) {
  if (change == Change::Start) {
    int kind = net_address_kind(p->dest);
    if (kind == NET_ADDRESS_IPV6) {
      // Reported through socket_error: the owner does not hold the socket yet.
      p->error = "Proxy error: SOCKS version 4 does not support IPv6";
      return;
    }
    std::string req;
    req += char(4);
    req += char(1);
    put_port(req, p->port);
    if (kind == NET_ADDRESS_IPV4) {
      uint8_t a[4];
      net_address_copy(p->dest, a);
      req.append(reinterpret_cast<char*>(a), 4);
    } else {
      req.append("\0\0\0\1", 4);
    }
    req += p->cfg.ProxyUsername;
    req += '\0';
    if (kind == NET_ADDRESS_NAME) {
      std::string name = dest_text(p);
      if (name.size() > 511) name.resize(511);
      req += name;
      req += '\0';
    }
    p->send(req);
    p->socks4 = Socks4Wait::Reply;
    return;
  }
  if (p->common(change)) return;
  switch (p->socks4) {
    case Socks4Wait::Reply: {
      uint8_t reply[8];
      if (!reply_head(p, reply, 8, 0,
                      "Proxy error: SOCKS proxy responded with unexpected reply code version"))
        return;
      switch (reply[1]) {
        case 90:
          p->consume(8);
          p->activate();
          return;
        case 92: p->fail("Proxy error: SOCKS server wanted IDENTD on client"); return;
        case 93: p->fail("Proxy error: Username and IDENTD on client don't agree"); return;
        default: p->fail("Proxy error: Error while communicating with proxy"); return;
      }
    }
  }
}

// ---- SOCKS 5 (RFC 1928, RFC 1929, CHAP draft) --------------------------------

bool has_credentials(const ProxySocket* p) {
  return p->cfg.ProxyUsername[0] || p->cfg.ProxyPassword[0];
}

int clamp_length(const char* s) {
  size_t n = std::strlen(s);
  return n < 1 ? 1 : n > 255 ? 255 : int(n);
}

void socks5_send_request(ProxySocket* p) {
  std::string req;
  req += char(5);
  req += char(1);
  req += char(0);
  int kind = net_address_kind(p->dest);
  if (kind == NET_ADDRESS_IPV4) {
    uint8_t a[4];
    net_address_copy(p->dest, a);
    req += char(1);
    req.append(reinterpret_cast<char*>(a), 4);
  } else if (kind == NET_ADDRESS_IPV6) {
    uint8_t a[16];
    net_address_copy(p->dest, a);
    req += char(4);
    req.append(reinterpret_cast<char*>(a), 16);
  } else {
    std::string name = dest_text(p);
    if (name.size() > 255) name.resize(255);
    req += char(3);
    req += char(name.size());
    req += name;
  }
  put_port(req, p->port);
  p->send(req);
  p->socks5.wait = Socks5Wait::ConnectReply;
}

// HMAC-MD5 of the challenge under the password (its MD5 digest when longer
// than the 64-byte block).
void chap_response(const char* password, const uint8_t* challenge, int len, uint8_t out[16]) {
  HmacMd5Context ctx;
  size_t pl = std::strlen(password);
  if (pl > 64) {
    uint8_t digest[16];
    md5_simple(password, pl, digest);
    hmac_md5_set_key(&ctx, digest, 16);
    secure_wipe(digest, sizeof digest);
  } else {
    hmac_md5_set_key(&ctx, password, pl);
  }
  hmac_md5_compute(&ctx, challenge, size_t(len), out);
}

// Reads CHAP messages as far as they have arrived.
void socks5_chap(ProxySocket* p) {
  for (;;) {
    if (p->socks5.chap_num_attributes == 0) {
      // A message header: version and attribute count.
      uint8_t h[2];
      if (!reply_head(p, h, 2, 1, "Proxy error: SOCKS proxy wants a different CHAP version"))
        return;
      if (h[1] == 0 || ++p->socks5.chap_messages > kMaxChapMessages) {
        p->fail("Proxy error: SOCKS proxy won't negotiate CHAP with us");
        return;
      }
      p->consume(2);
      p->socks5.chap_num_attributes = h[1];
      p->socks5.chap_attributes_read = 0;
      p->socks5.chap_current_attribute = -1;
    }
    if (p->socks5.chap_current_attribute == -1) {
      if (p->held_size() < 2) return;
      uint8_t h[2];
      p->peek(h, 2);
      p->consume(2);
      p->socks5.chap_current_attribute = h[0];
      p->socks5.chap_current_length = h[1];
    }
    if (p->held_size() < p->socks5.chap_current_length) return;
    uint8_t value[255];
    int len = p->socks5.chap_current_length;
    p->peek(value, len);
    p->consume(len);
    int type = p->socks5.chap_current_attribute;
    p->socks5.chap_current_attribute = -1;
    if (++p->socks5.chap_attributes_read >= p->socks5.chap_num_attributes)
      p->socks5.chap_num_attributes = 0;
    switch (type) {
      case 0:  // status
        if (len >= 1 && value[0] == 0) {
          p->socks5.chap_num_attributes = 0;
          socks5_send_request(p);
        } else {
          p->fail("Proxy error: SOCKS proxy refused CHAP authentication");
        }
        return;
      case 3: {  // challenge
        uint8_t msg[4 + 16] = {1, 1, 4, 16};
        chap_response(p->cfg.ProxyPassword, value, len, msg + 4);
        p->send(msg, sizeof msg);
        secure_wipe(msg, sizeof msg);
        break;
      }
      case 17:  // algorithm
        if (len < 1 || value[0] != 0x85) {
          p->fail("Proxy error: Server chose CHAP of other than HMAC-MD5 but we didn't offer it!");
          return;
        }
        break;
      default:
        break;
    }
  }
}

void negotiate_socks5(ProxySocket* p, Change change) {
  if (change == Change::Start) {
    if (has_credentials(p))
      p->send("\x05\x03\x00\x03\x02", 5);
    else
      p->send("\x05\x01\x00", 3);
    p->socks5.wait = Socks5Wait::MethodChoice;
    return;
  }
  if (p->common(change)) return;
  // Each step either waits for more bytes (return) or moves on (continue).
  for (;;) {
    switch (p->socks5.wait) {
      case Socks5Wait::MethodChoice: {
        uint8_t r[2];
        if (!reply_head(p, r, 2, 5, "Proxy error: SOCKS proxy returned unexpected version")) return;
        p->consume(2);
        switch (r[1]) {
          case 0:
            socks5_send_request(p);
            break;
          case 1:
            p->fail("Proxy error: We don't support GSSAPI authentication");
            return;
          case 2: {
            if (!has_credentials(p)) {
              p->fail("Proxy error: Server chose username/password authentication but we didn't offer it!");
              return;
            }
            SecureVector<char> m;
            int ul = clamp_length(p->cfg.ProxyUsername), pl = clamp_length(p->cfg.ProxyPassword);
            m.push_back(1);
            m.push_back(char(ul));
            m.insert(m.end(), p->cfg.ProxyUsername, p->cfg.ProxyUsername + ul);
            m.push_back(char(pl));
            m.insert(m.end(), p->cfg.ProxyPassword, p->cfg.ProxyPassword + pl);
            p->send(m.data(), m.size());
            p->socks5.wait = Socks5Wait::PasswordReply;
            break;
          }
          case 3: {
            if (!has_credentials(p)) {
              p->fail("Proxy error: Server chose CHAP authentication but we didn't offer it!");
              return;
            }
            std::string m = "\x01\x02\x11\x01\x85\x02";
            int ul = clamp_length(p->cfg.ProxyUsername);
            m += char(ul);
            m.append(p->cfg.ProxyUsername, size_t(ul));
            p->send(m);
            p->socks5 = Socks5State{.wait = Socks5Wait::ChapMessages};
            break;
          }
          default:
            p->fail("Proxy error: SOCKS proxy did not accept our authentication");
            return;
        }
        continue;
      }
      case Socks5Wait::PasswordReply: {
        uint8_t r[2];
        constexpr ErrorText kWrongVersion =
            "Proxy error: SOCKS password subnegotiation contained wrong version number";
        if (!reply_head(p, r, 2, 1, kWrongVersion)) return;
        if (r[1] != 0) {
          p->fail("Proxy error: SOCKS proxy refused password authentication");
          return;
        }
        p->consume(2);
        socks5_send_request(p);
        continue;
      }
      case Socks5Wait::ChapMessages: {
        // CHAP moves on to the request by itself, or fails, or waits.
        bool dead = false;
        bool* saved = p->dead_flag;
        p->dead_flag = &dead;
        socks5_chap(p);
        if (dead) return;
        p->dead_flag = saved;
        if (p->socks5.wait == Socks5Wait::ChapMessages) return;
        continue;
      }
      case Socks5Wait::ConnectReply: {
        uint8_t r[5];
        if (!reply_head(p, r, 5, 5, "Proxy error: SOCKS proxy returned wrong version number"))
          return;
        if (r[1] != 0) {
          static const char* const reasons[] = {
              nullptr,
              "Proxy error: General SOCKS server failure",
              "Proxy error: Connection not allowed by ruleset",
              "Proxy error: Network unreachable",
              "Proxy error: Host unreachable",
              "Proxy error: Connection refused",
              "Proxy error: TTL expired",
              "Proxy error: Command not supported",
              "Proxy error: Address type not supported",
          };
          if (r[1] <= 8) {
            p->fail(reasons[r[1]]);
          } else {
            char text[kErrorTextSize];
            std::snprintf(text, sizeof text, "Proxy error: Unrecognised SOCKS error code %d",
                          r[1]);
            p->fail(text);
          }
          return;
        }
        int need;
        switch (r[3]) {
          case 1: need = 10; break;
          case 4: need = 22; break;
          case 3: need = 7 + r[4]; break;
          default:
            p->fail("Proxy error: SOCKS proxy returned unrecognised address format");
            return;
        }
        if (p->held_size() < need) return;
        p->consume(need);
        p->activate();
        return;
      }
      default:
        return;
    }
  }
}

// ---- Telnet proxy command --------------------------------------------------

void negotiate_telnet(ProxySocket* p, Change change) {
  if (change == Change::Start) {
    SecureVector<char> cmd = format_telnet_command(p->dest, p->port, p->cfg);
    p->send(cmd.data(), cmd.size());
    p->telnet = TelnetWait::FirstOutput;
    return;
  }
  if (p->common(change)) return;
  switch (p->telnet) {
    case TelnetWait::FirstOutput:
      // The proxy's own output goes to the owner as ordinary data.
      p->activate();
      return;
  }
}

bool entry_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '*';
}

bool ieq(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool entry_matches(const char* e, size_t elen, const char* name) {
  size_t nlen = std::strlen(name);
  if (e[0] == '*') {
    size_t rl = elen - 1;
    return nlen >= rl && ieq(name + nlen - rl, e + 1, rl);
  }
  if (e[elen - 1] == '*') {
    size_t pl = elen - 1;
    return nlen >= pl && ieq(name, e, pl);
  }
  return nlen >= elen && ieq(name, e, elen);
}

Negotiator negotiator_for(int method) {
  switch (method) {
    case PROXY_HTTP: return negotiate_http;
    case PROXY_SOCKS4: return negotiate_socks4;
    case PROXY_SOCKS5: return negotiate_socks5;
    case PROXY_TELNET: return negotiate_telnet;
    default: return nullptr;
  }
}

}  // namespace

// ---- Public operations -----------------------------------------------------

bool proxy_applies(NetAddress* addr, const char* hostname, int port, const SessionConfig& cfg) {
  if (!cfg.ProxyLocalhost) {
    if (hostname && net_hostname_is_local(hostname)) return false;
    if (addr && net_address_is_local(addr)) return false;
  }
  char addr_text[64] = "";
  if (addr) net_address_text(addr, addr_text, sizeof addr_text);
  const char* list = cfg.ProxyExcludeList;
  size_t limit = strnlen(list, sizeof cfg.ProxyExcludeList);
  size_t i = 0;
  while (i < limit) {
    while (i < limit && !entry_char(list[i])) i++;
    size_t start = i;
    while (i < limit && entry_char(list[i])) i++;
    size_t len = i - start;
    if (len == 0) break;
    if (addr && entry_matches(list + start, len, addr_text)) return false;
    if (hostname && entry_matches(list + start, len, hostname)) return false;
  }
  return true;
}

NetAddress* proxy_lookup(const char* host, int port, char** canonical, const SessionConfig& cfg,
                         int family) {
  bool remote = cfg.ProxyDNS == FORCE_ON || (cfg.ProxyDNS == AUTO && cfg.ProxyMethod != PROXY_SOCKS4);
  if (cfg.ProxyMethod != PROXY_NONE && remote && proxy_applies(nullptr, host, port, cfg)) {
    if (canonical) *canonical = text_dup(host);
    return net_nolookup(host);
  }
  return net_lookup(host, canonical, family);
}

NetSocket* proxy_connect(NetAddress* addr, const char* hostname, int port, ConnectOptions options,
                         SocketReceiver* receiver, const SessionConfig& cfg) {
  if (cfg.ProxyMethod == PROXY_NONE || !proxy_applies(addr, hostname, port, cfg))
    return net_connect(addr, port, options, receiver);

  if (cfg.ProxyMethod == PROXY_CMD) return local_proxy_connect(addr, port, receiver, cfg);

  ProxySocket* p = new ProxySocket(cfg);
  p->client = receiver;
  p->dest = addr;
  p->port = port;
  p->negotiator = negotiator_for(cfg.ProxyMethod);
  if (!p->negotiator) {
    p->error = "Proxy error: Unknown proxy method";
    return p;
  }
  NetAddress* proxy_addr = net_lookup(cfg.ProxyHost, nullptr, cfg.AddressFamily);
  if (net_address_error(proxy_addr)) {
    net_address_free(proxy_addr);
    p->error = "Proxy error: Unable to resolve proxy host name";
    return p;
  }
  p->inner = net_connect(proxy_addr, cfg.ProxyPort, options, p);
  if (p->inner->socket_error()) return p;
  p->inner->set_frozen(false);
  p->negotiator(p, Change::Start);
  return p;
}

NetSocket* proxy_socket_over(NetSocket* inner, NetAddress* dest, int port, SocketReceiver* client,
                             const SessionConfig& cfg) {
  ProxySocket* p = new ProxySocket(cfg);
  p->client = client;
  p->dest = dest;
  p->port = port;
  p->inner = inner;
  p->negotiator = negotiator_for(cfg.ProxyMethod);
  if (!p->negotiator) {
    p->error = "Proxy error: Unknown proxy method";
    return p;
  }
  p->negotiator(p, Change::Start);
  return p;
}

SocketReceiver* proxy_inner_receiver(NetSocket* proxy) { return static_cast<ProxySocket*>(proxy); }

NetSocket* proxy_listen(const char* source, int port, SocketReceiver* receiver, bool local_only,
                        const SessionConfig&, int family) {
  return net_listen(source, port, receiver, local_only, family);
}

namespace {

// What a value put into a local command may hold. The command line is split
// into arguments by the started program (blanks separate, double quotes
// group, a backslash before a quote escapes it) or by a shell the template
// names: a host or user name carrying blanks, quotes, control characters or
// shell punctuation could add arguments or whole commands.
bool command_value_is_safe(const char* value) {
  size_t n = std::strlen(value);
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
    if (std::strchr("\"'`&|<>;^$()", c)) return false;
  }
  // A trailing backslash would escape a closing quote of the template.
  return n == 0 || value[n - 1] != '\\';
}

enum class Expansion : uint8_t { Telnet, Command, CommandForLog };

SecureVector<char> expand_command(const NetAddress* addr, int port, const SessionConfig& cfg,
                                  Expansion mode, ErrorText* error) {
  if (error) *error = nullptr;
  // Built in wiping memory: the command may carry the proxy password, and
  // growing must not leave copies of it behind.
  SecureVector<char> out;
  auto put = [&out](const char* text) { out.insert(out.end(), text, text + std::strlen(text)); };
  const char* t = cfg.ProxyTelnetCommand;
  size_t n = strnlen(t, sizeof cfg.ProxyTelnetCommand);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < n;) {
    char c = t[i];
    if (c == '\\') {
      if (i + 1 >= n) break;  // a backslash at the very end is dropped
      char d = t[i + 1];
      switch (d) {
        case '\\': out.push_back('\\'); i += 2; continue;
        case '%': out.push_back('%'); i += 2; continue;
        case 'n': out.push_back('\n'); i += 2; continue;
        case 'r': out.push_back('\r'); i += 2; continue;
        case 't': out.push_back('\t'); i += 2; continue;
        case 'x':
        case 'X': {
          int h1 = i + 2 < n ? hex(t[i + 2]) : -1;
          int h2 = i + 3 < n ? hex(t[i + 3]) : -1;
          if (h1 < 0 || h2 < 0) {
            out.push_back('\\');  // and what follows is copied as it stands
            i += 1;
            continue;
          }
          out.push_back(char(h1 * 16 + h2));
          i += 4;
          continue;
        }
        default:
          out.push_back('\\');
          out.push_back(d);
          i += 2;
          continue;
      }
    }
    if (c == '%') {
      if (i + 1 >= n) break;  // a '%' at the very end is dropped
      const char* rest = t + i + 1;
      size_t left = n - i - 1;
      auto keyword = [&](const char* k) {
        size_t kl = std::strlen(k);
        return left >= kl && ieq(rest, k, kl) ? kl : size_t(0);
      };
      char num[16];
      size_t k;
      // Values are inserted as data: nothing they contain is expanded again.
      if (rest[0] == '%') {
        out.push_back('%');
        i += 2;
      } else if ((k = keyword("host"))) {
        char buf[512];
        net_address_text(addr, buf, sizeof buf);
        if (mode != Expansion::Telnet && !command_value_is_safe(buf) && error && !*error)
          *error = "Proxy error: The host name holds characters that the local proxy command cannot take";
        put(buf);
        i += 1 + k;
      } else if ((k = keyword("port"))) {
        std::snprintf(num, sizeof num, "%i", port);
        put(num);
        i += 1 + k;
      } else if ((k = keyword("user"))) {
        if (mode != Expansion::Telnet && !command_value_is_safe(cfg.ProxyUsername) && error &&
            !*error)
          *error = "Proxy error: The proxy user name holds characters that the local proxy command cannot take";
        put(cfg.ProxyUsername);
        i += 1 + k;
      } else if ((k = keyword("pass"))) {
        if (mode != Expansion::CommandForLog) put(cfg.ProxyPassword);
        i += 1 + k;
      } else if ((k = keyword("proxyhost"))) {
        put(cfg.ProxyHost);
        i += 1 + k;
      } else if ((k = keyword("proxyport"))) {
        std::snprintf(num, sizeof num, "%d", cfg.ProxyPort);
        put(num);
        i += 1 + k;
      } else {
        out.push_back('%');
        i += 1;
      }
      continue;
    }
    out.push_back(c);
    i++;
  }
  return out;
}

}  // namespace

SecureVector<char> format_telnet_command(const NetAddress* addr, int port,
                                         const SessionConfig& cfg) {
  return expand_command(addr, port, cfg, Expansion::Telnet, nullptr);
}

SecureVector<char> format_local_command(const NetAddress* addr, int port,
                                        const SessionConfig& cfg, bool for_log,
                                        ErrorText* error) {
  ErrorText local_error;
  SecureVector<char> out = expand_command(addr, port, cfg,
                                          for_log ? Expansion::CommandForLog : Expansion::Command,
                                          error ? error : &local_error);
  // A command line ends at its first NUL.
  auto nul = std::find(out.begin(), out.end(), '\0');
  out.erase(nul, out.end());
  out.push_back('\0');
  return out;
}
