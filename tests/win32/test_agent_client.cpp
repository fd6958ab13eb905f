// The agent client under Wine against our own test agent (test_agent.exe):
// no agent, then the agent's key list and signatures of every kind, checked
// with our own public-key code; a shared block whose name someone else took
// first is not used; the block we make admits only the current user.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/ecc.h"
#include "crypto/keyfile.h"
#include "ssh/agent.h"

namespace {

std::string fixture(const char* name) {
  const char* src = std::getenv("MORVA_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/data/keys/" + name;
}

std::string agent_exe() {
  const char* bin = std::getenv("MORVA_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/test_agent.exe";
}

struct AgentProcess {
  PROCESS_INFORMATION pi = {};
  bool started = false;

  bool start(const std::string& args) {
    std::string cmd = "\"" + agent_exe() + "\" " + args;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
      return false;
    started = true;
    for (int i = 0; i < 200; i++) {
      if (FindWindowA("Ambrile", "Ambrile")) return true;
      if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) return false;
    }
    return false;
  }
  ~AgentProcess() {
    if (!started) return;
    HWND w = FindWindowA("Ambrile", "Ambrile");
    if (w) PostMessageA(w, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
};

Bytes public_blob(const char* name) {
  Bytes blob;
  ErrorText err = nullptr;
  EXPECT_TRUE(ssh2_key_public_blob(fixture(name).c_str(), nullptr, &blob, nullptr, &err));
  return blob;
}

TEST(AgentClient, NoAgent) {
  ASSERT_EQ(FindWindowA("Ambrile", "Ambrile"), nullptr);
  EXPECT_FALSE(agent_exists());
  std::vector<uint8_t> reply;
  EXPECT_FALSE(agent_query(agent_list_request(), &reply));
  EXPECT_TRUE(reply.empty());
}

TEST(AgentClient, ListAndSignAgainstTestAgent) {
  AgentProcess agent;
  ASSERT_TRUE(agent.start("\"" + fixture("rsa-v2.hpk") + "\" \"" + fixture("dsa-v2.hpk") + "\""));
  ASSERT_TRUE(agent_exists());

  std::vector<uint8_t> reply;
  ASSERT_TRUE(agent_query(agent_list_request(), &reply));
  std::vector<AgentKey> keys;
  ASSERT_TRUE(agent_parse_keys(reply, &keys));
  ASSERT_EQ(keys.size(), 2u);
  Bytes rsa = public_blob("rsa-v2.hpk"), dsa = public_blob("dsa-v2.hpk");
  EXPECT_TRUE(std::equal(keys[0].blob.begin(), keys[0].blob.end(), rsa.begin(), rsa.end()));
  EXPECT_TRUE(std::equal(keys[1].blob.begin(), keys[1].blob.end(), dsa.begin(), dsa.end()));
  EXPECT_EQ(std::string(keys[0].comment.begin(), keys[0].comment.end()), "rsa-key fixture");

  struct Row {
    const Bytes* blob;
    uint32_t flags;
    const SshSignKey* verifier;
  };
  const std::vector<uint8_t> data = {'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e'};
  for (const Row& r : {Row{&rsa, 0, &ssh_rsa}, Row{&rsa, SSH_AGENT_RSA_SHA2_256, &ssh_rsa_sha256},
                       Row{&rsa, SSH_AGENT_RSA_SHA2_512, &ssh_rsa_sha512},
                       Row{&dsa, 0, &ssh_dss}}) {
    std::vector<uint8_t> sreply;
    ASSERT_TRUE(agent_query(agent_sign_request(*r.blob, data, r.flags), &sreply));
    std::span<const uint8_t> sig;
    ASSERT_TRUE(agent_parse_signature(sreply, &sig)) << r.verifier->ssh_name;
    SignKeyPtr pub(r.verifier->new_public(*r.blob));
    ASSERT_TRUE(pub);
    EXPECT_EQ(r.verifier->verify_signature(pub.get(), sig, data), 1) << r.verifier->ssh_name;
    std::vector<uint8_t> other = data;
    other[0] ^= 1;
    EXPECT_EQ(r.verifier->verify_signature(pub.get(), sig, other), 0);
  }

  // A key the agent does not hold: its failure message.
  Bytes unknown = rsa;
  unknown.back() ^= 1;
  std::vector<uint8_t> freply;
  ASSERT_TRUE(agent_query(agent_sign_request(unknown, data, 0), &freply));
  EXPECT_EQ(agent_reply_type(freply), SSH_AGENT_FAILURE);

  // Someone else made the block of our name first: it is not used.
  char name[64];
  std::snprintf(name, sizeof name, "AmbrileRequest%08lx", (unsigned long)GetCurrentThreadId());
  HANDLE squat = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, name);
  ASSERT_NE(squat, nullptr);
  EXPECT_FALSE(agent_query(agent_list_request(), &reply));
  CloseHandle(squat);
  EXPECT_TRUE(agent_query(agent_list_request(), &reply));
}

// The agent started with -s answers only blocks owned by the current user
// and open to nobody else: ours pass; one made with the default security
// (which the agent's check is shown to catch) does not.
TEST(AgentClient, SharedBlockIsForTheCurrentUserOnly) {
  AgentProcess agent;
  ASSERT_TRUE(agent.start("-s \"" + fixture("rsa-v2.hpk") + "\""));
  std::vector<uint8_t> reply;
  ASSERT_TRUE(agent_query(agent_list_request(), &reply));
  EXPECT_EQ(agent_reply_type(reply), SSH2_AGENT_IDENTITIES_ANSWER);

  const char name[] = "AmbrileRequestdefaultsd";
  HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, name);
  ASSERT_NE(map, nullptr);
  auto* block = static_cast<uint8_t*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(block, nullptr);
  std::vector<uint8_t> req = agent_list_request();
  std::memcpy(block, req.data(), req.size());
  COPYDATASTRUCT cds = {kAgentCopyDataId, DWORD(sizeof name), const_cast<char*>(name)};
  LRESULT r = SendMessageA(FindWindowA("Ambrile", "Ambrile"), WM_COPYDATA, 0,
                           reinterpret_cast<LPARAM>(&cds));
  UnmapViewOfFile(block);
  CloseHandle(map);
  // Wine gives unnamed-security objects no DACL or one with more than our
  // user in it; either way the check refuses.
  EXPECT_EQ(r, 0);
}

// The agent takes the key files users hold through the same loader as the
// login: OpenSSH's format (plain and encrypted) and encrypted PEM.
TEST(AgentClient, TestAgentLoadsOpenSshAndPemFiles) {
  AgentProcess agent;
  ASSERT_TRUE(agent.start("-p \"correct horse battery staple\" \"" + fixture("ed25519-openssh.key") +
                          "\" \"" + fixture("ed25519-openssh-aes.key") + "\" \"" +
                          fixture("rsa-pem-aes.pem") + "\""));
  std::vector<uint8_t> reply;
  ASSERT_TRUE(agent_query(agent_list_request(), &reply));
  std::vector<AgentKey> keys;
  ASSERT_TRUE(agent_parse_keys(reply, &keys));
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(std::string(keys[0].comment.begin(), keys[0].comment.end()), "ed25519 openssh fixture");
  // A PEM file has no comment: its name stands in.
  EXPECT_EQ(std::string(keys[2].comment.begin(), keys[2].comment.end()), fixture("rsa-pem-aes.pem"));
  const std::vector<uint8_t> data = {'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e'};
  for (size_t i = 0; i < keys.size(); ++i) {
    Bytes blob(keys[i].blob.begin(), keys[i].blob.end());
    const SshSignKey* verifier = i < 2 ? &ssh_ed25519 : &ssh_rsa_sha512;
    std::vector<uint8_t> sreply;
    ASSERT_TRUE(agent_query(agent_sign_request(blob, data, i < 2 ? 0u : uint32_t(SSH_AGENT_RSA_SHA2_512)), &sreply));
    std::span<const uint8_t> sig;
    ASSERT_TRUE(agent_parse_signature(sreply, &sig)) << i;
    SignKeyPtr pub(verifier->new_public(blob));
    ASSERT_TRUE(pub) << i;
    EXPECT_EQ(verifier->verify_signature(pub.get(), sig, data), 1) << i;
  }
}

}  // namespace

