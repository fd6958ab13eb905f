// A channel's local end over a NetSocket (see channel_socket.h).
#include "ssh/channel_socket.h"

#include <vector>

#include "ssh/ssh.h"

// The channel's handle on a ChannelSocket. The channel frees it with its
// record; until then it passes the channel's calls on, while the socket is
// still attached.
class ChannelSocketEnd final : public ChannelEnd {
 public:
  explicit ChannelSocketEnd(ChannelSocket* s) : sock(s) {}
  ~ChannelSocketEnd() override { let_go(false); }
  int send(std::span<const uint8_t> data) override {
    return sock ? sock->deliver(data.data(), data.size()) : 0;
  }
  void unthrottle() override {
    if (sock) sock->drained();
  }
  void throttle_override(bool on) override {
    if (sock) sock->set_throttle_override(on);
  }
  void close_local() override { let_go(true); }
  void opened() override {
    if (sock) sock->opened();
  }

  void let_go(bool flush) {
    if (ChannelSocket* s = sock) {
      s->detach();
      s->ended(flush);
    }
  }
  ChannelSocket* sock;
};

ChannelSocket::ChannelSocket(SshSession& s) : ssh(s) {
  next_in_session = s.channel_sockets;
  if (next_in_session) next_in_session->prev_in_session = this;
  s.channel_sockets = this;
}

ChannelSocket::~ChannelSocket() {
  detach();
  if (prev_in_session)
    prev_in_session->next_in_session = next_in_session;
  else if (ssh.channel_sockets == this)
    ssh.channel_sockets = next_in_session;
  if (next_in_session) next_in_session->prev_in_session = prev_in_session;
  if (sock) sock->close();
}

ChannelSocket::CallbackGuard::CallbackGuard(ChannelSocket* cs) : c(cs) { c->depth_++; }
ChannelSocket::CallbackGuard::~CallbackGuard() {
  c->depth_--;
  c->finish_if_dead();
}

void ChannelSocket::finish_if_dead() {
  if (dead_ && depth_ == 0) delete this;
}

void ChannelSocket::attach_socket(NetSocket* socket) {
  sock = socket;
  if (sock) sock->set_receiver(this);
  update_freeze();
}

std::unique_ptr<ChannelEnd> ChannelSocket::make_end() {
  auto e = std::make_unique<ChannelSocketEnd>(this);
  end_ = e.get();
  return e;
}

void ChannelSocket::attach(Channel* c) {
  channel = c;
  set_throttle_override(ssh.throttled_all);
}

void ChannelSocket::detach() {
  if (end_) end_->sock = nullptr;
  end_ = nullptr;
  channel = nullptr;
}

void ChannelSocket::destroy() {
  if (dead_) return;
  dead_ = true;
  detach();  // the channel's end must not reach a freed socket
  if (sock) {
    sock->close();
    sock = nullptr;
  }
  finish_if_dead();
}

void ChannelSocket::update_freeze() {
  if (!sock || dead_) return;
  bool may_read = (ready_ || reading_before_ready_) && !throttled_ && !override_;
  sock->set_frozen(!may_read);
}

void ChannelSocket::set_ready() {
  ready_ = true;
  reading_before_ready_ = false;
  update_freeze();
}

void ChannelSocket::set_reading_before_ready(bool on) {
  reading_before_ready_ = on;
  update_freeze();
}

void ChannelSocket::hold(const void* data, size_t len) { bytequeue_append(&held_, data, len); }

void ChannelSocket::receive_before_ready(const char* data, int len) {
  hold(data, size_t(len));
}

// ---- ChannelLocalEnd

int ChannelSocket::deliver(const uint8_t* data, size_t len) {
  if (!sock || dead_ || len == 0) return backlog_;
  backlog_ = sock->write(reinterpret_cast<const char*>(data), int(len));
  return backlog_;
}

void ChannelSocket::opened() {
  CallbackGuard guard(this);
  ready_ = true;
  reading_before_ready_ = false;
  // Bytes that came with the SOCKS request go first.
  if (bytequeue_size(&held_) && channel) {
    std::vector<uint8_t> bytes(size_t(bytequeue_size(&held_)));
    bytequeue_peek(&held_, bytes.data(), int(bytes.size()));
    bytequeue_clear(&held_);
    if (ssh_channel_write(channel, bytes.data(), bytes.size()) > 0) throttled_ = true;
  }
  update_freeze();
}

void ChannelSocket::close_after_flush() {
  if (sock && backlog_ > 0 && !dead_) {
    close_when_flushed_ = true;
    ready_ = reading_before_ready_ = false;
    update_freeze();
    return;
  }
  destroy();
}

void ChannelSocket::ended(bool flush) {
  // The channel has let go of us already. When the server
  // has finished normally, what it sent still reaches the local side
  // before the socket closes.
  if (flush)
    close_after_flush();
  else
    destroy();
}

void ChannelSocket::drained() {
  throttled_ = false;
  update_freeze();
}

void ChannelSocket::set_throttle_override(bool on) {
  override_ = on;
  update_freeze();
}

// ---- SocketReceiver

void ChannelSocket::local_side_closed() {
  if (Channel* c = channel) {
    // Held bytes still belong to the stream the server is to see.
    if (bytequeue_size(&held_)) {
      std::vector<uint8_t> bytes(size_t(bytequeue_size(&held_)));
      bytequeue_peek(&held_, bytes.data(), int(bytes.size()));
      bytequeue_clear(&held_);
      bytequeue_append(&c->out, bytes.data(), bytes.size());
    }
    detach();
    ssh_channel_local_closed(c);  // frees the end
  }
  destroy();
}

int ChannelSocket::closing(ErrorText, int, int) {
  CallbackGuard guard(this);
  local_side_closed();
  return 0;
}

int ChannelSocket::receive(int, const char* data, int len) {
  CallbackGuard guard(this);
  if (dead_ || len <= 0) return 1;
  if (close_when_flushed_) return 1;  // the channel is gone; nothing to send to
  if (!ready_) {
    receive_before_ready(data, len);
    return 1;
  }
  if (!channel) return 1;
  if (ssh_channel_write(channel, data, size_t(len)) > 0) {
    throttled_ = true;
    update_freeze();
  }
  return 1;
}

void ChannelSocket::sent(int queued) {
  CallbackGuard guard(this);
  backlog_ = queued;
  if (close_when_flushed_ && queued == 0) {
    destroy();
    return;
  }
  if (channel) ssh_channel_unthrottle(channel, queued);
}

void channel_sockets_close_all(SshSession& s) {
  while (ChannelSocket* c = s.channel_sockets) {
    // Unlink first: an object inside its own callback is freed later, but
    // must leave the list now.
    s.channel_sockets = c->next_in_session;
    if (s.channel_sockets) s.channel_sockets->prev_in_session = nullptr;
    c->next_in_session = c->prev_in_session = nullptr;
    c->destroy();
  }
}
