// SSH-2 user authentication: the service requests (RFC 4253 10); the login
// methods of RFC 4252 are still to come (see ssh2_auth.h).
#include "ssh/ssh2_auth.h"

#include "ssh/ssh.h"

namespace {

void request_service(SshSession& s, const char* name) {
  SshPacket p(SSH2_MSG_SERVICE_REQUEST);
  p.add_string(std::string_view(name));
  ssh2_pkt_send(s, std::move(p));
}

}  // namespace

bool ssh2_userauth(SshSession& s, const uint8_t*, int, SshPacket* pkt) {
  Ssh2AuthState& a = s.auth;
  switch (a.state) {
    case AuthState::Start:
      if (s.cfg->SshNoAuth) {
        request_service(s, "ssh-connection");
        a.state = AuthState::AwaitConnectionAccept;
      } else {
        request_service(s, "ssh-userauth");
        a.state = AuthState::AwaitUserauthAccept;
      }
      return false;
    case AuthState::AwaitUserauthAccept:
      if (!pkt) return false;
      if (pkt->type() == SSH2_MSG_SERVICE_ACCEPT) {
        // XXX No login method is built yet.
        ssh2_disconnect(s, nullptr, "No supported authentication methods available", 14, false);
        return false;
      }
      request_service(s, "ssh-connection");
      a.state = AuthState::AwaitConnectionAccept;
      return false;
    case AuthState::AwaitConnectionAccept:
      if (!pkt) return false;
      if (pkt->type() != SSH2_MSG_SERVICE_ACCEPT) {
        ssh_fatal(s, "%s", "Server refused service request");
        return false;
      }
      a.state = AuthState::Granted;
      return true;
    case AuthState::Granted:
      return true;
  }
  return false;
}
