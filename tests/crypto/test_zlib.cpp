// SSH zlib: our stream's exact form where it is fixed (header, the 300-byte
// run, flushing, stored packets), round trips packet by packet and at every
// split, history across packets, hand-made invalid streams, and the output
// cap. Python's zlib as an oracle lives in test_zlib_oracle_posix.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/zlib.h"
#include "tests/crypto/zlib_test_util.h"

using namespace zlibtest;
using cryptotest::hex;
using cryptotest::Prng;

namespace {

Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

TEST(Zlib, Descriptor) {
  EXPECT_STREQ(ssh_zlib.ssh_name, "zlib");
  EXPECT_STREQ(ssh_zlib.display_name, "zlib (RFC1950)");
  EXPECT_EQ(ssh_compressor_by_name("zlib"), &ssh_zlib);
  EXPECT_EQ(ssh_compressor_by_name("none"), nullptr);
  EXPECT_EQ(ssh_compressor_by_name("zlib@openssh.com"), &ssh_zlib_openssh);
  ASSERT_EQ(ssh_compressors().size(), 2u);
  EXPECT_EQ(ssh_compressors()[0], &ssh_zlib_openssh);
  EXPECT_EQ(ssh_compressors()[1], &ssh_zlib);
  EXPECT_TRUE(ssh_zlib_openssh.delayed);
  EXPECT_FALSE(ssh_zlib.delayed);
}

TEST(Zlib, FirstPacketStartsWithTheHeader) {
  Compressor c;
  Bytes p = c.packet(text("hello"));
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[0], 0x78);
  EXPECT_EQ(p[1], 0x9C);
  Bytes q = c.packet(text("hello"));
  EXPECT_NE(q[0], 0x78);  // once per stream
}

TEST(Zlib, RunOf300IsOneLiteralThenMatchesOf258And41) {
  Compressor c;
  Bytes p = c.packet(Bytes(300, 'a'));
  BitStream b;
  b.put(0x78, 8);
  b.put(0x9C, 8);
  b.put(2, 3);          // fixed block
  b.code(0x30 + 'a', 8);  // literal
  b.code(0xC0 + 5, 8);  // length 258 (symbol 285)
  b.code(0, 5);         // distance 1
  b.code(273 - 256, 7);  // length 35..42
  b.put(41 - 35, 3);
  b.code(0, 5);
  b.code(0, 7);  // end of block
  b.put(2, 3);   // the empty block
  b.code(0, 7);
  b.put(2, 3);  // the next block's header stays behind
  EXPECT_EQ(hex(p), hex(b.bytes));
}

TEST(Zlib, SplitsLongMatchesSoThatNoPieceIsShort) {
  // A run of n + 1 bytes is a literal then one match of n at distance 1;
  // every piece must be 3..258 long and the whole must come back.
  for (size_t n : {258u, 259u, 260u, 261u, 516u, 517u, 518u, 519u, 1000u}) {
    Compressor c;
    Decompressor d;
    Bytes in(n + 1, 'z'), got;
    ASSERT_TRUE(d.packet(c.packet(in), &got)) << n;
    EXPECT_EQ(got, in) << n;
  }
}

TEST(Zlib, HistoryCarriesOverBetweenPackets) {
  Compressor c;
  Decompressor d;
  Bytes line = text("The quick brown fox jumps over the lazy dog, again and again.\n");
  Bytes p1 = c.packet(line), p2 = c.packet(line);
  EXPECT_LT(p2.size(), p1.size() / 3);  // the second is one long match back
  Bytes got;
  ASSERT_TRUE(d.packet(p1, &got));
  EXPECT_EQ(got, line);
  got.clear();
  ASSERT_TRUE(d.packet(p2, &got));
  EXPECT_EQ(got, line);
}

TEST(Zlib, RoundTripsPacketByPacket) {
  Compressor c;
  Decompressor d;
  Prng rng(7);
  Bytes all_in, all_out;
  std::vector<Bytes> packets;
  Bytes source = terminal_text(600000, 3);
  Bytes noise = rng.fill(70000);
  size_t at = 0;
  for (int i = 0; i < 300 && at < source.size(); ++i) {
    // Keystrokes, lines, full screens, empty packets, incompressible data
    // and packets far beyond the window.
    size_t len = i % 7 == 0 ? rng.below(3) : i % 11 == 0 ? 40000 + rng.below(30000) : rng.below(4000);
    if (len > source.size() - at) len = source.size() - at;
    Bytes in = i % 13 == 5 ? Bytes(noise.begin(), noise.begin() + rng.below(70000))
                           : Bytes(source.begin() + at, source.begin() + at + len);
    at += len;
    Bytes p = c.packet(in), got;
    ASSERT_TRUE(d.packet(p, &got)) << "packet " << i;
    ASSERT_EQ(got, in) << "packet " << i;
    all_in.insert(all_in.end(), in.begin(), in.end());
    packets.push_back(p);
  }
  // The concatenation of every packet is one stream with the same content.
  Decompressor whole;
  Bytes stream;
  for (const Bytes& p : packets) stream.insert(stream.end(), p.begin(), p.end());
  ASSERT_TRUE(whole.packet(stream, &all_out, SIZE_MAX));
  EXPECT_EQ(all_out, all_in);
}

TEST(Zlib, AnySplitOfTheStreamGivesTheSameOutput) {
  Compressor c;
  Bytes in = terminal_text(3000, 9);
  Bytes stream = c.packet(in);
  Bytes more = c.packet(Bytes(in.begin(), in.begin() + 500));
  stream.insert(stream.end(), more.begin(), more.end());
  in.insert(in.end(), in.begin(), in.begin() + 500);
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    Decompressor d;
    Bytes got;
    ASSERT_TRUE(d.packet(stream.data(), cut, &got));
    ASSERT_TRUE(d.packet(stream.data() + cut, stream.size() - cut, &got));
    ASSERT_EQ(got, in) << "cut at " << cut;
  }
  Decompressor d;
  Bytes got;
  for (uint8_t byte : stream) ASSERT_TRUE(d.packet(&byte, 1, &got));
  EXPECT_EQ(got, in);
}

TEST(Zlib, StoredPacketsCarryTheBytesAsTheyAre) {
  for (bool first : {true, false}) {
    Compressor c;
    Decompressor d;
    Bytes got;
    if (!first) {
      ASSERT_TRUE(d.packet(c.packet(text("login: ")), &got));
    }
    Bytes secret = text("correct horse battery staple");
    int growth = ssh_zlib.disable_compression(c.c);
    Bytes p = c.packet(secret);
    EXPECT_EQ(int(p.size()), int(secret.size()) + growth) << first;
    // The password appears verbatim in the packet.
    EXPECT_NE(std::search(p.begin(), p.end(), secret.begin(), secret.end()), p.end());
    got.clear();
    ASSERT_TRUE(d.packet(p, &got));
    EXPECT_EQ(got, secret);
    // Compression resumes, and may refer back into the stored bytes.
    Bytes again = c.packet(secret);
    EXPECT_LT(again.size(), secret.size() / 2);
    got.clear();
    ASSERT_TRUE(d.packet(again, &got));
    EXPECT_EQ(got, secret);
  }
}

TEST(Zlib, StoredPacketsLongerThanOneBlock) {
  Compressor c;
  Decompressor d;
  Bytes big = Prng(5).fill(200000), got;
  ssh_zlib.disable_compression(c.c);
  ASSERT_TRUE(d.packet(c.packet(big), &got, SIZE_MAX));
  EXPECT_EQ(got, big);
}

// --- invalid streams -----------------------------------------------------

struct Dyn {
  // A dynamic block header written from code lengths: the code-length code
  // and then the literal/length and distance lengths as (symbol, extra).
  unsigned hlit, hdist;
  std::vector<uint8_t> cl_lens;  // per code-length symbol 0..18
  std::vector<std::pair<unsigned, unsigned>> syms;
};

BitStream dynamic_header(const Dyn& dyn) {
  static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  BitStream b;
  b.put(0x78, 8);
  b.put(0x9C, 8);
  b.put(4, 3);  // dynamic block
  b.put(dyn.hlit - 257, 5);
  b.put(dyn.hdist - 1, 5);
  b.put(19 - 4, 4);
  for (uint8_t s : order) b.put(dyn.cl_lens[s], 3);
  std::vector<uint32_t> codes = canonical_codes(dyn.cl_lens);
  for (auto [sym, extra] : dyn.syms) {
    b.code(codes[sym], dyn.cl_lens[sym]);
    if (sym == 16) b.put(extra, 2);
    if (sym == 17) b.put(extra, 3);
    if (sym == 18) b.put(extra, 7);
  }
  return b;
}

// The header and enough zero bytes after it that a valid one would be
// decoded in full.
Bytes dynamic_block(const Dyn& dyn) {
  BitStream b = dynamic_header(dyn);
  for (int i = 0; i < 8; ++i) b.put(0, 8);
  return b.done();
}

// A complete code-length code over 0..14 and 16..18: fourteen codes of
// length 4 and four of length 5.
std::vector<uint8_t> complete_cl_code() {
  std::vector<uint8_t> l(19, 0);
  for (int s = 0; s < 14; ++s) l[s] = 4;
  l[14] = l[16] = l[17] = l[18] = 5;
  return l;
}

// Lengths of a small complete code: literal 0 of length 1, end of block
// (256) and length symbol 257 of length 2; one distance code of length 1.
std::vector<std::pair<unsigned, unsigned>> small_valid_lengths(unsigned hlit) {
  std::vector<std::pair<unsigned, unsigned>> s;
  s.push_back({1, 0});          // literal 0: length 1
  s.push_back({18, 138 - 11});  // 1..138: no code
  s.push_back({18, 117 - 11});  // 139..255: no code
  s.push_back({2, 0});          // 256
  s.push_back({2, 0});          // 257
  for (unsigned i = 258; i < hlit; ++i) s.push_back({0, 0});
  s.push_back({1, 0});  // distance code 0
  return s;
}

TEST(Zlib, HandMadeDynamicBlockDecodes) {
  // The invalid cases below rely on this writer producing valid headers.
  BitStream b = dynamic_header({258, 1, complete_cl_code(), small_valid_lengths(258)});
  b.code(0, 1);  // literal 0
  b.code(3, 2);  // length 3 (symbol 257)
  b.code(0, 1);  // distance 1
  b.code(2, 2);  // end of block
  Decompressor d;
  Bytes got;
  ASSERT_TRUE(d.packet(b.done(), &got));
  EXPECT_EQ(got, Bytes(4, 0));
}

struct BadCase {
  const char* name;
  Bytes stream;
};

std::vector<BadCase> bad_cases() {
  std::vector<BadCase> v;
  v.push_back({"method 7", {0x77, 0x09, 0x03, 0x00}});
  v.push_back({"window of 64 KiB", {0x88, 0x1C, 0x03, 0x00}});
  v.push_back({"check value not a multiple of 31", {0x78, 0x9D, 0x03, 0x00}});
  v.push_back({"preset dictionary", {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00}});
  v.push_back({"block type 3", {0x78, 0x9C, 0x06, 0, 0, 0}});
  v.push_back({"block type 3, final", {0x78, 0x9C, 0x07, 0, 0, 0}});
  v.push_back({"stored length complement wrong", {0x78, 0x9C, 0x00, 0x05, 0x00, 0xFB, 0xFF, 'a', 'b', 'c', 'd', 'e'}});
  v.push_back({"stored length complement zero", {0x78, 0x9C, 0x00, 0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e'}});
  {
    BitStream b;  // a match before anything was output
    b.put(0x78, 8), b.put(0x9C, 8), b.put(2, 3);
    b.code(1, 7), b.code(0, 5);
    b.put(0, 16);
    v.push_back({"distance before the start", b.done()});
  }
  {
    BitStream b;  // one byte out, then distance 2
    b.put(0x78, 8), b.put(0x9C, 8), b.put(2, 3);
    b.code(0x30 + 'x', 8), b.code(1, 7), b.code(1, 5);
    b.put(0, 16);
    v.push_back({"distance one beyond the start", b.done()});
  }
  {
    BitStream b;
    b.put(0x78, 8), b.put(0x9C, 8), b.put(2, 3);
    b.code(0xC0 + 6, 8);  // symbol 286
    b.put(0, 16);
    v.push_back({"literal/length symbol 286", b.done()});
  }
  {
    BitStream b;
    b.put(0x78, 8), b.put(0x9C, 8), b.put(2, 3);
    b.code(0x30 + 'x', 8), b.code(1, 7), b.code(31, 5);  // distance symbol 31
    b.put(0, 16);
    v.push_back({"distance symbol 31", b.done()});
  }
  {
    std::vector<uint8_t> cl(19, 0);
    cl[0] = cl[1] = cl[2] = 1;
    v.push_back({"code-length code over-subscribed", dynamic_block({258, 1, cl, {}})});
  }
  {
    std::vector<uint8_t> cl(19, 0);
    cl[0] = 1;
    cl[18] = 2;
    v.push_back({"code-length code incomplete", dynamic_block({258, 1, cl, {}})});
  }
  {
    std::vector<uint8_t> cl(19, 0);
    v.push_back({"code-length code empty", dynamic_block({258, 1, cl, {}})});
  }
  v.push_back({"repeat with nothing before",
               dynamic_block({258, 1, complete_cl_code(), {{16, 0}}})});
  {
    auto s = small_valid_lengths(258);
    s.back() = {18, 0};  // 11 zeros where one distance length is left
    v.push_back({"repeat past the last length", dynamic_block({258, 1, complete_cl_code(), s})});
  }
  {
    auto s = small_valid_lengths(258);
    s[3] = {0, 0};  // symbol 256 gets no code
    s[4] = {1, 0};
    v.push_back({"no end-of-block code", dynamic_block({258, 1, complete_cl_code(), s})});
  }
  {
    auto s = small_valid_lengths(258);
    s[0] = {1, 0};
    s[3] = {1, 0};  // 0 and 256 of length 1 plus 257 of length 2
    v.push_back({"literal/length code over-subscribed", dynamic_block({258, 1, complete_cl_code(), s})});
  }
  {
    auto s = small_valid_lengths(258);
    s[4] = {3, 0};  // 1 + 1/4 + 1/8 of the code space
    s[0] = {2, 0};
    v.push_back({"literal/length code incomplete", dynamic_block({258, 1, complete_cl_code(), s})});
  }
  {
    auto s = small_valid_lengths(258);
    s.back() = {2, 0};  // the one distance code has length 2
    v.push_back({"distance code incomplete", dynamic_block({258, 1, complete_cl_code(), s})});
  }
  {
    BitStream b;
    b.put(0x78, 8), b.put(0x9C, 8), b.put(4, 3);
    b.put(30, 5), b.put(0, 5), b.put(15, 4);  // 287 literal/length codes
    for (int i = 0; i < 12; ++i) b.put(0xFF, 8);
    v.push_back({"too many literal/length codes", b.done()});
  }
  {
    BitStream b;
    b.put(0x78, 8), b.put(0x9C, 8), b.put(4, 3);
    b.put(0, 5), b.put(30, 5), b.put(15, 4);  // 31 distance codes
    for (int i = 0; i < 12; ++i) b.put(0xFF, 8);
    v.push_back({"too many distance codes", b.done()});
  }
  return v;
}

TEST(Zlib, InvalidStreamsAreErrorsWithNoOutput) {
  for (const BadCase& c : bad_cases()) {
    // Whole, and a byte at a time: either way the failure comes, nothing
    // is returned, and the context stays failed.
    Decompressor d;
    Bytes got;
    EXPECT_FALSE(d.packet(c.stream, &got)) << c.name;
    EXPECT_TRUE(got.empty()) << c.name;
    EXPECT_FALSE(d.packet(text("x").data(), 0, &got)) << c.name << " (failure is sticky)";

    Decompressor e;
    bool failed = false;
    for (uint8_t byte : c.stream) {
      Bytes part;
      if (!e.packet(&byte, 1, &part)) {
        failed = true;
        break;
      }
    }
    EXPECT_TRUE(failed) << c.name << " (byte by byte)";
  }
}

TEST(Zlib, InvalidDataAfterGoodPacketsFails) {
  BitStream b;
  b.put(0x78, 8), b.put(0x9C, 8), b.put(2, 3);
  b.code(0x30 + 'o', 8), b.code(0x30 + 'k', 8), b.code(0, 7);
  Bytes good = b.done();
  BitStream bad;  // continues at the bit where the first left off
  bad.n = b.n;
  bad.acc = 0;
  bad.put(6, 3);  // block type 3
  bad.put(0, 16);
  Bytes rest = bad.done();
  // Merge the shared byte: the first packet ends in a partial byte.
  Decompressor d;
  Bytes got;
  Bytes first(good.begin(), good.end() - (b.n ? 1 : 0));
  ASSERT_TRUE(d.packet(first, &got));
  Bytes second = rest;
  if (b.n) second[0] |= good.back();
  EXPECT_FALSE(d.packet(second, &got));
  EXPECT_EQ(got, text("ok"));
}

// --- the output cap -------------------------------------------------------

TEST(Zlib, OutputCap) {
  // Under 35000 bytes of stream that would inflate to 5 MB.
  Compressor c;
  Bytes bomb = c.packet(Bytes(5u << 20, 0));
  ASSERT_LT(bomb.size(), 35000u);
  {
    Decompressor d;
    Bytes got;
    EXPECT_FALSE(d.packet(bomb, &got, 256 * 1024));
    EXPECT_TRUE(got.empty());
  }
  // Exactly at the cap is allowed, one byte over is not.
  Bytes in = terminal_text(100000, 4);
  for (size_t cap : {in.size(), in.size() - 1}) {
    Compressor c2;
    Decompressor d;
    Bytes got;
    EXPECT_EQ(d.packet(c2.packet(in), &got, cap), cap == in.size()) << cap;
  }
  // Stored data counts as well.
  Compressor c3;
  Decompressor d;
  Bytes got;
  ssh_zlib.disable_compression(c3.c);
  EXPECT_FALSE(d.packet(c3.packet(Bytes(1000, 'q')), &got, 999));
  // The cap is per packet: many packets of 200 KiB each pass.
  Compressor c4;
  Decompressor d4;
  for (int i = 0; i < 5; ++i) {
    Bytes got4;
    ASSERT_TRUE(d4.packet(c4.packet(Bytes(200 * 1024, 'a' + i)), &got4, 256 * 1024));
    EXPECT_EQ(got4.size(), 200u * 1024);
  }
}

}  // namespace

// --- the matcher's choices, against a plain reading of them ----------------

// The compressor as its rules read, slowly: chains over 2039 buckets of
// the hash (257 b0 + 263 b1 + 269 b2) mod 2039, up to 32 candidates that
// agree on three bytes within 32768, extended together byte by byte, the
// first survivor taken; lazy by one byte; long matches cut 258 at a time.
class ReferenceCompressor {
 public:
  Bytes packet(const Bytes& in) {
    size_t start = hist_.size();
    hist_.insert(hist_.end(), in.begin(), in.end());
    prev_.resize(hist_.size(), -1);
    const size_t end = hist_.size();
    size_t before = out_.bytes.size();
    if (!header_) {
      out_.put(0x78, 8), out_.put(0x9C, 8), out_.put(2, 3);
      header_ = true;
    }
    while (hashed_ < start && hashed_ + 3 <= end) link(hashed_++);
    bool held = false;
    size_t hlen = 0, hdist = 0, p = start;
    while (p < end) {
      size_t mlen = 0, mdist = 0;
      if (end - p >= 3) {
        find(p, end, &mlen, &mdist);
        link(p);
      }
      if (held && mlen > hlen + 1) {
        literal(hist_[p - 1]);
        hlen = mlen, hdist = mdist, ++p;
      } else if (held) {
        match(hlen, hdist);
        for (size_t q = p + 1; q < p - 1 + hlen && q + 3 <= end; ++q) link(q);
        p = p - 1 + hlen;
        held = false;
      } else if (mlen >= 3) {
        held = true, hlen = mlen, hdist = mdist, ++p;
      } else {
        literal(hist_[p++]);
      }
    }
    if (held) match(hlen, hdist);
    if (end >= 2) hashed_ = std::max(hashed_, end - 2);
    out_.code(0, 7), out_.put(2, 3), out_.code(0, 7), out_.put(2, 3);
    return Bytes(out_.bytes.begin() + long(before), out_.bytes.end());
  }

 private:
  unsigned hash(size_t p) const {
    return (257 * hist_[p] + 263 * hist_[p + 1] + 269 * hist_[p + 2]) % 2039;
  }
  void link(size_t p) {
    prev_[p] = head_[hash(p)];
    head_[hash(p)] = long(p);
  }
  void find(size_t p, size_t end, size_t* len, size_t* dist) {
    std::vector<size_t> cands;
    for (long c = head_[hash(p)]; c >= 0 && p - size_t(c) <= 32768; c = prev_[size_t(c)]) {
      if (std::equal(hist_.begin() + c, hist_.begin() + c + 3, hist_.begin() + long(p)))
        cands.push_back(size_t(c));
      if (cands.size() == 32) break;
    }
    *len = 0;
    if (cands.empty()) return;
    size_t n = 3;
    while (p + n < end) {
      std::vector<size_t> kept;
      for (size_t c : cands)
        if (hist_[c + n] == hist_[p + n]) kept.push_back(c);
      if (kept.empty()) break;
      cands = kept;
      ++n;
    }
    *len = n;
    *dist = p - cands[0];
  }
  void literal(uint8_t b) {
    if (b < 144)
      out_.code(0x30 + b, 8);
    else
      out_.code(0x190 + b - 144, 9);
  }
  void piece(size_t len, size_t dist) {
    static const unsigned base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const unsigned dbase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    unsigned code = 28;
    while (len != 258 && (code == 28 || base[code] > len)) --code;
    unsigned sym = 257 + code;
    if (sym < 280)
      out_.code(sym - 256, 7);
    else
      out_.code(0xC0 + sym - 280, 8);
    unsigned extra = code < 8 || code == 28 ? 0 : (code - 4) / 4;
    out_.put(unsigned(len) - base[code], extra);
    unsigned d = 29;
    while (dbase[d] > dist) --d;
    out_.code(d, 5);
    out_.put(unsigned(dist) - dbase[d], d < 4 ? 0 : (d - 2) / 2);
  }
  void match(size_t len, size_t dist) {
    while (len >= 261) piece(258, dist), len -= 258;
    if (len == 259 || len == 260) piece(len - 3, dist), len = 3;
    piece(len, dist);
  }
  Bytes hist_;
  std::vector<long> prev_;
  std::vector<long> head_ = std::vector<long>(2039, -1);
  size_t hashed_ = 0;
  bool header_ = false;
  BitStream out_;
};

TEST(Zlib, MatcherFollowsItsRulesExactly) {
  // Text with many repeats (more than 32 candidates at a time), long runs,
  // near-random bytes from a small alphabet, and packets of every size, so
  // that holding, giving up held matches, long-match pieces and matches
  // into earlier packets all occur.
  Prng rng(21);
  Bytes text = terminal_text(300000, 8);
  ReferenceCompressor ref;
  Compressor ours;
  size_t at = 0;
  for (int i = 0; i < 200; ++i) {
    Bytes in;
    size_t len = i % 9 == 0 ? rng.below(3) : rng.below(2500);
    switch (i % 4) {
      case 0:
      case 1:
        if (at + len > text.size()) at = 0;
        in.assign(text.begin() + long(at), text.begin() + long(at + len));
        at += len;
        break;
      case 2:
        for (size_t k = 0; k < len; ++k) in.push_back(uint8_t('a' + rng.below(3)));
        break;
      case 3:
        in.assign(len, uint8_t('x'));
        for (size_t k = 0; k + 7 < len; k += 1 + rng.below(400)) in[k] = 'y';
        break;
    }
    ASSERT_EQ(hex(ours.packet(in)), hex(ref.packet(in))) << "packet " << i;
  }
}
