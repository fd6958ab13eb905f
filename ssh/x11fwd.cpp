// X11 forwarding: the fake authorisation, the display setting, the X
// authority file, the set-up check and rewrite, and the forwarded
// connection between a channel and the local X server.
#include "ssh/x11fwd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "crypto/cipher.h"
#include "ssh/channel_end.h"
#include "ssh/ssh.h"
#include "transport/network.h"
#include "util/texts.h"

namespace {

// These names are compared byte for byte with what clients send and with authority file entries,
// so they must keep the protocol's exact spelling.
constexpr char kMitName[] = "MIT-MAGIC-COOKIE-1";
constexpr char kXdmName[] = "XDM-AUTHORIZATION-1";
constexpr size_t kMaxHost = 127;

// X authority families (Xauth.h).
constexpr uint16_t kFamilyInternet = 0;
constexpr uint16_t kFamilyLocal = 256;
constexpr uint16_t kFamilyWild = 65535;

// Accepts digits only, so signs, spaces and an empty string fail; leading zeros pass ("007" gives
// 7). The nine-digit limit keeps the sum at or below 999999999, which fits an int, so the range
// test can wait until after the loop. *out is written only on success.
bool parse_decimal(std::string_view t, int max, int* out) {
  if (t.empty() || t.size() > 9) return false;
  int v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

uint32_t be32(const uint8_t* p) {
  // The top byte is widened before the shift: as a plain int, a value of 0x80 or more shifted by
  // 24 would reach the sign bit.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

const char* x11_auth_name(int kind) { return kind == kX11AuthXdm ? kXdmName : kMitName; }

void x11_invent_fake_auth(X11FakeAuth* fake, int kind, void (*random)(uint8_t*, size_t)) {
  // Unknown kinds fall back to MIT exactly as in x11_auth_name, so the name announced and the
  // check applied later agree.
  fake->kind = kind == kX11AuthXdm ? kX11AuthXdm : kX11AuthMit;
  fake->data = SecureBuffer(16);
  random(fake->data.data(), 16);
  // The eight-byte DES key of XDM-AUTHORIZATION-1 carries its 56 bits in
  // its last seven bytes.
  if (fake->kind == kX11AuthXdm) fake->data.data()[8] = 0;
  // Remembered authenticators belong to the previous key and mean nothing under the new one.
  fake->seen.clear();
}

SecureVector<char> x11_fake_auth_hex(const X11FakeAuth& fake) {
  static const char kHex[] = "0123456789abcdef";
  SecureVector<char> out;
  out.reserve(2 * fake.data.size());
  for (size_t i = 0; i < fake.data.size(); i++) {
    out.push_back(kHex[fake.data.data()[i] >> 4]);
    out.push_back(kHex[fake.data.data()[i] & 15]);
  }
  return out;
}

// ---- The display

bool X11Display::local() const {
  // A "unix:N" display has an empty host and is recognised by its path alone.
  return !unix_path.empty() || host == "localhost" || host == "127.0.0.1" || host == "::1";
}

ErrorText x11_parse_display(const char* setting, const char* env_display, X11Display* out) {
  *out = X11Display{};
  std::string text = setting ? setting : "";
  if (text.empty() && env_display) text = env_display;
  if (text.empty()) text = ":0";
  if (text[0] == ':') text = "localhost" + text;
  // Splitting at the last colon leaves the colons of an IPv6 host alone: "[::1]:0" gives "[::1]"
  // and "0", and the brackets are dropped below.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return "X11 display has no display number";
  std::string host = text.substr(0, colon);
  std::string rest = text.substr(colon + 1);
  size_t dot = rest.find('.');
  // Without a dot, find gives npos and substr takes the whole rest. "host:10.2" yields display 10
  // here, hence port 6010, and screen 2 further down.
  std::string_view number = std::string_view(rest).substr(0, dot);
  // An IPv6 literal may come in brackets ("[::1]:0").
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.size() > kMaxHost) return "X11 display host name is too long";
  // The limit of 59535 keeps port(), which adds 6000, within 65535. An empty number, as in
  // "host:", is refused here too.
  if (!parse_decimal(number, 65535 - 6000, &out->display))
    return "X11 display number is not valid";
  out->screen = x11_screen_number(text.c_str());
  // Exactly one of unix_path and host is filled in; X11Connection::open picks the kind of
  // connection by whether unix_path is empty.
  if (host == "unix") {
    out->unix_path = "/tmp/.X11-unix/X" + std::to_string(out->display);
  } else {
    out->host = host;
  }
  return nullptr;
}

int x11_screen_number(const char* display_text) {
  // The display's own colon is the last one (an IPv6 host has more).
  const char* colon = std::strrchr(display_text, ':');
  if (!colon) return 0;
  const char* dot = std::strchr(colon, '.');
  if (!dot) return 0;
  int n = 0;
  // The bound stops the loop once n has six digits, so n never exceeds 999999 and cannot overflow
  // however many digits follow.
  for (const char* p = dot + 1; *p >= '0' && *p <= '9' && n < 100000; p++) n = n * 10 + (*p - '0');
  return n;
}

// ---- The X authority file

bool x11_authority_lookup(std::span<const uint8_t> file, const X11Display& display,
                          const char* hostname, X11RealAuth* out) {
  // The result is cleared first, so a failed lookup leaves an empty name and no data, which
  // x11_rewrite_setup turns into a set-up without authorisation.
  out->name.clear();
  out->data.wipe_clear();
  std::string number = std::to_string(display.display);
  size_t at = 0;
  // Reads one length-prefixed field at `at` and steps past it. `at` never exceeds file.size(), so
  // the subtractions cannot wrap; a length running past the end fails without moving `at`.
  auto field = [&](std::span<const uint8_t>* f) {
    if (file.size() - at < 2) return false;
    size_t n = size_t(file[at]) << 8 | file[at + 1];
    if (n > file.size() - at - 2) return false;
    *f = file.subspan(at + 2, n);
    at += 2 + n;
    return true;
  };
  auto is = [](std::span<const uint8_t> f, std::string_view t) {
    return f.size() == t.size() && std::memcmp(f.data(), t.data(), t.size()) == 0;
  };
  while (file.size() - at >= 2) {
    uint16_t family = uint16_t(file[at] << 8 | file[at + 1]);
    at += 2;
    std::span<const uint8_t> address, num, name, data;
    // All four fields are read before any test, so each "continue" below finds `at` already at the
    // start of the next entry.
    if (!field(&address) || !field(&num) || !field(&name) || !field(&data)) return false;
    if (!num.empty() && !is(num, number)) continue;
    if (!is(name, kMitName) && !is(name, kXdmName)) continue;
    bool match = false;
    if (family == kFamilyWild) {
      match = true;
    } else if (display.local()) {
      static const uint8_t kLoopback[4] = {127, 0, 0, 1};
      // A null or empty hostname accepts an entry of any machine; real_auth_for relies on this for
      // its second pass.
      if (family == kFamilyLocal)
        match = !hostname || !*hostname || is(address, hostname);
      else if (family == kFamilyInternet)
        match = address.size() == 4 && std::memcmp(address.data(), kLoopback, 4) == 0;
    } else if (family == kFamilyLocal) {
      match = is(address, display.host);
    } else if (family == kFamilyInternet && address.size() == 4) {
      char dotted[16];
      std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", address[0], address[1], address[2],
                    address[3]);
      match = display.host == dotted;
    }
    if (!match) continue;
    // The result is copied out because the spans point into the caller's file buffer.
    out->name.assign(reinterpret_cast<const char*>(name.data()), name.size());
    out->data.assign(data.begin(), data.end());
    return true;
  }
  return false;
}

// ---- The set-up of one client

uint16_t X11Setup::get16(int at) const {
  // The lengths are in the client's own byte order; any first byte other than 'B' is read as
  // little-endian.
  return big_endian() ? uint16_t(header_[at] << 8 | header_[at + 1])
                      : uint16_t(header_[at + 1] << 8 | header_[at]);
}

// May be called with pieces of any size, since header_got_ and body_ carry the progress between
// calls. Bytes after the set-up are not taken: the caller must pass on the rest from the returned
// count.
size_t X11Setup::feed(const uint8_t* data, size_t len) {
  size_t used = 0;
  if (complete_) return 0;
  if (header_got_ < 12) {
    size_t n = std::min(len, 12 - header_got_);
    std::memcpy(header_ + header_got_, data, n);
    header_got_ += n;
    used += n;
    if (header_got_ < 12) return used;
    // The lengths can be read only once the whole header is there. An 18-byte name and 16 bytes of
    // data give a body of 20 + 16 = 36 bytes, 48 with the header.
    name_len_ = get16(6);
    data_len_ = get16(8);
    // At most 2 * 65535 + 6 bytes: no overflow even with a 32-bit size_t.
    body_want_ = pad4(name_len_) + pad4(data_len_);
    body_.reserve(body_want_);
  }
  size_t n = std::min(len - used, body_want_ - body_.size());
  body_.insert(body_.end(), data + used, data + used + n);
  used += n;
  // This also completes a set-up with both lengths zero, in the same call that finishes its
  // header.
  if (body_.size() == body_want_) complete_ = true;
  return used;
}

X11Peer x11_peer(std::string_view address, uint32_t port) {
  X11Peer p;
  int parts[4];
  size_t at = 0;
  for (int i = 0; i < 4; i++) {
    // The fourth part takes everything left, so "1.2.3.4.5" fails because "4.5" is not a decimal
    // number. A failure returns a peer with port -1, which only the XDM check minds.
    size_t end = i < 3 ? address.find('.', at) : address.size();
    if (end == std::string_view::npos || !parse_decimal(address.substr(at, end - at), 255, &parts[i]))
      return X11Peer{};
    at = end + 1;
  }
  for (int i = 0; i < 4; i++) p.ip[i] = uint8_t(parts[i]);
  // The mask keeps a known port from 0 to 65535, so it cannot be confused with the -1 of an
  // unknown one.
  p.port = int(port & 0xFFFF);
  return p;
}

ErrorText x11_check_auth(X11FakeAuth* fake, const X11Setup& setup, const X11Peer& peer,
                         uint32_t now) {
  if (setup.name() != x11_auth_name(fake->kind)) return "wrong authentication protocol attempted";
  std::span<const uint8_t> data = setup.data();
  if (fake->kind == kX11AuthMit) {
    if (data.size() != 16) return "MIT-MAGIC-COOKIE-1 data was wrong length";
    uint8_t diff = 0;
    // Differences are gathered over all 16 bytes rather than stopping at the first, so the time
    // taken does not tell how much of a guess was right.
    for (size_t i = 0; i < 16; i++) diff |= uint8_t(data[i] ^ fake->data.data()[i]);
    if (diff) return "MIT-MAGIC-COOKIE-1 data did not match";
    return nullptr;
  }
  if (data.size() != 24) return "XDM-AUTHORIZATION-1 data was wrong length";
  if (peer.port < 0) return "cannot do XDM-AUTHORIZATION-1 without remote address data";
  uint8_t plain[24];
  WipeOnExit wipe(plain, sizeof plain);
  std::memcpy(plain, data.data(), 24);
  // Decrypts in place with the seven key bytes. The plaintext is then: 0-7 the expected bytes,
  // 8-11 the IPv4 address, 12-13 the port, 14-17 the time stamp, 18-23 zeros, with port and time
  // big-endian.
  des_xdm_decrypt(fake->data.data() + 9, plain);
  uint8_t diff = 0;
  for (int i = 0; i < 8; i++) diff |= uint8_t(plain[i] ^ fake->data.data()[i]);
  for (int i = 0; i < 4; i++) diff |= uint8_t(plain[8 + i] ^ peer.ip[i]);
  diff |= uint8_t(plain[12] ^ uint8_t(peer.port >> 8));
  diff |= uint8_t(plain[13] ^ uint8_t(peer.port));
  for (int i = 18; i < 24; i++) diff |= plain[i];
  if (diff) return "XDM-AUTHORIZATION-1 data failed check";
  uint32_t t = be32(plain + 14);
  // The larger minus the smaller, since the values are unsigned and the client's clock may be
  // ahead or behind.
  uint32_t delta = t > now ? t - now : now - t;
  if (delta > kX11XdmWindow) return "XDM-AUTHORIZATION-1 time stamp was too far out";
  std::array<uint8_t, 10> entry;
  // The time goes first and stays big-endian, so the array's bytewise comparison sorts the set by
  // time.
  std::memcpy(entry.data(), plain + 14, 4);
  std::memcpy(entry.data() + 4, plain + 8, 6);
  // Insertion doubles as the replay test: it fails when the same time, address and port are
  // already there. Coming after the other checks, it records nothing for data that failed them.
  if (!fake->seen.insert(entry).second) return "XDM-AUTHORIZATION-1 data replayed";
  // Anything older than the window before this one can no longer pass the
  // time check, so it need not be remembered.
  while (!fake->seen.empty()) {
    uint32_t old = be32(fake->seen.begin()->data());
    if (t < kX11XdmWindow || old >= t - kX11XdmWindow) break;
    fake->seen.erase(fake->seen.begin());
  }
  return nullptr;
}

std::vector<uint8_t> x11_refusal(const X11Setup& setup, const char* reason) {
  std::string text = std::string("Halde X11 proxy: ") + reason;
  if (text.size() > 255) text.resize(255);  // its length is one byte
  // Fifty characters of text pad to 52, so the length field says 13 units of four bytes and the
  // reply is 60 bytes. The longest text, 255, pads to 256.
  size_t padded = X11Setup::pad4(text.size());
  std::vector<uint8_t> r(8 + padded, 0);
  r[0] = 0;  // Failed
  r[1] = uint8_t(text.size());
  std::memcpy(&r[2], setup.header() + 2, 4);  // protocol major and minor as sent
  uint16_t units = uint16_t(padded / 4);
  if (setup.big_endian()) {
    r[6] = uint8_t(units >> 8);
    r[7] = uint8_t(units);
  } else {
    r[6] = uint8_t(units);
    r[7] = uint8_t(units >> 8);
  }
  std::memcpy(&r[8], text.data(), text.size());
  return r;
}

SecureVector<uint8_t> x11_rewrite_setup(const X11Setup& setup, const X11RealAuth& real) {
  // libXau keeps names and data below 65536 bytes; so does the file format.
  size_t nlen = std::min<size_t>(real.name.size(), 65535);
  size_t dlen = std::min<size_t>(real.data.size(), 65535);
  SecureVector<uint8_t> out(12 + X11Setup::pad4(nlen) + X11Setup::pad4(dlen), 0);
  // The whole header is copied to keep the client's byte order and protocol version; only the two
  // length fields are replaced. The buffer starts zeroed, which supplies the padding.
  std::memcpy(out.data(), setup.header(), 12);
  auto put16 = [&](int at, size_t v) {
    if (setup.big_endian()) {
      out[at] = uint8_t(v >> 8);
      out[at + 1] = uint8_t(v);
    } else {
      out[at] = uint8_t(v);
      out[at + 1] = uint8_t(v >> 8);
    }
  };
  put16(6, nlen);
  put16(8, dlen);
  if (nlen) std::memcpy(out.data() + 12, real.name.data(), nlen);
  if (dlen) std::memcpy(out.data() + 12 + X11Setup::pad4(nlen), real.data.data(), dlen);
  return out;
}

// ---- SSH side

namespace {

// The real authorisation of the local display: from the X11AuthFile
// setting, else XAUTHORITY, else ~/.Xauthority. None when there is no file
// or no entry (a display without access control needs none).
X11RealAuth real_auth_for(const SessionConfig& cfg, const X11Display& display) {
  // Returned empty on each early exit below; the client is then connected without authorisation
  // data and the X server decides.
  X11RealAuth real;
  std::string path = cfg.X11AuthFile;
  if (path.empty())
    if (const char* env = std::getenv("XAUTHORITY")) path = env;
  if (path.empty()) {
    const char* home = std::getenv("HOME");
    if (!home) home = std::getenv("USERPROFILE");
    if (home) path = std::string(home) + "/.Xauthority";
  }
  if (path.empty()) return real;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return real;
  SecureVector<uint8_t> bytes;
  uint8_t buf[4096];
  size_t n;
  // An authority file is small; a huge one is not read past 1 MiB.
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() < (1u << 20))
    bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  // The stack buffer held cookies from the file.
  secure_wipe(buf, sizeof buf);
  // A home shared between machines holds their entries side by side: this
  // machine's own come first.
  std::string me = x11_local_hostname();
  // The second pass accepts "local" entries of any host name, for a file whose entry was recorded
  // under another name.
  if (!x11_authority_lookup(bytes, display, me.c_str(), &real))
    (void)x11_authority_lookup(bytes, display, nullptr, &real);
  return real;
}

// Joins one forwarded channel to one local X server socket: send carries client bytes to the
// socket, receive carries the server's back. The client's first bytes are held in setup_ until the
// check passes, and none of them reaches the server before that. A null sock_ means the local side
// is closed. The session and channel are only referred to, so they must outlive this object.
class X11Connection final : public ChannelEnd, public SocketReceiver {
 public:
  X11Connection(SshSession& s, Channel* c, X11Peer peer) : ssh_(s), chan_(c), peer_(peer) {}
  ~X11Connection() override { close_local(); }

  ErrorText open(const X11Display& display) {
    real_ = real_auth_for(*ssh_.cfg, display);
    if (!display.unix_path.empty()) {
      if (ErrorText err = x11_connect_unix(display.unix_path.c_str(), this, &sock_)) return err;
    } else {
      NetAddress* addr = net_lookup(display.host.c_str(), nullptr, ssh_.cfg->AddressFamily);
      if (ErrorText err = net_address_error(addr)) {
        net_address_free(addr);
        return err;
      }
      sock_ = net_connect(addr, display.port(), ConnectOptions{}, this);
    }
    // A connection attempt that failed at once shows up as the socket's error. sock_ is cleared
    // after closing so that the destructor does not close it again.
    if (ErrorText err = sock_->socket_error()) {
      sock_->close();
      sock_ = nullptr;
      return err;
    }
    return nullptr;
  }

  // ---- ChannelEnd
  int send(std::span<const uint8_t> data) override {
    if (!sock_) return 0;
    if (!verified_) {
      size_t used = setup_.feed(data.data(), data.size());
      // The bytes so far are kept in setup_, so nothing is reported as queued.
      if (!setup_.complete()) return 0;
      // One packet may hold the end of the set-up and the first requests; those requests are
      // written after the rewritten set-up.
      data = data.subspan(used);
      if (ErrorText why = x11_check_auth(&ssh_.x11->fake, setup_, peer_, uint32_t(std::time(nullptr)))) {
        std::vector<uint8_t> r = x11_refusal(setup_, why);
        // Writing to the channel may destroy this object, so a copy of the flag is held and tested
        // before any member is touched again.
        std::shared_ptr<bool> alive = alive_;
        ssh_channel_write(chan_, r.data(), r.size());
        if (!*alive) return 0;
        close_local();
        ssh_channel_close(chan_);
        return 0;
      }
      SecureVector<uint8_t> rewritten = x11_rewrite_setup(setup_, real_);
      // The set-up is rewritten once per connection, so the real cookie is not needed after this.
      real_.data.wipe_clear();
      verified_ = true;
      // This must precede any other client bytes: the X server expects the set-up first.
      int held = sock_->write(reinterpret_cast<const char*>(rewritten.data()), int(rewritten.size()));
      if (data.empty()) return held;
    }
    return sock_->write(reinterpret_cast<const char*>(data.data()), int(data.size()));
  }
  void unthrottle() override {
    throttled_ = false;
    refreeze();
  }
  void throttle_override(bool on) override {
    override_ = on;
    refreeze();
  }
  void close_local() override {
    // May be called repeatedly, as from closing and then the destructor.
    if (sock_) sock_->close();
    sock_ = nullptr;
  }

  // ---- SocketReceiver (the local X server)
  void log(int, const NetAddress*, int, ErrorText, int) override {}
  int closing(ErrorText, int, int) override {
    // The local X server's side has ended, so the channel is closed as well.
    close_local();
    ssh_channel_close(chan_);
    return 1;
  }
  int receive(int, const char* data, int len) override {
    std::shared_ptr<bool> alive = alive_;
    int queued = ssh_channel_write(chan_, data, size_t(len));
    // A backlog on the channel stops reading from the X server until unthrottle is called, which
    // bounds what is buffered for a slow peer.
    if (*alive && queued > 0) {
      throttled_ = true;
      refreeze();
    }
    return 1;
  }
  // Reports the socket's remaining backlog to the channel, the counterpart of the freeze in
  // receive for the other direction.
  void sent(int queued) override { ssh_channel_unthrottle(chan_, queued); }
  int accepting(NetHandle) override { return 1; }

 private:
  void refreeze() {
    // The two reasons to freeze are kept apart, so lifting one does not resume reading while the
    // other holds. The socket may already be gone when either changes.
    if (sock_) sock_->set_frozen(throttled_ || override_);
  }

  SshSession& ssh_;
  Channel* chan_;
  X11Peer peer_;
  X11RealAuth real_;
  NetSocket* sock_ = nullptr;
  X11Setup setup_;
  bool verified_ = false, throttled_ = false, override_ = false;
};

}  // namespace

ErrorText x11_setup(SshSession& s) {
  s.x11 = std::make_unique<X11Forwarding>();
  // The fake data must exist before the forwarding request, which announces it, and before any
  // client's set-up is checked against it.
  x11_invent_fake_auth(&s.x11->fake, s.cfg->X11AuthType, s.random);
  return x11_parse_display(s.cfg->X11Display, std::getenv("DISPLAY"), &s.x11->display);
}

ErrorText x11_open(SshSession& s, Channel* c, std::string_view address, uint32_t port) {
  if (!s.x11) return "X11 forwarding is not set up";
  auto conn = std::make_unique<X11Connection>(s, c, x11_peer(address, port));
  // On failure the connection is destroyed here, closing any socket it holds, and the channel's
  // end is left as it was.
  if (ErrorText err = conn->open(s.x11->display)) return err;
  // A connection opened while the whole session is throttled must start frozen like the others.
  if (s.throttled_all) conn->throttle_override(true);
  c->end = std::move(conn);
  return nullptr;
}
