// Session logging and the SSH packet log.
//
// A LogContext writes the session log file: the terminal's printable output
// (LogType 1), all received output (2), or SSH packets as a readable hex dump
// (3), optionally with raw data (4). The file name may hold &Y &M &D &T &H
// placeholders; an existing file is overwritten, appended to or the user is
// asked (LogFileClash 1, 0, -1). The file opens lazily at the first write.
//
// The event log store is in terminal/eventlog.h.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "backends/backend.h"
#include "terminal/eventlog.h"
#include "util/bytequeue.h"

// Who answers "the log file exists: overwrite, append or cancel?". Returns 2
// overwrite, 1 append, 0 disable logging for this session, or a negative
// number when the answer will come later through cb(ctx, answer).
class LogFileAsker {
 public:
  virtual ~LogFileAsker() = default;
  virtual int ask_log_file_action(const char* filename, QuestionCallback cb, void* ctx) = 0;
};

enum LogType : int { LGTYP_NONE = 0, LGTYP_ASCII = 1, LGTYP_DEBUG = 2, LGTYP_PACKETS = 3,
                     LGTYP_SSHRAW = 4 };
enum LogClash : int { LGXF_OVR = 1, LGXF_APN = 0, LGXF_ASK = -1 };

// The settings the logger reads, named as their store keys.
struct LogSettings {
  char LogFileName[260] = "halde.log";
  int LogType = 0;
  int LogFileClash = LGXF_ASK;
  int LogFlush = 1;
  int SSHLogOmitPasswords = 1;
  int SSHLogOmitData = 0;
  char HostName[512] = "";
};
namespace log_detail {
template <typename F> const char* filename_chars(const F& f) {
  if constexpr (requires { f.path; }) return f.path;
  else return f;
}
inline void copy_text(char* dst, const char* src, int size) {
  int i = 0;
  for (; i < size - 1 && src[i]; i++) dst[i] = src[i];
  dst[i] = 0;
}
}  // namespace log_detail
// Copies the members above from the session's settings record.
template <typename Cfg>
LogSettings log_settings_from(const Cfg& cfg) {
  LogSettings s;
  log_detail::copy_text(s.LogFileName, log_detail::filename_chars(cfg.LogFileName),
                        int(sizeof s.LogFileName));
  s.LogType = cfg.LogType;
  s.LogFileClash = cfg.LogFileClash;
  s.LogFlush = cfg.LogFlush;
  s.SSHLogOmitPasswords = cfg.SSHLogOmitPasswords;
  s.SSHLogOmitData = cfg.SSHLogOmitData;
  log_detail::copy_text(s.HostName, cfg.HostName, int(sizeof s.HostName));
  return s;
}

enum LogState : int { L_CLOSED = 0, L_OPENING = 1, L_OPEN = 2, L_ERROR = 3 };

// While the question about an existing file is open, at most this much
// output waits for the answer; more is dropped.
constexpr int kLogPendingMax = 1024 * 1024;

struct LogContext {
  FILE* file = nullptr;
  int state = L_CLOSED;
  ByteQueue queue;  // data written while opening
  Frontend* frontend = nullptr;
  LogFileAsker* asker = nullptr;
  LogSettings cfg;
  char filename[260] = "";  // the expanded name
};

// Local time for log headers, file names and the event log. Tests install a
// fixed clock; null restores the system's.
using LogClock = void (*)(struct tm* out);
void log_set_clock(LogClock clock);
void log_local_time(struct tm* out);

LogContext* log_create(Frontend* fe, LogFileAsker* asker, const LogSettings& cfg);
void log_free(LogContext* ctx);
// New settings: a changed file name, host or type closes the file and opens
// it again under the new settings.
void log_reconfigure(LogContext* ctx, const LogSettings& cfg);
// Opens the log (nothing unless closed and LogType is set).
void log_open(LogContext* ctx);
// The answer to the existing-file question: 0 cancel, 1 append, 2 write new.
void log_file_answer(LogContext* ctx, int mode);
void log_close(LogContext* ctx);
void log_write(LogContext* ctx, const void* data, int len);
// One byte of output of a kind (1 printable, 2 raw); written when LogType is
// that kind.
void log_traffic(LogContext* ctx, int c, int kind);
// Flushes the file when LogFlush is on and it is open.
void log_flush(LogContext* ctx);
// An event line, written to the file in the SSH packet modes. (Inside a
// Frontend's own log_event, call it as ::log_event: the member hides it.)
void log_event(LogContext* ctx, const char* text);

enum PacketDirection : int { PKT_INCOMING = 0, PKT_OUTGOING = 1 };
enum LogBlankType : int { PKTLOG_EMIT = 0, PKTLOG_BLANK = 1, PKTLOG_OMIT = 2 };
// A region of a packet shown as XX (blank) or left out (omit).
struct LogBlank {
  int offset;
  int len;
  int type;
};
// Logs a packet in the SSH packet modes: a header line and the hex dump.
// `blanks` are sorted by offset. texttype null: raw data (mode 4 only).
void log_packet(LogContext* ctx, int direction, int type, const char* texttype,
                const void* data, int len, int n_blanks, const LogBlank* blanks);

// Expands &Y &M &D &T &H (either case) and && in a log file name; any other
// "&x" stays as it is, a trailing "&" is dropped. out receives at most 259
// characters and a terminator.
void log_expand_filename(char out[260], const char* name, const char* host,
                         const struct tm* tm);

