// The agent relay: reassembly of forwarded requests and their answers.
#include "ssh/agentfwd.h"

#include <cstring>
#include <memory>
#include <vector>

#include "ssh/agent.h"
#include "ssh/ssh.h"
#include "util/secure.h"

namespace {

constexpr uint8_t kFailure[5] = {0, 0, 0, 1, SSH_AGENT_FAILURE};

class AgentRelay final : public ChannelEnd {
 public:
  explicit AgentRelay(Channel* c) : chan_(c) {}

  int send(std::span<const uint8_t> data) override {
    std::shared_ptr<bool> alive = alive_;
    while (!data.empty() && *alive && !dead_) {
      if (len_got_ < 4) {
        size_t n = std::min(data.size(), 4 - len_got_);
        std::memcpy(len_ + len_got_, data.data(), n);
        len_got_ += n;
        data = data.subspan(n);
        if (len_got_ < 4) break;
        if (!start_message()) break;
        if (got_ == want_) finish();  // a message of no bytes
        continue;
      }
      size_t n = std::min(data.size(), want_ - got_);
      if (!skip_) msg_.insert(msg_.end(), data.data(), data.data() + n);
      got_ += n;
      data = data.subspan(n);
      if (got_ == want_) finish();
    }
    // Nothing is held locally: the server may send a full window again.
    return 0;
  }

 private:
  // The length field is complete: decide what to do with the message.
  bool start_message() {
    uint32_t length = uint32_t(len_[0]) << 24 | uint32_t(len_[1]) << 16 |
                      uint32_t(len_[2]) << 8 | len_[3];
    if (length > kAgentRelayMaxLength) {
      // Not a request that any agent would take; the stream cannot be
      // followed past it either.
      std::shared_ptr<bool> alive = alive_;
      ssh_channel_write(chan_, kFailure, sizeof kFailure);
      if (!*alive) return false;
      dead_ = true;
      ssh_channel_close(chan_);
      return false;
    }
    got_ = 4;
    want_ = 4 + size_t(length);  // no wrap: length is at most 256 KiB
    skip_ = want_ > kAgentMaxMessage;
    msg_.wipe_clear();
    if (!skip_) {
      msg_.reserve(want_);
      msg_.insert(msg_.end(), len_, len_ + 4);
    }
    return true;
  }

  // The message is whole: ask the agent and answer, then wait for the next
  // length. The write may free this relay (see alive_), so the state is
  // reset first and nothing follows it.
  void finish() {
    std::vector<uint8_t> reply;
    bool answered = !skip_ && agent_query(msg_, &reply);
    msg_.wipe_clear();
    len_got_ = 0;
    got_ = want_ = 0;
    skip_ = false;
    if (answered)
      ssh_channel_write(chan_, reply.data(), reply.size());
    else
      ssh_channel_write(chan_, kFailure, sizeof kFailure);
  }

  Channel* chan_;
  uint8_t len_[4] = {};
  size_t len_got_ = 0;
  size_t got_ = 0, want_ = 0;  // of the whole message, length field included
  bool skip_ = false;          // too large for the agent: bytes are dropped
  bool dead_ = false;          // an absurd length closed the channel
  SecureVector<uint8_t> msg_;
};

}  // namespace

void agentfwd_attach(Channel* c) { c->end = std::make_unique<AgentRelay>(c); }
