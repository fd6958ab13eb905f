// The local socket of a "unix:N" X display, for the native build: a Unix
// domain stream socket connected at once (the server is on this machine),
// then handed to the socket layer like an accepted connection; and the host
// name that X authority entries of this machine carry.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ssh/x11fwd.h"
#include "transport/network.h"

ErrorText x11_connect_unix(const char* path, SocketReceiver* receiver, NetSocket** out) {
  *out = nullptr;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof a.sun_path) return "X11 display socket path is too long";
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "Unable to create a local socket";
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return "Unable to connect to the X display's local socket";
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  NetSocket* s = net_adopt(NetHandle(fd), receiver);
  if (ErrorText err = s->socket_error()) {
    s->close();
    return err;
  }
  s->set_frozen(false);
  *out = s;
  return nullptr;
}

std::string x11_local_hostname() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}
