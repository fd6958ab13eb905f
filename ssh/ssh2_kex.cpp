// SSH-2 key exchange: the seam only (see ssh2_kex.h).
#include "ssh/ssh2_kex.h"

#include "ssh/ssh.h"

bool ssh2_kex(SshSession& s, const char* reason, int inlen, SshPacket* pkt) {
  (void)reason;
  (void)inlen;
  if (!pkt) return s.first_kex_done;  // our KEXINIT will go out here
  // XXX The exchange itself (KEXINIT, Diffie-Hellman, NEWKEYS) is still to
  // be built; without it no server can be talked to past its KEXINIT.
  if (pkt->type() == SSH2_MSG_KEXINIT)
    ssh_fatal(s, "%s", "SSH-2 key exchange is not available in this version of Morva");
  else
    ssh_fatal(s, "%s", "expected key exchange packet from server");
  return false;
}

void ssh2_kex_apply_settings(SshSession&, const SessionConfig&, const SessionConfig&) {}
