// test_agent.exe: a small agent of our own for the Wine tests. It loads
// the SSH-2 key files named on its command line (any kind the login reads:
// native, OpenSSH, PEM or PKCS #8) and SSH-1 key files, unencrypted or
// with the passphrase given by -p PASS before them, creates the agent's
// window and answers key-list and sign requests, and the SSH-1 key-list
// and RSA-challenge requests, through the shared block
// named in each WM_COPYDATA. Anything else gets SSH_AGENT_FAILURE. WM_CLOSE
// ends it. With -s it first checks each block's security: owned by the
// current user, whose single ACE is the only access granted; a block that
// anyone else could open is not answered.
#include <windows.h>

#include <aclapi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/hash.h"
#include "crypto/keyfile.h"
#include "crypto/mpint.h"
#include "ssh/agent.h"

namespace {

// main fills these lists before it creates the window, and the message handlers only read them.
// Their order is the order in which a key-list reply names the keys.
std::vector<std::unique_ptr<LoadedKey>> g_keys;
std::vector<RsaKey*> g_rsa1;  // SSH-1 keys
bool g_check_security = false;

// Leaves a TOKEN_USER in the buffer followed by the SID it points to. The pointer leads into the
// vector's own storage, so the SID is valid only while the vector lives and is not resized.
bool current_user(std::vector<uint8_t>* tu) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD need = 0;
  // The first call has no buffer and only reports the size needed. If it reports none, ok below
  // becomes false.
  GetTokenInformation(token, TokenUser, nullptr, 0, &need);
  tu->resize(need);
  bool ok = need && GetTokenInformation(token, TokenUser, tu->data(), need, &need);
  CloseHandle(token);
  return ok;
}

bool block_is_user_only(HANDLE map) {
  std::vector<uint8_t> tu;
  if (!current_user(&tu)) return false;
  PSID me = reinterpret_cast<TOKEN_USER*>(tu.data())->User.Sid;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(map, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  // A missing DACL would grant access to everyone, so it fails here. The count must be exactly 1,
  // since a second entry could admit somebody else.
  bool ok = owner && EqualSid(owner, me) && dacl && dacl->AceCount == 1;
  void* ace = nullptr;
  if (ok && GetAce(dacl, 0, &ace)) {
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The entry type is tested first because SidStart is read by the layout of an allow entry.
    ok = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
         EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), me);
  } else {
    ok = false;
  }
  // owner and dacl point into sd, so it is freed only after the last comparison.
  LocalFree(sd);
  return ok;
}

// Writes the high byte first: 0x01020304 becomes 01 02 03 04, the order get_u32 reads back.
void put_u32(std::vector<uint8_t>& o, uint32_t v) {
  for (int i = 3; i >= 0; i--) o.push_back(uint8_t(v >> (8 * i)));
}
void put_string(std::vector<uint8_t>& o, const void* p, size_t n) {
  put_u32(o, uint32_t(n));
  o.insert(o.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}
uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Walks over a message without copying it; the spans it returns point into the caller's buffer. A
// failure sticks: once ok is false, later reads give 0 or an empty span, so a caller can read
// several fields and test ok once.
struct Reader {
  const uint8_t* p;
  size_t left;
  bool ok = true;
  uint32_t u32() {
    if (!ok || left < 4) return ok = false, 0;
    uint32_t v = get_u32(p);
    p += 4, left -= 4;
    return v;
  }
  std::span<const uint8_t> str() {
    uint32_t n = u32();
    // The length comes from the message, so it is held against the bytes left before the span is
    // made or p moves.
    if (!ok || n > left) return ok = false, std::span<const uint8_t>();
    std::span<const uint8_t> s(p, n);
    p += n, left -= n;
    return s;
  }
};

std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> o;
  // The length counts the type byte and the body but not itself. An empty body gives length 1 and
  // a frame of 5 bytes.
  put_u32(o, uint32_t(body.size() + 1));
  o.push_back(type);
  o.insert(o.end(), body.begin(), body.end());
  return o;
}

void put_mp1(std::vector<uint8_t>& o, const MpInt& x) {
  // Kept as an offset, not a pointer, because the resize may move the storage.
  size_t at = o.size();
  o.resize(at + mp_ssh1_length(x));
  mp_ssh1_write(o.data() + at, x);
}

// SSH-1: 1 lists the keys (2), 3 answers an RSA challenge with
// MD5(the challenge's 32 bytes, session id) (4).
std::vector<uint8_t> answer_ssh1(const uint8_t* msg, size_t len) {
  std::vector<uint8_t> body;
  if (msg[0] == 1) {
    put_u32(body, uint32_t(g_rsa1.size()));
    for (RsaKey* k : g_rsa1) {
      put_u32(body, k->bits);
      put_mp1(body, *k->exponent);
      put_mp1(body, *k->modulus);
      put_string(body, k->comment.get(), std::strlen(k->comment.get()));
    }
    return frame(2, body);
  }
  // answer passes on only types 1 and 3, so from here on the message is a challenge.
  const uint8_t* p = msg + 1;
  size_t left = len - 1;
  MpPtr n[3];  // exponent, modulus, challenge
  if (left < 4) return frame(SSH_AGENT_FAILURE, {});
  // These four bytes are skipped without a look; the key is chosen by its modulus alone.
  p += 4, left -= 4;
  for (MpPtr& x : n) {
    int used = mp_ssh1_read(p, left, &x);
    if (used < 0) return frame(SSH_AGENT_FAILURE, {});
    p += used, left -= size_t(used);
  }
  // The session id takes 16 bytes, and 4 more must follow it, though their value is not examined.
  if (left < 16 + 4) return frame(SSH_AGENT_FAILURE, {});
  for (RsaKey* k : g_rsa1) {
    if (mp_cmp(*k->modulus, *n[1])) continue;
    MpPtr plain = rsa_private_op(*n[2], *k);
    if (!plain) break;
    // 32 challenge bytes and 16 session id bytes make up the 48 that are hashed.
    uint8_t buf[48], digest[16];
    // Fills the challenge part from its end: byte 0 of the number goes to buf[31] and byte 31 to
    // buf[0].
    for (size_t i = 0; i < 32; i++) buf[31 - i] = mp_byte(*plain, i);
    std::memcpy(buf + 32, p, 16);
    md5_simple(buf, sizeof buf, digest);
    body.assign(digest, digest + 16);
    return frame(4, body);
  }
  return frame(SSH_AGENT_FAILURE, {});
}

std::vector<uint8_t> answer(const uint8_t* msg, size_t len) {
  if (len < 1) return frame(SSH_AGENT_FAILURE, {});
  if (msg[0] == 1 || msg[0] == 3) return answer_ssh1(msg, len);
  Reader r{msg + 1, len - 1};
  if (msg[0] == SSH2_AGENTC_REQUEST_IDENTITIES) {
    std::vector<uint8_t> body;
    put_u32(body, uint32_t(g_keys.size()));
    for (auto& k : g_keys) {
      Bytes b = k->alg->public_blob(k->key.get());
      put_string(body, b.data(), b.size());
      put_string(body, k->comment.get(), std::strlen(k->comment.get()));
    }
    return frame(SSH2_AGENT_IDENTITIES_ANSWER, body);
  }
  if (msg[0] == SSH2_AGENTC_SIGN_REQUEST) {
    // The two reads happen from left to right, as each declarator is completed before the next, so
    // blob comes before data as in the message.
    std::span<const uint8_t> blob = r.str(), data = r.str();
    uint32_t flags = r.u32();
    if (!r.ok) return frame(SSH_AGENT_FAILURE, {});
    for (auto& k : g_keys) {
      Bytes b = k->alg->public_blob(k->key.get());
      // Sizes are compared first so that memcmp stays within both buffers.
      if (b.size() != blob.size() || std::memcmp(b.data(), blob.data(), b.size())) continue;
      const SshSignKey* alg = k->alg;
      // The flags change the hash for plain RSA keys only, and SHA-512 wins when both are set.
      if (alg == &ssh_rsa && (flags & SSH_AGENT_RSA_SHA2_512)) alg = &ssh_rsa_sha512;
      else if (alg == &ssh_rsa && (flags & SSH_AGENT_RSA_SHA2_256)) alg = &ssh_rsa_sha256;
      Bytes sig = alg->sign(k->key.get(), data);
      std::vector<uint8_t> body;
      put_string(body, sig.data(), sig.size());
      return frame(SSH2_AGENT_SIGN_RESPONSE, body);
    }
  }
  return frame(SSH_AGENT_FAILURE, {});
}

// Returns 1 only when a reply has been written into the block. Each refusal returns 0 and leaves
// the block as it was.
LRESULT on_copydata(const COPYDATASTRUCT* cds) {
  if (!cds || cds->dwData != kAgentCopyDataId || cds->cbData < 2 || cds->cbData > 256) return 0;
  const char* name = static_cast<const char*>(cds->lpData);
  // The name comes from another process, and OpenFileMappingA reads up to a NUL, so the last byte
  // must be one.
  if (name[cds->cbData - 1] != '\0') return 0;
  HANDLE map = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (!map) return 0;
  if (g_check_security && !block_is_user_only(map)) {
    CloseHandle(map);
    return 0;
  }
  auto* block = static_cast<uint8_t*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, kAgentMaxMessage));
  LRESULT result = 0;
  if (block) {
    uint32_t len = get_u32(block);
    // The length word takes 4 bytes of the block itself, which leaves kAgentMaxMessage - 4 for the
    // message.
    if (len <= kAgentMaxMessage - 4) {
      // The reply is built in its own vector and copied afterwards, because request and reply
      // share the same block.
      std::vector<uint8_t> reply = answer(block + 4, len);
      if (reply.size() <= kAgentMaxMessage) {
        std::memcpy(block, reply.data(), reply.size());
        result = 1;
      }
    }
    UnmapViewOfFile(block);
  }
  CloseHandle(map);
  return result;
}

LRESULT CALLBACK wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COPYDATA:
      // The sender of WM_COPYDATA waits for this result, so the reply is in place before it goes
      // on.
      return on_copydata(reinterpret_cast<const COPYDATASTRUCT*>(lp));
    case WM_CLOSE:
      // Leads to WM_DESTROY, whose quit message makes GetMessageA return 0 and ends the loop in
      // main.
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

// Arguments are handled from left to right, so a passphrase applies to the files after it until
// another -p replaces it. The exit code tells the failures apart: 2 for a key that did not load, 3
// for the window class, 4 for the window.
int main(int argc, char** argv) {
  const char* pass = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "-p") && i + 1 < argc) {
      pass = argv[++i];
      continue;
    }
    if (!std::strcmp(argv[i], "-s")) {
      g_check_security = true;
      continue;
    }
    ErrorText err = nullptr;
    if (key_file_type(argv[i]) == KEYFILE_SSH1) {
      RsaKey* k = rsa_new();
      if (ssh1_key_load(argv[i], k, pass, &err) != 1) {
        std::fprintf(stderr, "test_agent: %s: %s\n", argv[i], err ? err : "not loaded");
        return 2;
      }
      g_rsa1.push_back(k);
      continue;
    }
    Ssh2KeyResult r = ssh2_userkey_load(argv[i], pass, &err);
    if (!r.loaded()) {
      std::fprintf(stderr, "test_agent: %s: %s\n", argv[i], err ? err : "not loaded");
      return 2;
    }
    g_keys.push_back(std::move(r.key));
  }
  WNDCLASSA wc = {};
  wc.lpfnWndProc = wndproc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "Ambrile";
  if (!RegisterClassA(&wc)) return 3;
  HWND hwnd = CreateWindowA("Ambrile", "Ambrile", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                            nullptr, wc.hInstance, nullptr);
  if (!hwnd) return 4;
  MSG m;
  // GetMessageA returns -1 on an error, so testing for more than 0 ends the loop then as well.
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return 0;
}
