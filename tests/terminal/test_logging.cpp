// Logging to real files: overwrite, append, the question, the name
// expansions, the modes, the packet dump; the event log store.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "terminal/charset.h"
#include "terminal/ldisc.h"
#include "terminal/logging.h"

namespace {

// Runs the session log against real files and compares their exact bytes once the log is freed.
// The Logging fixture gives each test its own temporary directory and installs this fixed clock,
// so that headers and expanded names are predictable. EventRecorder serves as both front end and
// asker: it collects the reported events and supplies the answer when a file already exists. The
// clock is shared by the whole process, so it is set before a log is created and reset with null
// afterwards. The last tests cover the event log store and the adapters from the session record.
void fixed_clock(struct tm* out) {
  memset(out, 0, sizeof *out);
  out->tm_year = 110;  // 2010-03-04 12:34:56
  out->tm_mon = 2;
  out->tm_mday = 4;
  out->tm_hour = 12;
  out->tm_min = 34;
  out->tm_sec = 56;
}

class EventRecorder : public Frontend, public LogFileAsker {
 public:
  std::vector<std::string> events;
  std::vector<std::string> asked;
  // 2 overwrites, 1 appends, 0 leaves the file alone and turns logging off, and -1 means the
  // answer comes later through saved_cb.
  int answer = 2;
  // Kept with its context so that a test can deliver a late answer itself.
  QuestionCallback saved_cb = nullptr;
  void* saved_ctx = nullptr;
  int deliver_output(bool, const char*, int) override { return 0; }
  void deliver_untrusted_output(const char*, int) override {}
  int prompt_user(PromptSet*, const unsigned char*, int) override { return -1; }
  void log_event(const char* text) override { events.push_back(text); }
  void fatal_error(const char*, ...) override {}
  void notify_remote_exit() override {}
  void update_specials_menu() override {}
  int verify_host_key(const char*, int, const char*, const char*, const char*, QuestionCallback,
                      void*) override {
    return 0;
  }
  int confirm_weak_algorithm(const char*, const char*, QuestionCallback, void*) override {
    return 0;
  }
  void set_busy_status(int) override {}
  int ask_log_file_action(const char* filename, QuestionCallback cb, void* ctx) override {
    asked.push_back(filename);
    saved_cb = cb;
    saved_ctx = ctx;
    return answer;
  }
};

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// Must agree with fixed_clock to the second. It is written at each opening, so an appended file
// has it between the old data and the new.
const std::string kHeader =
    "=~=~=~=~=~=~=~=~=~=~=~= Halde log 2010.03.04 12:34:56 =~=~=~=~=~=~=~=~=~=~=~=\r\n";

class Logging : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    log_set_clock(fixed_clock);
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp requires the six trailing X characters and replaces
    // them in place, hence the writable, NUL-terminated copy in buf.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/morva-log-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
#ifdef _WIN32
    // mingw lacks mkdtemp: a name of our own under the Wine temp folder.
    snprintf(buf.data(), buf.size(), "%s", (std::string(getenv("TEMP") ? getenv("TEMP") : ".") +
                                            "\\morva-log-" + std::to_string(rand())).c_str());
    ASSERT_EQ(system(("mkdir \"" + std::string(buf.data()) + "\"").c_str()), 0);
#else
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
#endif
    dir = buf.data();
  }
  void TearDown() override {
    log_set_clock(nullptr);
#ifdef _WIN32
    (void)!system(("rmdir /s /q \"" + dir + "\"").c_str());
#else
    (void)!system(("rm -rf '" + dir + "'").c_str());
#endif
  }
  std::string path(const std::string& name) { return dir + "/" + name; }
  // Places the file in the directory of the test. The host name "example" is what &H turns into in
  // file names.
  LogSettings settings(const std::string& name, int type, int clash) {
    LogSettings s;
    snprintf(s.LogFileName, sizeof s.LogFileName, "%s", path(name).c_str());
    s.LogType = type;
    s.LogFileClash = clash;
    strcpy(s.HostName, "example");
    return s;
  }
};

TEST(LogNames, Expansion) {
  struct tm tm;
  fixed_clock(&tm);
  // The letters work in either case. A doubled & gives one, an unknown letter keeps its &, and a
  // lone & at the end disappears.
  const struct {
    const char* name;
    const char* want;
  } rows[] = {
      {"log-&H-&Y&M&D.txt", "log-example-20100304.txt"},
      {"&y&m&d-&t-&h", "20100304-123456-example"},
      {"a&&b", "a&b"},
      {"a&xb", "a&xb"},
      {"trail&", "trail"},
      {"&", ""},
      {"plain.log", "plain.log"},
  };
  for (const auto& r : rows) {
    char out[260];
    log_expand_filename(out, r.name, "example", &tm);
    EXPECT_STREQ(out, r.want) << r.name;
  }
  // Cut at 259 characters however long the host.
  std::string host(600, 'h');
  char out[260];
  log_expand_filename(out, "x-&H-&H", host.c_str(), &tm);
  EXPECT_EQ(strlen(out), 259u);
}

TEST_F(Logging, WritesNewFileWithHeaderAndReportsIt) {
  EventRecorder fe;
  // LGXF_ASK is set, but the file does not exist yet, so no question may be asked.
  LogContext* ctx = log_create(&fe, &fe, settings("s-&H-&Y&M&D.log", LGTYP_DEBUG, LGXF_ASK));
  log_write(ctx, "hello", 5);
  log_free(ctx);
  EXPECT_EQ(read_file(path("s-example-20100304.log")), kHeader + "hello");
  ASSERT_EQ(fe.events.size(), 1u);
  EXPECT_EQ(fe.events[0], "Writing new session log (raw mode) to file: " +
                              path("s-example-20100304.log"));
  EXPECT_TRUE(fe.asked.empty());
}

TEST_F(Logging, ClashOverwriteAppendAsk) {
  // An answer of -9 marks rows where the asker must not be called; the check on asked confirms it.
  // With answer 0 the file keeps just "old", without even a header.
  const struct {
    int clash, answer;
    std::string want, event;
  } rows[] = {
      {LGXF_OVR, -9, kHeader + "new", "Writing new"},
      {LGXF_APN, -9, "old" + kHeader + "new", "Appending"},
      {LGXF_ASK, 2, kHeader + "new", "Writing new"},
      {LGXF_ASK, 1, "old" + kHeader + "new", "Appending"},
      {LGXF_ASK, 0, "old", "Disabled writing"},
  };
  for (const auto& r : rows) {
    // Restores the old contents for each row, because the previous row has changed the file.
    write_file(path("clash.log"), "old");
    EventRecorder fe;
    fe.answer = r.answer;
    LogContext* ctx = log_create(&fe, &fe, settings("clash.log", LGTYP_ASCII, r.clash));
    log_traffic(ctx, 'n', 1);
    log_traffic(ctx, 'x', 2);  // another kind: not in this mode
    // Joins the "n" accepted from log_traffic to make "new". The "x" of the other kind would show
    // up between them if it got through.
    log_write(ctx, "ew", 2);
    log_free(ctx);
    EXPECT_EQ(read_file(path("clash.log")), r.want) << r.clash << " " << r.answer;
    EXPECT_EQ(fe.asked.size(), r.clash == LGXF_ASK ? 1u : 0u);
    ASSERT_EQ(fe.events.size(), 1u);
    EXPECT_EQ(fe.events[0], r.event + " session log (ASCII mode) to file: " + path("clash.log"));
  }
}

TEST_F(Logging, LaterAnswerReleasesQueuedData) {
  write_file(path("later.log"), "old");
  EventRecorder fe;
  fe.answer = -1;  // answered later
  LogContext* ctx = log_create(&fe, &fe, settings("later.log", LGTYP_DEBUG, LGXF_ASK));
  // The question is still open, so the bytes are queued and the state stays at L_OPENING.
  log_write(ctx, "queued ", 7);
  EXPECT_EQ(ctx->state, L_OPENING);
  // Larger than the whole queue by itself. It is dropped entirely rather than cut to fit, since
  // the expected file has no "b" in it.
  std::string big(kLogPendingMax + 100, 'b');
  log_write(ctx, big.data(), int(big.size()));  // beyond the bound: dropped
  ASSERT_NE(fe.saved_cb, nullptr);
  // Answering 1 opens the file for appending and writes the queue first, so "queued " lands before
  // "after".
  fe.saved_cb(fe.saved_ctx, 1);
  EXPECT_EQ(ctx->state, L_OPEN);
  log_write(ctx, "after", 5);
  log_free(ctx);
  EXPECT_EQ(read_file(path("later.log")), "old" + kHeader + "queued after");
}

// The parent directory is missing, so opening fails. The state stays at L_ERROR and the second
// write adds no further event, which leaves a single report.
TEST_F(Logging, UnopenableFileIsAnErrorNotASuccess) {
  EventRecorder fe;
  LogContext* ctx = log_create(&fe, &fe, settings("no/such/dir/x.log", LGTYP_DEBUG, LGXF_OVR));
  log_write(ctx, "x", 1);
  EXPECT_EQ(ctx->state, L_ERROR);
  log_write(ctx, "y", 1);  // dropped silently
  log_free(ctx);
  ASSERT_EQ(fe.events.size(), 1u);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(fe.events[0].rfind("Error writing session log (raw mode) to file: ", 0), 0u);
}

// With logging off, no call may create the file or report anything to the front end, not even
// log_event.
TEST_F(Logging, NoneWritesNothing) {
  EventRecorder fe;
  LogContext* ctx = log_create(&fe, &fe, settings("none.log", LGTYP_NONE, LGXF_OVR));
  log_write(ctx, "x", 1);
  log_traffic(ctx, 'x', 1);
  log_event(ctx, "event");
  log_free(ctx);
  EXPECT_TRUE(fe.events.empty());
  EXPECT_FALSE(std::ifstream(path("none.log")).good());
}

TEST_F(Logging, ReconfigureReopensOnlyOnChange) {
  EventRecorder fe;
  LogSettings s = settings("a.log", LGTYP_DEBUG, LGXF_OVR);
  LogContext* ctx = log_create(&fe, &fe, s);
  log_write(ctx, "1", 1);
  // A flush setting alone must not reopen the file. Under LGXF_OVR a reopening would start the
  // file again and lose the "1", so finding "12" after one header proves it stayed open.
  s.LogFlush = 0;
  log_reconfigure(ctx, s);  // same file and type: stays open
  log_write(ctx, "2", 1);
  LogSettings s2 = settings("b.log", LGTYP_DEBUG, LGXF_OVR);
  log_reconfigure(ctx, s2);  // another file: reopened at once
  EXPECT_EQ(ctx->state, L_OPEN);
  log_write(ctx, "3", 1);
  log_free(ctx);
  EXPECT_EQ(read_file(path("a.log")), kHeader + "12");
  EXPECT_EQ(read_file(path("b.log")), kHeader + "3");
  // One event for each file opened, and none for the change of the flush setting.
  EXPECT_EQ(fe.events.size(), 2u);
}

// Builds an expected dump row by column: the offset in eight hex digits after two spaces, hex from
// column 12, characters from column 61. Sixteen bytes take 47 columns of hex and so end at column
// 58. Leading spaces in hex and chars leave the places of absent bytes empty.
std::string dump_line(int offset, const std::string& hex, const std::string& chars) {
  char head[16];
  snprintf(head, sizeof head, "  %08x", offset);
  std::string line = std::string(head) + std::string(67, ' ');
  for (size_t i = 0; i < hex.size(); i++) line[12 + i] = hex[i];
  for (size_t i = 0; i < chars.size(); i++) line[61 + i] = chars[i];
  // Cuts the padding after the last character, since a short row ends there and not at the full
  // width.
  line.resize(61 + chars.size());
  return line + "\r\n";
}

TEST_F(Logging, PacketDump) {
  EventRecorder fe;
  LogContext* ctx = log_create(&fe, &fe, settings("pkt.log", LGTYP_SSHRAW, LGXF_OVR));
  uint8_t data[20];
  for (int i = 0; i < 20; i++) data[i] = uint8_t('a' + i);
  // An unprintable byte, which the character column shows as a dot.
  data[1] = 0x01;
  // The fields are offset, length and kind. Bytes 4 to 7 keep their places but show as XX.
  const LogBlank blank[] = {{4, 4, PKTLOG_BLANK}};
  log_packet(ctx, PKT_OUTGOING, 50, "SSH2_MSG_USERAUTH_REQUEST", data, 20, 1, blank);
  // Leaves out bytes 4 to 19, so 4 of the 20 bytes are printed, followed by a note of 16 omitted.
  const LogBlank omit[] = {{4, 16, PKTLOG_OMIT}};
  log_packet(ctx, PKT_INCOMING, 94, "SSH2_MSG_CHANNEL_DATA", data, 20, 1, omit);
  // An omission in the middle splits the row: bytes 0 and 1, the note, then offset 0 again with
  // byte 3 in its own column, after nine spaces of hex and three of text.
  const LogBlank one[] = {{2, 1, PKTLOG_OMIT}};
  // Type 0 with no name is logged under the heading "Incoming raw data".
  log_packet(ctx, PKT_INCOMING, 0, nullptr, data, 4, 1, one);
  log_event(ctx, "Sent password");
  log_free(ctx);
  const std::string want =
      kHeader + "Outgoing packet type 50 / 0x32 (SSH2_MSG_USERAUTH_REQUEST)\r\n" +
      dump_line(0, "61 01 63 64 XX XX XX XX 69 6a 6b 6c 6d 6e 6f 70", "a.cdXXXXijklmnop") +
      dump_line(16, "71 72 73 74", "qrst") +
      "Incoming packet type 94 / 0x5e (SSH2_MSG_CHANNEL_DATA)\r\n" +
      dump_line(0, "61 01 63 64", "a.cd") + "  (16 bytes omitted)\r\n" +
      "Incoming raw data\r\n" + dump_line(0, "61 01", "a.") + "  (1 byte omitted)\r\n" +
      dump_line(0, "         64", "   d") + "Event Log: Sent password\r\n";
  EXPECT_EQ(read_file(path("pkt.log")), want);
}

// Type 0 data is left out in this mode, while a packet with an empty body still gets its heading
// line.
TEST_F(Logging, PacketModeSkipsRawData) {
  EventRecorder fe;
  LogContext* ctx = log_create(&fe, &fe, settings("p3.log", LGTYP_PACKETS, LGXF_OVR));
  log_packet(ctx, PKT_INCOMING, 0, nullptr, "abc", 3, 0, nullptr);
  log_packet(ctx, PKT_INCOMING, 2, "SSH2_MSG_IGNORE", "", 0, 0, nullptr);
  log_free(ctx);
  EXPECT_EQ(read_file(path("p3.log")),
            kHeader + "Incoming packet type 2 / 0x02 (SSH2_MSG_IGNORE)\r\n");
}

TEST(EventLogStore, StampsAndBounds) {
  log_set_clock(fixed_clock);
  EventLog log;
  EXPECT_STREQ(event_log_add(&log, "first"), "2010-03-04 12:34:56\tfirst");
  EXPECT_EQ(event_log_count(&log), 1);
  for (int i = 1; i < kEventLogMaxLines + 5; i++)
    event_log_add(&log, ("line " + std::to_string(i)).c_str());
  EXPECT_EQ(event_log_count(&log), kEventLogMaxLines);
  EXPECT_EQ(log.dropped, 5);
  EXPECT_STREQ(event_log_line(&log, 0), "2010-03-04 12:34:56\tline 5");
  EXPECT_STREQ(event_log_line(&log, kEventLogMaxLines - 1),
               ("2010-03-04 12:34:56\tline " + std::to_string(kEventLogMaxLines + 4)).c_str());
  // The index just past the end gives null.
  EXPECT_EQ(event_log_line(&log, kEventLogMaxLines), nullptr);
  // This test does not use the fixture, so it must reset the shared clock itself.
  log_set_clock(nullptr);
}

TEST(SettingsAdapters, TakeTheSessionRecord) {
  // Static storage zeroes the record, so fields not assigned below have a known value when the
  // adapters read them.
  static SessionConfig cfg;  // zeroed
  strcpy(cfg.LogFileName, "x.log");
  cfg.LogType = 2;
  cfg.LogFileClash = 0;
  strcpy(cfg.HostName, "h");
  cfg.LocalEcho = 1;
  cfg.Protocol = PROT_TELNET;
  strcpy(cfg.LineCodePage, "KOI8-U");
  cfg.FontVTMode = 3;
  LogSettings ls = log_settings_from(cfg);
  EXPECT_STREQ(ls.LogFileName, "x.log");
  EXPECT_EQ(ls.LogType, 2);
  EXPECT_EQ(ls.LogFileClash, 0);
  EXPECT_STREQ(ls.HostName, "h");
  LdiscSettings ds = ldisc_settings_from(cfg);
  EXPECT_EQ(ds.LocalEcho, 1);
  EXPECT_EQ(ds.Protocol, PROT_TELNET);
  CharsetSettings cs = charset_settings_from(cfg);
  EXPECT_STREQ(cs.LineCodePage, "KOI8-U");
  EXPECT_EQ(cs.FontVTMode, 3);
}

}  // namespace
