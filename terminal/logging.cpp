// The session log and the packet hex dump.
#include "terminal/logging.h"

#include <cstring>

#include "util/memory.h"
#include "util/texts.h"

namespace {

LogClock g_clock = nullptr;

// Output that triggers no write is dropped silently. While the question is open a chunk is queued
// whole or not at all: with 1048570 bytes waiting, 10 more are refused, yet a later chunk of 6
// still fits.
void write_raw(LogContext* ctx, const void* data, int len) {
  if (len <= 0) return;
  switch (ctx->state) {
    case L_OPENING:
      if (bytequeue_size(&ctx->queue) + len <= kLogPendingMax)
        bytequeue_append(&ctx->queue, data, size_t(len));
      break;
    case L_OPEN:
      fwrite(data, 1, size_t(len), ctx->file);
      break;
    default:
      break;  // closed without a log type, or in error: dropped
  }
}

void write_text(LogContext* ctx, const char* text) { log_write(ctx, text, int(strlen(text))); }

void report(LogContext* ctx, const char* text) {
  if (ctx->frontend) ctx->frontend->log_event(text);
}

// The asker may answer at any later time; an answer that finds the log closed or already settled
// is ignored.
void answer_callback(void* ctx, int result) {
  LogContext* log = static_cast<LogContext*>(ctx);
  if (log->state == L_OPENING) log_file_answer(log, result);
}

bool file_exists(const char* name) {
  FILE* f = fopen(name, "r");
  if (!f) return false;
  fclose(f);
  return true;
}

// Pads with zeros to at least `digits`, so 7 with 2 digits gives "07". Stopping at 259 leaves the
// last byte of the name for the terminator.
void put_number(char* out, int* n, int value, int digits) {
  char buf[16];
  snprintf(buf, sizeof buf, "%0*d", digits, value);
  for (const char* s = buf; *s && *n < 259; s++) out[(*n)++] = *s;
}

}  // namespace

void log_set_clock(LogClock clock) { g_clock = clock; }

void log_local_time(struct tm* out) {
  if (g_clock) return g_clock(out);
  time_t now = time(nullptr);
  struct tm* t = localtime(&now);  // the one user-interface thread calls this
  // If the time can't be converted the fields are zero, which a file name shows as year 1900,
  // month 01, day 00.
  if (t) *out = *t;
  else memset(out, 0, sizeof *out);
}

void log_expand_filename(char out[260], const char* name, const char* host,
                         const struct tm* tm) {
  // n never passes 259, so the final terminator fits. With host "box" in March 2024, "&h-&y&m.log"
  // becomes "box-202403.log": tm_year 124 + 1900, tm_mon 2 + 1.
  int n = 0;
  for (const char* s = name; *s && n < 259; s++) {
    if (*s != '&') {
      out[n++] = *s;
      continue;
    }
    char c = s[1];
    if (!c) break;  // a trailing "&" is dropped
    s++;
    switch (c) {
      case 'Y': case 'y': put_number(out, &n, tm->tm_year + 1900, 4); break;
      case 'M': case 'm': put_number(out, &n, tm->tm_mon + 1, 2); break;
      case 'D': case 'd': put_number(out, &n, tm->tm_mday, 2); break;
      case 'T': case 't':
        put_number(out, &n, tm->tm_hour, 2);
        put_number(out, &n, tm->tm_min, 2);
        put_number(out, &n, tm->tm_sec, 2);
        break;
      case 'H': case 'h':
        for (const char* h = host ? host : ""; *h && n < 259; h++) out[n++] = *h;
        break;
      case '&': out[n++] = '&'; break;
      default:
        out[n++] = '&';
        // The "&" just stored may have taken the last free place, so the room is tested again.
        if (n < 259) out[n++] = c;
        break;
    }
  }
  out[n] = 0;
}

// Opens nothing yet. The settings are copied, but the frontend and asker stay the caller's:
// log_free doesn't delete them, and they must outlive their use here.
LogContext* log_create(Frontend* fe, LogFileAsker* asker, const LogSettings& cfg) {
  LogContext* ctx = new LogContext;
  ctx->frontend = fe;
  ctx->asker = asker;
  ctx->cfg = cfg;
  return ctx;
}

void log_free(LogContext* ctx) {
  if (!ctx) return;
  log_close(ctx);
  delete ctx;
}

// Also leaves L_ERROR, so the next log_write tries to open again. Output still waiting for an
// answer is discarded.
void log_close(LogContext* ctx) {
  if (ctx->file) fclose(ctx->file);
  ctx->file = nullptr;
  ctx->state = L_CLOSED;
  bytequeue_clear(&ctx->queue);
}

void log_reconfigure(LogContext* ctx, const LogSettings& cfg) {
  // Must be worked out before cfg is overwritten, and the reopening must follow the copy because
  // log_open reads ctx->cfg. A change of LogFlush or LogFileClash alone keeps the current file.
  const bool changed = strcmp(ctx->cfg.LogFileName, cfg.LogFileName) != 0 ||
                       strcmp(ctx->cfg.HostName, cfg.HostName) != 0 ||
                       ctx->cfg.LogType != cfg.LogType;
  if (changed) log_close(ctx);
  ctx->cfg = cfg;
  if (changed) log_open(ctx);
}

void log_open(LogContext* ctx) {
  // L_ERROR counts as not closed, so a refused or failed log isn't tried again, nor the user asked
  // again, at each write.
  if (ctx->state != L_CLOSED || ctx->cfg.LogType == LGTYP_NONE) return;
  struct tm now;
  log_local_time(&now);
  // The expanded name is kept in the context, so a late answer opens the very file the user was
  // asked about.
  log_expand_filename(ctx->filename, ctx->cfg.LogFileName, ctx->cfg.HostName, &now);
  int mode = 2;
  if (file_exists(ctx->filename)) {
    if (ctx->cfg.LogFileClash == LGXF_OVR) {
      mode = 2;
    } else if (ctx->cfg.LogFileClash == LGXF_APN) {
      mode = 1;
    } else {
      // Set before asking: output arriving meanwhile is then queued, and answer_callback accepts
      // an answer only in this state. Without an asker the mode is 0, which disables the log.
      ctx->state = L_OPENING;
      mode = ctx->asker ? ctx->asker->ask_log_file_action(ctx->filename, answer_callback, ctx) : 0;
      if (mode < 0) return;  // the answer comes through the callback
    }
  }
  log_file_answer(ctx, mode);
}

void log_file_answer(LogContext* ctx, int mode) {
  if (mode == 1 || mode == 2) {
    // Binary mode keeps bytes and CR LF exactly as given, with no line-end translation. A failed
    // fopen leads to L_ERROR, where later output is dropped.
    ctx->file = fopen(ctx->filename, mode == 1 ? "ab" : "wb");
    ctx->state = ctx->file ? L_OPEN : L_ERROR;
  } else {
    ctx->state = L_ERROR;
  }
  if (ctx->state == L_OPEN) {
    struct tm now;
    log_local_time(&now);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%Y.%m.%d %H:%M:%S", &now);
    char* header = text_format(
        "=~=~=~=~=~=~=~=~=~=~=~= Halde log %s =~=~=~=~=~=~=~=~=~=~=~=\r\n", stamp);
    // Written directly to the file, so the header precedes whatever waits in the queue.
    fwrite(header, 1, strlen(header), ctx->file);
    mem_free(header);
  }
  static const char* const kModeNames[] = {"unknown", "ASCII", "raw", "SSH packets",
                                           "SSH raw data"};
  const int type = ctx->cfg.LogType;
  // A mode of 0 is the user's refusal; "Error writing" is left for an open that was tried and
  // failed, or an unknown answer.
  const char* how = ctx->state == L_OPEN ? (mode == 1 ? "Appending" : "Writing new")
                    : mode == 0          ? "Disabled writing"
                                         : "Error writing";
  char* event = text_format("%s session log (%s mode) to file: %s", how,
                            type >= 1 && type <= 4 ? kModeNames[type] : kModeNames[0],
                            ctx->filename);
  // The state is already settled here, so a frontend that passes this event back into the log
  // doesn't start a second opening.
  report(ctx, event);
  mem_free(event);

  // What arrived while the question was open.
  while (bytequeue_size(&ctx->queue) > 0) {
    const uint8_t* data;
    int len;
    bytequeue_front(&ctx->queue, &data, &len);
    // After a refusal or error the queue is still consumed, only without writing, so nothing stale
    // remains.
    if (ctx->state == L_OPEN) fwrite(data, 1, size_t(len), ctx->file);
    bytequeue_consume(&ctx->queue, len);
  }
}

void log_write(LogContext* ctx, const void* data, int len) {
  // Opening may end in any state; write_raw then writes, queues or drops these same bytes, so the
  // write that triggers the opening isn't lost.
  if (ctx->state == L_CLOSED) log_open(ctx);
  write_raw(ctx, data, len);
}

void log_traffic(LogContext* ctx, int c, int kind) {
  // Kinds don't include each other: with LogType 2 a call of kind 1 writes nothing. Flushing is
  // left to the caller.
  if (ctx->cfg.LogType > 0 && ctx->cfg.LogType == kind) {
    char byte = char(c);
    log_write(ctx, &byte, 1);
  }
}

void log_flush(LogContext* ctx) {
  if (ctx->cfg.LogFlush && ctx->state == L_OPEN) fflush(ctx->file);
}

void log_event(LogContext* ctx, const char* text) {
  if (!ctx) return;
  if (ctx->cfg.LogType == LGTYP_PACKETS || ctx->cfg.LogType == LGTYP_SSHRAW) {
    write_text(ctx, "Event Log: ");
    write_text(ctx, text);
    write_text(ctx, "\r\n");
    log_flush(ctx);
  }
}

void log_packet(LogContext* ctx, int direction, int type, const char* texttype,
                const void* data, int len, int n_blanks, const LogBlank* blanks) {
  const int lt = ctx->cfg.LogType;
  if (!(lt == LGTYP_SSHRAW || (lt == LGTYP_PACKETS && texttype))) return;
  const char* dir = direction == PKT_OUTGOING ? "Outgoing" : "Incoming";
  char line[96];
  if (texttype) {
    char* header = text_format("%s packet type %d / 0x%02x (%s)\r\n", dir, type, type, texttype);
    write_text(ctx, header);
    mem_free(header);
  } else {
    snprintf(line, sizeof line, "%s raw data\r\n", dir);
    write_text(ctx, line);
  }

  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  int output_pos = 0;  // bytes in the current line
  int omitted = 0;
  int blk = 0;
  for (int p = 0; p < len;) {
    while (blk < n_blanks && p >= blanks[blk].offset + blanks[blk].len) blk++;
    // Since p only grows and the regions are sorted, one index is enough. A region with offset 4
    // and len 8 covers bytes 4 to 11 and is passed at 12.
    const int blktype =
        (blk < n_blanks && p >= blanks[blk].offset) ? blanks[blk].type : PKTLOG_EMIT;
    if (blktype != PKTLOG_OMIT && omitted) {
      char note[64];
      snprintf(note, sizeof note, "  (%d byte%s omitted)\r\n", omitted, omitted == 1 ? "" : "s");
      write_text(ctx, note);
      omitted = 0;
    }
    if (!output_pos && !omitted) {
      // Ten characters of offset and 67 blanks. Hex pairs start at column 12 + 3k, the last at 57,
      // and the text column at 61. After a gap the offset is still rounded down: restarting at
      // byte 25 prints 00000010 and fills column 9.
      snprintf(line, sizeof line, "  %08x%67s", p - (p % 16), "");
    }
    if (blktype == PKTLOG_OMIT) {
      omitted++;
    } else {
      static const char hex[] = "0123456789abcdef";
      int c;
      const int k = p % 16;
      if (blktype == PKTLOG_BLANK) {
        c = 'X';
        line[12 + 3 * k] = 'X';
        line[13 + 3 * k] = 'X';
      } else {
        c = bytes[p];
        line[12 + 3 * k] = hex[c >> 4];
        line[13 + 3 * k] = hex[c & 15];
      }
      line[61 + k] = (c >= 0x20 && c < 0x7F) ? char(c) : '.';
      output_pos = k + 1;
    }
    p++;
    // The first omitted byte also ends a line, so the bytes before a gap are written ahead of its
    // note.
    if ((p % 16) == 0 || p == len || omitted) {
      if (output_pos) {
        // The third byte is the terminator, which cuts off the unused padding. A full row puts it
        // at index 79, within line[96].
        memcpy(line + 61 + output_pos, "\r\n", 3);
        write_text(ctx, line);
        output_pos = 0;
      }
    }
  }
  // The loop writes a note only when a shown byte follows, so a gap reaching the packet's end is
  // reported here.
  if (omitted) {
    char note[64];
    snprintf(note, sizeof note, "  (%d byte%s omitted)\r\n", omitted, omitted == 1 ? "" : "s");
    write_text(ctx, note);
  }
  log_flush(ctx);
}
