// morva.exe reaches the SSH back end: `-ssh` to a scripted server on
// loopback (a WinSock listener in this test) gets through the
// identification exchange into the key exchange, which finds no method in
// common with the server's KEXINIT and ends with the fatal box that names
// what the server offered. Read with the UI probe.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <thread>

#include "tests/win32/morva_process.h"
#include "tests/win32/uiprobe.h"

namespace {

void add_name_list(std::string& out, const std::string& names) {
  uint32_t n = uint32_t(names.size());
  out += char(n >> 24);
  out += char(n >> 16);
  out += char(n >> 8);
  out += char(n);
  out += names;
}

// The server's side: its line and a clear-text KEXINIT record whose only
// key-exchange method is one the client does not offer.
std::string server_bytes() {
  std::string s = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
  std::string payload = "\x14" + std::string(16, 'c');
  for (const char* l : {"curve448-sha512", "ssh-rsa", "aes128-ctr", "aes128-ctr", "hmac-sha1",
                        "hmac-sha1", "none", "none", "", ""})
    add_name_list(payload, l);
  payload += std::string(5, '\0');  // first_kex_packet_follows, reserved
  size_t pad = 4;
  while ((5 + payload.size() + pad) % 8) pad++;
  uint32_t len = uint32_t(1 + payload.size() + pad);
  s += char(len >> 24);
  s += char(len >> 16);
  s += char(len >> 8);
  s += char(len);
  s += char(pad);
  s += payload + std::string(pad, '\0');
  return s;
}

void check_session(int port) {
  MorvaProcess p;
  ASSERT_TRUE(p.start("-ssh 127.0.0.1 -P " + std::to_string(port)));
  HWND box = p.wait_for_window(20000);
  // The first window may be the session window; the box follows it.
  for (int i = 0; i < 200 && box && uiprobe::class_of(box) != "#32770"; i++) {
    Sleep(50);
    box = uiprobe::wait_for_window(p.pid(), "Morva Fatal Error", 100);
  }
  ASSERT_NE(box, nullptr);
  uiprobe::MessageBoxContent m;
  ASSERT_TRUE(uiprobe::read_message_box(box, &m));
  EXPECT_EQ(m.caption, "Morva Fatal Error");
  EXPECT_EQ(m.text, "Couldn't agree a key exchange algorithm (available: curve448-sha512)");
  EXPECT_TRUE(uiprobe::press_button(box, "OK"));
}

TEST(SshStart, IdentificationThenTheKeyExchangeBox) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(l, 1), 0);
  int alen = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &alen);
  int port = ntohs(a.sin_port);

  std::string client_line;
  std::thread server([&] {
    SOCKET c = accept(l, nullptr, nullptr);
    if (c == INVALID_SOCKET) return;
    std::string out = server_bytes();
    send(c, out.data(), int(out.size()), 0);
    char buf[512];
    while (client_line.find('\n') == std::string::npos) {
      int n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      client_line.append(buf, size_t(n));
    }
    // Held open until the client closes.
    while (recv(c, buf, sizeof buf, 0) > 0) {
    }
    closesocket(c);
  });

  check_session(port);  // the program has ended when this returns
  closesocket(l);
  server.join();
  EXPECT_EQ(client_line.substr(0, client_line.find_first_of("\r\n")),
            "SSH-2.0-Morva_Release_0.1.0");
  WSACleanup();
}

}  // namespace
