// The comm-port calls over termios, for the native build: a serial device
// or pseudo-terminal opened non-blocking. The port-event wait is a poll for
// readable data; there is no window message queue, so a wait ends after at
// most kNativeWaitMs as if one had arrived (the caller's loop then runs its
// timers).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "transport/serial.h"
#include "transport/serial_sys.h"

namespace {

constexpr int kNativeWaitMs = 50;

std::map<int, std::string>& port_paths() {
  static std::map<int, std::string> paths;
  return paths;
}

uint32_t windows_error(int e) {
  switch (e) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return SERIAL_ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return SERIAL_ERROR_ACCESS_DENIED;
    case EBUSY:
    case EWOULDBLOCK: return 32;
    case ENOTTY: return 1;
    case EINVAL: return SERIAL_ERROR_INVALID_PARAMETER;
    case EIO: return 1117;  // ERROR_IO_DEVICE
    default: return 31;
  }
}

struct Speed {
  uint32_t baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

class PosixSerial final : public SerialSys {
 public:
  ~PosixSerial() override { close(); }

  bool open(int number) override {
    std::string path;
    auto it = port_paths().find(number);
    if (it != port_paths().end()) {
      path = it->second;
    } else {
      char buf[32];
      snprintf(buf, sizeof buf, "/dev/ttyS%d", number - 1);
      path = buf;
    }
    if (number <= 0) return fail(SERIAL_ERROR_FILE_NOT_FOUND);
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return fail(windows_error(errno));
    // Unshared, as the Windows port is: a second opener finds it busy.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      uint32_t e = windows_error(errno);
      ::close(fd_);
      fd_ = -1;
      return fail(e);
    }
    return true;
  }
  uint32_t last_error() override { return error_; }

  bool save_original() override {
    if (tcgetattr(fd_, &saved_) != 0) return fail(windows_error(errno));
    have_saved_ = true;
    return true;
  }
  void restore_original() override {
    if (fd_ >= 0 && have_saved_) tcsetattr(fd_, TCSANOW, &saved_);
  }

  bool get_line(SerialLine* out) override {
    termios t;
    if (tcgetattr(fd_, &t) != 0) return fail(windows_error(errno));
    speed_t s = cfgetospeed(&t);
    out->baud = 0;
    for (const Speed& sp : kSpeeds)
      if (sp.code == s) out->baud = sp.baud;
    switch (t.c_cflag & CSIZE) {
      case CS5: out->data_bits = 5; break;
      case CS6: out->data_bits = 6; break;
      case CS7: out->data_bits = 7; break;
      default: out->data_bits = 8; break;
    }
    out->parity = !(t.c_cflag & PARENB)   ? 0
                  : (t.c_cflag & CMSPAR) ? ((t.c_cflag & PARODD) ? 3 : 4)
                  : (t.c_cflag & PARODD) ? 1
                                          : 2;
    out->stop_bits = (t.c_cflag & CSTOPB) ? 2 : 0;
    out->parity_check = (t.c_iflag & INPCK) != 0;
    out->out_cts_flow = (t.c_cflag & CRTSCTS) != 0;
    out->rts_control = out->out_cts_flow ? SERIAL_CONTROL_HANDSHAKE : SERIAL_CONTROL_ON;
    out->out_xon = (t.c_iflag & IXON) != 0;
    out->in_xon = (t.c_iflag & IXOFF) != 0;
    out->tx_continue_on_xoff = !out->out_xon;
    return true;
  }
  bool set_line(const SerialLine& l) override {
    termios t;
    if (tcgetattr(fd_, &t) != 0) return fail(windows_error(errno));
    speed_t code = 0;
    bool known = false;
    for (const Speed& sp : kSpeeds)
      if (sp.baud == l.baud) code = sp.code, known = true;
    // termios has no 1.5 stop bits; the Windows drivers refuse it with
    // most data sizes as well.
    if (!known || l.data_bits < 5 || l.data_bits > 8 || l.parity > 4 || l.stop_bits == 1 ||
        l.stop_bits > 2)
      return fail(SERIAL_ERROR_INVALID_PARAMETER);
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                           IXOFF | IXANY | INPCK);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CREAD | CLOCAL;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[l.data_bits - 5];
    if (l.parity != 0) {
      t.c_cflag |= PARENB;
      if (l.parity == 1 || l.parity == 3) t.c_cflag |= PARODD;
      if (l.parity >= 3) t.c_cflag |= CMSPAR;
      if (l.parity_check) t.c_iflag |= INPCK;
    }
    if (l.stop_bits == 2) t.c_cflag |= CSTOPB;
    if (l.out_cts_flow || l.rts_control == SERIAL_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
    if (l.out_xon) t.c_iflag |= IXON;
    if (l.in_xon) t.c_iflag |= IXOFF;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return fail(windows_error(errno));
    return true;
  }
  bool set_immediate_timeouts() override { return true; }  // the descriptor never blocks
  bool set_queue_sizes(uint32_t, uint32_t) override { return true; }
  bool set_dtr(bool on) override {
    int bit = TIOCM_DTR;
    if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) return fail(SERIAL_ERROR_NOT_SUPPORTED);
    return true;
  }
  bool set_break(bool on) override {
    if (ioctl(fd_, on ? TIOCSBRK : TIOCCBRK, 0) != 0) return fail(windows_error(errno));
    return true;
  }
  bool set_event_mask(uint32_t mask) override {
    mask_ = mask;
    return true;
  }
  SerialIo wait_event(uint32_t* events) override {
    if (readable(0)) {
      *events = mask_ & SERIAL_EV_RXCHAR;
      if (*events) return SerialIo::Done;
    }
    return SerialIo::Pending;
  }
  bool event_result(uint32_t* events) override {
    *events = readable(0) ? (mask_ & SERIAL_EV_RXCHAR) : 0;
    return true;
  }
  bool clear_error(uint32_t* in_queue) override {
    int n = 0;
    if (ioctl(fd_, FIONREAD, &n) != 0) return fail(windows_error(errno));
    if (in_queue) *in_queue = uint32_t(n);
    return true;
  }
  bool modem_status(uint32_t* bits) override {
    int m = 0;
    if (ioctl(fd_, TIOCMGET, &m) != 0) return fail(SERIAL_ERROR_NOT_SUPPORTED);
    *bits = ((m & TIOCM_CTS) ? uint32_t(SERIAL_MS_CTS) : 0u) | ((m & TIOCM_DSR) ? uint32_t(SERIAL_MS_DSR) : 0u) |
            ((m & TIOCM_RI) ? uint32_t(SERIAL_MS_RING) : 0u) | ((m & TIOCM_CAR) ? uint32_t(SERIAL_MS_RLSD) : 0u);
    return true;
  }
  bool read(void* buf, uint32_t len, uint32_t* got) override {
    ssize_t n = ::read(fd_, buf, len);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        *got = 0;
        return true;
      }
      return fail(windows_error(errno));
    }
    *got = uint32_t(n);
    return true;
  }
  SerialIo write(const void* data, uint32_t len, uint32_t* written) override {
    ssize_t n = ::write(fd_, data, len);
    if (n >= 0) {
      *written = uint32_t(n);
      if (n > 0) return SerialIo::Done;
    } else if (errno != EAGAIN && errno != EINTR) {
      fail(windows_error(errno));
      return SerialIo::Failed;
    }
    // The driver is full: finish the write when it drains, as an
    // overlapped write would.
    pending_data_ = static_cast<const uint8_t*>(data);
    pending_len_ = len;
    return SerialIo::Pending;
  }
  bool write_result(uint32_t* written) override {
    ssize_t n = ::write(fd_, pending_data_, pending_len_);
    if (n < 0) {
      *written = 0;
      if (errno == EAGAIN || errno == EINTR) return true;
      return fail(windows_error(errno));
    }
    *written = uint32_t(n);
    return true;
  }
  SerialWake wait(bool event_pending, bool write_pending, int timeout_ms) override {
    if (timeout_ms < 0 || timeout_ms > kNativeWaitMs) timeout_ms = kNativeWaitMs;
    if (fd_ < 0) {
      poll(nullptr, 0, timeout_ms);
      return SerialWake::Message;
    }
    pollfd p = {fd_, short((event_pending ? POLLIN : 0) | (write_pending ? POLLOUT : 0)), 0};
    int r = poll(&p, 1, timeout_ms);
    if (r > 0 && write_pending && (p.revents & (POLLOUT | POLLERR | POLLHUP)))
      return SerialWake::WriteDone;
    if (r > 0 && event_pending && (p.revents & POLLIN)) return SerialWake::PortEvent;
    if (r > 0 && (p.revents & POLLHUP)) poll(nullptr, 0, timeout_ms);  // far end closed: no spin
    return (event_pending || write_pending) ? SerialWake::Message : SerialWake::TimedOut;
  }
  void sleep_ms(int ms) override { usleep(useconds_t(ms) * 1000); }
  void close() override {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    have_saved_ = false;
  }

 private:
  bool fail(uint32_t code) {
    error_ = code;
    return false;
  }
  bool readable(int timeout_ms) {
    pollfd p = {fd_, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN);
  }
  int fd_ = -1;
  uint32_t error_ = 0;
  uint32_t mask_ = 0;
  termios saved_ = {};
  bool have_saved_ = false;
  const uint8_t* pending_data_ = nullptr;
  uint32_t pending_len_ = 0;
};

// No telephony locations natively.
class NoRules final : public DialingRulesSource {
 public:
  bool read_dword(const char*, const char*, uint32_t*) override { return false; }
  bool read_string(const char*, const char*, char*, uint32_t) override { return false; }
};

}  // namespace

SerialSys* serial_sys_create() { return new PosixSerial(); }

DialingRulesSource* dialing_rules_system() {
  static NoRules rules;
  return &rules;
}

void serial_posix_map_port(int number, const char* path) {
  if (path)
    port_paths()[number] = path;
  else
    port_paths().erase(number);
}

void serial_sys_list_ports(void (*found)(void* ctx, const char* name, int number), void* ctx) {
  for (const auto& [number, path] : port_paths()) {
    char name[32];
    snprintf(name, sizeof name, "COM%d", number);
    found(ctx, name, number);
  }
}
