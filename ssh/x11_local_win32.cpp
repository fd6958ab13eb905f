// Windows has no "unix:N" X displays here: the socket layer's address for
// them carries its "not supported" error. The host name of X authority
// entries is the computer's DNS host name.
#include <windows.h>

#include "ssh/x11fwd.h"
#include "transport/network.h"

ErrorText x11_connect_unix(const char* path, SocketReceiver*, NetSocket** out) {
  *out = nullptr;
  NetAddress* a = net_unix_address(path);
  ErrorText err = net_address_error(a);
  net_address_free(a);
  return err;
}

std::string x11_local_hostname() {
  char name[256] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return {};
  return name;
}
