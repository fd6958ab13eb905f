// SSH-2 packets in memory: what the builders put on the wire, what the
// readers make of well-formed and hostile bodies, blank records for the
// packet log, and the names of messages and disconnect reasons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/packet.h"

namespace {

// Copies the body view out so that it can be compared with a literal vector. The body starts after
// the header room and the type byte, so neither shows up in the expected bytes below.
std::vector<uint8_t> body_of(const SshPacket& p) {
  auto b = p.body();
  return {b.begin(), b.end()};
}

// Lays a record out the way SshPacket's reading constructor takes it: kHeader zero bytes, the
// type, then the body. The first get in a test therefore reads body[0].
SshPacket incoming(std::vector<uint8_t> body, uint8_t type = 94) {
  std::vector<uint8_t> rec(SshPacket::kHeader, 0);
  rec.push_back(type);
  rec.insert(rec.end(), body.begin(), body.end());
  return SshPacket(rec, 7);
}

TEST(SshPacket, BuildersWriteTheWireForms) {
  SshPacket p(SSH2_MSG_CHANNEL_REQUEST);
  EXPECT_EQ(p.type(), 98);
  // The header room and the type byte are there from the start, so the packet has six bytes while
  // its body is still empty.
  EXPECT_EQ(p.bytes().size(), 6u);
  p.add_u32(0x01020304);
  p.add_bool(true);
  p.add_bool(false);
  p.add_byte(0xfe);
  p.add_string("pty-req");
  // The integer goes out high byte first and a bool as a single 1 or 0. The string's 7 is a
  // four-byte count with no terminator after the text.
  EXPECT_EQ(body_of(p), (std::vector<uint8_t>{1, 2, 3, 4, 1, 0, 0xfe, 0, 0, 0, 7, 'p', 't', 'y',
                                               '-', 'r', 'e', 'q'}));
  // A string in pieces: the length follows what was appended.
  SshPacket q(SSH2_MSG_CHANNEL_DATA);
  // The length has to end as 2 + 3 = 5; a length written for the last piece alone would give 3.
  q.string_start();
  q.string_append("ab");
  q.string_append("cde");
  EXPECT_EQ(body_of(q), (std::vector<uint8_t>{0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e'}));
}

// On the wire an mpint is signed, so a magnitude whose top bit is set needs a zero byte in front:
// 0x80 goes out as 00 80 with length 2, while 0x7f stays one byte. Zeros already in front are
// dropped first, and a value of zero has length 0.
TEST(SshPacket, MpintsHaveNoLeadingZerosAndASignByteWhenNeeded) {
  struct Row {
    std::vector<uint8_t> magnitude;
    std::vector<uint8_t> wire;
  } rows[] = {
      {{}, {0, 0, 0, 0}},
      {{0, 0}, {0, 0, 0, 0}},
      {{0x7f}, {0, 0, 0, 1, 0x7f}},
      {{0x80}, {0, 0, 0, 2, 0, 0x80}},
      {{0, 0, 0x12, 0x34}, {0, 0, 0, 2, 0x12, 0x34}},
      {{0xff, 0xff}, {0, 0, 0, 3, 0, 0xff, 0xff}},
  };
  for (const Row& r : rows) {
    SshPacket p(SSH2_MSG_KEXDH_INIT);
    p.add_mpint(r.magnitude);
    EXPECT_EQ(body_of(p), r.wire);
    SshPacket in = incoming(r.wire);
    auto m = in.get_mpint();
    EXPECT_TRUE(in.ok());
    // get_mpint gives back neither the sign byte nor the padding the caller passed in, so the
    // magnitude is stripped before comparing: {0, 0} comes back empty and {0, 0, 0x12, 0x34} as
    // two bytes.
    std::vector<uint8_t> expect = r.magnitude;
    while (!expect.empty() && expect[0] == 0) expect.erase(expect.begin());
    EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.end()), expect);
  }
  // One byte of 0x80 with no zero before it is a negative number. The reader fails the packet
  // instead of returning it as 128.
  SshPacket negative = incoming({0, 0, 0, 1, 0x80});
  EXPECT_TRUE(negative.get_mpint().empty());
  EXPECT_FALSE(negative.ok());
}

TEST(SshPacket, ReadersCheckEveryLengthAndFailSticky) {
  // Length fields at and beyond what remains: 0, exact, one over, 2^31,
  // 0xFFFFFFFF (which must not wrap a sum on a 32-bit size_t).
  struct Row {
    // In the row with 0xfffffffc the sum is the danger: 4 + 0xfffffffc is 2^32, which becomes 0 in
    // 32 bits and would pass a check of the form "position + length <= size".
    std::vector<uint8_t> body;
    bool ok;
    size_t len;
  } rows[] = {
      {{0, 0, 0, 0}, true, 0},
      {{0, 0, 0, 2, 'h', 'i'}, true, 2},
      {{0, 0, 0, 3, 'h', 'i'}, false, 0},
      {{0x80, 0, 0, 0, 'h', 'i'}, false, 0},
      {{0xff, 0xff, 0xff, 0xff, 'h', 'i'}, false, 0},
      {{0xff, 0xff, 0xff, 0xfc}, false, 0},
      {{0, 0, 0}, false, 0},
      {{}, false, 0},
  };
  for (size_t i = 0; i < std::size(rows); i++) {
    SCOPED_TRACE(i);
    SshPacket p = incoming(rows[i].body);
    // Taken before the get because a string is read in two steps. With length 3 and only "hi"
    // behind it the four length bytes are readable, yet remaining() must still be 6 afterwards.
    size_t before = p.remaining();
    auto s = p.get_string();
    EXPECT_EQ(p.ok(), rows[i].ok);
    EXPECT_EQ(s.size(), rows[i].len);
    if (!rows[i].ok) {
      EXPECT_EQ(p.remaining(), before);  // a failed get moves nothing
      EXPECT_EQ(p.get_u32(), 0u);        // and every later get answers zero
      EXPECT_FALSE(p.get_bool());
      EXPECT_TRUE(p.get_string().empty());
    }
  }
  // Reading exactly up to the end is no failure: after four bytes and one more, at_end() and ok()
  // both hold. Only the get after that fails, and it answers 0.
  SshPacket p = incoming({0, 0, 0, 9, 1});
  EXPECT_EQ(p.get_u32(), 9u);
  EXPECT_TRUE(p.get_bool());
  EXPECT_TRUE(p.at_end());
  EXPECT_TRUE(p.ok());
  EXPECT_EQ(p.get_byte(), 0);
  EXPECT_FALSE(p.ok());
  // A record too short to hold its type reads as type 0 with nothing in it.
  SshPacket stub(std::span<const uint8_t>(), 0);
  EXPECT_EQ(stub.type(), 0);
  EXPECT_EQ(stub.remaining(), 0u);
}

// Blank offsets count from the start of the body. "user" takes 4 + 4 = 8 bytes, so the length
// field of "secret" is recorded at 8 and its six characters at 12. Going back to None keeps the
// later bool out of the records.
TEST(SshPacket, BlankRecordsFollowTheSettings) {
  SshPacket p(SSH2_MSG_USERAUTH_REQUEST);
  p.add_string("user");
  p.set_blank_mode(BlankMode::Blank, true, false);
  p.add_string("secret");
  p.set_blank_mode(BlankMode::None, true, false);
  p.add_bool(false);
  ASSERT_EQ(p.blanks().size(), 2u);  // the length field and the bytes
  EXPECT_EQ(p.blanks()[0].offset, 8);
  EXPECT_EQ(p.blanks()[0].len, 4);
  EXPECT_EQ(p.blanks()[1].offset, 12);
  EXPECT_EQ(p.blanks()[1].len, 6);
  EXPECT_EQ(p.blanks()[1].type, PKTLOG_BLANK);
  // Not asked for by the settings: nothing recorded.
  SshPacket q(SSH2_MSG_CHANNEL_DATA);
  // Blank records nothing while the first flag is false, and Omit nothing with the first flag
  // alone. Once both are true the single byte added next is recorded, and the strings added
  // earlier stay unrecorded.
  q.set_blank_mode(BlankMode::Blank, false, false);
  q.add_string("pw");
  q.set_blank_mode(BlankMode::Omit, true, false);
  q.add_string("data");
  EXPECT_TRUE(q.blanks().empty());
  q.set_blank_mode(BlankMode::Omit, true, true);
  q.add_byte(1);
  ASSERT_EQ(q.blanks().size(), 1u);
  EXPECT_EQ(q.blanks()[0].type, PKTLOG_OMIT);
}

TEST(SshNames, Lists) {
  // Only whole entries between commas match, so "aes128" is not found in "aes128-ctr". An empty
  // name matches nothing, not even the gap in "a,,b", and that gap does not end the search for
  // "b".
  EXPECT_TRUE(name_in_list("aes128-ctr", "aes256-ctr,aes128-ctr"));
  EXPECT_FALSE(name_in_list("aes128", "aes128-ctr,aes256-ctr"));
  EXPECT_FALSE(name_in_list("", "a,,b"));
  EXPECT_FALSE(name_in_list("a", ""));
  EXPECT_TRUE(name_in_list("b", "a,,b"));
  EXPECT_TRUE(name_first_in_list("a", "a,b"));
  EXPECT_FALSE(name_first_in_list("b", "a,b"));
  EXPECT_TRUE(name_first_in_list("only", "only"));
}

TEST(SshNames, MessagesAndReasons) {
  EXPECT_STREQ(ssh2_message_name(20, 0), "SSH2_MSG_KEXINIT");
  // Numbers from 30 and from 60 are reused by the different key exchange and authentication
  // methods, so the flags say which meaning applies. Without a flag 32 has no name, and with both
  // flags set 60 takes the password meaning.
  EXPECT_STREQ(ssh2_message_name(30, kNameDhGroup), "SSH2_MSG_KEXDH_INIT");
  EXPECT_STREQ(ssh2_message_name(31, kNameDhGex), "SSH2_MSG_KEX_DH_GEX_GROUP");
  EXPECT_STREQ(ssh2_message_name(34, kNameDhGex), "SSH2_MSG_KEX_DH_GEX_REQUEST");
  EXPECT_STREQ(ssh2_message_name(32, 0), "unknown");
  EXPECT_STREQ(ssh2_message_name(60, kNamePassword | kNameKeyboardInteractive),
               "SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ");
  EXPECT_STREQ(ssh2_message_name(60, kNameKeyboardInteractive), "SSH2_MSG_USERAUTH_INFO_REQUEST");
  EXPECT_STREQ(ssh2_message_name(61, kNamePublicKey), "unknown");
  EXPECT_STREQ(ssh2_message_name(255, 0xff), "unknown");
  EXPECT_STREQ(ssh2_disconnect_reason(2), "protocol error");
  EXPECT_STREQ(ssh2_disconnect_reason(15), "illegal user name");
  // Codes outside 1 to 15 give a null pointer, not a text such as "unknown", so a caller has to
  // test the result before printing it.
  EXPECT_EQ(ssh2_disconnect_reason(0), nullptr);
  EXPECT_EQ(ssh2_disconnect_reason(16), nullptr);
}

}  // namespace
