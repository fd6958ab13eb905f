// The event log store: every log_event line of the session, stamped with
// the local time as "%Y-%m-%d %H:%M:%S\t", kept for the event log window.
// Only the newest kEventLogMaxLines lines are kept: the remote side can
// produce events without end.
#pragma once

constexpr int kEventLogMaxLines = 10000;
struct EventLog {
  char** lines = nullptr;  // ring of owned texts
  int capacity = 0;        // grown by 64 up to kEventLogMaxLines
  int count = 0;
  int first = 0;  // ring index of the oldest line
  long dropped = 0;

  EventLog() = default;
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  ~EventLog();
};
// Stamps and stores a line; returns the stored text (valid until dropped).
const char* event_log_add(EventLog* log, const char* text);
int event_log_count(const EventLog* log);
// Line i, oldest first.
const char* event_log_line(const EventLog* log, int i);

