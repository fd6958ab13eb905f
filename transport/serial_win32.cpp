// The comm-port calls over the Win32 communications API: one overlapped
// handle with three manual-reset events (read, port-event wait, write), and
// the telephony dialing rules in the registry.
#include <windows.h>

#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "transport/serial.h"
#include "transport/serial_sys.h"
#include "util/memory.h"

namespace {

class Win32Serial final : public SerialSys {
 public:
  Win32Serial() {
    for (OVERLAPPED* o : {&read_, &event_, &write_}) {
      memset(o, 0, sizeof *o);
      o->hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
  }
  ~Win32Serial() override {
    close();
    for (OVERLAPPED* o : {&read_, &event_, &write_})
      if (o->hEvent) CloseHandle(o->hEvent);
  }

  bool open(int number) override {
    char name[32];
    snprintf(name, sizeof name, "\\\\.\\COM%d", number);
    if (number <= 0) return fail(ERROR_FILE_NOT_FOUND);
    port_ = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, nullptr);
    if (port_ == INVALID_HANDLE_VALUE) {
      port_ = nullptr;
      return fail(GetLastError());
    }
    return true;
  }
  uint32_t last_error() override { return error_; }

  bool save_original() override {
    memset(&saved_dcb_, 0, sizeof saved_dcb_);
    saved_dcb_.DCBlength = sizeof saved_dcb_;
    if (!GetCommTimeouts(port_, &saved_timeouts_) || !GetCommState(port_, &saved_dcb_))
      return fail(GetLastError());
    have_saved_ = true;
    return true;
  }
  void restore_original() override {
    if (!port_ || !have_saved_) return;
    SetCommTimeouts(port_, &saved_timeouts_);
    SetCommState(port_, &saved_dcb_);
  }

  bool get_line(SerialLine* out) override {
    memset(&dcb_, 0, sizeof dcb_);
    dcb_.DCBlength = sizeof dcb_;
    if (!GetCommState(port_, &dcb_)) return fail(GetLastError());
    out->baud = dcb_.BaudRate;
    out->data_bits = dcb_.ByteSize;
    out->parity = dcb_.Parity;
    out->stop_bits = dcb_.StopBits;
    out->parity_check = dcb_.fParity;
    out->abort_on_error = dcb_.fAbortOnError;
    out->out_cts_flow = dcb_.fOutxCtsFlow;
    out->out_dsr_flow = dcb_.fOutxDsrFlow;
    out->dsr_sensitivity = dcb_.fDsrSensitivity;
    out->dtr_control = uint8_t(dcb_.fDtrControl);
    out->rts_control = uint8_t(dcb_.fRtsControl);
    out->out_xon = dcb_.fOutX;
    out->in_xon = dcb_.fInX;
    out->tx_continue_on_xoff = dcb_.fTXContinueOnXoff;
    out->xon_lim = dcb_.XonLim;
    out->xoff_lim = dcb_.XoffLim;
    return true;
  }
  bool set_line(const SerialLine& l) override {
    dcb_.BaudRate = l.baud;
    dcb_.ByteSize = l.data_bits;
    dcb_.Parity = l.parity;
    dcb_.StopBits = l.stop_bits;
    dcb_.fParity = l.parity_check;
    dcb_.fAbortOnError = l.abort_on_error;
    dcb_.fOutxCtsFlow = l.out_cts_flow;
    dcb_.fOutxDsrFlow = l.out_dsr_flow;
    dcb_.fDsrSensitivity = l.dsr_sensitivity;
    dcb_.fDtrControl = l.dtr_control;
    dcb_.fRtsControl = l.rts_control;
    dcb_.fOutX = l.out_xon;
    dcb_.fInX = l.in_xon;
    dcb_.fTXContinueOnXoff = l.tx_continue_on_xoff;
    dcb_.XonLim = l.xon_lim;
    dcb_.XoffLim = l.xoff_lim;
    if (!SetCommState(port_, &dcb_)) return fail(GetLastError());
    return true;
  }
  bool set_immediate_timeouts() override {
    COMMTIMEOUTS t = {};
    t.ReadIntervalTimeout = MAXDWORD;  // with both read totals 0: return at once
    if (!SetCommTimeouts(port_, &t)) return fail(GetLastError());
    return true;
  }
  bool set_queue_sizes(uint32_t in, uint32_t out) override {
    return SetupComm(port_, in, out) ? true : fail(GetLastError());
  }
  bool set_dtr(bool on) override {
    return EscapeCommFunction(port_, on ? SETDTR : CLRDTR) ? true : fail(GetLastError());
  }
  bool set_break(bool on) override {
    return (on ? SetCommBreak(port_) : ClearCommBreak(port_)) ? true : fail(GetLastError());
  }
  bool set_event_mask(uint32_t mask) override {
    return SetCommMask(port_, mask) ? true : fail(GetLastError());
  }
  SerialIo wait_event(uint32_t* events) override {
    ResetEvent(event_.hEvent);
    event_mask_ = 0;
    if (WaitCommEvent(port_, &event_mask_, &event_)) {
      *events = event_mask_;
      return SerialIo::Done;
    }
    DWORD e = GetLastError();
    if (e == ERROR_IO_PENDING) return SerialIo::Pending;
    fail(e);
    return SerialIo::Failed;
  }
  bool event_result(uint32_t* events) override {
    DWORD n = 0;
    BOOL ok = GetOverlappedResult(port_, &event_, &n, FALSE);
    DWORD e = GetLastError();
    ResetEvent(event_.hEvent);
    if (!ok) return fail(e);
    *events = event_mask_;
    return true;
  }
  bool clear_error(uint32_t* in_queue) override {
    DWORD errors = 0;
    COMSTAT st = {};
    if (!ClearCommError(port_, &errors, &st)) return fail(GetLastError());
    if (in_queue) *in_queue = st.cbInQue;
    return true;
  }
  bool modem_status(uint32_t* bits) override {
    DWORD s = 0;
    if (!GetCommModemStatus(port_, &s)) return fail(GetLastError());
    *bits = s;
    return true;
  }
  bool read(void* buf, uint32_t len, uint32_t* got) override {
    DWORD n = 0;
    ResetEvent(read_.hEvent);
    if (!ReadFile(port_, buf, len, &n, &read_)) {
      DWORD e = GetLastError();
      if (e != ERROR_IO_PENDING) return fail(e);
      if (!GetOverlappedResult(port_, &read_, &n, TRUE)) {
        e = GetLastError();
        ResetEvent(read_.hEvent);
        return fail(e);
      }
    }
    ResetEvent(read_.hEvent);
    *got = n;
    return true;
  }
  SerialIo write(const void* data, uint32_t len, uint32_t* written) override {
    DWORD n = 0;
    ResetEvent(write_.hEvent);
    if (WriteFile(port_, data, len, &n, &write_)) {
      *written = n;
      return SerialIo::Done;
    }
    DWORD e = GetLastError();
    if (e == ERROR_IO_PENDING) return SerialIo::Pending;
    fail(e);
    return SerialIo::Failed;
  }
  bool write_result(uint32_t* written) override {
    DWORD n = 0;
    BOOL ok = GetOverlappedResult(port_, &write_, &n, FALSE);
    DWORD e = GetLastError();
    ResetEvent(write_.hEvent);
    *written = n;
    if (!ok) return fail(e);
    return true;
  }
  SerialWake wait(bool event_pending, bool write_pending, int timeout_ms) override {
    HANDLE handles[2];
    SerialWake kinds[2];
    DWORD n = 0;
    if (event_pending) handles[n] = event_.hEvent, kinds[n++] = SerialWake::PortEvent;
    if (write_pending) handles[n] = write_.hEvent, kinds[n++] = SerialWake::WriteDone;
    // Messages first: a line that never stops sending must not starve the
    // keyboard and the timers. Only a message the loop can really fetch
    // counts (queue-status bits may stand for input it will not get).
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) return SerialWake::Message;
    DWORD r = MsgWaitForMultipleObjectsEx(n, n ? handles : nullptr,
                                          timeout_ms < 0 ? INFINITE : DWORD(timeout_ms),
                                          QS_ALLINPUT, 0);
    if (r < WAIT_OBJECT_0 + n) return kinds[r - WAIT_OBJECT_0];
    if (r == WAIT_OBJECT_0 + n && PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
      return SerialWake::Message;
    return SerialWake::TimedOut;
  }
  void sleep_ms(int ms) override { Sleep(DWORD(ms)); }
  void close() override {
    if (!port_) return;
    CancelIo(port_);
    CloseHandle(port_);
    port_ = nullptr;
    have_saved_ = false;
  }

 private:
  bool fail(DWORD code) {
    error_ = code;
    return false;
  }
  HANDLE port_ = nullptr;
  OVERLAPPED read_, event_, write_;
  DWORD event_mask_ = 0;
  DWORD error_ = 0;
  DCB dcb_ = {};
  DCB saved_dcb_ = {};
  COMMTIMEOUTS saved_timeouts_ = {};
  bool have_saved_ = false;
};

// The telephony locations under HKEY_LOCAL_MACHINE.
class RegistryRules final : public DialingRulesSource {
 public:
  bool read_dword(const char* key, const char* name, uint32_t* out) override {
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD type = 0, value = 0, size = sizeof value;
    LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return false;
    *out = value;
    return true;
  }
  bool read_string(const char* key, const char* name, char* buf, uint32_t size) override {
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD type = 0, got = size;
    LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &got);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS || type != REG_SZ || got == 0 || got > size) return false;
    // The stored text may lack its terminator.
    if (buf[got - 1] != 0) {
      if (got == size) return false;
      buf[got] = 0;
    }
    return true;
  }
};

bool is_nt() {
  OSVERSIONINFOA v = {};
  v.dwOSVersionInfoSize = sizeof v;
  return GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

}  // namespace

SerialSys* serial_sys_create() { return new Win32Serial(); }

DialingRulesSource* dialing_rules_system() {
  static RegistryRules rules;
  return &rules;
}

void serial_sys_list_ports(void (*found)(void* ctx, const char* name, int number), void* ctx) {
  if (is_nt()) {
    constexpr DWORD kSize = 65535;
    char* names = mem_new_array<char>(kSize);
    DWORD n = QueryDosDeviceA(nullptr, names, kSize);
    for (DWORD i = 0; i < n && names[i];) {
      const char* name = names + i;
      size_t len = strlen(name);
      if (len > 3 && (name[0] | 0x20) == 'c' && (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 'm') {
        long v = 0;
        bool digits = true;
        for (const char* p = name + 3; *p; p++) {
          if (*p < '0' || *p > '9' || v > 100000) {
            digits = false;
            break;
          }
          v = v * 10 + (*p - '0');
        }
        if (digits && v > 0) found(ctx, name, int(v));
      }
      i += DWORD(len) + 1;
    }
    mem_free(names);
    return;
  }
  for (int i = 1; i <= 255; i++) {
    char name[32];
    snprintf(name, sizeof name, "\\\\.\\COM%d", i);
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    DWORD e = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (h != INVALID_HANDLE_VALUE || e == ERROR_ACCESS_DENIED || e == ERROR_GEN_FAILURE) {
      snprintf(name, sizeof name, "COM%d", i);
      found(ctx, name, i);
    }
  }
}
