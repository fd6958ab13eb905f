// The SSH identification exchange, apart from any socket: reading the
// server's "SSH-protoversion-softwareversion" line out of whatever it sends
// first, choosing SSH-1 or SSH-2 from it and the user's preference, building
// our own line, and recognising server versions with known bugs.
//
// (RFC 4253 4.2 for SSH-2; SSH-1 servers send "SSH-1.5-..." the same way.)
#pragma once
#include <cstdint>
#include <string>

#include "util/shared_types.h"

struct SessionConfig;

// The program's identification text; it goes out with "_" for each "-".
inline constexpr char kSshProgramVersion[] = "Morva-Release-0.1.0";

// The longest identification line we accept, terminator included: RFC 4253
// allows 255 characters. Lines before it that do not start with "SSH-" are
// skipped whatever their length.
inline constexpr size_t kSshMaxVersionLine = 255;

// Reads the server's identification line one byte at a time.
//
//   AwaitLineStart --"S"--> AwaitS2 --"S"--> AwaitH --"H"--> AwaitDash --"-"--> InLine
//        ^   any other byte at any of these: SkipLine --"\n"--^
//   InLine --"\n" once the version field is closed--> Done (or Failed when too long)
class SshVersionScanner {
 public:
  enum class State : uint8_t {
    AwaitLineStart,  // waiting for the "S" that may start "SSH-"
    AwaitS2,         // waiting for the second "S"
    AwaitH,          // waiting for "H"
    AwaitDash,       // waiting for "-"
    SkipLine,        // waiting for the line feed that ends a line of no interest
    InLine,          // collecting the identification line
    Done,            // line() and version_field() are ready
    Failed,          // the line was too long; error() says so
  };

  // Feeds one byte. Answers true once the line is complete (Done) or the
  // scanner has failed; further bytes are then ignored.
  bool feed(uint8_t c);

  State state() const { return state_; }
  // The server's line without its terminator (cut at the first CR or LF).
  const std::string& line() const { return line_; }
  // The protocol version field ("2.0", "1.99", ...), at most nine characters.
  const char* version_field() const { return field_; }
  ErrorText error() const { return state_ == State::Failed ? kTooLong : nullptr; }

  static constexpr const char* kTooLong = "Server's version line is longer than 255 characters";

 private:
  State state_ = State::AwaitLineStart;
  std::string line_;
  char field_[10] = {};
  int field_pos_ = 0;  // -1 once the field has been closed by its "-"
};

// Compares two dotted versions by their first two numbers: -1, 0 or 1.
int version_compare(const char* a, const char* b);

struct SshProtocolChoice {
  int version;      // 1 or 2, or 0 with `error`
  ErrorText error;  // static text
};

// The protocol to speak, from the "SshProt" setting (0 "1 only", 1 "1",
// 2 "2", 3 "2 only") and the server's version field.
SshProtocolChoice ssh_choose_protocol(int ssh_prot, const char* server_field);

// Our identification line, with its line terminator: "SSH-2.0-...\r\n", or
// for SSH-1 "SSH-1.5-...\n" claiming no more than the server's version.
std::string ssh_our_identification(int version, const char* server_field);

enum ServerBug : unsigned {
  bug_ssh1_ignore = 0x01,
  bug_hmac = 0x02,
  bug_ssh1_plain_password = 0x04,
  bug_ssh1_rsa = 0x08,
  bug_rsa_padding = 0x10,
  bug_derive_key = 0x20,
  bug_rekey = 0x40,
  bug_pk_session_id = 0x80,
};

// The workarounds for the server whose identification line is `line`, from
// the Bug* settings (forced on, forced off, or recognised by version). Each
// flag set is reported through `log` with its event-log message.
unsigned ssh_detect_bugs(const char* line, const SessionConfig& cfg,
                         void (*log)(void* ctx, const char* message), void* ctx);
