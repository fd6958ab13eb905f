// A channel's local end that is a NetSocket: bytes from the server are
// written to the socket, bytes read from the socket go to the channel, with
// flow control both ways (the socket stops reading while the channel's
// queue is not empty or the SSH connection is backlogged; the channel's
// window follows the socket's unsent amount).
//
// Forwarded ports use it as it is (and with a SOCKS exchange in front, for
// dynamic forwarding); other local ends that are sockets (X11) can derive
// from it and override `deliver` or `receive_before_ready`.
//
// The channel owns a small ChannelEnd (make_end) through which it reaches
// the socket; the socket object itself lives on its own, so that it can
// exist before its channel (a SOCKS exchange) and after it (passing on what
// the server sent before its EOF). Every ChannelSocket of a session is in
// the session's list, so that closing the session closes them all, with
// or without a channel.
#pragma once
#include <memory>

#include "ssh/channel_end.h"
#include "transport/network.h"
#include "util/bytequeue.h"

struct SshSession;

class ChannelSocketEnd;

class ChannelSocket : public SocketReceiver {
 public:
  // Links the object into the session's list. The socket is attached
  // later (it often needs the object as its receiver first).
  explicit ChannelSocket(SshSession& s);
  ~ChannelSocket() override;
  ChannelSocket(const ChannelSocket&) = delete;
  ChannelSocket& operator=(const ChannelSocket&) = delete;

  // The socket this end reads and writes; ownership passes here.
  void attach_socket(NetSocket* socket);
  // Data mode at once: the socket reads into the channel (remote
  // forwardings, whose channel is open when the socket is made).
  void set_ready();
  // Whether the socket may read before data mode (a SOCKS exchange).
  void set_reading_before_ready(bool on);
  // Closes the socket and frees the object (deferred while one of its own
  // callbacks runs); the channel, if any, keeps an end that reaches
  // nothing.
  void destroy();

  // The end for the channel to own; one per socket.
  std::unique_ptr<ChannelEnd> make_end();
  // The channel the end was given to (the socket writes to it).
  void attach(Channel* c);

  // ---- What the channel asks, through the end
  // Writes server data to the socket; answers what it still holds.
  int deliver(const uint8_t* data, size_t len);
  // The server confirmed our open: data mode, held bytes go first.
  void opened();
  // The channel lets go. With `flush`, the socket closes once it has sent
  // what it holds; otherwise at once.
  void ended(bool flush);
  // The channel's queue drained: read again.
  void drained();
  void set_throttle_override(bool on);

  // ---- SocketReceiver
  void log(int, const NetAddress*, int, ErrorText, int) override {}
  int closing(ErrorText error, int code, int calling_back) override;
  int receive(int urgency, const char* data, int len) override;
  void sent(int queued) override;
  int accepting(NetHandle) override { return 1; }

  SshSession& ssh;
  NetSocket* sock = nullptr;
  Channel* channel = nullptr;  // null before attach and once let go
  // The session's list of ChannelSockets.
  ChannelSocket* next_in_session = nullptr;
  ChannelSocket* prev_in_session = nullptr;

 protected:
  // Bytes read while not in data mode (only when reading before ready is
  // on). The default keeps them for the channel.
  virtual void receive_before_ready(const char* data, int len);
  // Keeps bytes that must go to the channel once it is open.
  void hold(const void* data, size_t len);
  // Freezes or thaws the socket by the current flags.
  void update_freeze();
  // The local side is finished: tell the channel (the held bytes go with
  // it), then close and free.
  void local_side_closed();
  // Closes and frees once the socket has sent what it holds; nothing more
  // is read meanwhile.
  void close_after_flush();

 private:
  friend class ChannelSocketEnd;
  // Forgets the channel and its end (both sides).
  void detach();
  // Holds `this` alive while a callback of its own runs.
  struct CallbackGuard {
    explicit CallbackGuard(ChannelSocket* c);
    ~CallbackGuard();
    ChannelSocket* c;
  };
  void finish_if_dead();

  bool ready_ = false;           // data mode: read bytes go to the channel
  bool reading_before_ready_ = false;
  bool throttled_ = false;       // the channel's queue is not empty
  bool override_ = false;        // the SSH connection is backlogged
  bool close_when_flushed_ = false;
  bool dead_ = false;            // destroyed while inside a callback
  int depth_ = 0;                // callbacks of our own under way
  int backlog_ = 0;              // what the socket still holds unsent
  ByteQueue held_;               // bytes for the channel once it is open
  ChannelSocketEnd* end_ = nullptr;  // the channel's end, while attached
};

// Closes every ChannelSocket of the session (at its end), without
// callbacks to the channels (which are being freed too).
void channel_sockets_close_all(SshSession& s);
