// The SOCKS 4/4A/5 request parser of dynamic forwarding (see
// socks_server.h). SOCKS 4 and 4A: the request is VN CD DSTPORT DSTIP
// USERID NUL, and for 4A an address 0.0.0.x (x not 0) means a host name
// follows, ended by NUL; the reply is 0, a code (90 granted, 91 refused)
// and six bytes. SOCKS 5 (RFC 1928): a method list answered with the
// chosen method, then VER CMD RSV ATYP DST.ADDR DST.PORT answered with
// VER REP RSV ATYP BND.ADDR BND.PORT.
#include "ssh/socks_server.h"

#include <cstdio>

namespace {

constexpr uint8_t kSocks4Granted = 90, kSocks4Refused = 91;
constexpr uint8_t kSocks5Succeeded = 0, kSocks5GeneralFailure = 1, kSocks5AddressType = 8;
constexpr uint8_t kSocks5NoAuth = 0, kSocks5NoMethod = 255;

std::string dotted(const uint8_t* a) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  return text;
}

}  // namespace

size_t SocksRequestParser::feed(const uint8_t* data, size_t len, std::string& reply) {
  size_t used = 0;
  while (used < len && state_ != State::Done && state_ != State::Failed) {
    buf_[n_++] = data[used++];
    step(reply);
    if (state_ != State::Done && state_ != State::Failed && n_ == kBufferSize) {
      // A request longer than any valid one: a SOCKS 4 client is told.
      if (state_ == State::Socks4Request || state_ == State::Socks4aHostName)
        fail_socks4(reply);
      else
        state_ = State::Failed;
    }
  }
  return used;
}

void SocksRequestParser::fail_socks4(std::string& reply) {
  reply.append({char(0), char(kSocks4Refused), 0, 0, 0, 0, 0, 0});
  state_ = State::Failed;
}

void SocksRequestParser::reply_socks5(std::string& reply, uint8_t code) {
  // Bound address and port are not told: all zeros, as an IPv4 address.
  reply.append({char(5), char(code), 0, 1, 0, 0, 0, 0, 0, 0});
  state_ = code == kSocks5Succeeded ? State::Done : State::Failed;
}

void SocksRequestParser::step(std::string& reply) {
  switch (state_) {
    case State::AwaitVersion:
      if (buf_[0] == 4) {
        version_ = 4;
        state_ = State::Socks4Request;
      } else if (buf_[0] == 5) {
        version_ = 5;
        state_ = State::Socks5Methods;
      } else {
        state_ = State::Failed;  // not SOCKS: no reply it would understand
      }
      return;

    case State::Socks4Request:
      if (n_ == 2 && buf_[1] != 1) {  // only CONNECT
        fail_socks4(reply);
        return;
      }
      if (n_ >= 9 && buf_[n_ - 1] == 0) {
        port_ = buf_[2] << 8 | buf_[3];
        const uint8_t* a = buf_ + 4;
        if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] != 0) {
          name_start_ = n_;  // SOCKS 4A: the name follows the user id
          state_ = State::Socks4aHostName;
          return;
        }
        host_ = dotted(a);
        reply.append({char(0), char(kSocks4Granted)});
        reply.append(reinterpret_cast<const char*>(buf_ + 2), 6);
        state_ = State::Done;
      }
      return;

    case State::Socks4aHostName:
      if (buf_[n_ - 1] == 0) {
        if (n_ - 1 == name_start_) {  // an empty name names nothing
          fail_socks4(reply);
          return;
        }
        host_.assign(reinterpret_cast<const char*>(buf_ + name_start_), n_ - 1 - name_start_);
        reply.append({char(0), char(kSocks4Granted)});
        reply.append(reinterpret_cast<const char*>(buf_ + 2), 6);
        state_ = State::Done;
      }
      return;

    case State::Socks5Methods:
      if (n_ >= 2 && n_ == 2 + size_t(buf_[1])) {
        bool no_auth = false;
        for (size_t i = 2; i < n_; i++)
          if (buf_[i] == kSocks5NoAuth) no_auth = true;
        reply.append({char(5), char(no_auth ? kSocks5NoAuth : kSocks5NoMethod)});
        if (!no_auth) {
          // RFC 1928 3: the client must close; nothing more is read.
          state_ = State::Failed;
          return;
        }
        n_ = 0;
        state_ = State::Socks5Request;
      }
      return;

    case State::Socks5Request: {
      if (n_ < 4) return;
      if (n_ == 4) {
        if (buf_[0] != 5 || buf_[1] != 1 || buf_[2] != 0) {
          reply_socks5(reply, kSocks5GeneralFailure);
          return;
        }
        if (buf_[3] != 1 && buf_[3] != 3) {  // IPv6 (4) and unknown types
          reply_socks5(reply, kSocks5AddressType);
          return;
        }
        return;
      }
      size_t need;
      if (buf_[3] == 1) {
        need = 4 + 4 + 2;
      } else {
        if (buf_[4] == 0) {  // an empty name names nothing
          reply_socks5(reply, kSocks5GeneralFailure);
          return;
        }
        need = 5 + size_t(buf_[4]) + 2;  // at most 262: within the buffer
      }
      if (n_ < need) return;
      port_ = buf_[need - 2] << 8 | buf_[need - 1];
      if (buf_[3] == 1)
        host_ = dotted(buf_ + 4);
      else
        host_.assign(reinterpret_cast<const char*>(buf_ + 5), buf_[4]);
      reply_socks5(reply, kSocks5Succeeded);
      return;
    }

    case State::Done:
    case State::Failed:
      return;
  }
}
