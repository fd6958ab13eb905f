// Lines are kept in a ring that grows in steps of 64 until it holds the
// most the store keeps; from then on each new line replaces the oldest.
#include "terminal/eventlog.h"

#include <ctime>

#include "terminal/logging.h"
#include "util/memory.h"
#include "util/texts.h"

EventLog::~EventLog() {
  for (int i = 0; i < count; i++) mem_free(lines[(first + i) % capacity]);
  mem_free(lines);
}

const char* event_log_add(EventLog* log, const char* text) {
  struct tm now;
  log_local_time(&now);
  char stamp[40];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S\t", &now);
  char* line = text_concat(stamp, text, nullptr);
  if (log->count == log->capacity && log->capacity < kEventLogMaxLines) {
    // Grow; the ring is still in order from index 0 until it is full.
    int cap = log->capacity + 64;
    if (cap > kEventLogMaxLines) cap = kEventLogMaxLines;
    log->lines = static_cast<char**>(mem_realloc(log->lines, size_t(cap), sizeof(char*)));
    log->capacity = cap;
  }
  if (log->count < log->capacity) {
    log->lines[(log->first + log->count) % log->capacity] = line;
    log->count++;
  } else {
    mem_free(log->lines[log->first]);
    log->lines[log->first] = line;
    log->first = (log->first + 1) % log->capacity;
    log->dropped++;
  }
  return line;
}

int event_log_count(const EventLog* log) { return log->count; }

const char* event_log_line(const EventLog* log, int i) {
  if (i < 0 || i >= log->count) return nullptr;
  return log->lines[(log->first + i) % log->capacity];
}
