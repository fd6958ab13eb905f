// Port forwarding (see portfwd.h): parsing PortForwardings, reconciling
// the running set with it, the local listeners, the SOCKS exchange of
// dynamic forwarding, and the remote forwardings with their
// "tcpip-forward" and "cancel-tcpip-forward" global requests (RFC 4254 7.1).
#include "ssh/portfwd.h"

#include <cstring>
#include <memory>
#include <tuple>

#include "ssh/channel_socket.h"
#include "ssh/socks_server.h"
#include "ssh/ssh.h"
#include "ssh/ssh1.h"
#include "transport/proxy.h"
#include "util/memory.h"
#include "util/texts.h"

namespace {

// Text fields of an entry hold at most this much.
constexpr size_t kMaxField = 254;

// ---- Parsing

// A port as text: all digits (1 to 65535), or a service name the system
// knows. 0 when neither.
int port_value(const std::string& text, bool* named) {
  *named = false;
  if (text.empty()) return 0;
  bool digits = true;
  for (char c : text)
    if (c < '0' || c > '9') digits = false;
  if (digits) {
    if (text.size() > 5) return 0;
    int v = std::atoi(text.c_str());
    return v <= 65535 ? v : 0;
  }
  *named = true;
  return net_service_port(text.c_str());
}

// Splits "[addr:]port" at its last colon; an address in brackets
// ("[::1]:22") loses them.
void split_host_port(const std::string& text, std::string* host, std::string* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    host->clear();
    *port = text;
    return;
  }
  *host = text.substr(0, colon);
  *port = text.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
    *host = host->substr(1, host->size() - 2);
}

std::string formatted(UniqueText t) { return std::string(t.get()); }

void log_with(void (*log)(void*, const char*), void* ctx, const char* format, const std::string& arg) {
  UniqueText line(text_format(format, arg.c_str()));
  log(ctx, line.get());
}

}  // namespace

std::vector<PortFwdEntry> portfwd_parse(const char* list, size_t size, int ssh_version,
                                       void (*log)(void*, const char*), void* ctx) {
  std::vector<PortFwdEntry> out;
  const char* end = list + size;
  for (const char* e = list; e < end && *e;) {
    const char* stop = static_cast<const char*>(std::memchr(e, '\0', size_t(end - e)));
    if (!stop) stop = end;  // a list that lost its terminator ends here
    std::string entry(e, size_t(stop - e));
    e = stop + 1;

    PortFwdEntry f;
    size_t p = 0;
    if (p < entry.size() && (entry[p] == '4' || entry[p] == '6' || entry[p] == 'A')) {
      f.family = entry[p] == '4' ? 1 : entry[p] == '6' ? 2 : 0;
      p++;
    }
    if (p < entry.size() && (entry[p] == 'L' || entry[p] == 'R' || entry[p] == 'D')) f.kind = entry[p++];
    size_t tab = entry.find('\t', p);
    std::string source = entry.substr(p, tab == std::string::npos ? std::string::npos : tab - p);
    std::string dest = tab == std::string::npos ? std::string() : entry.substr(tab + 1);
    if (f.kind == 'D') dest.clear();  // anything after a dynamic source is ignored
    if (source.size() > kMaxField || dest.size() > kMaxField) {
      log(ctx, "Port forwarding entry with a field longer than 254 characters ignored");
      continue;
    }

    std::string sport_text;
    split_host_port(source, &f.saddr, &sport_text);
    if (f.kind != 'D') {
      if (dest.empty() || dest.find(':') == std::string::npos) {
        log_with(log, ctx, "Port forwarding \"%s\" has no destination; ignored", source);
        continue;
      }
      std::string dport_text;
      split_host_port(dest, &f.daddr, &dport_text);
      bool named;
      f.dport = port_value(dport_text, &named);
      if (named) f.dserv = dport_text;
      if (f.dport == 0) {
        // Forwarding to port 0 can reach nothing: the entry is skipped.
        log_with(log, ctx, "Service lookup failed for destination port \"%s\"", dport_text);
        continue;
      }
    }
    bool named;
    f.sport = port_value(sport_text, &named);
    if (named) f.sserv = sport_text;
    if (f.sport == 0) {
      log_with(log, ctx, "Service lookup failed for source port \"%s\"", sport_text);
      continue;
    }
    if (ssh_version == 1 && f.kind == 'R' && !f.saddr.empty()) {
      log_with(log, ctx, "SSH-1 cannot handle remote source address spec \"%s\"; ignoring", f.saddr);
      f.saddr.clear();
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::string portfwd_source_text(const PortFwdEntry& f) {
  std::string t;
  if (!f.saddr.empty()) t += f.saddr + ":";
  if (!f.sserv.empty()) t += f.sserv + "(";
  t += std::to_string(f.sport);
  if (!f.sserv.empty()) t += ")";
  return t;
}

std::string portfwd_dest_text(const PortFwdEntry& f) {
  std::string t = f.daddr + ":";
  if (!f.dserv.empty()) t += f.dserv + "(";
  t += std::to_string(f.dport);
  if (!f.dserv.empty()) t += ")";
  return t;
}

namespace {

// ---- Records

enum class FwdStatus : uint8_t { Destroy, Keep, Create };

struct Forwarding;

// One "R" forwarding we asked the server for.
struct RemoteFwd {
  PortFwdEntry entry;
  std::string sdesc;
  uint32_t serial = 0;   // names it to the reply handler
  bool enabled = false;  // the server said yes
};

// A forwarded socket: a ChannelSocket with, for dynamic forwarding, the
// SOCKS exchange in front.
class PortFwdSocket final : public ChannelSocket {
 public:
  PortFwdSocket(SshSession& s, bool socks) : ChannelSocket(s), socks_(socks) {}

 protected:
  void receive_before_ready(const char* data, int len) override;

 private:
  bool socks_;
  SocksRequestParser parser_;
};

// One entry of the running set; for "L" and "D" also its listener.
struct Forwarding final : public SocketReceiver {
  Forwarding(SshSession& s, PortFwdEntry pe) : ssh(s), entry(std::move(pe)) {}
  ~Forwarding() override {
    if (listener) listener->close();
  }
  Forwarding(const Forwarding&) = delete;
  Forwarding& operator=(const Forwarding&) = delete;

  void log(int, const NetAddress*, int, ErrorText, int) override {}
  int closing(ErrorText, int, int) override { return 0; }
  int receive(int, const char*, int) override { return 1; }
  void sent(int) override {}
  int accepting(NetHandle handle) override;

  SshSession& ssh;
  PortFwdEntry entry;
  FwdStatus status = FwdStatus::Create;
  NetSocket* listener = nullptr;
};

// Records are the same forwarding when these agree (the destination does
// not count for dynamic ones).
auto identity(const PortFwdEntry& f) {
  bool dyn = f.kind == 'D';
  return std::make_tuple(f.kind, f.sport, f.saddr, f.family, dyn ? std::string() : f.daddr,
                         dyn ? -1 : f.dport);
}

}  // namespace

struct PortFwdState {
  std::vector<std::unique_ptr<Forwarding>> fwds;
  std::vector<std::unique_ptr<RemoteFwd>> remotes;
  uint32_t next_serial = 1;
};

namespace {

const char* family_text(int family) {
  return family == 1 ? "IPv4 " : family == 2 ? "IPv6 " : "";
}

const char* kind_word(char kind) {
  return kind == 'L' ? "local" : kind == 'R' ? "remote" : "dynamic";
}

// The address a remote listener is bound to on the server.
std::string remote_bind_address(const SshSession& s, const PortFwdEntry& f) {
  if (!f.saddr.empty()) return f.saddr;
  return s.cfg->RemotePortAcceptAll ? "0.0.0.0" : "127.0.0.1";
}

// Two remote forwardings are one when they use the same source port
// (SSH-2: the server's listeners are named by port) or, in SSH-1, the
// same destination.
bool same_remote(const SshSession& s, const PortFwdEntry& a, const PortFwdEntry& b) {
  if (s.version == 1) return a.daddr == b.daddr && a.dport == b.dport;
  return a.sport == b.sport;
}

RemoteFwd* find_remote_by_serial(SshSession& s, uint32_t serial) {
  if (!s.portfwd) return nullptr;
  for (auto& r : s.portfwd->remotes)
    if (r->serial == serial) return r.get();
  return nullptr;
}

void remove_remote(SshSession& s, RemoteFwd* r) {
  auto& v = s.portfwd->remotes;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it->get() == r) {
      v.erase(it);
      return;
    }
}

void remote_reply(SshSession& s, SshPacket& p, void* ctx) {
  portfwd_remote_reply(s, uint32_t(reinterpret_cast<uintptr_t>(ctx)),
                       p.type() == SSH2_MSG_REQUEST_SUCCESS);
}

}  // namespace

void portfwd_remote_reply(SshSession& s, uint32_t serial, bool granted) {
  // The forwarding may have been cancelled before the answer came.
  RemoteFwd* r = find_remote_by_serial(s, serial);
  if (!r) return;
  if (granted) {
    r->enabled = true;
    ssh_logevent(s, "Remote port forwarding from %s enabled", r->sdesc.c_str());
  } else {
    ssh_logevent(s, "Remote port forwarding from %s refused", r->sdesc.c_str());
    remove_remote(s, r);
  }
}

namespace {

void cancel(SshSession& s, Forwarding& f) {
  std::string text = formatted(UniqueText(text_format(
      "%s port forwarding from %s%s%d", kind_word(f.entry.kind), f.entry.saddr.c_str(),
      f.entry.saddr.empty() ? "" : ":", f.entry.sport)));
  if (f.entry.kind != 'D')
    text += formatted(UniqueText(text_format(" to %s:%d", f.entry.daddr.c_str(), f.entry.dport)));
  ssh_logevent(s, "Cancelling %s", text.c_str());
  if (f.entry.kind == 'R') {
    for (auto& r : s.portfwd->remotes) {
      if (r->entry.sport != f.entry.sport || r->entry.daddr != f.entry.daddr ||
          r->entry.dport != f.entry.dport || r->entry.saddr != f.entry.saddr)
        continue;
      if (s.version == 2) {
        SshPacket p(SSH2_MSG_GLOBAL_REQUEST);
        p.add_string(std::string_view("cancel-tcpip-forward"));
        p.add_bool(false);
        p.add_string(std::string_view(remote_bind_address(s, f.entry)));
        p.add_u32(uint32_t(f.entry.sport));
        ssh2_pkt_send(s, std::move(p));
      }
      // SSH-1 has no cancel message: only our record goes.
      remove_remote(s, r.get());
      break;
    }
  }
  if (f.listener) {
    f.listener->close();
    f.listener = nullptr;
  }
}

void start_listener(SshSession& s, Forwarding& f) {
  const PortFwdEntry& pe = f.entry;
  std::string sdesc = portfwd_source_text(pe);
  f.listener = proxy_listen(pe.saddr.empty() ? nullptr : pe.saddr.c_str(), pe.sport, &f,
                            !s.cfg->LocalPortAcceptAll, *s.cfg, pe.family);
  ErrorText err = f.listener->socket_error();
  if (err) {
    f.listener->close();
    f.listener = nullptr;
  }
  if (pe.kind == 'L') {
    std::string ddesc = portfwd_dest_text(pe);
    ssh_logevent(s, "Local %sport %s forwarding to %s%s%s", family_text(pe.family), sdesc.c_str(),
                 ddesc.c_str(), err ? " failed: " : "", err ? err : "");
  } else {
    ssh_logevent(s, "Local %sport %s SOCKS dynamic forwarding%s%s", family_text(pe.family),
                 sdesc.c_str(), err ? " failed: " : "", err ? err : "");
  }
}

void start_remote(SshSession& s, Forwarding& f) {
  const PortFwdEntry& pe = f.entry;
  for (auto& r : s.portfwd->remotes) {
    if (same_remote(s, r->entry, pe)) {
      ssh_logevent(s, "Duplicate remote port forwarding to %s:%d", pe.daddr.c_str(), pe.dport);
      return;
    }
  }
  auto r = std::make_unique<RemoteFwd>();
  r->entry = pe;
  r->sdesc = portfwd_source_text(pe);
  r->serial = s.portfwd->next_serial++;
  std::string ddesc = portfwd_dest_text(pe);
  ssh_logevent(s, "Requesting remote port %s forward to %s", r->sdesc.c_str(), ddesc.c_str());
  if (s.version == 2) {
    SshPacket p(SSH2_MSG_GLOBAL_REQUEST);
    p.add_string(std::string_view("tcpip-forward"));
    p.add_bool(true);
    p.add_string(std::string_view(remote_bind_address(s, pe)));
    p.add_u32(uint32_t(pe.sport));
    uintptr_t serial = r->serial;
    s.portfwd->remotes.push_back(std::move(r));
    ssh2_pkt_send(s, std::move(p));
    if (s.state == SshState::Closed) return;
    ssh2_queue_reply_handler(s, SSH2_MSG_REQUEST_SUCCESS, SSH2_MSG_REQUEST_FAILURE, remote_reply,
                             reinterpret_cast<void*>(serial));
  }
  if (s.version == 1) {
    uint32_t serial = r->serial;
    int sport = pe.sport, dport = pe.dport;
    std::string host = pe.daddr;
    s.portfwd->remotes.push_back(std::move(r));
    ssh1_request_remote_forward(s, sport, host, dport, serial);
  }
}

void log_line(void* ctx, const char* line) { ssh_logevent(*static_cast<SshSession*>(ctx), "%s", line); }

// ---- Accepting on a listener

int Forwarding::accepting(NetHandle handle) {
  SshSession& s = ssh;
  if (s.state == SshState::Closed) return 1;
  auto* fs = new PortFwdSocket(s, entry.kind == 'D');
  NetSocket* sock = net_adopt(handle, fs);
  if (sock->socket_error()) {
    sock->close();  // closes the handle too
    fs->destroy();
    return 0;
  }
  fs->attach_socket(sock);  // accepted sockets start frozen
  if (entry.kind == 'D') {
    fs->set_reading_before_ready(true);
    return 0;
  }
  // The socket stays frozen until the server confirms the channel. (When
  // the session has ended the channel's end has freed the socket.)
  if (Channel* c = ssh_channel_open_direct(s, entry.daddr.c_str(), entry.dport, fs->make_end()))
    fs->attach(c);
  return 0;
}

void PortFwdSocket::receive_before_ready(const char* data, int len) {
  if (!socks_) {
    hold(data, size_t(len));
    return;
  }
  std::string reply;
  size_t used = parser_.feed(reinterpret_cast<const uint8_t*>(data), size_t(len), reply);
  if (!reply.empty()) deliver(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
  switch (parser_.state()) {
    case SocksRequestParser::State::Failed:
      // Only this client goes; its failure reply is sent first.
      close_after_flush();
      return;
    case SocksRequestParser::State::Done:
      // Bytes after the request wait for the channel.
      if (used < size_t(len)) hold(data + used, size_t(len) - used);
      set_reading_before_ready(false);
      if (Channel* c = ssh_channel_open_direct(ssh, parser_.host().c_str(), parser_.port(),
                                                make_end()))
        attach(c);
      return;
    default:
      return;  // the request goes on in the next read
  }
}

}  // namespace

void portfwd_setup(SshSession& s) {
  if (s.state == SshState::Closed) return;
  if (!s.portfwd) s.portfwd = new PortFwdState;
  PortFwdState& st = *s.portfwd;
  for (auto& f : st.fwds) f->status = FwdStatus::Destroy;

  std::vector<PortFwdEntry> parsed = portfwd_parse(s.cfg->PortForwardings,
                                                 sizeof s.cfg->PortForwardings, s.version,
                                                 log_line, &s);
  for (PortFwdEntry& pe : parsed) {
    Forwarding* same = nullptr;
    for (auto& f : st.fwds)
      if (identity(f->entry) == identity(pe)) same = f.get();
    if (same) {
      // A second copy of a running entry in the same list is the same one.
      if (same->status == FwdStatus::Destroy) same->status = FwdStatus::Keep;
      continue;
    }
    st.fwds.push_back(std::make_unique<Forwarding>(s, std::move(pe)));
  }

  for (size_t i = 0; i < st.fwds.size();) {
    if (st.fwds[i]->status != FwdStatus::Destroy) {
      i++;
      continue;
    }
    cancel(s, *st.fwds[i]);
    if (s.state == SshState::Closed || !s.portfwd) return;
    st.fwds.erase(st.fwds.begin() + std::ptrdiff_t(i));
  }

  for (size_t i = 0; i < st.fwds.size(); i++) {
    Forwarding& f = *st.fwds[i];
    if (f.status != FwdStatus::Create) continue;
    f.status = FwdStatus::Keep;
    if (f.entry.kind == 'R')
      start_remote(s, f);
    else
      start_listener(s, f);
    if (s.state == SshState::Closed || !s.portfwd) return;
  }
}

void portfwd_free(SshSession& s) {
  delete s.portfwd;
  s.portfwd = nullptr;
}

const PortFwdEntry* portfwd_find_remote(SshSession& s, const char* host, int port) {
  if (!s.portfwd) return nullptr;
  for (auto& r : s.portfwd->remotes)
    if (r->enabled && r->entry.daddr == host && r->entry.dport == port) return &r->entry;
  return nullptr;
}

ErrorText portfwd_connect_remote(SshSession& s, const PortFwdEntry& f, Channel* c) {
  auto* fs = new PortFwdSocket(s, false);
  char* canonical = nullptr;
  NetAddress* addr = proxy_lookup(f.daddr.c_str(), f.dport, &canonical, *s.cfg, f.family);
  mem_free(canonical);
  if (ErrorText err = net_address_error(addr)) {
    net_address_free(addr);
    fs->destroy();
    return err;
  }
  NetSocket* sock = proxy_connect(addr, f.daddr.c_str(), f.dport, ConnectOptions{}, fs, *s.cfg);
  fs->attach_socket(sock);
  if (ErrorText err = sock->socket_error()) {
    fs->destroy();
    return err;
  }
  fs->set_ready();  // the channel is open as soon as we confirm it
  c->end = fs->make_end();
  fs->attach(c);
  return nullptr;
}

ErrorText portfwd_forwarded_open(SshSession& s, SshPacket& p, Channel* c) {
  (void)p.get_text();  // the address the server's listener is bound to
  uint32_t cport = p.get_u32();
  std::string orig = ssh_printable(p.get_text());
  uint32_t oport = p.get_u32();
  if (!p.ok()) return "Remote port is not recognised";
  ssh_logevent(s, "Received remote port %d open request from %s:%d", int(cport & 0xFFFF),
               orig.c_str(), int(oport & 0xFFFF));
  // Only ports we asked for, and the server granted, are connected.
  const RemoteFwd* found = nullptr;
  if (s.portfwd && cport <= 65535)
    for (auto& r : s.portfwd->remotes)
      if (r->enabled && uint32_t(r->entry.sport) == cport) found = r.get();
  if (!found) return "Remote port is not recognised";
  PortFwdEntry entry = found->entry;
  ssh_logevent(s, "Attempting to forward remote port to %s:%d", entry.daddr.c_str(), entry.dport);
  if (ErrorText err = portfwd_connect_remote(s, entry, c)) {
    ssh_logevent(s, "Port open failed: %s", err);
    return "Port open failed";
  }
  ssh_logevent(s, "Forwarded port opened successfully");
  return nullptr;
}
