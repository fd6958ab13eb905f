// TimerQueue: the one process-wide list of pending one-shot timer callbacks.
//
// Modules ask for a function to be called with a context pointer after a
// delay; keepalives, rekeying, blinking, the bell flash, noise stirring and
// modem dialing all come through here. The queue owns no operating-system
// timer: it tells the front end, through the hook set with
// timer_set_next_changed_hook, whenever the earliest due tick changes, and
// the front end calls timer_run_due when its window timer fires.
//
// Ticks are values of the wrapping 32-bit millisecond counter (util/tick.h)
// held in an int; they are ordered by signed difference, so the wrap after
// 49.7 days does no harm as long as no timer is more than 2^31 ms away.
//
// Conventions for users:
// - There is no cancel. Re-scheduling users keep the due tick returned by
//   their latest timer_schedule and ignore calls whose given due tick is
//   older (given - kept, as a signed difference, below zero).
// - A user that is destroyed calls timer_forget_context first; callbacks for
//   that context never run afterwards.
// - A callback may call timer_schedule and timer_forget_context; the entry
//   being run has already left the queue.
// Single-threaded: everything runs on the thread of the main message loop.
#pragma once
#include <cstdint>

// Called with the caller's context and the due tick the timer was set for.
using TimerCallback = void (*)(void* context, int due);

// Schedules callback(context, due) for delay_ms from now and returns the due
// tick. A due tick not after the queue's current time (delay 0 or negative)
// becomes that time + 1. Scheduling the same callback and context for the
// same due tick twice queues it once (both calls return the same tick).
int timer_schedule(int delay_ms, TimerCallback callback, void* context);

// Runs every timer that is due. `hint` is the tick the front end asked to be
// woken at: when the real tick count is within 20 ms of it either way, the
// hint is taken as the current time. Returns true and stores the earliest
// remaining due tick in *next (when next is not null) if timers remain;
// returns false, leaving *next alone, when the queue is empty.
bool timer_run_due(int hint, int* next);

// Forgets `context`: its pending timers are discarded unrun.
void timer_forget_context(void* context);

// The front end's "earliest due tick changed" notification; null (the
// initial state) means nobody is told.
void timer_set_next_changed_hook(void (*hook)(int due));

// The tick count the queue reads (the platform counter unless replaced).
uint32_t timer_tick_count();
// Milliseconds from now until `due`, at least 1: the interval for the
// front end's window timer when the hook reports `due`.
int timer_interval_until(int due);

// --- For tests ---------------------------------------------------------------
// Replaces the tick source; null restores the platform counter.
void timer_set_tick_source(uint32_t (*source)());
// Discards the queue and every pending entry; the next call creates a fresh
// one (reading the tick source for its starting time). Hook and tick source
// stay as they are.
void timer_reset_for_tests();
// Entries queued, stale ones included.
int timer_pending_count();
