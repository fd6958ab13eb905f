// The serial port over termios against real pseudo-terminals: the line
// settings as the far end sees them, data both ways through the event path
// of the pump, settings changed in mid-session, and ports that are missing,
// busy or not ports at all.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "transport/serial.h"
#include "util/memory.h"
#include "util/timer.h"

namespace {

// Owns both ends of a pseudo-terminal pair. The slave descriptor stays open for the object's whole
// life, so a port that opens and closes `path` is not the last user of that end. Must not be
// copied, since both copies would close the same descriptors.
struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[128];
    // On failure `path` stays empty, which is what a test can check before using the pair.
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // The settings the far end sees (the pair shares one set).
  termios settings() const {
    termios t{};
    tcgetattr(master, &t);
    return t;
  }
  // Collects for the full time instead of returning at the first bytes, so a result also shows
  // that nothing more followed, and an empty one that nothing came at all.
  std::string read_for(int ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Without this a read with no data waiting would block and the time limit would never be
    // looked at. The master stays non-blocking afterwards.
    fcntl(master, F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < end) {
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) got.append(buf, size_t(n));
      else usleep(5000);
    }
    return got;
  }
};

// One port with its settings and everything it has shown. Its own address is the callback context,
// so it must stay where it was built while the port exists.
struct Live {
  // Declared before `port`, so it is destroyed after the port that uses its raw pointer.
  std::unique_ptr<SerialSys> sys{serial_sys_create()};
  SessionConfig cfg;
  std::string shown;
  std::unique_ptr<SerialPort> port;
  std::string error;
  explicit Live(int number) {
    settings_defaults(cfg);
    cfg.PortNumber = number;
  }
  // The port is built here from `cfg`, so a test changes settings between construction and this
  // call.
  bool open() {
    port = std::make_unique<SerialPort>(
        sys.get(), cfg, nullptr,
        [](void* c, const char* d, int n) { static_cast<Live*>(c)->shown.append(d, size_t(n)); },
        this);
    // Null means success; otherwise the text belongs to the caller, so it is copied and then freed
    // with mem_free.
    if (char* e = port->open()) {
      error = e;
      mem_free(e);
      return false;
    }
    return true;
  }
  // Running out of time is not reported here: the caller has to compare `shown` itself. The whole
  // of `shown` is searched, so `want` must not occur in earlier output.
  void pump_until(const std::string& want, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (shown.find(want) == std::string::npos && std::chrono::steady_clock::now() < end)
      port->pump();
  }
};

TEST(SerialPty, FarEndSeesTheLineSettings) {
  // By these rows, stop code 2 sets CSTOPB, flow code 1 sets CRTSCTS, and flow code 2 sets both
  // IXON and IXOFF.
  struct Row {
    int baud, bits, parity, stop, flow;
    speed_t speed;
    bool cstopb, crtscts, ixon;
  } rows[] = {
      {9600, 8, 0, 0, 0, B9600, false, false, false},
      {19200, 7, 2, 2, 1, B19200, true, true, false},
      {115200, 8, 1, 0, 2, B115200, false, false, true},
      {300, 5, 0, 2, 0, B300, true, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.baud);
    // A fresh pair for each row, so settings left by the row before cannot pass for new ones.
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    serial_posix_map_port(20, pty.path.c_str());
    Live s(20);
    s.cfg.SerialBaudRate = r.baud;
    s.cfg.SerialDataBits = r.bits;
    s.cfg.SerialParity = r.parity;
    s.cfg.SerialStopBits = r.stop;
    s.cfg.SerialFlowControl = r.flow;
    ASSERT_TRUE(s.open()) << s.error;
    termios t = pty.settings();
    EXPECT_EQ(cfgetospeed(&t), r.speed);
    // Linux ptys keep eight bits without parity whatever they are told (the
    // scripted-port tests check that those settings are asked for).
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, r.cstopb);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, r.crtscts);
    EXPECT_EQ((t.c_iflag & IXON) != 0, r.ixon);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, r.ixon);
    // With ICANON on, input would wait for a line end; with ECHO on, it would be sent back to the
    // far end.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  }
  // The map outlives the test. A leftover entry would also turn up in ListsTheMappedPorts, which
  // compares the whole list.
  serial_posix_map_port(20, nullptr);
}

TEST(SerialPty, BytesBothWaysAndASpeedChangeInMidSession) {
  Pty pty;
  serial_posix_map_port(21, pty.path.c_str());
  Live s(21);
  ASSERT_TRUE(s.open()) << s.error;
  // More than the 4096 bytes a Linux terminal buffers for input. The filler has no "end" in it, so
  // finding that marker means all 6003 bytes have arrived.
  std::string big(6000, 'z');
  ASSERT_EQ(write(pty.master, big.data(), big.size()), ssize_t(big.size()));
  ASSERT_EQ(write(pty.master, "end", 3), 3);
  s.pump_until("end", 3000);
  EXPECT_EQ(s.shown, big + "end");
  EXPECT_TRUE(s.port->events_available);  // the event path: a poll stands in for the wait
  // No pump call follows, so sending must not depend on one. The carriage return has to arrive
  // untranslated.
  s.port->send("typed\r", 6);
  EXPECT_EQ(pty.read_for(200), "typed\r");
  SessionConfig next = s.cfg;
  next.SerialBaudRate = 38400;
  s.port->apply_settings(next);
  termios t = pty.settings();
  EXPECT_EQ(cfgetospeed(&t), speed_t(B38400));
  s.port->close();
  serial_posix_map_port(21, nullptr);
}

TEST(SerialPty, PortsThatCannotBeUsed) {
  Pty pty;
  serial_posix_map_port(22, pty.path.c_str());
  serial_posix_map_port(23, "/dev/null");
  serial_posix_map_port(24, "/nonexistent/tty");
  // Keeps COM22 open during the loop, which is what makes the first row fail with error 32.
  Live holder(22);
  ASSERT_TRUE(holder.open());
  // The three failures differ in kind: a port already held, a device that opens but is no
  // terminal, and a path that does not exist.
  struct Row {
    int number;
    int baud;
    const char* text;
  } rows[] = {
      {22, 9600,
       "Error initializing COM22: Error 32: The process cannot access the device because it is "
       "being used by another process."},
      {23, 9600, "Error initializing COM23: Error 1: Incorrect function."},
      {24, 9600, "Error initializing COM24: Error 2: The system cannot find the device specified."},
  };
  for (const Row& r : rows) {
    Live s(r.number);
    s.cfg.SerialBaudRate = r.baud;
    EXPECT_FALSE(s.open());
    EXPECT_EQ(s.error, r.text);
  }
  // Must come before the refused settings, or those opens would stop at error 32 and never reach
  // error 87.
  holder.port->close();
  // Settings the driver refuses leave the port as it was.
  termios before = pty.settings();
  // The plus turns each lambda into a plain function pointer, giving the list a single element
  // type. 12345 has no termios speed constant, and termios character sizes end at eight bits.
  for (auto tweak : {+[](SessionConfig& c) { c.SerialBaudRate = 12345; },
                     +[](SessionConfig& c) { c.SerialDataBits = 9; },
                     +[](SessionConfig& c) { c.SerialStopBits = 1; }}) {
    Live s(22);
    tweak(s.cfg);
    EXPECT_FALSE(s.open());
    EXPECT_EQ(s.error, "Error initializing COM22: Error 87: The parameter is incorrect.");
    termios after = pty.settings();
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
  }
  for (int n : {22, 23, 24}) serial_posix_map_port(n, nullptr);
}

TEST(SerialPty, ListsTheMappedPorts) {
  serial_posix_map_port(5, "/dev/null");
  serial_posix_map_port(12, "/dev/null");
  // Each entry is the name, a tab, the number and a bar. COM5 precedes COM12, although as text
  // COM12 would sort first.
  char* text = serial_list_ports(nullptr);
  EXPECT_STREQ(text, "COM5\t5|COM12\t12|");
  mem_free(text);
  serial_posix_map_port(5, nullptr);
  serial_posix_map_port(12, nullptr);
}

}  // namespace

// ---- the back end -------------------------------------------------------------

#include "backends/serial.h"

namespace {

// Keeps the session output and counts menu updates; the other calls are ignored or answered with
// 0.
class RecordingFrontend final : public Frontend {
 public:
  std::string output;
  int specials_updates = 0;
  int deliver_output(bool, const char* data, int len) override {
    output.append(data, size_t(len));
    return 0;
  }
  void deliver_untrusted_output(const char*, int) override {}
  int prompt_user(PromptSet*, const unsigned char*, int) override { return 0; }
  void log_event(const char*) override {}
  void fatal_error(const char*, ...) override {}
  void notify_remote_exit() override {}
  void update_specials_menu() override { specials_updates++; }
  int verify_host_key(const char*, int, const char*, const char*, const char*, QuestionCallback,
                      void*) override {
    return 0;
  }
  int confirm_weak_algorithm(const char*, const char*, QuestionCallback, void*) override {
    return 0;
  }
  void set_busy_status(int) override {}
};

TEST(SerialBackend, StartsFromTheProtocolTableAndCarriesBytes) {
  const ProtocolEntry* entry = protocol_by_name("serial");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->backend, nullptr);
  EXPECT_EQ(entry->backend->default_port, 1);
  Pty pty;
  serial_posix_map_port(25, pty.path.c_str());
  static SessionConfig cfg;
  settings_defaults(cfg);
  cfg.Protocol = PROT_SERIAL;
  cfg.PortNumber = 25;
  // Declared before `b`, so the backend is destroyed before the front end it was given.
  RecordingFrontend fe;
  std::unique_ptr<Backend> b;
  char* real = nullptr;
  // Null means started. `real` then holds an allocated name that the caller frees.
  ASSERT_EQ(entry->backend->start(&fe, &b, cfg, "", 25, &real, false, false), nullptr);
  EXPECT_STREQ(real, "COM25");
  mem_free(real);
  EXPECT_GE(fe.specials_updates, 1);
  const SpecialCommand* sp = b->special_commands();
  EXPECT_STREQ(sp[0].name, "Break");
  EXPECT_EQ(sp[0].code, TS_BRK);
  // The end marker directly after Break shows that it is the only command offered.
  EXPECT_EQ(sp[1].code, TS_EXITMENU);
  EXPECT_TRUE(b->is_connected());
  EXPECT_EQ(b->exit_code(), -1);
  EXPECT_TRUE(b->can_send());
  EXPECT_FALSE(b->echo_edit_query(0));
  EXPECT_FALSE(b->echo_edit_query(1));
  EXPECT_EQ(b->send("ping", 4), 0);
  EXPECT_EQ(pty.read_for(200), "ping");
  ASSERT_EQ(write(pty.master, "pong", 4), 4);
  // The port is hidden inside the backend, so the global pump drives it. Lost data ends in a
  // mismatch after three seconds, not in a hang.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (fe.output != "pong" && std::chrono::steady_clock::now() < end) serial_pump();
  EXPECT_EQ(fe.output, "pong");
  b->send_special(TS_BRK);
  b->send_special(TS_NOP);  // no number: nothing to redial
  // A break is a line condition, not data, so neither command may put bytes on the line.
  EXPECT_EQ(pty.read_for(100), "");
  // Ends the first session, so the null check below shows that a failed start creates no backend.
  b.reset();
  // A port that cannot be opened: the text names it and the reason.
  cfg.PortNumber = 26;
  serial_posix_map_port(26, "/nonexistent/tty");
  ErrorText e = entry->backend->start(&fe, &b, cfg, "", 26, &real, false, false);
  EXPECT_STREQ(e, "Error initializing COM26: Error 2: The system cannot find the device specified.");
  EXPECT_EQ(b, nullptr);
  serial_posix_map_port(25, nullptr);
  serial_posix_map_port(26, nullptr);
}

}  // namespace
