// Helpers shared by the transport tests: a receiver that records every
// callback, and pumping until a condition holds.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "transport/network.h"

struct RecordingReceiver : SocketReceiver {
  std::vector<std::string> logs;  // "connect ADDR" / "fail ADDR: TEXT"
  std::string data;               // ordinary data received
  std::string urgent_data;        // urgency-2 data
  std::string before_mark;        // urgency-1 data
  bool closed = false;
  std::string close_error;        // empty for a clean close
  int close_code = -1;
  int sent_calls = 0;
  int last_sent = -1;
  std::vector<NetHandle> accepted;
  NetSocket* sock = nullptr;      // closed on `closing` when close_on_closing
  bool close_on_closing = true;
  int refuse_accept = 0;

  RecordingReceiver() = default;
  RecordingReceiver(const RecordingReceiver&) = delete;
  ~RecordingReceiver() override { close_socket(); }
  void close_socket() {
    if (sock) sock->close();
    sock = nullptr;
  }

  void log(int kind, const NetAddress* addr, int port, const char* error, int code) override {
    char buf[128];
    net_address_text(addr, buf, sizeof buf);
    if (kind == 0)
      logs.push_back(std::string("connect ") + buf);
    else
      logs.push_back(std::string("fail ") + buf + ": " + (error ? error : "(null)"));
  }
  int closing(const char* error, int code, int) override {
    closed = true;
    close_error = error ? error : "";
    close_code = code;
    if (close_on_closing && sock) {
      sock->close();
      sock = nullptr;
    }
    return 0;
  }
  int receive(int urgency, const char* d, int len) override {
    (urgency == NET_DATA_URGENT ? urgent_data : urgency == NET_DATA_BEFORE_MARK ? before_mark : data)
        .append(d, size_t(len));
    return 1;
  }
  void sent(int queued) override {
    sent_calls++;
    last_sent = queued;
  }
  int accepting(NetHandle h) override {
    if (refuse_accept) return refuse_accept;
    accepted.push_back(h);
    return 0;
  }
};

inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000) {
  return net_poll_until([&] { return done(); }, timeout_ms);
}
