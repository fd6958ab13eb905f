// The local proxy command's socket: writes go to the command's standard
// input through an output channel, its standard output comes back through
// an input channel, and the channels' callbacks become the receiver's
// receive, sent and closing.
#include "transport/local_proxy.h"

#include <cstdio>
#include <string>

#include "config/settings.h"
#include "transport/handle_io.h"
#include "transport/proxy.h"
#include "util/secure.h"

namespace {

class LocalProxySocket final : public NetSocket {
 public:
  SocketReceiver* set_receiver(SocketReceiver* r) override {
    SocketReceiver* old = receiver;
    if (r) receiver = r;
    return old;
  }
  void close() override {
    if (dead_flag) *dead_flag = true;
    handle_free_and_close(input, from_child);
    handle_free_and_close(output, to_child);
    delete this;
  }
  int write(const char* data, int len) override {
    if (!output || write_failed) return 0;
    return handle_write(output, data, len);
  }
  int write_urgent(const char* data, int len) override { return write(data, len); }
  void flush() override {}
  void set_private(void* ptr) override { priv = ptr; }
  void* get_private() override { return priv; }
  // Frozen, the reader is held after its current read, and what that read
  // brings waits here: the command is slowed down by its own pipe.
  void set_frozen(bool f) override {
    frozen = f;
    if (input) handle_input_hold(input, f);
    if (f || pending.empty()) return;
    std::string data;
    data.swap(pending);
    bool dead = false;
    dead_flag = &dead;
    receiver->receive(NET_DATA_NORMAL, data.data(), int(data.size()));
    if (dead) return;
    dead_flag = nullptr;
  }
  ErrorText socket_error() override { return error; }

  static void on_input(HandleChannel* h, const char* data, int len) {
    LocalProxySocket* s = static_cast<LocalProxySocket*>(handle_owner(h));
    if (len > 0 && s->frozen)
      s->pending.append(data, size_t(len));
    else if (len > 0)
      s->receiver->receive(NET_DATA_NORMAL, data, len);
    else if (len == 0)
      s->receiver->closing(nullptr, 0, 0);
    else
      s->receiver->closing("Read error from local proxy command", 0, 0);
  }
  static void on_sent(HandleChannel* h, int queued, int error) {
    LocalProxySocket* s = static_cast<LocalProxySocket*>(handle_owner(h));
    // A command that stops reading has usually exited, or is about to:
    // its end of file, read on the other channel, ends the session. What
    // was still to be written is dropped.
    if (!error) s->receiver->sent(queued);
    else s->write_failed = true;
  }

  ErrorText error = nullptr;
  SocketReceiver* receiver = nullptr;
  void* priv = nullptr;
  SysHandle to_child = kSysNoHandle, from_child = kSysNoHandle;
  HandleChannel* input = nullptr;
  HandleChannel* output = nullptr;
  bool write_failed = false;
  bool frozen = false;
  std::string pending;  // read while frozen: at most one read's worth
  bool* dead_flag = nullptr;
};

}  // namespace

NetSocket* local_proxy_connect(NetAddress* addr, int port, SocketReceiver* receiver,
                               const SessionConfig& cfg) {
  LocalProxySocket* s = new LocalProxySocket;
  s->receiver = receiver;
  ErrorText refused = nullptr;
  SecureVector<char> command = format_local_command(addr, port, cfg, false, &refused);
  if (refused) {
    net_address_free(addr);
    s->error = refused;
    return s;
  }
  {
    // The password stays out of the event log.
    SecureVector<char> shown = format_local_command(addr, port, cfg, true, nullptr);
    std::string line = "Starting local proxy command: ";
    line += shown.data();
    net_log_event(line.c_str());
  }
  net_address_free(addr);
  const char* start_error = nullptr;
  if (ErrorText e = sys_start_command(command.data(), &s->to_child, &s->from_child, &start_error)) {
    s->error = e;
    return s;
  }
  if (start_error) net_log_event(start_error);
  s->input = handle_input_new(s->from_child, LocalProxySocket::on_input, s, 0);
  s->output = handle_output_new(s->to_child, LocalProxySocket::on_sent, s, 0);
  if (!s->input || !s->output) s->error = "Unable to start threads for proxy command";
  return s;
}
