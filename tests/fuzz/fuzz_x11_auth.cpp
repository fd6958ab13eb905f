// The X11 connection set-up of a forwarded client, and the X authority
// file, under hostile input. The first byte picks the fake kind, how the
// set-up is cut into pieces, and the peer; the rest is what the remote
// client sends. The set-up must take only bytes that make it up, the check
// must refuse anything but an exact match, and the refusal and rewrite
// must be well-formed in the client's byte order. The same bytes are then
// read as an X authority file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ssh/x11fwd.h"

namespace {

void fixed_random(uint8_t* out, size_t len) {
  for (size_t i = 0; i < len; i++) out[i] = uint8_t(0x5A + 7 * i);
}

uint16_t get16(const uint8_t* p, bool big) {
  return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t control = data[0];
  data++;
  size--;
  X11FakeAuth fake;
  x11_invent_fake_auth(&fake, control & 1 ? kX11AuthXdm : kX11AuthMit, fixed_random);
  size_t step = 1 + ((control >> 1) & 15);
  X11Peer peer = control & 0x20 ? x11_peer("127.0.0.1", 6010) : X11Peer{};

  X11Setup setup;
  size_t used = 0;
  while (used < size && !setup.complete()) {
    size_t n = setup.feed(data + used, std::min(step, size - used));
    if (n == 0 || n > step) abort();
    used += n;
  }
  if (setup.complete() && setup.feed(data, size) != 0) abort();
  if (setup.complete()) {
    bool big = data[0] == 'B';
    size_t nlen = get16(data + 6, big), dlen = get16(data + 8, big);
    if (used != 12 + X11Setup::pad4(nlen) + X11Setup::pad4(dlen)) abort();
    if (setup.name().size() != nlen || setup.data().size() != dlen) abort();
    ErrorText err = x11_check_auth(&fake, setup, peer, 1700000000);
    bool exact = setup.name() == x11_auth_name(fake.kind) && dlen == 16 &&
                 std::memcmp(setup.data().data(), fake.data.data(), 16) == 0;
    if (fake.kind == kX11AuthMit && (err == nullptr) != exact) abort();
    if (err) {
      std::vector<uint8_t> r = x11_refusal(setup, err);
      if (r.size() < 8 || r.size() % 4 || r[0] != 0) abort();
      if (size_t(get16(&r[6], big)) * 4 != r.size() - 8 || r[1] > r.size() - 8) abort();
    } else {
      X11RealAuth real;
      real.name = "MIT-MAGIC-COOKIE-1";
      real.data.assign(16, 1);
      SecureVector<uint8_t> w = x11_rewrite_setup(setup, real);
      if (w.size() != 12 + 20 + 16 || get16(&w[6], big) != 18 || get16(&w[8], big) != 16) abort();
    }
  } else if (used != size) {
    abort();
  }

  X11Display d;
  if (x11_parse_display(control & 0x40 ? ":0" : "far:1", nullptr, &d) != nullptr) abort();
  X11RealAuth real;
  if (x11_authority_lookup(std::span<const uint8_t>(data, size), d, control & 0x80 ? "h" : nullptr,
                           &real)) {
    if (real.name != "MIT-MAGIC-COOKIE-1" && real.name != "XDM-AUTHORIZATION-1") abort();
    if (real.data.size() > size) abort();
  }
  // The display parser on the same bytes as text.
  std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 200));
  text.resize(std::strlen(text.c_str()));
  if (x11_parse_display(text.c_str(), nullptr, &d) == nullptr) {
    if (d.display < 0 || d.port() > 65535 || d.host.size() > 127) abort();
  }
  return 0;
}
