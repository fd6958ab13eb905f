// OpenSSL and ssh-keygen as oracles for the big numbers and public-key
// code: BN for the arithmetic, RSA and DSA signatures both ways on freshly
// generated keys, Diffie-Hellman shared secrets against OpenSSL's DH, and
// MD5 fingerprints against ssh-keygen -l -E md5. Host build only.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/mpint.h"
#include "crypto/pubkey.h"
#include "tests/crypto/pubkey_test_util.h"

using namespace cryptotest;

namespace {

// Runs the project's big-number and public-key code against OpenSSL and ssh-keygen, expecting
// equal numbers, mutually accepted signatures and equal fingerprints. Numbers pass between the
// libraries as hex text through bn, mp and hex_of. RsaPair and DsaPair generate an OpenSSL key,
// keep hex copies of its parts and offer them as fixtures from which the project's own keys are
// built. Bn frees its BIGNUM through BnDeleter, so a value given to an OpenSSL call that takes
// ownership must be released first.
struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// BN_hex2bn allocates the number because b starts out null; the returned Bn then owns it.
Bn bn(const MpInt& x) {
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, mp_to_hex(x).c_str());
  return Bn(b);
}
// BN_bn2hex writes uppercase digits in whole bytes, so 0xABC arrives as 0ABC and leaves as abc.
// Zero, which has no nonzero digit to find, becomes a single 0. The text belongs to OpenSSL's
// allocator and is freed with OPENSSL_free.
std::string hex_of(const BIGNUM* b) {
  char* h = BN_bn2hex(b);
  std::string s(h);
  OPENSSL_free(h);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t z = s.find_first_not_of('0');
  return z == std::string::npos ? "0" : s.substr(z);
}
MpPtr mp(const BIGNUM* b) { return mp_hex(hex_of(b).c_str()); }

// At least one byte is drawn, so the buffer is not empty. About one value in four gets its first
// third set to 0xFF, giving long runs of one bits; buffers under three bytes stay as drawn.
MpPtr random_value(Prng& rng, size_t max_bytes) {
  std::vector<uint8_t> b = rng.fill(1 + rng.below(static_cast<uint32_t>(max_bytes)));
  if (rng.below(4) == 0)
    for (size_t i = 0; i < b.size() / 3; ++i) b[i] = 0xFF;
  return mp_from_bytes(b.data(), b.size());
}

struct Ctx {
  BN_CTX* c = BN_CTX_new();
  ~Ctx() { BN_CTX_free(c); }
};

TEST(OracleBn, ArithmeticAgainstOpenSsl) {
  Prng rng(31337);
  Ctx ctx;
  for (int trial = 0; trial < 400; ++trial) {
    MpPtr a = random_value(rng, 512), b = random_value(rng, 512), m = random_value(rng, 300);
    // Division and reduction are undefined for a zero modulus.
    if (mp_is_zero(*m)) continue;
    Bn A = bn(*a), B = bn(*b), M = bn(*m), R(BN_new()), Q(BN_new());
    // R holds the full product only until the next check; BN_div then reuses it for the remainder.
    BN_mul(R.get(), A.get(), B.get(), ctx.c);
    ASSERT_EQ(hex_of(R.get()), mp_to_hex(*mp_mul(*a, *b)));
    BN_div(Q.get(), R.get(), A.get(), M.get(), ctx.c);
    // The quotient can't be wider than a, and the remainder is below m, so these sizes suffice.
    MpPtr q = mp_new(a->len), r = mp_new(m->len);
    // mp_divmod takes the remainder before the quotient, the reverse of BN_div, and returns null
    // on success.
    ASSERT_EQ(nullptr, mp_divmod(*a, *m, r.get(), q.get()));
    ASSERT_EQ(hex_of(Q.get()), mp_to_hex(*q));
    ASSERT_EQ(hex_of(R.get()), mp_to_hex(*r));
    BN_mod_mul(R.get(), A.get(), B.get(), M.get(), ctx.c);
    ASSERT_EQ(hex_of(R.get()), mp_to_hex(*mp_modmul(*a, *b, *m)));
    // There is no inverse when a and m share a factor, as with 4 modulo 6; then both libraries
    // must return null.
    if (BN_mod_inverse(R.get(), A.get(), M.get(), ctx.c)) {
      ASSERT_EQ(hex_of(R.get()), mp_to_hex(*mp_modinv(*a, *m)));
    } else {
      // The failed inverse leaves an entry in OpenSSL's error queue, which would otherwise linger
      // into later calls.
      ERR_clear_error();
      ASSERT_EQ(nullptr, mp_modinv(*a, *m));
    }
  }
}

TEST(OracleBn, ModpowAgainstOpenSsl) {
  Prng rng(4096);
  Ctx ctx;
  for (int trial = 0; trial < 120; ++trial) {
    // Every fourth trial allows an exponent of up to 520 bytes; the others stay within 64. The
    // base may be larger than the modulus.
    MpPtr base = random_value(rng, 520), e = random_value(rng, trial % 4 ? 64 : 520);
    MpPtr m = random_value(rng, 512);
    if (mp_is_zero(*m) || mp_cmp(*m, mp_one) == 0) continue;
    // Two trials in three force an odd modulus, and the rest keep the parity they drew. Zero was
    // skipped above, so setting the low bit can't produce a modulus of 1.
    if (trial % 3) mp_set_bit(*m, 0, 1);
    Bn B = bn(*base), E = bn(*e), M = bn(*m), R(BN_new());
    BN_mod_exp(R.get(), B.get(), E.get(), M.get(), ctx.c);
    ASSERT_EQ(hex_of(R.get()), mp_to_hex(*mp_modpow(*base, *e, *m))) << trial;
    ASSERT_EQ(hex_of(R.get()), mp_to_hex(*mp_modpow_sec(*base, *e, *m))) << trial;
  }
}

// An OpenSSL RSA key in our blob forms, with p > q as the key files keep it.
struct RsaPair {
  RSA* rsa = nullptr;
  std::string n, e, d, p, q, iqmp;
  explicit RsaPair(int bits) {
    rsa = RSA_new();
    Bn f4(BN_new());
    BN_set_word(f4.get(), RSA_F4);
    EXPECT_EQ(1, RSA_generate_key_ex(rsa, bits, f4.get(), nullptr));
    // The get0 calls lend pointers that stay owned by rsa, so these must not be freed.
    const BIGNUM *N, *E, *D, *P, *Q, *I;
    RSA_get0_key(rsa, &N, &E, &D);
    RSA_get0_factors(rsa, &P, &Q);
    RSA_get0_crt_params(rsa, nullptr, nullptr, &I);
    n = hex_of(N), e = hex_of(E), d = hex_of(D), p = hex_of(P), q = hex_of(Q), iqmp = hex_of(I);
    // iqmp is the inverse of q modulo p, so swapping the primes calls for a new one. With P = 5
    // and Q = 11, p becomes 11, q becomes 5, and iqmp is 9, since 5 * 9 = 45 = 4 * 11 + 1.
    if (BN_cmp(P, Q) < 0) {
      std::swap(p, q);
      Ctx ctx;
      Bn inv(BN_mod_inverse(nullptr, P, Q, ctx.c));
      iqmp = hex_of(inv.get());
    }
  }
  ~RsaPair() { RSA_free(rsa); }
  // The fixture is built from pointers into this pair's strings, so keep the pair alive while the
  // fixture is in use.
  RsaFixture fixture() const {
    return {"generated", n.c_str(), e.c_str(), d.c_str(), p.c_str(), q.c_str(), iqmp.c_str(), "", ""};
  }
};

// Ties one signature algorithm to OpenSSL's view of it: RSA_sign and RSA_verify take a finished
// digest and its NID, while our side takes the message and hashes it itself.
struct Scheme {
  const SshSignKey* alg;
  int nid;
  void (*hash)(const void*, size_t, uint8_t*);
  unsigned len;
};
void sha1_of(const void* p, size_t n, uint8_t* o) { SHA1(static_cast<const uint8_t*>(p), n, o); }
void sha256_of(const void* p, size_t n, uint8_t* o) { SHA256(static_cast<const uint8_t*>(p), n, o); }
void sha512_of(const void* p, size_t n, uint8_t* o) { SHA512(static_cast<const uint8_t*>(p), n, o); }

TEST(OracleRsa, SignaturesBothWays) {
  const Scheme schemes[] = {{&ssh_rsa, NID_sha1, sha1_of, 20},
                            {&ssh_rsa_sha256, NID_sha256, sha256_of, 32},
                            {&ssh_rsa_sha512, NID_sha512, sha512_of, 64}};
  Prng rng(77);
  // 1031 bits is not a whole number of bytes: the modulus takes 129 bytes, with only 7 bits used
  // in the top one.
  for (int bits : {1024, 1031, 2048, 3072}) {
    RsaPair pair(bits);
    RsaFixture f = pair.fixture();
    for (const Scheme& s : schemes) {
      SignKeyPtr key = rsa_key(f, s.alg);
      ASSERT_TRUE(key) << bits;
      for (int trial = 0; trial < 3; ++trial) {
        Bytes msg = rng.fill(rng.below(300));
        uint8_t digest[64];
        s.hash(msg.data(), msg.size(), digest);
        // Theirs, checked by us.
        std::vector<uint8_t> theirs(RSA_size(pair.rsa));
        unsigned len = 0;
        ASSERT_EQ(1, RSA_sign(s.nid, digest, s.len, theirs.data(), &len, pair.rsa));
        theirs.resize(len);
        Bytes blob = Blob().str(s.alg->ssh_name).raw(theirs).b;
        EXPECT_EQ(1, s.alg->verify_signature(key.get(), blob, msg)) << bits << " " << s.alg->ssh_name;
        // Ours, checked by them (s at its minimal length, padded back).
        Bytes ours = key->alg->sign(key.get(), msg);
        ASSERT_GT(ours.size(), 4u + std::string(s.alg->ssh_name).size() + 4u);
        // Skips the name's length word, the name and the signature's length word; a 7-letter name
        // gives 4 + 7 + 4 = 15.
        size_t off = 4 + std::string(s.alg->ssh_name).size() + 4;
        std::vector<uint8_t> sig(ours.begin() + static_cast<long>(off), ours.end());
        // RSA_verify wants exactly as many bytes as the modulus has. If a 128-byte signature came
        // out as 127, one zero goes in front.
        sig.insert(sig.begin(), theirs.size() - sig.size(), 0);
        EXPECT_EQ(1, RSA_verify(s.nid, digest, s.len, sig.data(), static_cast<unsigned>(sig.size()), pair.rsa));
        EXPECT_EQ(theirs, sig);  // PKCS #1 v1.5 is deterministic
      }
    }
  }
}

TEST(OracleRsa, PrivateOperationAgainstOpenSsl) {
  RsaPair pair(2048);
  RsaFixture f = pair.fixture();
  SignKeyPtr key = rsa_key(f);
  const auto& rsa = *static_cast<const RsaKey*>(key.get());
  Prng rng(8);
  for (int trial = 0; trial < 10; ++trial) {
    std::vector<uint8_t> in = rng.fill(256);
    in[0] = static_cast<uint8_t>(trial);  // below n, whose top byte is at least 0x80
    std::vector<uint8_t> out(256);
    ASSERT_EQ(256, RSA_private_encrypt(256, in.data(), out.data(), pair.rsa, RSA_NO_PADDING));
    MpPtr x = mp_from_bytes(in.data(), in.size());
    MpPtr y = rsa_private_op(*x, rsa);
    std::vector<uint8_t> got(256);
    // Writing at the fixed width of 256 keeps leading zeros, as OpenSSL's output does.
    mp_to_bytes(*y, got.data(), 256);
    EXPECT_EQ(hex(out), hex(got));
  }
}

struct DsaPair {
  DSA* dsa = nullptr;
  std::string p, q, g, y, x;
  DsaPair() {
    dsa = DSA_new();
    EXPECT_EQ(1, DSA_generate_parameters_ex(dsa, 1024, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, DSA_generate_key(dsa));
    const BIGNUM *P, *Q, *G, *Y, *X;
    DSA_get0_pqg(dsa, &P, &Q, &G);
    DSA_get0_key(dsa, &Y, &X);
    p = hex_of(P), q = hex_of(Q), g = hex_of(G), y = hex_of(Y), x = hex_of(X);
  }
  ~DsaPair() { DSA_free(dsa); }
  DsaFixture fixture() const { return {p.c_str(), q.c_str(), g.c_str(), y.c_str(), x.c_str(), "", ""}; }
};

TEST(OracleDsa, SignaturesBothWays) {
  Prng rng(99);
  for (int k = 0; k < 2; ++k) {
    DsaPair pair;
    // hex_of drops leading zeros, so 40 digits show that q fills 20 bytes, the width used for r
    // and s below.
    ASSERT_EQ(40u, pair.q.size()) << "expected a 160-bit q";
    DsaFixture f = pair.fixture();
    SignKeyPtr key = dsa_key(f);
    ASSERT_TRUE(key);
    for (int trial = 0; trial < 5; ++trial) {
      Bytes msg = rng.fill(rng.below(500));
      uint8_t digest[20];
      SHA1(msg.data(), msg.size(), digest);
      DSA_SIG* sig = DSA_do_sign(digest, 20, pair.dsa);
      const BIGNUM *R, *S;
      DSA_SIG_get0(sig, &R, &S);
      Bytes rs(40);
      // r and s each take exactly 20 bytes, a shorter value being padded with leading zeros. Both
      // are borrowed from sig, so they are converted before it is freed.
      mp_to_bytes(*mp(R), rs.data(), 20);
      mp_to_bytes(*mp(S), rs.data() + 20, 20);
      DSA_SIG_free(sig);
      // The verifier must accept the bare 40 bytes of r and s as well as the blob that names the
      // algorithm.
      EXPECT_EQ(1, ssh_dss.verify_signature(key.get(), rs, msg));
      EXPECT_EQ(1, ssh_dss.verify_signature(key.get(), Blob().str("ssh-dss").raw(rs).b, msg));

      Bytes ours = ssh_dss.sign(key.get(), msg);
      // 55 is 4 + 7 + 4 + 40: a length, the name ssh-dss, a length, then r and s. So r starts at
      // 15 and s at 35.
      ASSERT_EQ(55u, ours.size());
      DSA_SIG* s2 = DSA_SIG_new();
      // DSA_SIG_set0 takes ownership of both numbers, hence the release calls.
      DSA_SIG_set0(s2, bn(*mp_from_bytes(ours.data() + 15, 20)).release(),
                   bn(*mp_from_bytes(ours.data() + 35, 20)).release());
      EXPECT_EQ(1, DSA_do_verify(digest, 20, s2, pair.dsa));
      DSA_SIG_free(s2);
    }
  }
}

TEST(OracleDh, SharedSecretsAgree) {
  pubkey_set_random(test_random);
  Ctx ctx;
  struct Row {
    const SshKex* kex;
    BIGNUM* (*prime)(BIGNUM*);
  } rows[] = {{&ssh_dh_group1_sha1, BN_get_rfc2409_prime_1024},
              {&ssh_dh_group14_sha1, BN_get_rfc3526_prime_2048}};
  for (const Row& r : rows) {
    // Given null, the prime function allocates a new BIGNUM, which P then owns.
    Bn P(r.prime(nullptr));
    DhPtr ours = dh_setup_group(r.kex);
    ASSERT_EQ(hex_of(P.get()), mp_to_hex(*ours->p)) << r.kex->ssh_name;
    // One context serves all three bit counts, so dh_find_k must work with the exponent from the
    // latest dh_create_e.
    for (uint32_t nbits : {0u, 160u, 512u}) {
      DH* dh = DH_new();
      Bn G(BN_new());
      BN_set_word(G.get(), 2);
      // DH_set0_pqg takes ownership of what it gets: P is duplicated because later rounds need it,
      // while G is made afresh each round and released.
      DH_set0_pqg(dh, BN_dup(P.get()), nullptr, G.release());
      ASSERT_EQ(1, DH_generate_key(dh));
      const BIGNUM* pub;
      DH_get0_key(dh, &pub, nullptr);
      MpPtr e = dh_create_e(ours.get(), nbits);
      std::vector<uint8_t> theirs(DH_size(dh));
      // DH_compute_key strips leading zeros, so len may be less than DH_size, and a failure gives
      // -1. The secrets are therefore compared as numbers, not as buffers.
      int len = DH_compute_key(theirs.data(), bn(*e).get(), dh);
      ASSERT_GT(len, 0);
      MpPtr k;
      ASSERT_EQ(nullptr, dh_find_k(ours.get(), *mp(pub), &k));
      EXPECT_EQ(mp_to_hex(*mp_from_bytes(theirs.data(), static_cast<size_t>(len))), mp_to_hex(*k));
      DH_free(dh);
    }
  }
  pubkey_set_random(nullptr);
}

// ---- ssh-keygen -l -E md5 --------------------------------------------------

std::string ssh_keygen_md5(const std::string& path) {
  std::string cmd = "ssh-keygen -l -E md5 -f " + path + " 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "";
  char line[512] = {};
  std::string out = fgets(line, sizeof line, f) ? line : "";
  pclose(f);
  size_t at = out.find("MD5:");
  // An MD5 fingerprint is 16 two-digit bytes joined by 15 colons: 32 + 15 = 47 characters.
  return at == std::string::npos ? "" : out.substr(at + 4, 47);
}

std::string temp_path(const char* tag) {
  const char* dir = std::getenv("TMPDIR");
  // The process id keeps test processes running at the same time from sharing a file.
  return std::string(dir ? dir : "/tmp") + "/morva-oracle-" + std::to_string(getpid()) + "-" + tag + ".pem";
}

TEST(OracleFingerprint, Md5MatchesSshKeygen) {
  // Only the status of the last command counts, so the first one's exit code has no effect on the
  // skip.
  if (std::system("ssh-keygen -? >/dev/null 2>&1; command -v ssh-keygen >/dev/null") != 0)
    GTEST_SKIP() << "ssh-keygen not installed";
  // 2047 checks that the label gives the exact bit count rather than one rounded up to whole
  // bytes.
  for (int bits : {1024, 2048, 2047}) {
    RsaPair pair(bits);
    std::string path = temp_path("rsa");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    PEM_write_RSAPrivateKey(f, pair.rsa, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    // ssh-keygen refuses a private key file that other users can read.
    chmod(path.c_str(), 0600);
    std::string want = ssh_keygen_md5(path);
    // Removed before the assertions below, so a mismatch leaves no key file behind.
    std::remove(path.c_str());
    ASSERT_EQ(47u, want.size()) << "ssh-keygen gave no MD5 fingerprint";
    RsaFixture fx = pair.fixture();
    // The fingerprint comes from a key built from the public blob alone, though ssh-keygen was
    // given the private key file.
    SignKeyPtr key(ssh_rsa.new_public(rsa_public_blob(fx).b));
    UniqueText fp(ssh_rsa.fingerprint(key.get()));
    EXPECT_EQ("ssh-rsa " + std::to_string(bits) + " " + want, fp.get());
  }
  DsaPair pair;
  std::string path = temp_path("dsa");
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_TRUE(f);
  PEM_write_DSAPrivateKey(f, pair.dsa, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  chmod(path.c_str(), 0600);
  std::string want = ssh_keygen_md5(path);
  std::remove(path.c_str());
  ASSERT_EQ(47u, want.size());
  DsaFixture fx = pair.fixture();
  SignKeyPtr key(ssh_dss.new_public(dsa_public_blob(fx).b));
  UniqueText fp(ssh_dss.fingerprint(key.get()));
  // 1024 is the size of p that DsaPair asks for.
  EXPECT_EQ("ssh-dss 1024 " + want, fp.get());
}

}  // namespace
