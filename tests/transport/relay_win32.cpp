// relay.exe: a local proxy command for the tests.
//   relay.exe HOST PORT   connects its standard input and output to a TCP
//                         connection; ends when the connection does
//   relay.exe --echo      copies standard input to standard output until EOF
//   relay.exe --exit      writes "bye\n" and ends at once
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

SOCKET g_sock = INVALID_SOCKET;

bool write_all(HANDLE h, const char* p, DWORD n) {
  while (n > 0) {
    DWORD put = 0;
    if (!WriteFile(h, p, n, &put, nullptr) || put == 0) return false;
    p += put;
    n -= put;
  }
  return true;
}

DWORD WINAPI socket_to_stdout(void*) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  char buf[4096];
  for (;;) {
    int n = recv(g_sock, buf, sizeof buf, 0);
    if (n <= 0 || !write_all(out, buf, DWORD(n))) break;
  }
  ExitProcess(0);
}

int echo() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
  char buf[4096];
  DWORD n;
  while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0)
    if (!write_all(out, buf, n)) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && !std::strcmp(argv[1], "--echo")) return echo();
  if (argc == 2 && !std::strcmp(argv[1], "--exit")) {
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), "bye\n", 4);
    return 0;
  }
  if (argc != 3) return 2;
  WSADATA wd;
  if (WSAStartup(MAKEWORD(2, 2), &wd)) return 3;
  addrinfo hints = {}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(argv[1], argv[2], &hints, &res) || !res) return 4;
  for (addrinfo* a = res; a; a = a->ai_next) {
    g_sock = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (g_sock == INVALID_SOCKET) continue;
    if (connect(g_sock, a->ai_addr, int(a->ai_addrlen)) == 0) break;
    closesocket(g_sock);
    g_sock = INVALID_SOCKET;
  }
  freeaddrinfo(res);
  if (g_sock == INVALID_SOCKET) return 5;
  DWORD id;
  CloseHandle(CreateThread(nullptr, 0, socket_to_stdout, nullptr, 0, &id));
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buf[4096];
  DWORD n;
  while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
    for (DWORD off = 0; off < n;) {
      int sent = send(g_sock, buf + off, int(n - off), 0);
      if (sent <= 0) ExitProcess(0);
      off += DWORD(sent);
    }
  }
  shutdown(g_sock, SD_SEND);
  Sleep(INFINITE);
  return 0;
}
