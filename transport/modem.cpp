// The Hayes modem dialer: initialise with the init command, dial, read the
// modem's replies a line at a time, report progress in the dialing window,
// hang up, explain failures and offer a redial.
//
// The state machine (modem_step) consumes one received byte at a time, or
// none (start, time-out check, cancel); the pump acts on its results and
// runs the time-out checks (dial_checks). Timers come from the timer queue
// and are counted in seconds by the settings.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "transport/serial.h"
#include "util/memory.h"
#include "util/texts.h"
#include "util/timer.h"

namespace {

// Takes a serial port from the modem's init command through dialing to a connection, a redial or
// an explained failure. modem_step moves dial_state and dial_reason on and returns 1 when
// act_on_dial_result should turn them into window texts, a redial offer or the end of the dial.
// dial_checks does the work that no received byte triggers. One timer serves first as the limit on
// an attempt and then as the delay before a redial; its callback only clears dial_timer_armed,
// which the next step or check notices.
constexpr const char* kLocationsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Locations";
// The longest timer the queue can hold safely (ticks compare by signed
// difference), in seconds.
constexpr int kMaxTimerSeconds = 2000000;

// When null, send_dial_command asks dialing_rules_system for the rules instead.
DialingRulesSource* g_rules_override = nullptr;

// A reply matches when the line begins with the configured text. An empty
// configured text matches nothing: it would otherwise match every line.
bool reply_is(const char* line, const char* expected) {
  size_t n = strlen(expected);
  return n > 0 && strncmp(line, expected, n) == 0;
}

// The dial string goes to the modem inside one command line: a control
// character (a CR above all) would end the command there and start another,
// so none is passed on.
void copy_dial_text(char* out, size_t size, const char* in) {
  // Keeping o + 1 below size leaves room for the terminator: a size of 8 takes at most 7
  // characters. The unsigned copy matters where char is signed, since bytes from 0x80 up would
  // otherwise compare below 0x20 and be dropped.
  size_t o = 0;
  for (; *in && o + 1 < size; in++) {
    unsigned char c = static_cast<unsigned char>(*in);
    if (c < 0x20 || c == 0x7F) continue;
    out[o++] = char(c);
  }
  out[o] = 0;
}

// The location's rules are written into p.cfg itself, so they must be applied before the command
// and prefix are read from it. The timer is not armed again here: the time-out set in start covers
// the init reply and the dial reply together.
void send_dial_command(SerialPort& p) {
  if (p.cfg.SerialUseWindowsLocations) {
    DialingRulesSource* rules = g_rules_override ? g_rules_override : dialing_rules_system();
    if (rules) apply_windows_dialing_rules(*rules, p.cfg);
  }
  const char* command =
      p.cfg.SerialDialMode == 1 ? p.cfg.SerialModemCommandDialPulse : p.cfg.SerialModemCommandDialTone;
  char prefix[sizeof p.cfg.SerialDialPrefix];
  char number[sizeof p.cfg.HostName];
  copy_dial_text(prefix, sizeof prefix, p.cfg.SerialDialPrefix);
  copy_dial_text(number, sizeof number, p.cfg.HostName);
  char* text = text_format("%s%s%s\r\n", command, prefix, number);
  p.write_text(text);
  mem_free(text);
  p.dial_state = DialState::AwaitDialReply;
  if (p.window) {
    p.window->progress_set(1, "Dialing number:");
    char* shown = prefix[0] ? text_format("%s %s", prefix, number) : text_dup(number);
    p.window->progress_set(2, shown);
    mem_free(shown);
  }
}

// Drops DTR for 200 ms and then sends the hang-up command, blocking the caller for at least 400
// ms. It serves both a cancel and a time-out, and always returns 1.
int hang_up(SerialPort& p) {
  (void)p.sys->set_dtr(false);
  p.sys->sleep_ms(200);
  (void)p.sys->set_dtr(true);
  p.sys->sleep_ms(200);
  char* text = text_format("%s\r\n", p.cfg.SerialModemCommandHangup);
  p.write_text(text);
  mem_free(text);
  if (p.window) {
    p.window->progress_set(0, "Dialing progress");
    p.window->progress_set(1, "Hanging up:");
    p.window->progress_set(2, p.cfg.SerialModemCommandHangup);
  }
  timer_forget_context(&p);
  p.cancel_dial_timer();
  // After a cancel, HangingUp with reason None tells dial_checks that the line is down and the
  // dial can be cleared. After a time-out, Failed with TimedOut leads act_on_dial_result to offer
  // a redial or give up.
  if (p.dial_state == DialState::HangingUp) {
    p.dial_reason = DialReason::None;
  } else {
    p.dial_state = DialState::Failed;
    p.dial_reason = DialReason::TimedOut;
  }
  p.set_title_suffix(nullptr);
  return 1;
}

void start(SerialPort& p) {
  if (p.dial_state == DialState::Start) {
    p.set_title_suffix(" (Dialing)");
    p.sys->sleep_ms(10);
  }
  if (p.window) {
    if (!p.window->progress_exists()) p.window->progress_create(&p);
    p.window->progress_offer_redial(false);
    p.window->progress_set(0, "Dialing progress");
    p.window->progress_set(1, "Initializing modem:");
    p.window->progress_set(2, p.cfg.SerialModemCommandInit);
  }
  p.line_state = LineState::Dialing;
  p.dial_reason = DialReason::None;
  p.redial_waiting = false;
  p.reply_len = 0;
  // Armed before the state becomes AwaitInitReply, because modem_step takes an unarmed timer in
  // that state for a time-out and hangs up.
  p.arm_dial_timer(p.cfg.SerialDialTimeout);
  char* text = text_format("%s\r\n", p.cfg.SerialModemCommandInit);
  p.write_text(text);
  mem_free(text);
  p.attempts++;
  p.dial_state = DialState::AwaitInitReply;
}

// Collects bytes until CR or LF, then compares the finished line with the replies expected in the
// current state. Returns 1 if the line decided something; other lines, such as an echoed command,
// are shown and forgotten.
int reply_char(SerialPort& p, int c) {
  if (c < 0) return 0;
  if (c != '\r' && c != '\n') {
    // Beyond the buffer a line keeps its beginning, which is what is compared.
    if (p.reply_len < kModemLineMax) p.reply[p.reply_len++] = char(c);
    return 0;
  }
  // A reply ending in CR LF finishes at the CR, and the LF then arrives as an empty line, which is
  // skipped here.
  if (p.reply_len == 0) return 0;
  p.reply[p.reply_len] = 0;
  // The line is put in capitals but the configured replies are not, so a configured text
  // containing small letters matches nothing.
  for (int i = 0; i < p.reply_len; i++)
    p.reply[i] = char(toupper(static_cast<unsigned char>(p.reply[i])));
  if (p.window) p.window->progress_set(2, p.reply);
  const char* line = p.reply;
  int result = 0;
  if (p.dial_state == DialState::AwaitInitReply) {
    if (reply_is(line, p.cfg.SerialModemResponseOk)) {
      p.dial_reason = DialReason::InitOk;
      send_dial_command(p);
      result = 1;
    } else if (reply_is(line, p.cfg.SerialModemResponseError)) {
      // The state stays AwaitInitReply, which is how act_on_dial_result tells a refused init
      // command from a refused dial command. It has to run before the next modem_step, which would
      // see the cancelled timer as a time-out.
      p.dial_reason = DialReason::ErrorReply;
      p.cancel_dial_timer();
      result = 1;
    }
  } else {
    struct Outcome {
      const char* reply;
      DialState state;
      DialReason reason;
    } const outcomes[] = {
        {p.cfg.SerialModemResponseConnect, DialState::Connected, DialReason::Connected},
        {p.cfg.SerialModemResponseBusy, DialState::Failed, DialReason::Busy},
        {p.cfg.SerialModemResponseNoCarrier, DialState::Failed, DialReason::NoCarrier},
        {p.cfg.SerialModemResponseNoDialtone, DialState::Failed, DialReason::NoDialtone},
        {p.cfg.SerialModemResponseError, DialState::Failed, DialReason::ErrorReply},
    };
    // The first match wins, so the table's order decides when one configured text is the beginning
    // of another.
    for (const Outcome& o : outcomes) {
      if (reply_is(line, o.reply)) {
        p.dial_state = o.state;
        p.dial_reason = o.reason;
        p.cancel_dial_timer();
        result = 1;
        break;
      }
    }
  }
  p.reply_len = 0;
  return result;
}

}  // namespace

int modem_step(SerialPort& p, int c) {
  switch (p.dial_state) {
    case DialState::None: return 0;
    case DialState::HangingUp:
      return p.dial_reason == DialReason::Cancelled ? hang_up(p) : 0;
    case DialState::AwaitInitReply:
    case DialState::AwaitDialReply:
      // The time-out is checked before the byte is looked at, so a reply arriving after it is
      // ignored and the modem is hung up.
      if (!p.dial_timer_armed) return hang_up(p);
      return reply_char(p, c);
    case DialState::Start:
    case DialState::Restart:
      start(p);
      return 0;
    case DialState::Connected:
    case DialState::Failed: return 0;
  }
  return 0;
}

void SerialPort::write_text(const char* text) { (void)send(text, int(strlen(text))); }

// Cancelling leaves the queued entry in place, so an old timer can still fire. If one due at tick
// 5000 was cancelled and another armed for 9000, the call for 5000 does not match dial_timer_due
// and changes nothing.
void SerialPort::dial_timer_fired(void* ctx, int due) {
  auto* p = static_cast<SerialPort*>(ctx);
  if (p->dial_timer_armed && due == p->dial_timer_due) p->dial_timer_armed = false;
}

void SerialPort::arm_dial_timer(int seconds) {
  if (seconds < 0) seconds = 0;
  // At the limit the product below is 2,000,000,000 ms, which still fits a 32-bit int.
  if (seconds > kMaxTimerSeconds) seconds = kMaxTimerSeconds;
  dial_timer_due = timer_schedule(seconds * 1000, dial_timer_fired, this);
  dial_timer_armed = true;
}

void SerialPort::cancel_dial_timer() { dial_timer_armed = false; }

// Leaves line_state alone; callers set it to Idle themselves.
void SerialPort::reset_dial() {
  dial_state = DialState::None;
  dial_reason = DialReason::None;
  attempts = 0;
  redial_waiting = false;
  reply_len = 0;
  cancel_dial_timer();
}

void SerialPort::give_up() {
  line_state = LineState::Idle;
  reset_dial();
  if (window && window->progress_exists()) window->progress_close();
  set_title_suffix(nullptr);
}

void SerialPort::start_dialing(DialState how) {
  dial_state = how;
  modem_step(*this, -1);
}

namespace {
// line_state stays Dialing while the offer stands, so dial_checks redials by itself when this
// timer runs out, dial_redial_now can do so sooner, and dial_cancel still hangs up.
void offer_redial(SerialPort& p, const char* heading, const char* line1) {
  if (p.window) {
    p.window->progress_set(0, heading);
    p.window->progress_set(1, line1);
    p.window->progress_set(2, "Should we try to redial?");
    p.window->progress_offer_redial(true);
  }
  p.arm_dial_timer(p.cfg.SerialRedialTimeout);
  p.redial_waiting = true;
}

// Unlike give_up, this leaves the progress window open so that the explanation can be read. With
// the line Idle, a later dial_cancel just closes it.
void dial_error(SerialPort& p, const char* heading, const char* line1, const char* line2) {
  if (p.window) {
    p.window->progress_set(0, heading);
    p.window->progress_set(1, line1);
    p.window->progress_set(2, line2);
  }
  p.line_state = LineState::Idle;
  p.reset_dial();
  p.set_title_suffix(nullptr);
}
}  // namespace

void SerialPort::act_on_dial_result() {
  if (dial_state == DialState::AwaitInitReply && dial_reason == DialReason::ErrorReply) {
    dial_error(*this, "Modem initialization error",
               "Modem reported that it didn't understand our initialization command.",
               "Please check modem settings.");
  } else if (dial_state == DialState::Connected) {
    line_state = LineState::Connected;
    if (window && window->progress_exists()) window->progress_close();
    attempts = 0;
    set_title_suffix(" (Connected)");
  } else if (dial_state == DialState::Failed) {
    switch (dial_reason) {
      case DialReason::ErrorReply:
        dial_error(*this, "Dialing error", "Modem reported that it didn't understand our dialing command.",
                   "Please check modem settings.");
        break;
      case DialReason::NoDialtone:
        dial_error(*this, "Dialing error", "Modem reported absence of dial tone.",
                   "Please check modem line.");
        break;
      case DialReason::Busy:
      case DialReason::NoCarrier:
        // start has already counted this attempt, so the setting limits all dials, the first
        // included. With a value of 3, failures 1 and 2 offer a redial and the third gives up.
        if (attempts < cfg.SerialRedialAttempts)
          offer_redial(*this, "Dialing error",
                       dial_reason == DialReason::Busy
                           ? "It seems that remote side is busy with someone else's call."
                           : "It seems that remote side is not answering our call.");
        else
          give_up();
        break;
      case DialReason::TimedOut:
        if (attempts < cfg.SerialRedialAttempts)
          offer_redial(*this, "Dialing timed out",
                       "Dialing operation timed out without connect acknowledge.");
        else
          give_up();
        break;
      default: break;
    }
  }
  if (window) window->enable_redial(line_state != LineState::Connected && cfg.HostName[0]);
}

void SerialPort::dial_checks() {
  if (!open_) return;
  // A dial asked for at opening starts once the window is up.
  if (dial_state == DialState::Start && line_state == LineState::Idle) {
    modem_step(*this, -1);
    return;
  }
  if (line_state != LineState::Dialing) return;
  if (dial_state == DialState::HangingUp && dial_reason == DialReason::None) {
    // A cancelled dial has hung up.
    line_state = LineState::Idle;
    reset_dial();
    if (window && window->progress_exists()) window->progress_close();
    if (window) window->enable_redial(cfg.HostName[0] != 0);
    return;
  }
  // redial_waiting separates an offer whose delay has run out from other failures, which also
  // leave the timer unarmed.
  if (dial_state == DialState::Failed && redial_waiting && !dial_timer_armed) {
    start_dialing(DialState::Restart);
    return;
  }
  if ((dial_state == DialState::AwaitInitReply || dial_state == DialState::AwaitDialReply) &&
      !dial_timer_armed) {
    if (modem_step(*this, -1)) act_on_dial_result();
  }
}

void SerialPort::dial_cancel() {
  if (line_state != LineState::Dialing) {
    // Dialing already ended with an explanation: Cancel dismisses it.
    if (window && window->progress_exists()) window->progress_close();
    return;
  }
  // Both fields must be set before modem_step, which hangs up only for HangingUp with Cancelled.
  // The line stays Dialing until dial_checks finds the reason back at None and clears the dial.
  dial_state = DialState::HangingUp;
  dial_reason = DialReason::Cancelled;
  timer_forget_context(this);
  cancel_dial_timer();
  modem_step(*this, -1);
}

void SerialPort::dial_redial_now() {
  if (line_state == LineState::Dialing && dial_state == DialState::Failed && redial_waiting) {
    cancel_dial_timer();
    start_dialing(DialState::Restart);
  }
}

// ---- Windows dialing rules -----------------------------------------------

void dialing_rules_set_source(DialingRulesSource* source) { g_rules_override = source; }

// Changes only what the source can supply: without a current location cfg stays as it was, and a
// missing flags or prefix value keeps the configured one. A CurrentID of 3 reads the subkey
// Location3.
void apply_windows_dialing_rules(DialingRulesSource& source, SessionConfig& cfg) {
  uint32_t id = 0;
  if (!source.read_dword(kLocationsKey, "CurrentID", &id)) return;
  char key[160];
  snprintf(key, sizeof key, "%s\\Location%u", kLocationsKey, unsigned(id));
  uint32_t flags = 0;
  // Bit 0 of a location's flags is its tone-dialing flag; the other bits
  // (call waiting, ...) say nothing about the dial mode.
  if (source.read_dword(key, "Flags", &flags)) cfg.SerialDialMode = (flags & 1) ? 0 : 1;
  char prefix[sizeof cfg.SerialDialPrefix];
  if (source.read_string(key, "OutsideAccess", prefix, sizeof prefix))
    text_copy(cfg.SerialDialPrefix, prefix, sizeof cfg.SerialDialPrefix);
}
