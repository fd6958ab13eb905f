// The keepalive pinger: asks its back end for special command 15 every
// `PingInterval` seconds through the timer queue. It never sends anything
// itself; each back end decides what a ping is.
#pragma once

struct SessionConfig;
class Backend;

struct Pinger {
  int interval;  // seconds; 0 means off
  bool pending;
  int next;      // due tick of the pending ping
  Backend* backend;
};

// A new pinger for `backend`, already scheduled when the interval is not 0.
Pinger* pinger_new(const SessionConfig& cfg, Backend* backend);
// Takes the new interval (and reschedules) when it differs from the old one.
void pinger_reconfigure(Pinger* pinger, const SessionConfig& old_cfg, const SessionConfig& new_cfg);
// Drops the pinger's pending timers, then frees it; null is allowed.
void pinger_free(Pinger* pinger);

struct PingerFree {
  void operator()(Pinger* p) const { pinger_free(p); }
};
