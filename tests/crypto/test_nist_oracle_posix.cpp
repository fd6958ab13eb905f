// The cryptography package (Debian's python3-cryptography, through
// tests/crypto/nist_ecc_oracle.py) as an oracle for P-256, P-384 and P-521
// on random inputs: public keys, our signatures verified by it and its
// signatures by us, ECDH both ways, and malformed points refused by both.
// OpenSSH's ssh-keygen and ssh-agent as the peer for the key forms
// (tests/crypto/nist_agent_oracle.py): its keys and signatures read by us,
// our keys in the agent's order loaded and used by it. Host build only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/nist_ecc.h"
#include "tests/crypto/crypto_test_util.h"

using namespace cryptotest;

namespace {

using Vec = std::vector<uint8_t>;

// The fixed path is tried before PATH, because a python3 found there first may be another
// interpreter that lacks the distribution's packages.
const char* python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Sends the requests to the oracle; its answers, one per request.
std::vector<std::string> ask(const std::vector<std::string>& requests) {
  // The process id keeps test processes that run at the same time from sharing a request file.
  // Tests within one process reuse the name in turn, and each call rewrites the file and removes
  // it at the end.
  std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                     "/morva-nist-" + std::to_string(getpid()) + ".txt";
  FILE* f = std::fopen(path.c_str(), "w");
  // The callers compare the number of answers with the number of requests, so an empty result here
  // fails their assertion.
  if (!f) return {};
  for (const std::string& r : requests) std::fprintf(f, "%s\n", r.c_str());
  std::fclose(f);
  // MORVA_SOURCE_DIR must be set by now, since a null pointer cannot be appended to a string;
  // have_oracle() checks this and has to be called first.
  std::string cmd = std::string(python()) + " " + std::getenv("MORVA_SOURCE_DIR") +
                    "/tests/crypto/nist_ecc_oracle.py < " + path;
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> out;
  std::string line;
  // ch is an int so that a byte 0xff stays distinct from EOF. If popen failed, the loop ends at
  // once and the result is empty. A last line counts only if it ends in a newline.
  for (int ch; p && (ch = std::fgetc(p)) != EOF;) {
    if (ch == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(ch);
    }
  }
  if (p) pclose(p);
  std::remove(path.c_str());
  return out;
}

bool have_oracle() {
  std::string cmd = std::string(python()) + " -c 'import cryptography' 2>/dev/null";
  return std::getenv("MORVA_SOURCE_DIR") && std::system(cmd.c_str()) == 0;
}

// The index into this table is the curve number used throughout: digest_of() picks the hash by it,
// and algs in the agent test must keep the same order.
const NistCurve* const kCurves[] = {&nist_p256, &nist_p384, &nist_p521};

// Draws until scalar_check() accepts. The first byte is the most significant, so surplus high bits
// are masked there: P-521 has 66 bytes, 521 % 8 = 1, and the mask (1 << 1) - 1 keeps one bit.
// Without it nearly every 528-bit draw would be too large. P-256 and P-384 fill whole bytes and
// need no mask.
Vec random_scalar(Prng& rng, const NistCurve& c) {
  for (;;) {
    Vec k = rng.fill(c.bytes);
    if (c.bits % 8) k[0] &= (1 << (c.bits % 8)) - 1;
    if (c.scalar_check(k.data())) return k;
  }
}

// SHA-256, SHA-384 or SHA-512 for curves 0, 1 and 2. The oracle is sent the message, not the
// digest, so both sides must pair curve and hash alike.
Vec digest_of(int ci, const Vec& msg) {
  Vec h(ci == 0 ? 32 : ci == 1 ? 48 : 64);
  if (ci == 0) sha256_simple(msg.data(), msg.size(), h.data());
  if (ci == 1) sha384_simple(msg.data(), msg.size(), h.data());
  if (ci == 2) sha512_simple(msg.data(), msg.size(), h.data());
  return h;
}

// Request fields are separated by blanks, so an empty message needs a visible placeholder to keep
// its place.
std::string msg_hex(const Vec& m) { return m.empty() ? "-" : hex(m); }

// Holds one round's inputs until the whole batch is answered. Both private keys are kept so that
// ECDH can be computed from either end.
struct Case {
  int curve;
  Vec d, point, msg, r, s, peer_d, peer_point;
};

// Each case queues five requests (keygen, verify, verify with a bad s, sign, ecdh), and the second
// loop reads the answers in that same order through the index a. A request added or moved in one
// loop must be matched in the other. With 25 cases on 3 curves, one Python run answers 375
// requests.
TEST(OracleNist, KeysSignaturesAndEcdhAgree) {
  if (!have_oracle())
    GTEST_SKIP() << "python3-cryptography not installed (or not run through ctest)";
  Prng rng(5656);
  std::vector<Case> cases;
  std::vector<std::string> req;
  for (int ci = 0; ci < 3; ++ci) {
    const NistCurve& c = *kCurves[ci];
    for (int i = 0; i < 25; ++i) {
      Case k;
      k.curve = ci;
      k.d = random_scalar(rng, c);
      k.point.resize(c.point_len);
      c.base_mult(k.point.data(), k.d.data());
      k.msg = rng.fill(rng.below(300));
      Vec h = digest_of(ci, k.msg), e(c.bytes), nonce(c.bytes);
      nist_digest_to_scalar(c, e.data(), h.data(), h.size());
      k.r.resize(c.bytes);
      k.s.resize(c.bytes);
      nonce = random_scalar(rng, c);  // any nonce: the oracle only verifies
      ASSERT_TRUE(c.sign(k.r.data(), k.s.data(), k.d.data(), nonce.data(), e.data()));
      k.peer_d = random_scalar(rng, c);
      k.peer_point.resize(c.point_len);
      c.base_mult(k.peer_point.data(), k.peer_d.data());
      std::string name = c.name;
      req.push_back("keygen " + name + " " + hex(k.d));
      req.push_back("verify " + name + " " + hex(k.point) + " " + msg_hex(k.msg) + " " + hex(k.r) +
                    " " + hex(k.s));
      // One flipped bit keeps the length valid, so the refusal must come from the signature
      // arithmetic. It also shows that the oracle does not accept everything.
      Vec bad_s = k.s;
      bad_s[c.bytes - 1] ^= 1;
      req.push_back("verify " + name + " " + hex(k.point) + " " + msg_hex(k.msg) + " " + hex(k.r) +
                    " " + hex(bad_s));
      req.push_back("sign " + name + " " + hex(k.d) + " " + msg_hex(k.msg));
      req.push_back("ecdh " + name + " " + hex(k.d) + " " + hex(k.peer_point));
      cases.push_back(k);
    }
  }
  std::vector<std::string> ans = ask(req);
  ASSERT_EQ(ans.size(), req.size());
  size_t a = 0;
  for (const Case& k : cases) {
    const NistCurve& c = *kCurves[k.curve];
    EXPECT_EQ(ans[a++], hex(k.point)) << k.curve;
    EXPECT_EQ(ans[a++], "1") << k.curve;
    EXPECT_EQ(ans[a++], "0") << k.curve;
    // Its signature, checked by us (its nonce is random).
    std::string rs = ans[a++];
    // r and s come as fixed-width hex with one separator: 64 + 1 + 64 = 129 characters for P-256.
    // The second substr starts past the separator.
    ASSERT_EQ(rs.size(), 4 * c.bytes + 1);
    Vec r = unhex(rs.substr(0, 2 * c.bytes).c_str()), s = unhex(rs.substr(2 * c.bytes + 1).c_str());
    Vec h = digest_of(k.curve, k.msg), e(c.bytes);
    nist_digest_to_scalar(c, e.data(), h.data(), h.size());
    EXPECT_TRUE(c.verify(k.point.data(), r.data(), s.data(), e.data())) << k.curve;
    // The same r and s must fail once the message is a byte longer.
    Vec other = k.msg;
    other.push_back(1);
    h = digest_of(k.curve, other);
    nist_digest_to_scalar(c, e.data(), h.data(), h.size());
    EXPECT_FALSE(c.verify(k.point.data(), r.data(), s.data(), e.data())) << k.curve;
    // ECDH both ways.
    Vec x(c.bytes), y(c.bytes);
    c.shared_x(x.data(), k.d.data(), k.peer_point.data());
    c.shared_x(y.data(), k.peer_d.data(), k.point.data());
    EXPECT_EQ(x, y);
    EXPECT_EQ(ans[a++], hex(x)) << k.curve;
  }
}

// Points both sides must refuse (and the good ones both accept).
TEST(OracleNist, MalformedPointsRefusedByBoth) {
  if (!have_oracle())
    GTEST_SKIP() << "python3-cryptography not installed (or not run through ctest)";
  Prng rng(4321);
  std::vector<std::pair<int, Vec>> points;
  for (int ci = 0; ci < 3; ++ci) {
    const NistCurve& c = *kCurves[ci];
    for (int i = 0; i < 10; ++i) {
      Vec d = random_scalar(rng, c), p(c.point_len);
      c.base_mult(p.data(), d.data());
      points.push_back({ci, p});
      Vec off = p;
      // The index runs over x and y and leaves the leading format byte alone; the XOR value is
      // never zero, so the byte does change.
      off[1 + rng.below(2 * c.bytes)] ^= static_cast<uint8_t>(1 + rng.below(255));
      points.push_back({ci, off});  // almost surely off the curve
      Vec big = p;
      for (uint32_t j = 0; j < c.bytes; ++j) big[1 + j] = 0xff;  // x >= p
      points.push_back({ci, big});
    }
    // A well-formed uncompressed point with x = y = 0, which is not on these curves because their
    // constant term is not zero.
    Vec zero(c.point_len, 0);
    zero[0] = 4;
    points.push_back({ci, zero});
  }
  std::vector<std::string> req;
  for (const auto& [ci, p] : points)
    req.push_back(std::string("point ") + kCurves[ci]->name + " " + hex(p));
  // ECDH with a point off the curve: the oracle refuses it too.
  std::vector<std::string> ans = ask(req);
  ASSERT_EQ(ans.size(), req.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const auto& [ci, p] = points[i];
    // The two verdicts are compared with each other, not with a fixed expectation, so an altered
    // point that happened to remain valid would not break the test.
    bool ours = kCurves[ci]->point_check(p.data(), p.size());
    EXPECT_EQ(ours ? "1" : "0", ans[i]) << ci << " " << hex(p);
  }
}

// Splits a line at blanks.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> w;
  std::string cur;
  // The added blank flushes the last word; runs of blanks yield no empty words.
  for (char ch : line + " ") {
    if (ch == ' ') {
      if (!cur.empty()) w.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  return w;
}

TEST(OracleNist, OpenSshAgentKeysAndSignatures) {
  if (!have_oracle() ||
      std::system("command -v ssh-agent >/dev/null && command -v ssh-keygen >/dev/null") != 0)
    GTEST_SKIP() << "OpenSSH's ssh-agent not installed (or not run through ctest)";
  Prng rng(5657);
  const SshSignKey* const algs[] = {&ssh_ecdsa_nistp256, &ssh_ecdsa_nistp384, &ssh_ecdsa_nistp521};
  std::vector<SignKeyPtr> mine;
  std::string input;
  for (int ci = 0; ci < 3; ++ci) {
    const NistCurve& c = *kCurves[ci];
    Vec d = random_scalar(rng, c), agent;
    Vec q(c.point_len);
    c.base_mult(q.data(), d.data());
    // Appends an SSH string: a 32-bit big-endian length, then the bytes. A 133-byte P-521 point
    // starts with 00 00 00 85.
    auto put = [&](const Vec& v) {
      for (int sh = 24; sh >= 0; sh -= 8) agent.push_back(static_cast<uint8_t>(v.size() >> sh));
      agent.insert(agent.end(), v.begin(), v.end());
    };
    put(Vec(c.name, c.name + std::strlen(c.name)));
    put(q);
    // The private value goes in as an SSH mpint: no needless leading zeros, but a 00 in front when
    // the top bit is set, or it would read as negative. So 00 7f becomes 7f, and 8f becomes 00 8f.
    Vec dm = d;
    while (!dm.empty() && dm[0] == 0) dm.erase(dm.begin());
    if (!dm.empty() && (dm[0] & 0x80)) dm.insert(dm.begin(), 0);
    put(dm);
    SignKeyPtr k(algs[ci]->openssh_create_key(agent));
    ASSERT_TRUE(k);
    // The first call, without a buffer, gives the length; the second writes the bytes, which must
    // equal the hand-built form exactly.
    Vec back(algs[ci]->openssh_format_key(k.get(), nullptr, 0));
    algs[ci]->openssh_format_key(k.get(), back.data(), back.size());
    ASSERT_EQ(back, agent);
    input += std::string(c.name) + " " + hex(back) + "\n";
    mine.push_back(std::move(k));
  }
  std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                     "/morva-agent-" + std::to_string(getpid()) + ".txt";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(input.c_str(), f);
  std::fclose(f);
  std::string cmd = std::string(python()) + " " + std::getenv("MORVA_SOURCE_DIR") +
                    "/tests/crypto/nist_agent_oracle.py < " + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> lines;
  std::string line;
  for (int ch; (ch = std::fgetc(p)) != EOF;) {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(ch);
    }
  }
  pclose(p);
  std::remove(path.c_str());
  ASSERT_EQ(lines.size(), 3u);
  const Vec data = bytes("morva agent oracle");
  for (int ci = 0; ci < 3; ++ci) {
    std::vector<std::string> w = words_of(lines[ci]);
    // The words are the curve name, ssh-keygen's public blob, the agent's signature with that key,
    // the agent's blob for our key, and its signature with our key.
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0], kCurves[ci]->name);
    const SshSignKey* alg = algs[ci];
    // ssh-keygen's key and ssh-agent's signature with it.
    Vec blob = unhex(w[1].c_str()), sig = unhex(w[2].c_str());
    SignKeyPtr theirs(alg->new_public(blob));
    ASSERT_TRUE(theirs) << w[0];
    EXPECT_EQ(alg->public_blob(theirs.get()), blob);
    EXPECT_EQ(alg->verify_signature(theirs.get(), sig, data), 1) << w[0];
    EXPECT_EQ(alg->verify_signature(theirs.get(), sig, bytes("other")), 0);
    // Our key, loaded into the agent in our agent form: the agent names it
    // by our public blob and signs with our private value.
    EXPECT_EQ(hex(alg->public_blob(mine[ci].get())), w[3]);
    EXPECT_EQ(alg->verify_signature(mine[ci].get(), unhex(w[4].c_str()), data), 1) << w[0];
  }
}

}  // namespace
