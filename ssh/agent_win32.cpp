// The agent's Windows transport: its window, found by class and title, and
// a page-file-backed shared block named after our thread, passed by name in
// a WM_COPYDATA message. The agent reads the request from the block and
// writes its reply over it before SendMessage returns.
//
// Two checks beyond finding the window: the agent's process must run as
// the same user as we do (another user's window of that name is not our
// agent), and the block is created afresh with a security descriptor that
// admits only the current user; a block of that name that already exists
// (someone else made it first) is not used.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "ssh/agent.h"

namespace {

constexpr char kAgentName[] = "Ambrile";

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The user SID of a process token, copied into `out`.
bool token_user(HANDLE process, std::unique_ptr<uint8_t[]>* out) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return false;
  UniqueHandle token(raw);
  DWORD need = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &need);
  if (need == 0 || need > 4096) return false;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[need]);
  if (!GetTokenInformation(token.get(), TokenUser, buf.get(), need, &need)) return false;
  *out = std::move(buf);
  return true;
}

PSID sid_of(const std::unique_ptr<uint8_t[]>& tu) {
  return reinterpret_cast<TOKEN_USER*>(tu.get())->User.Sid;
}

// Whether the window belongs to a process running as the current user.
bool same_user(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == 0) return false;
  UniqueHandle proc(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
  if (!proc) proc.reset(OpenProcess(0x1000 /* PROCESS_QUERY_LIMITED_INFORMATION */, FALSE, pid));
  if (!proc) return false;
  std::unique_ptr<uint8_t[]> theirs, ours;
  if (!token_user(proc.get(), &theirs) || !token_user(GetCurrentProcess(), &ours)) return false;
  return EqualSid(sid_of(theirs), sid_of(ours)) != 0;
}

HWND find_agent() {
  HWND w = FindWindowA(kAgentName, kAgentName);
  if (!w || !same_user(w)) return nullptr;
  return w;
}

bool win_exists() { return find_agent() != nullptr; }

// A security descriptor whose DACL grants everything to the current user
// and nothing to anyone else, with that user as owner.
struct UserOnlySecurity {
  std::unique_ptr<uint8_t[]> user;
  std::unique_ptr<uint8_t[]> acl;
  SECURITY_DESCRIPTOR sd;
  SECURITY_ATTRIBUTES sa;

  bool init() {
    if (!token_user(GetCurrentProcess(), &user)) return false;
    PSID sid = sid_of(user);
    DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl.reset(new uint8_t[acl_size]);
    PACL pacl = reinterpret_cast<PACL>(acl.get());
    if (!InitializeAcl(pacl, acl_size, ACL_REVISION)) return false;
    if (!AddAccessAllowedAce(pacl, ACL_REVISION, GENERIC_ALL, sid)) return false;
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION)) return false;
    if (!SetSecurityDescriptorOwner(&sd, sid, FALSE)) return false;
    if (!SetSecurityDescriptorDacl(&sd, TRUE, pacl, FALSE)) return false;
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = &sd;
    sa.bInheritHandle = FALSE;
    return true;
  }
};

bool win_query(std::span<const uint8_t> request, std::vector<uint8_t>* reply) {
  reply->clear();
  HWND hwnd = find_agent();
  if (!hwnd || request.size() > kAgentMaxMessage) return false;

  char name[64];
  std::snprintf(name, sizeof name, "AmbrileRequest%08lx", (unsigned long)GetCurrentThreadId());

  UserOnlySecurity sec;
  if (!sec.init()) return false;
  SetLastError(0);
  UniqueHandle map(CreateFileMappingA(INVALID_HANDLE_VALUE, &sec.sa, PAGE_READWRITE, 0,
                                      kAgentMaxMessage, name));
  if (!map) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return false;  // not ours
  auto* block = static_cast<uint8_t*>(MapViewOfFile(map.get(), FILE_MAP_WRITE, 0, 0, 0));
  if (!block) return false;
  std::memcpy(block, request.data(), request.size());

  COPYDATASTRUCT cds;
  cds.dwData = kAgentCopyDataId;
  cds.cbData = DWORD(std::strlen(name) + 1);
  cds.lpData = name;
  LRESULT id = SendMessageA(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  bool ok = false;
  if (id > 0) {
    size_t n = agent_reply_size(block, kAgentMaxMessage);
    if (n) {
      reply->assign(block, block + n);
      ok = true;
    }
  }
  UnmapViewOfFile(block);
  return ok;
}

constexpr AgentTransport kWin32 = {win_exists, win_query};

}  // namespace

const AgentTransport& agent_platform_transport() { return kWin32; }
