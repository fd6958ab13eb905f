// The server side of SOCKS 4, 4A (the SOCKS 4 extension that carries a
// host name) and 5 (RFC 1928) for dynamic port forwarding: a local client
// names the destination, we answer and then relay its stream through an
// SSH channel.
//
// The parser does no I/O: bytes in, reply bytes out, and at the end a
// destination or a failure. It reads within what has arrived, one byte at
// a time into a buffer of 264 bytes, so a request can come in any number
// of pieces, and nothing a client sends can make it read or write out of
// bounds. Only CONNECT without authentication is served.
//
//   AwaitVersion --4--> Socks4Request --user id ends, 0.0.0.x--> Socks4aHostName --NUL--+
//        |                    |                                                          |
//        |                    +--user id ends, real address-----------------------------> Done
//        +--5--> Socks5Methods --methods read, "no auth" offered--> Socks5Request ----> Done
//   anything else, a bad command, an unsupported address, no acceptable
//   method, or a full buffer: Failed (after the protocol's failure reply
//   where it has one)
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class SocksRequestParser {
 public:
  enum class State : uint8_t {
    AwaitVersion,     // waiting for the version byte
    Socks4Request,    // SOCKS 4: command, port, address, user id up to NUL
    Socks4aHostName,  // SOCKS 4A: the host name up to NUL
    Socks5Methods,    // SOCKS 5: the method count and the methods
    Socks5Request,    // SOCKS 5: the CONNECT request
    Done,             // destination known; the rest of the stream is data
    Failed,           // the client gets nothing more; close it
  };

  static constexpr size_t kBufferSize = 264;

  // Takes bytes until the exchange is done or failed; appends any reply to
  // `reply`. Answers how many bytes belonged to the exchange: in Done the
  // rest of `data` is the client's first data.
  size_t feed(const uint8_t* data, size_t len, std::string& reply);

  State state() const { return state_; }
  // The destination once Done: a dotted IPv4 address or the name given.
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // The SOCKS version the client speaks (0 before its first byte).
  int version() const { return version_; }

 private:
  void step(std::string& reply);  // after one byte was added
  void fail_socks4(std::string& reply);
  void reply_socks5(std::string& reply, uint8_t code);

  State state_ = State::AwaitVersion;
  uint8_t buf_[kBufferSize] = {};
  size_t n_ = 0;          // bytes in buf_
  size_t name_start_ = 0;  // SOCKS 4A: where the host name starts
  int version_ = 0;
  std::string host_;
  int port_ = 0;
};
