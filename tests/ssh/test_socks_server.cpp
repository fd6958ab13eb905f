// The SOCKS 4/4A/5 request parser of dynamic forwarding: a table of
// requests, each fed whole and one byte at a time, with the reply bytes,
// the destination and where the client's own data begins.
#include <gtest/gtest.h>

#include <string>

#include "ssh/socks_server.h"

namespace {

using State = SocksRequestParser::State;

// Takes ints so that zero bytes and values above 127 can be written plainly; a string literal
// would need an explicit length to keep its NULs.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}

// host and port are compared only for rows that end in Done, so in the other rows their values
// have no effect.
struct Row {
  const char* name;
  std::string in;
  State state;
  std::string reply;
  std::string host;
  int port;
  size_t used;  // bytes that belonged to the exchange
};

std::vector<Row> rows() {
  // The port bytes 1f 90 are 0x1f * 256 + 0x90 = 8080. The request is 8 + 3 + 1 = 12 bytes long,
  // so in the first row "GET /" begins at offset 12.
  std::string s4 = bytes({4, 1, 0x1f, 0x90, 10, 0, 0, 7}) + "joe" + bytes({0});
  std::string s4a = bytes({4, 1, 0, 80, 0, 0, 0, 1}) + "joe" + bytes({0}) + "example" + bytes({0});
  std::string m5 = bytes({5, 1, 0});
  std::string ok5 = bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0});
  // A user id is read up to its NUL. This one has none within the buffer, so the parser must give
  // up when kBufferSize bytes are taken, not wait for more.
  std::string big_user(300, 'u');
  // A refusal comes as early as the bytes allow, which the used column pins down: a SOCKS 4 bind
  // fails after 2 bytes, a bad SOCKS 5 request after the 3 greeting bytes and 4 more, an empty
  // name one byte later at its length. SOCKS 5 replies are joined in the order sent, the two-byte
  // method answer before the ten-byte result.
  return {
      {"socks4 with data after it", s4 + "GET /", State::Done,
       bytes({0, 90, 0x1f, 0x90, 10, 0, 0, 7}), "10.0.0.7", 8080, s4.size()},
      {"socks4a names the host", s4a + "x", State::Done, bytes({0, 90, 0, 80, 0, 0, 0, 1}),
       "example", 80, s4a.size()},
      {"socks4 bind is refused", bytes({4, 2, 0, 80, 1, 2, 3, 4, 0}), State::Failed,
       bytes({0, 91, 0, 0, 0, 0, 0, 0}), "", 0, 2},
      {"socks4a with an empty name is refused", bytes({4, 1, 0, 80, 0, 0, 0, 9, 0, 0}),
       State::Failed, bytes({0, 91, 0, 0, 0, 0, 0, 0}), "", 80, 10},
      {"socks4 user id overflowing the buffer", bytes({4, 1, 0, 80, 1, 2, 3, 4}) + big_user,
       State::Failed, bytes({0, 91, 0, 0, 0, 0, 0, 0}), "", 0, SocksRequestParser::kBufferSize},
      {"socks4 incomplete waits", bytes({4, 1, 0, 80, 1, 2, 3}), State::Socks4Request, "", "", 0,
       7},
      {"socks5 name", m5 + bytes({5, 1, 0, 3, 11}) + "example.com" + bytes({0, 80}) + "hello",
       State::Done, bytes({5, 0}) + ok5, "example.com", 80, 3 + 5 + 11 + 2},
      {"socks5 ipv4", m5 + bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x1f, 0x90}), State::Done,
       bytes({5, 0}) + ok5, "127.0.0.1", 8080, 13},
      {"socks5 ipv6 is not supported", m5 + bytes({5, 1, 0, 4}) + std::string(18, '\0'),
       State::Failed, bytes({5, 0, 5, 8, 0, 1, 0, 0, 0, 0, 0, 0}), "", 0, 7},
      {"socks5 unknown address type", m5 + bytes({5, 1, 0, 7, 1}), State::Failed,
       bytes({5, 0, 5, 8, 0, 1, 0, 0, 0, 0, 0, 0}), "", 0, 7},
      {"socks5 bind is refused", m5 + bytes({5, 2, 0, 1, 1, 2, 3, 4, 0, 1}), State::Failed,
       bytes({5, 0, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), "", 0, 7},
      {"socks5 reserved byte set", m5 + bytes({5, 1, 1, 1}), State::Failed,
       bytes({5, 0, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), "", 0, 7},
      {"socks5 request of another version", m5 + bytes({4, 1, 0, 1}), State::Failed,
       bytes({5, 0, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), "", 0, 7},
      {"socks5 empty name", m5 + bytes({5, 1, 0, 3, 0, 0, 80}), State::Failed,
       bytes({5, 0, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), "", 0, 8},
      {"socks5 password only gets no method", bytes({5, 1, 2, 5, 1, 0}), State::Failed,
       bytes({5, 255}), "", 0, 3},
      {"socks5 no methods at all", bytes({5, 0}), State::Failed, bytes({5, 255}), "", 0, 2},
      {"socks5 offering several", bytes({5, 3, 2, 1, 0}), State::Socks5Request, bytes({5, 0}), "",
       0, 5},
      {"not socks", "GET / HTTP/1.1\r\n", State::Failed, "", "", 0, 1},
      {"nothing yet", "", State::AwaitVersion, "", "", 0, 0},
  };
}

TEST(SocksServer, RequestsWholeAndByteByByte) {
  for (const Row& row : rows()) {
    // A fresh parser handles each pass, and both must end alike. The second pass shows that a
    // request split anywhere is kept between calls, and that replies are appended to the string,
    // not written over it.
    for (int bytewise = 0; bytewise < 2; bytewise++) {
      SCOPED_TRACE(std::string(row.name) + (bytewise ? " (byte by byte)" : ""));
      SocksRequestParser p;
      std::string reply;
      size_t used = 0;
      const auto* d = reinterpret_cast<const uint8_t*>(row.in.data());
      if (bytewise) {
        for (size_t i = 0; i < row.in.size(); i++) {
          size_t u = p.feed(d + i, 1, reply);
          used += u;
          // Zero means that the parser takes no more: the exchange is over and the byte is the
          // client's own data. In the first row this happens at the thirteenth byte, leaving used
          // at 12.
          if (u == 0) break;
        }
      } else {
        // Given everything at once, the parser must still stop at the end of the request and
        // return 12 of the 17 bytes in the first row.
        used = p.feed(d, row.in.size(), reply);
      }
      EXPECT_EQ(p.state(), row.state);
      EXPECT_EQ(reply, row.reply);
      EXPECT_EQ(used, row.used);
      if (row.state == State::Done) {
        EXPECT_EQ(p.host(), row.host);
        EXPECT_EQ(p.port(), row.port);
      }
    }
  }
}

// Once done or failed, further bytes are not the parser's.
TEST(SocksServer, NothingIsTakenAfterTheEnd) {
  // One input for each way to end: a complete SOCKS 4 request with an empty user id, and a first
  // byte that is no known version.
  for (std::string in : {bytes({4, 1, 0, 80, 1, 2, 3, 4, 0}), std::string("x")}) {
    SocksRequestParser p;
    std::string reply;
    p.feed(reinterpret_cast<const uint8_t*>(in.data()), in.size(), reply);
    std::string before = reply;
    // The state is final, so neither the count nor the reply may change. A caller can therefore
    // pass these four bytes on as they are.
    EXPECT_EQ(p.feed(reinterpret_cast<const uint8_t*>("more"), 4, reply), 0u);
    EXPECT_EQ(reply, before);
  }
}

}  // namespace
