// Command line: splitter, session-root options, the option table with its
// deferred levels, host handling, the -pw password and the duplicate-session
// image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "config/cmdline.h"
#include "config/settings.h"
#include "config/store.h"
#include "util/memory.h"

namespace {

// A null value removes the variable, which the session-root tests use for "not set". On Windows
// that is done by passing "NAME=" to _putenv, so there an empty text would remove it too, while
// setenv would store an empty value. Callers here pass null or non-empty text.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
  std::string s = std::string(name) + "=" + (value ? value : "");
  _putenv(s.c_str());
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

// Runs the splitter and copies its arguments into strings, so the result outlives the free at the
// end. Without offsets, a null third argument is passed, which also covers the splitter's optional
// output. Offsets are appended to the caller's vector, which should therefore start empty.
std::vector<std::string> split(const char* text, std::vector<size_t>* offsets = nullptr) {
  char** argv = nullptr;
  const char** starts = nullptr;
  int n = split_command_line(text, &argv, offsets ? &starts : nullptr);
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) {
    out.emplace_back(argv[i]);
    // The start pointers point into the input text itself, not into the argument copies, so
    // subtracting text gives a byte offset.
    if (offsets) offsets->push_back(static_cast<size_t>(starts[i] - text));
  }
  // No arguments means no allocations: both outputs must still be null, and the free function
  // below is then called with two nulls.
  if (n == 0) {
    EXPECT_EQ(argv, nullptr);
    EXPECT_EQ(starts, nullptr);
  }
  split_command_line_free(argv, starts);
  return out;
}

struct SplitCase {
  const char* input;
  std::vector<std::string> args;
};

// Each row is read through two layers of escaping, C++ first and the splitter second. The row for
// """a b""" shows the quote rule at work: three quotes give a literal quote and leave quoting off,
// so the blank separates. With four quotes before " x", the fourth turns quoting on again and the
// blank stays in the argument.
TEST(SplitCommandLine, QuotingTable) {
  const SplitCase cases[] = {
      {"", {}},
      {" \t\n\v\f\r ", {}},
      {"a b\tc\r\nd", {"a", "b", "c", "d"}},
      {"  lead and trail  ", {"lead", "and", "trail"}},
      {"\"a b\"", {"a b"}},
      {"\"\"", {""}},
      {"x \"\" y", {"x", "", "y"}},
      {"\"\"\"", {"\""}},                 // three quotes outside: one literal
      {"\"a\"\"b\"", {"a\"b"}},           // two inside: a literal, quoting ends
      {"\"a\"\"b c\"", {"a\"b", "c"}},    // ... so the blank separates
      {"\"\"\"\"", {"\""}},               // four: a literal and quoting stays on
      {"\"\"\"\" x", {"\" x"}},
      {"\"\"\"a b\"\"\"", {"\"a", "b\""}},
      {"x\"y z\"w", {"xy zw"}},
      {"a\\\\b", {"a\\\\b"}},             // backslashes alone are literal
      {"a\\b\\", {"a\\b\\"}},
      {"a\\\"b", {"a\"b"}},               // odd run: one literal quote
      {"a\\\\\"b c\"", {"a\\b c"}},       // even run: half, quote starts quoting
      {"a\\\\\\\"b", {"a\\\"b"}},         // three: one backslash, literal quote
      {"\"a\\\\\"", {"a\\"}},
      {"\"a\\\"b\"", {"a\"b"}},
      {"\\\"\"\"", {"\""}},               // escaped quote, then "" is empty quoting
      {"\"unterminated quote", {"unterminated quote"}},
      {"-pw \"p w\" host", {"-pw", "p w", "host"}},
  };
  // The input is printed because all rows fail on this same line.
  for (const SplitCase& c : cases) EXPECT_EQ(split(c.input), c.args) << "input: " << c.input;
}

// An offset marks the first character of the argument as typed, opening quote included. In this
// text ab starts at 1, the quote before c at 5 and e at 11, after the tab at 10.
TEST(SplitCommandLine, ReportsWhereEachArgumentBegan) {
  std::vector<size_t> at;
  EXPECT_EQ(split(" ab  \"c d\"\te", &at), (std::vector<std::string>{"ab", "c d", "e"}));
  EXPECT_EQ(at, (std::vector<size_t>{1, 5, 11}));
}

TEST(SplitCommandLine, ManyArgumentsAndLongText) {
  std::string text;
  for (int i = 0; i < 1000; i++) text += "arg" + std::to_string(i) + " ";
  std::vector<std::string> got = split(text.c_str());
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got[999], "arg999");
  // Three quotes make one literal quote and end with quoting off, so 3000 of them give 1000
  // literals. The last one opens quoting that is not closed and adds nothing.
  std::string quotes(3001, '"');
  got = split(quotes.c_str());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::string(1000, '"'));
}

// ---------------------------------------------------------------------------

struct RootCase {
  const char* cmdline;
  const char* env_root;    // HALDE_SESSION_ROOT or null
  const char* env_access;  // HALDE_SR_ACCESS or null
  bool ok;
  int kind;
  const char* path;  // null: none
  int read_only;
  // Recognised options are overwritten with blanks, not cut out, so the line keeps its length:
  // "-ro host" becomes four blanks and "host".
  const char* rest;  // the command line afterwards
};

TEST(SessionRootParse, OptionsEnvironmentAndBlanking) {
  const RootCase cases[] = {
      {"host", nullptr, nullptr, true, SR_DEFAULT, nullptr, 0, "host"},
      {"-sr registry://Software/Foo/Bar host", nullptr, nullptr, true, SR_REGISTRY,
       "Software\\Foo\\Bar", 0, "                                host"},
      {"-srfile://C:/x host", nullptr, nullptr, true, SR_FILE, "C:\\x", 0,
       "               host"},
      {"-sr \thttp://a/b", nullptr, nullptr, true, SR_HTTP, "a/b", 0, "               "},
      {"x --session-root=https://e.com/a b", nullptr, nullptr, true, SR_HTTPS, "e.com/a", 0,
       "x                                b"},
      {"--session-root ftp://f", nullptr, nullptr, true, SR_FTP, "f", 0,
       "                      "},
      {"--session-rootX host", nullptr, nullptr, true, SR_DEFAULT, nullptr, 0,
       "--session-rootX host"},
      {"-sr foo://bar h", nullptr, nullptr, true, SR_DEFAULT, "foo://bar", 0, "              h"},
      {"-sr", nullptr, nullptr, true, SR_DEFAULT, "", 0, "   "},
      {"-sr legacy://old h", nullptr, nullptr, false, SR_DEFAULT, nullptr, 0,
       "                 h"},
      // Only where an argument starts.
      {"my-sr registry://x", nullptr, nullptr, true, SR_DEFAULT, nullptr, 0,
       "my-sr registry://x"},
      {"host-ro", nullptr, nullptr, true, SR_DEFAULT, nullptr, 0, "host-ro"},
      // The environment when no option is given.
      {"host", "registry://Env/Root", nullptr, true, SR_REGISTRY, "Env\\Root", 0, "host"},
      {"-sr registry://Cmd h", "registry://Env", nullptr, true, SR_REGISTRY, "Cmd", 0,
       "                   h"},
      // Access.
      {"-ro host", nullptr, nullptr, true, SR_DEFAULT, nullptr, 1, "    host"},
      {"--read-only host", nullptr, nullptr, true, SR_DEFAULT, nullptr, 1,
       "            host"},
      {"-rw host", nullptr, "ro", true, SR_DEFAULT, nullptr, 0, "    host"},
      {"-ro -rw host", nullptr, nullptr, true, SR_DEFAULT, nullptr, 1, "    -rw host"},
      {"-rw -ro host", nullptr, nullptr, true, SR_DEFAULT, nullptr, 1, "-rw     host"},
      {"-rox host", nullptr, nullptr, true, SR_DEFAULT, nullptr, 0, "-rox host"},
      {"host", nullptr, "read-only", true, SR_DEFAULT, nullptr, 1, "host"},
      {"host", nullptr, "1", true, SR_DEFAULT, nullptr, 1, "host"},
      {"host", nullptr, "rw", true, SR_DEFAULT, nullptr, 0, "host"},
      {"--read-write", nullptr, "ro", true, SR_DEFAULT, nullptr, 0, "            "},
  };
  for (const RootCase& c : cases) {
    // Both variables are set or removed for each row, so nothing carries over from the row before.
    set_env("HALDE_SESSION_ROOT", c.env_root);
    set_env("HALDE_SR_ACCESS", c.env_access);
    // The parser writes blanks into the line, so it needs a writable copy and not the string
    // literal.
    std::string line = c.cmdline;
    // Starting values that no successful row expects: a read_only left at 7 shows up as unwritten,
    // and the "x" in err shows whether success empties the message.
    SessionRoot root{7, nullptr, 7};
    char err[128] = "x";
    bool ok = session_root_parse(line.data(), &root, err, sizeof err);
    SCOPED_TRACE(c.cmdline);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(root.kind, c.kind);
    if (c.path) {
      ASSERT_NE(root.path, nullptr);
      EXPECT_STREQ(root.path, c.path);
    } else {
      EXPECT_EQ(root.path, nullptr);
    }
    EXPECT_EQ(root.read_only, c.read_only);
    // Comparing whole strings also checks the length, so a line cut short by a NUL would fail.
    EXPECT_EQ(line, c.rest);
    if (!c.ok)
      EXPECT_STREQ(err, "Legacy file type session root is not supported in Windows.");
    else
      EXPECT_STREQ(err, "");
  }
  // The environment belongs to the whole process, so values left here would reach later tests.
  set_env("HALDE_SESSION_ROOT", nullptr);
  set_env("HALDE_SR_ACCESS", nullptr);
  cmdline_reset();
}

// ---------------------------------------------------------------------------

// A private store root for the tests that save sessions.
SessionRoot test_root() {
  // SessionRoot holds a plain pointer to writable characters. The array is static so that the
  // pointer stays good after the return.
  static char path[] = "Software\\Morva-tests\\cmdline";
  return SessionRoot{SR_REGISTRY, path, 0};
}

// The parser state and the default protocol and port live outside the fixture, so they are reset
// both before and after each test. Tests also call SetUp themselves to begin a new case halfway,
// so it must be able to run any number of times in a row.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    cmdline_reset();
    set_env("HALDE_SESSION_ROOT", nullptr);
    set_env("HALDE_SR_ACCESS", nullptr);
    settings_set_default_protocol(PROT_SSH);
    settings_set_default_port(kSshDefaultPort);
    cfg = SessionConfig{};
    // Has to follow the assignment above, which would clear the root again. Sessions saved from a
    // copy of cfg go below this root.
    cfg.root = test_root();
    settings_defaults(cfg);
  }
  void TearDown() override {
    cmdline_reset();
    settings_set_default_protocol(PROT_SSH);
    settings_set_default_port(kSshDefaultPort);
  }
  // The interpreter changes its input, so it works on the member line. Tests can look there
  // afterwards, as the password test does to see that the secret is gone.
  StartResult run(const char* text) {
    line = text;
    return cmdline_interpret(line.data(), cfg);
  }
  // Starts from a fresh state, so the rows of a table do not affect each other. The ASSERT returns
  // only from this helper; the caller's loop goes on with the next row.
  void expect_error(const char* text, const char* message) {
    SetUp();
    StartResult r = run(text);
    EXPECT_EQ(r.action, StartAction::Error) << text;
    ASSERT_NE(cmdline_error_text(), nullptr) << text;
    EXPECT_STREQ(cmdline_error_text(), message) << text;
  }
  SessionConfig cfg;
  std::string line;
};

// Option names are case-sensitive, as "-Ssh" shows. The COM number must be all digits, above 0 and
// not too large. The last three rows pin that -pw is judged by the final protocol: it is refused
// whether the other protocol comes before it, after it or from a telnet URL.
TEST_F(CommandLine, EveryErrorHasItsOwnMessage) {
  struct ErrorCase {
    const char* cmdline;
    const char* message;
  } cases[] = {
      {"-P", "option \"-P\" requires an argument"},
      {"host -load", "option \"-load\" requires an argument"},
      {"-pw", "option \"-pw\" requires an argument"},
      {"-frobnicate host", "unknown option \"-frobnicate\""},
      {"-", "unknown option \"-\""},
      {"-Ssh host", "unknown option \"-Ssh\""},
      {"-serial COM0", "-serial expects argument of form COMx"},
      {"-serial LPT1", "-serial expects argument of form COMx"},
      {"-serial COM", "-serial expects argument of form COMx"},
      {"-serial COM3x", "-serial expects argument of form COMx"},
      {"-serial COM-3", "-serial expects argument of form COMx"},
      {"-serial COM99999999999", "-serial expects argument of form COMx"},
      {"-nc nocolon host", "-nc expects argument of form 'host:port'"},
      {"-m /nonexistent/morva-cmd host", "unable to open command file \"/nonexistent/morva-cmd\""},
      {"-telnet -pw secret host", "the -pw option can only be used with the SSH protocol"},
      {"-pw secret -raw host", "the -pw option can only be used with the SSH protocol"},
      {"-pw secret telnet://host", "the -pw option can only be used with the SSH protocol"},
  };
  for (const ErrorCase& c : cases) expect_error(c.cmdline, c.message);
}

// Raw has no port default of its own, so the port stays 22. For serial the port field holds the
// COM number, and the name is accepted in lower case. Port 0 given with -P is taken as it is.
TEST_F(CommandLine, ProtocolOptionsSetProtocolAndDefaults) {
  struct ProtoCase {
    const char* cmdline;
    int protocol;
    int port;
  } cases[] = {
      {"-ssh host", PROT_SSH, 22},     {"-telnet host", PROT_TELNET, 23},
      {"-rlogin host", PROT_RLOGIN, 513}, {"-raw host", PROT_RAW, 22},
      {"-serial COM3", PROT_SERIAL, 3}, {"-serial com12", PROT_SERIAL, 12},
      {"-P 2222 -ssh host", PROT_SSH, 2222},  // -P is applied after -ssh
      {"-telnet -P 99 host", PROT_TELNET, 99},
      {"host 2323", PROT_SSH, 2323},   // a second host is the port
      {"-telnet host 7", PROT_TELNET, 7},
      {"host -P 0", PROT_SSH, 0},
  };
  for (const ProtoCase& c : cases) {
    SetUp();
    StartResult r = run(c.cmdline);
    SCOPED_TRACE(c.cmdline);
    EXPECT_EQ(r.action, StartAction::Proceed);
    EXPECT_FALSE(r.need_dialog);
    EXPECT_EQ(cfg.Protocol, c.protocol);
    EXPECT_EQ(cfg.PortNumber, c.port);
  }
  // Protocol options also move the process-wide defaults: telnet sets the port default to 23 and
  // serial to its COM number. Raw changes only the protocol, so the port default stays as SetUp
  // left it.
  SetUp();
  run("-telnet host");
  EXPECT_EQ(settings_default_protocol(), PROT_TELNET);
  EXPECT_EQ(settings_default_port(), 23);
  SetUp();
  run("-serial COM5");
  EXPECT_EQ(settings_default_protocol(), PROT_SERIAL);
  EXPECT_EQ(settings_default_port(), 5);
  SetUp();
  run("-raw host");
  EXPECT_EQ(settings_default_protocol(), PROT_RAW);
  EXPECT_EQ(settings_default_port(), kSshDefaultPort);
}

TEST_F(CommandLine, FlagOptions) {
  run("-A -X -N -C -2 -T -agent -4 -i key.ppk -l bob host");
  EXPECT_EQ(cfg.AgentFwd, 1);
  EXPECT_EQ(cfg.X11Forward, 1);
  EXPECT_EQ(cfg.SshNoShell, 1);
  EXPECT_EQ(cfg.Compression, 1);
  // The stored value is not the digit typed: -2 gives 3 here and -1 gives 0 below.
  EXPECT_EQ(cfg.SshProt, 3);
  EXPECT_EQ(cfg.NoPTY, 1);
  EXPECT_EQ(cfg.TryAgent, 1);
  EXPECT_EQ(cfg.AddressFamily, 1);
  EXPECT_STREQ(cfg.PublicKeyFile, "key.ppk");
  EXPECT_STREQ(cfg.UserName, "bob");
  SetUp();
  run("-a -x -t -1 -noambrile -ipv6 host");
  EXPECT_EQ(cfg.AgentFwd, 0);
  EXPECT_EQ(cfg.X11Forward, 0);
  EXPECT_EQ(cfg.NoPTY, 0);
  EXPECT_EQ(cfg.SshProt, 0);
  EXPECT_EQ(cfg.TryAgent, 0);
  EXPECT_EQ(cfg.AddressFamily, 2);
  for (const char* on : {"-ambril", "-ambrile"}) {
    SetUp();
    // Cleared first, so that the 1 below must come from the option and not from the defaults.
    cfg.TryAgent = 0;
    // With false as the third argument the option takes effect at once, so cfg can be checked
    // without options_run_deferred.
    EXPECT_EQ(option_apply(on, nullptr, false, cfg), kOptionAlone);
    EXPECT_EQ(cfg.TryAgent, 1);
  }
  for (const char* off : {"-noagent", "-noambril"}) {
    EXPECT_EQ(option_apply(off, nullptr, false, cfg), kOptionAlone);
    EXPECT_EQ(cfg.TryAgent, 0);
  }
  SetUp();
  EXPECT_EQ(option_apply("-ipv4", nullptr, false, cfg), kOptionAlone);
  EXPECT_EQ(cfg.AddressFamily, 1);
  // No reset in between: the later address option replaces the earlier one.
  EXPECT_EQ(option_apply("-6", nullptr, false, cfg), kOptionAlone);
  EXPECT_EQ(cfg.AddressFamily, 2);
  // -t/-T are level 1, -m (NoPTY 1) level 0: -t wins whatever the order.
  SetUp();
  // The file must exist until run returns, because -m reads it there.
  std::string file = testing::TempDir() + "morva-cmd-t.txt";
  FILE* f = fopen(file.c_str(), "w");
  fputs("uptime", f);
  fclose(f);
  std::string cmd = "-t -m " + file + " host";
  run(cmd.c_str());
  EXPECT_EQ(cfg.NoPTY, 0);
  remove(file.c_str());
  // -l keeps at most 99 characters.
  SetUp();
  std::string longuser = "-l " + std::string(300, 'u') + " host";
  run(longuser.c_str());
  EXPECT_EQ(std::string(cfg.UserName), std::string(99, 'u'));
}

// With true as the third argument an option is only noted, and options_run_deferred applies level
// 0 before level 1. Here -P 2022 comes before -telnet; applied in typed order, telnet's default 23
// would overwrite it, but by levels the port ends as 2022.
TEST_F(CommandLine, DeferredLevels) {
  // These arrays stay alive until the deferred run, so the noted arguments remain valid whether or
  // not they are copied.
  char port[] = "2022";
  char user[] = "alice";
  EXPECT_EQ(option_apply("-P", port, true, cfg), kOptionWithArgument);
  EXPECT_EQ(option_apply("-l", user, true, cfg), kOptionWithArgument);
  EXPECT_EQ(option_apply("-telnet", nullptr, true, cfg), kOptionAlone);
  EXPECT_EQ(option_apply("-T", nullptr, true, cfg), kOptionAlone);
  EXPECT_EQ(option_apply("-v", nullptr, true, cfg), kOptionAlone);  // at once
  EXPECT_EQ(option_apply("host", nullptr, true, cfg), kOptionUnknown);
  // A missing argument is reported at once even when deferring, and the failed call does not
  // disturb the 2022 noted before.
  EXPECT_EQ(option_apply("-P", nullptr, true, cfg), kOptionNeedsArgument);
  // Nothing applied yet.
  EXPECT_EQ(cfg.Protocol, PROT_SSH);
  EXPECT_EQ(cfg.PortNumber, 22);
  EXPECT_STREQ(cfg.UserName, "");
  EXPECT_EQ(cfg.NoPTY, 0);
  // 1 means success, and a run with nothing noted returns it as well.
  EXPECT_EQ(options_run_deferred(cfg), 1);
  EXPECT_EQ(cfg.Protocol, PROT_TELNET);
  EXPECT_EQ(cfg.PortNumber, 2022);  // level 1 after the protocol's default
  EXPECT_STREQ(cfg.UserName, "alice");
  EXPECT_EQ(cfg.NoPTY, 1);
  EXPECT_EQ(cmdline_program_flags(), kFlagVerbose | kFlagInteractive);
  // The lists are empty afterwards; more than one growth step works.
  EXPECT_EQ(options_run_deferred(cfg), 1);
  // All strings are stored before any pointer is taken: a growing vector moves its strings, which
  // can invalidate earlier data() pointers.
  std::vector<std::string> ports;
  for (int i = 0; i < 100; i++) ports.push_back(std::to_string(1000 + i));
  for (std::string& p : ports) option_apply("-P", p.data(), true, cfg);
  EXPECT_EQ(options_run_deferred(cfg), 1);
  // Options of one level run in the order given, so the last of the 100 wins: 1000 + 99.
  EXPECT_EQ(cfg.PortNumber, 1099);
}

// The last @ separates user from host, and a user given that way replaces the one from -l. One
// colon means a port suffix, which is dropped without changing PortNumber; with more colons the
// text is kept whole, as IPv6 addresses need. A telnet URL does take its port, and stores -1 when
// it has none.
TEST_F(CommandLine, HostForms) {
  struct HostCase {
    const char* cmdline;
    const char* host;
    const char* user;
    int protocol;
    int port;
  } cases[] = {
      {"example.org", "example.org", "", PROT_SSH, 22},
      {"bob@example.org", "example.org", "bob", PROT_SSH, 22},
      {"a@b@example.org", "example.org", "a@b", PROT_SSH, 22},
      {"example.org:2222", "example.org", "", PROT_SSH, 22},
      {"fe80::1", "fe80::1", "", PROT_SSH, 22},
      {"bob@[::1]:22", "[::1]:22", "bob", PROT_SSH, 22},
      {"\"exa mple.org\"", "exa", "", PROT_SSH, 22},  // up to the first blank
      {"telnet://example.org:2323/some/path", "example.org", "", PROT_TELNET, 2323},
      {"telnet:example.org", "example.org", "", PROT_TELNET, -1},
      {"telnet://example.org/", "example.org", "", PROT_TELNET, -1},
      {"telnet://user@example.org:7", "example.org", "user", PROT_TELNET, 7},
      {"-l carol bob@host", "host", "bob", PROT_SSH, 22},
  };
  for (const HostCase& c : cases) {
    SetUp();
    StartResult r = run(c.cmdline);
    // The expected values hold for the interpreter and this step together; the user and port parts
    // of a plain host are split off here.
    host_normalise(cfg);
    SCOPED_TRACE(c.cmdline);
    EXPECT_EQ(r.action, StartAction::Proceed);
    EXPECT_STREQ(cfg.HostName, c.host);
    EXPECT_STREQ(cfg.UserName, c.user);
    EXPECT_EQ(cfg.Protocol, c.protocol);
    EXPECT_EQ(cfg.PortNumber, c.port);
  }
  // The default protocol is not changed by a telnet URL.
  SetUp();
  run("telnet://h");
  EXPECT_EQ(settings_default_protocol(), PROT_SSH);
  // At most 511 characters.
  SetUp();
  std::string longhost(2000, 'h');
  run(longhost.c_str());
  EXPECT_EQ(std::string(cfg.HostName), std::string(511, 'h'));
}

// Blanks go first, anywhere in the text, then the user part, then a single port suffix: "u@h:1"
// gives user u and host h. " @host" has an empty user part once the blank is gone, so the old user
// stays. "ho st" is joined here, whereas the interpreter cuts a host at its first blank.
TEST(HostNormalise, Table) {
  struct NormCase {
    const char* host;
    const char* user_before;
    const char* host_after;
    const char* user_after;
  } cases[] = {
      {" \t host", "", "host", ""},
      {"ho st\t", "", "host", ""},
      {"user@host", "old", "host", "user"},
      {"a@b@c", "", "c", "a@b"},
      {"host:22", "", "host", ""},
      {"a:b:c", "", "a:b:c", ""},
      {"u@h:1", "", "h", "u"},
      {" @host", "old", "host", ""},
      {"", "", "", ""},
  };
  for (const NormCase& c : cases) {
    SessionConfig cfg{};
    strcpy(cfg.HostName, c.host);
    strcpy(cfg.UserName, c.user_before);
    host_normalise(cfg);
    EXPECT_STREQ(cfg.HostName, c.host_after) << c.host;
    EXPECT_STREQ(cfg.UserName, c.user_after) << c.host;
  }
  // A user part of 100 characters or more is not taken; the host still is.
  SessionConfig cfg{};
  std::string h = std::string(100, 'u') + "@host";
  strcpy(cfg.HostName, h.c_str());
  strcpy(cfg.UserName, "keep");
  host_normalise(cfg);
  EXPECT_STREQ(cfg.HostName, "host");
  EXPECT_STREQ(cfg.UserName, "keep");
  // 99 characters is the longest user part taken, and it replaces "keep". A longer one is dropped
  // whole, unlike -l, which cuts it to 99.
  h = std::string(99, 'u') + "@host";
  strcpy(cfg.HostName, h.c_str());
  host_normalise(cfg);
  EXPECT_EQ(std::string(cfg.UserName), std::string(99, 'u'));
}

// Makes a list of NUL-terminated entries comparable as one string. The entries D1080 and R5
// followed by the empty end entry come out as "D1080|R5||", so a missing end entry is visible as a
// missing last bar.
std::string list_text(const char* list, size_t size) {
  // The list up to and including its empty end entry, NULs shown as '|'.
  std::string out;
  size_t i = 0;
  while (i < size) {
    // The search is limited to the bytes left, so a list without terminators cannot lead past its
    // array.
    size_t len = strnlen(list + i, size - i);
    out.append(list + i, len);
    out += '|';
    if (len == 0) break;
    i += len + 1;
  }
  return out;
}

TEST_F(CommandLine, PortForwardings) {
  run("-L 8080:localhost:80 -L 127.0.0.2:8081:web:80 -R 9000:h:22 -D 1080 -R 5 host");
  EXPECT_EQ(list_text(cfg.PortForwardings, sizeof cfg.PortForwardings),
            "L8080\tlocalhost:80|L127.0.0.2:8081\tweb:80|R9000\th:22|D1080|R5||");

  // Fill exactly: each entry takes its length plus 2 (letter, NUL), and one
  // byte is the end entry.
  SetUp();
  std::string arg(1021, 'x');  // 1021 + 3 == 1024 - 0: just fits
  char* a = arg.data();
  EXPECT_EQ(option_apply("-D", a, false, cfg), kOptionWithArgument);
  EXPECT_EQ(cfg.PortForwardings[0], 'D');
  // The D is at byte 0 and the argument at bytes 1 to 1021, which leaves 1022 for its terminator
  // and 1023 for the end entry.
  EXPECT_EQ(cfg.PortForwardings[1022], '\0');
  EXPECT_EQ(cfg.PortForwardings[1023], '\0');
  char one[] = "1";
  EXPECT_EQ(option_apply("-D", one, false, cfg), kOptionFailed);
  EXPECT_STREQ(cmdline_error_text(), "out of space for port forwardings");

  SetUp();
  // One character more than the largest that fits: 1022 + 3 is 1025 bytes, so even an empty list
  // refuses it.
  std::string big(1022, 'y');
  EXPECT_EQ(option_apply("-L", big.data(), false, cfg), kOptionFailed);
  // A list without terminators is treated as full instead of overrun.
  SetUp();
  memset(cfg.PortForwardings, 'z', sizeof cfg.PortForwardings);
  EXPECT_EQ(option_apply("-L", one, false, cfg), kOptionFailed);
}

TEST_F(CommandLine, NcAndCommandFile) {
  run("-nc target.example:2200 host");
  EXPECT_STREQ(cfg.DirectHost, "target.example");
  EXPECT_EQ(cfg.DirectPort, 2200);

  std::string file = testing::TempDir() + "morva-cmd.txt";
  FILE* f = fopen(file.c_str(), "w");
  fputs("echo one\necho two\n", f);
  fclose(f);
  SetUp();
  std::string cmd = "-m " + file + " host";
  StartResult r = run(cmd.c_str());
  EXPECT_EQ(r.action, StartAction::Proceed);
  ASSERT_NE(cfg.CommandText, nullptr);
  // The file's text arrives whole, line breaks included, and -m also turns the terminal request
  // off, as NoPTY shows below.
  EXPECT_STREQ(cfg.CommandText, "echo one\necho two\n");
  EXPECT_EQ(cfg.FallbackCommandText, nullptr);
  EXPECT_EQ(cfg.NoPTY, 1);
  // -load after -m does not lose the command: -m is deferred.
  remove(file.c_str());
}

// The dialog is needed when the result cannot be launched: options without a host are not enough,
// but a serial line needs no host. An image that cannot be read leads to the dialog too, not to an
// error. The special words also work after a host.
TEST_F(CommandLine, SpecialWordsAndDialog) {
  EXPECT_EQ(run("-cleanup").action, StartAction::Cleanup);
  SetUp();
  EXPECT_EQ(run("-cleanup-during-uninstall").action, StartAction::CleanupUninstall);
  SetUp();
  EXPECT_EQ(run("host -pgpfp").action, StartAction::Pgpfp);
  SetUp();
  StartResult r = run("");
  EXPECT_EQ(r.action, StartAction::Proceed);
  EXPECT_TRUE(r.need_dialog);
  SetUp();
  EXPECT_TRUE(run("  -ssh -P 22 ").need_dialog);
  SetUp();
  EXPECT_FALSE(run("-serial COM1").need_dialog);
  SetUp();
  EXPECT_TRUE(run("\"\"").need_dialog);  // an empty host is not launchable
  SetUp();
  EXPECT_TRUE(run("&zz").need_dialog);  // an unreadable image
  SetUp();
  EXPECT_TRUE(run("&12345678").need_dialog);
}

TEST_F(CommandLine, LoadAndAtForm) {
  // A copy of cfg, so it carries the test root along and both sessions are saved there.
  SessionConfig saved = cfg;
  strcpy(saved.HostName, "saved.example");
  saved.PortNumber = 2200;
  saved.Protocol = PROT_SSH;
  settings_save("cmdline-test", saved);
  // Only the host is emptied; port and protocol stay, so the missing host is what makes this
  // session need the dialog.
  strcpy(saved.HostName, "");
  settings_save("cmdline-empty", saved);

  run("-load cmdline-test");
  EXPECT_TRUE(cmdline_loaded_session());
  EXPECT_STREQ(cfg.HostName, "saved.example");
  EXPECT_EQ(cfg.PortNumber, 2200);

  SetUp();
  // Hosts and -load act in the order typed: here the host replaces the loaded one, and in the next
  // case the loaded one replaces the host.
  run("-load cmdline-test other.example");
  EXPECT_STREQ(cfg.HostName, "other.example");  // the host comes after -load
  SetUp();
  run("other.example -load cmdline-test");
  EXPECT_STREQ(cfg.HostName, "saved.example");
  SetUp();
  // The port is applied after the load, so 2300 wins over the saved 2200.
  run("-load cmdline-test -P 2300");
  EXPECT_EQ(cfg.PortNumber, 2300);
  // A loaded session that is not launchable still needs the dialog.
  SetUp();
  EXPECT_TRUE(run("-load cmdline-empty").need_dialog);

  SetUp();
  // Blanks before the @ and after the name are ignored. An unknown name, tried below, ends in the
  // dialog.
  StartResult r = run("  @cmdline-test \t ");
  EXPECT_FALSE(r.need_dialog);
  EXPECT_STREQ(cfg.HostName, "saved.example");
  SetUp();
  EXPECT_TRUE(run("@no such session").need_dialog);

  // Saved sessions outlive the test in the store, so both are deleted here.
  store_delete_tree(test_root(), "cmdline-test");
  store_delete_tree(test_root(), "cmdline-empty");
}

// ---------------------------------------------------------------------------

TEST_F(CommandLine, PasswordIsWipedAndAnswersOnePrompt) {
  StartResult r = run("-pw s3cret host");
  EXPECT_EQ(r.action, StartAction::Proceed);
  EXPECT_TRUE(cmdline_has_password());
  EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

  char answer[16];
  char answer2[16] = "";
  char prompt_text[] = "Password: ";
  Prompt pr{prompt_text, false, answer, sizeof answer};
  PromptSet ps;
  ps.n_prompts = 1;
  ps.prompts = &pr;

  // Three refusals come before the successful call: two prompts at once, a prompt with the echo
  // flag set, and input already typed. Each must return -1 without using up the password, or the
  // later call could not return 1.
  Prompt two[2] = {pr, {prompt_text, false, answer2, sizeof answer2}};
  PromptSet ps2;
  ps2.n_prompts = 2;
  ps2.prompts = two;
  EXPECT_EQ(answer_prompts_from_command_line(&ps2, nullptr, 0), -1);
  Prompt echo{prompt_text, true, answer, sizeof answer};
  PromptSet pse;
  pse.n_prompts = 1;
  pse.prompts = &echo;
  EXPECT_EQ(answer_prompts_from_command_line(&pse, nullptr, 0), -1);
  const unsigned char typed[] = "x";
  EXPECT_EQ(answer_prompts_from_command_line(&ps, typed, 1), -1);

  EXPECT_EQ(answer_prompts_from_command_line(&ps, nullptr, 0), 1);
  EXPECT_STREQ(answer, "s3cret");
  EXPECT_FALSE(cmdline_has_password());
  // 0 tells that a password was given but is spent; -1, as in the run without -pw below, tells
  // that there was none to offer.
  EXPECT_EQ(answer_prompts_from_command_line(&ps, nullptr, 0), 0);  // used once

  // A short answer buffer gets a cut, terminated password.
  SetUp();
  run("-pw longpassword host");
  // Room for four characters and the NUL, so "longpassword" is cut to "long".
  char small[5];
  Prompt ps_small{prompt_text, false, small, sizeof small};
  ps.prompts = &ps_small;
  EXPECT_EQ(answer_prompts_from_command_line(&ps, nullptr, 0), 1);
  EXPECT_STREQ(small, "long");

  // Without -pw nothing is answered.
  SetUp();
  run("host");
  EXPECT_EQ(answer_prompts_from_command_line(&ps, nullptr, 0), -1);

  // The argument itself is zeroed when the option is applied.
  SetUp();
  char pw[] = "hunter2";
  EXPECT_EQ(option_apply("-pw", pw, false, cfg), kOptionWithArgument);
  // Eight bytes cover the seven letters and the terminator; the literal supplies seven zeros and
  // its own closing NUL.
  EXPECT_EQ(memcmp(pw, "\0\0\0\0\0\0\0", 8), 0);
  // ... and also when it is refused for another protocol.
  cfg.Protocol = PROT_TELNET;
  char pw2[] = "hunter3";
  EXPECT_EQ(option_apply("-pw", pw2, false, cfg), kOptionFailed);
  EXPECT_EQ(memcmp(pw2, "\0\0\0\0\0\0\0", 8), 0);
  // A refused -pw leaves no trace in the command line either.
  SetUp();
  run("-telnet -pw topsecret host");
  EXPECT_EQ(line.find("topsecret"), std::string::npos) << line;
}

// ---------------------------------------------------------------------------

TEST_F(CommandLine, DuplicateImageRoundTrip) {
  static char root_path[] = "Software\\Dup\\Root";
  static char command[] = "ls -l";
  cfg.root = SessionRoot{SR_REGISTRY, root_path, 1};
  strcpy(cfg.HostName, "dup.example");
  cfg.PortNumber = 2022;
  cfg.CommandText = command;
  cfg.FallbackCommandText = nullptr;

  // The size takes no record, so it does not depend on how long the texts are. Texts too long for
  // the block make the encoder fail instead.
  size_t size = duplicate_block_size();
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(duplicate_block_encode(cfg, block.data()));

  SessionConfig got{};
  ASSERT_TRUE(duplicate_block_decode(block.data(), size, got));
  EXPECT_STREQ(got.HostName, "dup.example");
  EXPECT_EQ(got.PortNumber, 2022);
  EXPECT_EQ(got.root.kind, SR_REGISTRY);
  EXPECT_EQ(got.root.read_only, 1);
  ASSERT_NE(got.root.path, nullptr);
  EXPECT_STREQ(got.root.path, root_path);
  EXPECT_NE(got.root.path, root_path);  // a copy of its own
  ASSERT_NE(got.CommandText, nullptr);
  EXPECT_STREQ(got.CommandText, "ls -l");
  // A null text must come back as null and not as an empty string.
  EXPECT_EQ(got.FallbackCommandText, nullptr);

  // Damaged images are refused and leave the record alone.
  SessionConfig untouched;
  // A fixed byte pattern makes any write by the decoder visible. It also leaves the record's
  // pointers meaningless, so a refusing decoder must not follow or free them.
  memset(static_cast<void*>(&untouched), 0x5a, sizeof untouched);
  SessionConfig probe = untouched;
  // Takes the block by value and shares one probe across all calls. A damaged image passes only if
  // decoding fails and every byte of probe still matches the pattern.
  auto refused = [&](std::vector<unsigned char> b, size_t sz) {
    return !duplicate_block_decode(b.data(), sz, probe) &&
           memcmp(&probe, &untouched, sizeof probe) == 0;
  };
  EXPECT_TRUE(refused(block, size - 1));
  std::vector<unsigned char> bad = block;
  bad[0] ^= 1;
  EXPECT_TRUE(refused(bad, size));
  bad = block;
  bad[8] ^= 1;  // version
  EXPECT_TRUE(refused(bad, size));
  for (int field = 0; field < 3; field++) {
    // The two large lengths sit at the edges of 32-bit arithmetic: 0xfffffffe + 2 wraps to 0, and
    // 0x7fffffff + 1 no longer fits a signed int. A bounds check that adds first could let them
    // through.
    for (uint32_t len : {0x7fffffffu, 0xfffffffeu, 65535u, 65536u}) {
      bad = block;
      // Three 32-bit lengths lie side by side at bytes 16, 20 and 24; each is damaged alone in a
      // fresh copy.
      memcpy(&bad[16 + 4 * field], &len, 4);
      EXPECT_TRUE(refused(bad, size)) << field << " " << len;
    }
  }
  bad = block;
  uint32_t wrong = 3;  // root path length that does not end at its NUL
  // The path has 17 characters, so a length of 3 ends inside "Software", where there is no NUL.
  memcpy(&bad[16], &wrong, 4);
  EXPECT_TRUE(refused(bad, size));

  // Texts that do not fit are refused by the encoder.
  std::string huge(70000, 'c');
  cfg.CommandText = huge.data();
  EXPECT_FALSE(duplicate_block_encode(cfg, block.data()));
}

// The image comes from another process: whatever its text members hold, the
// decoded record's texts end inside their members, and its lists end with
// their empty entry.
TEST_F(CommandLine, DuplicateImageTerminatesEveryText) {
  struct Text {
    const char* name;
    // Points into cfg. It serves both to fill the member and to work out where the same member
    // lies in the decoded record.
    char* text;
    size_t size;
    bool list;
  };
// Macros, because sizeof needs the array member itself; a function parameter would see only a
// pointer.
#define TEXT(m) Text{#m, cfg.m, sizeof cfg.m, false}
#define LIST(m) Text{#m, cfg.m, sizeof cfg.m, true}
#define FONT(m) Text{#m ".name", cfg.m.name, sizeof cfg.m.name, false}
  const Text texts[] = {
      TEXT(HostName), TEXT(SecondaryLoginScript), TEXT(ProxyExcludeList), TEXT(ProxyHost),
      TEXT(ProxyUsername), TEXT(ProxyPassword), TEXT(ProxyTelnetCommand), TEXT(RemoteCommand),
      TEXT(RekeyBytes), TEXT(PublicKeyFile), TEXT(DirectHost), TEXT(TerminalType),
      TEXT(TerminalSpeed), LIST(TerminalModes), LIST(Environment), TEXT(UserName),
      TEXT(LocalUserName), TEXT(SerialDialPrefix), TEXT(SerialModemCommandInit),
      TEXT(SerialModemCommandDialTone), TEXT(SerialModemCommandDialPulse),
      TEXT(SerialModemCommandHangup), TEXT(SerialModemCommandMode), TEXT(SerialModemResponseOk),
      TEXT(SerialModemResponseError), TEXT(SerialModemResponseBusy),
      TEXT(SerialModemResponseNoCarrier), TEXT(SerialModemResponseNoDialtone),
      TEXT(SerialModemResponseConnect), TEXT(WinTitle), TEXT(BellWaveFile), TEXT(WindowIcon),
      FONT(Font), TEXT(LogFileName), TEXT(Answerback), TEXT(Printer), TEXT(LineCodePage),
      TEXT(X11Display), TEXT(X11AuthFile), LIST(PortForwardings), FONT(BoldFont), FONT(WideFont),
      FONT(WideBoldFont),
  };
#undef TEXT
#undef LIST
#undef FONT
  // Fills each member to its last byte, so no terminator is left. The encoder must still accept
  // the record; ending the texts is the decoder's part.
  for (const Text& t : texts) memset(t.text, 'A', t.size);
  cfg.CommandText = nullptr;
  cfg.FallbackCommandText = nullptr;
  std::vector<unsigned char> block(duplicate_block_size());
  ASSERT_TRUE(duplicate_block_encode(cfg, block.data()));
  SessionConfig got{};
  ASSERT_TRUE(duplicate_block_decode(block.data(), block.size(), got));
  for (const Text& t : texts) {
    SCOPED_TRACE(t.name);
    // Both records have the same type, so a member's distance from the start of cfg is valid in
    // got as well.
    ptrdiff_t offset = reinterpret_cast<const char*>(t.text) - reinterpret_cast<const char*>(&cfg);
    const char* text = reinterpret_cast<const char*>(&got) + offset;
    // Bounded by the member size: a missing terminator gives a length equal to the size and fails
    // below, without reading on into the next member.
    size_t len = strnlen(text, t.size);
    // A plain text gives up one byte for its NUL. A list gives up two, for the end of its last
    // entry and the empty end entry, so the 1024 bytes of PortForwardings keep 1022 letters.
    EXPECT_EQ(len, t.size - (t.list ? 2 : 1));  // what fits is kept
    if (t.list) {
      EXPECT_EQ(text[t.size - 1], '\0');  // the empty end entry
    }
  }
}

}  // namespace
