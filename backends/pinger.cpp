// Keepalives. The timer queue has no cancel, so a reschedule leaves the old
// timer queued; the pinger keeps the due tick of the one it means and
// ignores any other that fires.
#include "backends/pinger.h"

#include <climits>
#include <cstdint>

#include "backends/backend.h"
#include "config/settings.h"
#include "util/memory.h"
#include "util/timer.h"

namespace {

void pinger_schedule(Pinger* p);

void pinger_timer(void* ctx, int due) {
  auto* p = static_cast<Pinger*>(ctx);
  if (!p->pending) return;
  if (static_cast<int32_t>(static_cast<uint32_t>(due) - static_cast<uint32_t>(p->next)) < 0)
    return;  // stale: superseded by an earlier schedule
  p->backend->send_special(TS_PING);
  p->pending = false;
  pinger_schedule(p);
}

void pinger_schedule(Pinger* p) {
  if (p->interval <= 0) {
    p->pending = false;
    return;
  }
  // An interval beyond what the millisecond timer can express is held at the
  // longest it can (about 24 days).
  int delay = p->interval > INT_MAX / 1000 ? INT_MAX / 1000 * 1000 : p->interval * 1000;
  int due = timer_schedule(delay, pinger_timer, p);
  if (!p->pending ||
      static_cast<int32_t>(static_cast<uint32_t>(due) - static_cast<uint32_t>(p->next)) < 0) {
    p->next = due;
    p->pending = true;
  }
}

}  // namespace

Pinger* pinger_new(const SessionConfig& cfg, Backend* backend) {
  auto* p = static_cast<Pinger*>(mem_alloc(1, sizeof(Pinger)));
  p->interval = cfg.PingInterval;
  p->pending = false;
  p->next = 0;
  p->backend = backend;
  pinger_schedule(p);
  return p;
}

void pinger_reconfigure(Pinger* p, const SessionConfig& old_cfg, const SessionConfig& new_cfg) {
  if (!p) return;
  if (old_cfg.PingInterval != new_cfg.PingInterval) {
    p->interval = new_cfg.PingInterval;
    pinger_schedule(p);
  }
}

void pinger_free(Pinger* p) {
  if (!p) return;
  timer_forget_context(p);
  mem_free(p);
}
