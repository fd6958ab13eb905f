// The bell: rung, flashed or silent as the Beep setting says, with the
// overload protection that silences a stream of bells until a quiet period
// passes or a key is pressed.
#include "terminal/term_internal.h"
#include "util/timer.h"

void term_bell(Terminal* term) {
  int t = int(timer_tick_count());
  std::vector<int>& list = term->bell_times;
  if (!term->bell_overloaded) list.push_back(t);
  size_t drop = 0;
  while (drop < list.size() && t - list[drop] > term->cfg.BellOverloadT) drop++;
  list.erase(list.begin(), list.begin() + long(drop));
  // The list never needs to hold more than the overload count.
  if (list.size() > size_t(term->cfg.BellOverloadN > 0 ? term->cfg.BellOverloadN : 1) + 1)
    list.erase(list.begin());
  if (term->cfg.BellOverload) {
    if (term->bell_overloaded && t - term->last_bell >= term->cfg.BellOverloadS) {
      term->bell_overloaded = false;
    } else if (!term->bell_overloaded && int(list.size()) > term->cfg.BellOverloadN) {
      // BellOverloadN bells within the period still sound; the next one
      // starts the overload.
      term->bell_overloaded = true;
    }
  }
  term->last_bell = t;
  if (!term->cfg.BellOverload || !term->bell_overloaded) {
    if (term->win) term->win->ring_bell(term->cfg.Beep);
    if (term->cfg.Beep == 2) term_start_vbell(term, t);
  }
  term_seen_disp_event(term);
}

void term_key_seen(Terminal* term) {
  term->bell_times.clear();
  term->bell_overloaded = false;
  if (term->cfg.ScrollOnKey) {
    term->disptop = 0;
    term_schedule_update(term);
  }
}
