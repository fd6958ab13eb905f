// Command-line interpretation. See cmdline.h for the contracts.
//
// Options are not applied while the command line is walked: each one goes to
// one of two deferred lists, and after the walk level 0 is applied before
// level 1 (which holds -P, -pw, -t, -T and the address-family options), so
// that a port given with -P beats the default port of a protocol option
// whatever their order. Only -load and -v, and the first host argument, act
// during the walk.
#include "config/cmdline.h"

#include <climits>
#include <cstdarg>
#include <cstring>

#include "config/cmdline_platform.h"
#include "util/memory.h"
#include "util/secure.h"
#include "util/shared_types.h"
#include "util/texts.h"

namespace {

// ---------------------------------------------------------------------------
// Process-wide state.

struct DeferredOption {
  const char* option;
  char* arg;
};

struct DeferredList {
  DeferredOption* items = nullptr;
  int count = 0;
  int capacity = 0;
};

constexpr int kDeferredStep = 32;

DeferredList g_deferred[2];
int g_flags = kFlagVerbose | kFlagInteractive;
bool g_loaded = false;
char* g_error = nullptr;
// The -pw password: a copy in memory that is wiped when it is used or
// replaced.
char* g_password = nullptr;
size_t g_password_len = 0;
bool g_password_used = false;
// Texts that must outlive the start-up: the session-root path, the -m
// command text and the texts of a duplicated session. Kept for the life of
// the process, released by cmdline_reset (tests only).
char* g_root_path = nullptr;
char* g_command_text = nullptr;
char* g_dup_texts[3] = {nullptr, nullptr, nullptr};

void set_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void set_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* t = text_vformat(format, ap);
  va_end(ap);
  mem_free(g_error);
  g_error = t;
}

void forget_password() {
  if (g_password) {
    secure_wipe(g_password, g_password_len);
    mem_free(g_password);
  }
  g_password = nullptr;
  g_password_len = 0;
}

void deferred_push(int level, const char* option, char* arg) {
  DeferredList& l = g_deferred[level];
  if (l.count == l.capacity) {
    l.capacity += kDeferredStep;
    l.items = static_cast<DeferredOption*>(
        mem_realloc(l.items, static_cast<size_t>(l.capacity), sizeof(DeferredOption)));
  }
  l.items[l.count++] = {option, arg};
}

void deferred_clear() {
  for (DeferredList& l : g_deferred) {
    mem_free(l.items);
    l = DeferredList{};
  }
}

// The decimal value at the start of `s` as the C library's atoi reads it
// (blanks, a sign, digits; 0 when there are none), but saturating instead
// of overflowing.
int decimal_value(const char* s) {
  while (is_blank_char(*s)) s++;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  long long v = 0;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + (*s++ - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(v);
}

// ---------------------------------------------------------------------------
// The option table.

using OptionHandler = bool (*)(const char* option, char* arg, SessionConfig& cfg);

struct OptionDef {
  const char* name;
  bool takes_arg;
  int level;  // -1: applied at once even when deferring
  OptionHandler apply;
};

void set_protocol(SessionConfig& cfg, int protocol, int port) {
  cfg.Protocol = protocol;
  settings_set_default_protocol(protocol);
  if (port > 0) {
    cfg.PortNumber = port;
    settings_set_default_port(port);
  }
}

bool opt_load(const char*, char* arg, SessionConfig& cfg) {
  settings_load(arg, cfg);
  g_loaded = true;
  return true;
}
bool opt_ssh(const char*, char*, SessionConfig& cfg) {
  set_protocol(cfg, PROT_SSH, protocol_default_port(PROT_SSH));
  return true;
}
bool opt_telnet(const char*, char*, SessionConfig& cfg) {
  set_protocol(cfg, PROT_TELNET, protocol_default_port(PROT_TELNET));
  return true;
}
bool opt_rlogin(const char*, char*, SessionConfig& cfg) {
  set_protocol(cfg, PROT_RLOGIN, protocol_default_port(PROT_RLOGIN));
  return true;
}
bool opt_raw(const char*, char*, SessionConfig& cfg) {
  set_protocol(cfg, PROT_RAW, 0);  // raw keeps the port the session has
  return true;
}
bool opt_serial(const char*, char* arg, SessionConfig& cfg) {
  // "COM" in any case, then a decimal number other than 0 and nothing else.
  bool ok = (arg[0] == 'C' || arg[0] == 'c') && (arg[1] == 'O' || arg[1] == 'o') &&
            (arg[2] == 'M' || arg[2] == 'm') && arg[3] != '\0';
  long long n = 0;
  for (const char* p = arg + 3; ok && *p; p++) {
    if (*p < '0' || *p > '9') ok = false;
    else if ((n = n * 10 + (*p - '0')) > INT_MAX) ok = false;
  }
  if (!ok || n == 0) {
    set_error("-serial expects argument of form COMx");
    return false;
  }
  cfg.Protocol = PROT_SERIAL;
  settings_set_default_protocol(PROT_SERIAL);
  cfg.PortNumber = static_cast<int>(n);
  settings_set_default_port(static_cast<int>(n));
  return true;
}
bool opt_verbose(const char*, char*, SessionConfig&) {
  g_flags |= kFlagVerbose;
  return true;
}
bool opt_user(const char*, char* arg, SessionConfig& cfg) {
  text_copy(cfg.UserName, arg, sizeof cfg.UserName);
  return true;
}

// Appends "L", "R" or "D" and the argument to PortForwardings. For -L and -R
// the colon between source and destination becomes a tab: the second-to-
// last colon when there are two or more, else the only one.
bool opt_forward(const char* option, char* arg, SessionConfig& cfg) {
  char* list = cfg.PortForwardings;
  constexpr size_t kSize = sizeof cfg.PortForwardings;
  // Find the empty end entry. A list that has lost its terminators counts as
  // full, so nothing is written past the member.
  size_t d = 0;
  while (d < kSize - 1 && list[d] != '\0') {
    while (d < kSize - 1 && list[d] != '\0') d++;
    d++;
  }
  size_t len = strlen(arg);
  if (d + 3 > kSize || len > kSize - d - 3) {
    set_error("out of space for port forwardings");
    return false;
  }
  char letter = option[1];
  list[d] = letter;
  memcpy(list + d + 1, arg, len);
  list[d + 1 + len] = '\0';
  list[d + 2 + len] = '\0';
  if (letter == 'L' || letter == 'R') {
    char* entry = list + d + 1;
    char* last = nullptr;
    char* before_last = nullptr;
    for (char* p = entry; *p; p++) {
      if (*p == ':') {
        before_last = last;
        last = p;
      }
    }
    char* sep = before_last ? before_last : last;
    if (sep) *sep = '\t';
  }
  list[kSize - 1] = list[kSize - 2] = '\0';
  return true;
}

bool opt_nc(const char*, char* arg, SessionConfig& cfg) {
  const char* colon = strchr(arg, ':');
  if (!colon) {
    set_error("-nc expects argument of form 'host:port'");
    return false;
  }
  size_t hostlen = static_cast<size_t>(colon - arg);
  if (hostlen > sizeof cfg.DirectHost - 1) hostlen = sizeof cfg.DirectHost - 1;
  memcpy(cfg.DirectHost, arg, hostlen);
  cfg.DirectHost[hostlen] = '\0';
  cfg.DirectPort = decimal_value(colon + 1);
  return true;
}

bool opt_command_file(const char*, char* arg, SessionConfig& cfg) {
  char* text = cmdline_read_text_file(arg);
  if (!text) {
    set_error("unable to open command file \"%s\"", arg);
    return false;
  }
  mem_free(g_command_text);
  g_command_text = text;
  cfg.CommandText = text;
  cfg.FallbackCommandText = nullptr;
  cfg.NoPTY = 1;
  return true;
}

bool opt_port(const char*, char* arg, SessionConfig& cfg) {
  cfg.PortNumber = decimal_value(arg);
  return true;
}

bool opt_password(const char*, char* arg, SessionConfig& cfg) {
  size_t len = strlen(arg);
  if (cfg.Protocol != PROT_SSH) {
    // The program ends with this error; the password goes first all the same.
    secure_wipe(arg, len);
    set_error("the -pw option can only be used with the SSH protocol");
    return false;
  }
  forget_password();
  g_password = static_cast<char*>(mem_alloc(len + 1, 1));
  memcpy(g_password, arg, len + 1);
  g_password_len = len;
  g_password_used = false;
  secure_wipe(arg, len);
  return true;
}

#define MORVA_FLAG_OPTION(fn, member, value)        \
  bool fn(const char*, char*, SessionConfig& cfg) { \
    cfg.member = value;                             \
    return true;                                    \
  }
MORVA_FLAG_OPTION(opt_agent_on, TryAgent, 1)
MORVA_FLAG_OPTION(opt_agent_off, TryAgent, 0)
MORVA_FLAG_OPTION(opt_agentfwd_on, AgentFwd, 1)
MORVA_FLAG_OPTION(opt_agentfwd_off, AgentFwd, 0)
MORVA_FLAG_OPTION(opt_x11_on, X11Forward, 1)
MORVA_FLAG_OPTION(opt_x11_off, X11Forward, 0)
MORVA_FLAG_OPTION(opt_pty_on, NoPTY, 0)
MORVA_FLAG_OPTION(opt_pty_off, NoPTY, 1)
MORVA_FLAG_OPTION(opt_no_shell, SshNoShell, 1)
MORVA_FLAG_OPTION(opt_compress, Compression, 1)
MORVA_FLAG_OPTION(opt_ssh1, SshProt, 0)
MORVA_FLAG_OPTION(opt_ssh2, SshProt, 3)
MORVA_FLAG_OPTION(opt_ipv4, AddressFamily, 1)
MORVA_FLAG_OPTION(opt_ipv6, AddressFamily, 2)
#undef MORVA_FLAG_OPTION

bool opt_key_file(const char*, char* arg, SessionConfig& cfg) {
  text_copy(cfg.PublicKeyFile, arg, sizeof cfg.PublicKeyFile);
  return true;
}

constexpr OptionDef kOptions[] = {
    {"-load", true, -1, opt_load},
    {"-ssh", false, 0, opt_ssh},
    {"-telnet", false, 0, opt_telnet},
    {"-rlogin", false, 0, opt_rlogin},
    {"-raw", false, 0, opt_raw},
    {"-serial", true, 0, opt_serial},
    {"-v", false, -1, opt_verbose},
    {"-l", true, 0, opt_user},
    {"-L", true, 0, opt_forward},
    {"-R", true, 0, opt_forward},
    {"-D", true, 0, opt_forward},
    {"-nc", true, 0, opt_nc},
    {"-m", true, 0, opt_command_file},
    {"-P", true, 1, opt_port},
    {"-pw", true, 1, opt_password},
    {"-agent", false, 0, opt_agent_on},
    {"-ambril", false, 0, opt_agent_on},
    {"-ambrile", false, 0, opt_agent_on},
    {"-noagent", false, 0, opt_agent_off},
    {"-noambril", false, 0, opt_agent_off},
    {"-noambrile", false, 0, opt_agent_off},
    {"-A", false, 0, opt_agentfwd_on},
    {"-a", false, 0, opt_agentfwd_off},
    {"-X", false, 0, opt_x11_on},
    {"-x", false, 0, opt_x11_off},
    {"-t", false, 1, opt_pty_on},
    {"-T", false, 1, opt_pty_off},
    {"-N", false, 0, opt_no_shell},
    {"-C", false, 0, opt_compress},
    {"-1", false, 0, opt_ssh1},
    {"-2", false, 0, opt_ssh2},
    {"-i", true, 0, opt_key_file},
    {"-4", false, 1, opt_ipv4},
    {"-ipv4", false, 1, opt_ipv4},
    {"-6", false, 1, opt_ipv6},
    {"-ipv6", false, 1, opt_ipv6},
};

const OptionDef* find_option(const char* name) {
  for (const OptionDef& o : kOptions)
    if (strcmp(o.name, name) == 0) return &o;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Session root helpers.

bool starts_with(const char* s, const char* prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

// The first place where `word` begins an argument of `text` (at the start or
// after a blank), or null.
char* find_at_argument_start(char* text, const char* word) {
  for (char* p = text; (p = strstr(p, word)) != nullptr; p++)
    if (p == text || is_blank_char(p[-1])) return p;
  return nullptr;
}

// Like find_at_argument_start, but the word must also stand alone (a blank
// or the end follows it).
char* find_own_argument(char* text, const char* word) {
  size_t n = strlen(word);
  for (char* p = text; (p = strstr(p, word)) != nullptr; p++)
    if ((p == text || is_blank_char(p[-1])) && (p[n] == '\0' || is_blank_char(p[n]))) return p;
  return nullptr;
}

void blank_out(char* from, const char* to) {
  for (char* p = from; p < to; p++) *p = ' ';
}

}  // namespace

// ---------------------------------------------------------------------------
// Splitting.

int split_command_line(const char* text, char*** argv_out, const char*** starts_out) {
  *argv_out = nullptr;
  if (starts_out) *starts_out = nullptr;
  size_t inlen = strlen(text);

  // Every output byte consumes at least one input byte, so the texts fit in
  // the input's length plus the last terminator.
  char* out = static_cast<char*>(mem_alloc(inlen + 1, 1));
  size_t cap = 8;
  int count = 0;
  char** argv = static_cast<char**>(mem_alloc(cap, sizeof(char*)));
  const char** starts = static_cast<const char**>(mem_alloc(cap, sizeof(char*)));

  const char* p = text;
  char* o = out;
  for (;;) {
    while (*p && is_blank_char(*p)) p++;
    if (!*p) break;
    if (static_cast<size_t>(count) == cap) {
      cap *= 2;
      argv = static_cast<char**>(mem_realloc(argv, cap, sizeof(char*)));
      starts = static_cast<const char**>(mem_realloc(starts, cap, sizeof(char*)));
    }
    argv[count] = o;
    starts[count] = p;
    count++;

    bool quoting = false;
    while (*p && (quoting || !is_blank_char(*p))) {
      if (*p != '\\' && *p != '"') {
        *o++ = *p++;
        continue;
      }
      size_t slashes = 0;
      while (*p == '\\') {
        slashes++;
        p++;
      }
      size_t quotes = 0;
      while (p[quotes] == '"') quotes++;
      if (quotes == 0) {
        for (size_t i = 0; i < slashes; i++) *o++ = '\\';
        continue;
      }
      for (size_t i = 0; i < slashes / 2; i++) *o++ = '\\';
      p += quotes;
      if (slashes % 2) {
        *o++ = '"';
        quotes--;
      }
      if (quotes > 0) {
        if (!quoting) {
          quoting = true;
          quotes--;
        }
        for (size_t i = 0; i < (quotes + 1) / 3; i++) *o++ = '"';
        quoting = quotes % 3 == 0;
      }
    }
    *o++ = '\0';
  }

  if (count == 0) {
    mem_free(out);
    mem_free(argv);
    mem_free(starts);
    return 0;
  }
  *argv_out = argv;
  if (starts_out)
    *starts_out = starts;
  else
    mem_free(starts);
  return count;
}

void split_command_line_free(char** argv, const char** starts) {
  if (argv) mem_free(argv[0]);
  mem_free(argv);
  mem_free(starts);
}

// ---------------------------------------------------------------------------
// Session root.

bool session_root_parse(char* cmdline, SessionRoot* root, char* err, size_t errsize) {
  root->kind = SR_DEFAULT;
  root->path = nullptr;
  root->read_only = 0;
  if (err && errsize) err[0] = '\0';

  char* env_value = nullptr;
  const char* value = nullptr;
  char* opt_start = nullptr;  // where the command-line option began
  if (char* p = find_at_argument_start(cmdline, "-sr")) {
    opt_start = p;
    value = p + 3;
    while (*value == ' ' || *value == '\t') value++;
  } else {
    // "--session-root" needs exactly one separator before its value; glued
    // to anything else it is some other word.
    for (char* q = cmdline; (q = find_at_argument_start(q, "--session-root")) != nullptr; q++) {
      char sep = q[14];
      if (sep == ' ' || sep == '\t' || sep == '=' || sep == '\0') {
        opt_start = q;
        value = sep ? q + 15 : q + 14;
        break;
      }
    }
    if (!opt_start) value = env_value = cmdline_getenv("HALDE_SESSION_ROOT");
  }

  bool ok = true;
  if (value) {
    struct Prefix {
      const char* text;
      int kind;
    };
    static constexpr Prefix kPrefixes[] = {
        {"registry://", SR_REGISTRY}, {"file://", SR_FILE}, {"http://", SR_HTTP},
        {"ftp://", SR_FTP},           {"https://", SR_HTTPS},
    };
    const char* end = value;
    while (*end && *end != ' ' && *end != '\t') end++;
    if (starts_with(value, "legacy://")) {
      if (err && errsize)
        text_copy(err, "Legacy file type session root is not supported in Windows.", errsize);
      ok = false;
    } else {
      int kind = SR_DEFAULT;
      const char* path = value;
      for (const Prefix& px : kPrefixes)
        if (starts_with(value, px.text)) {
          kind = px.kind;
          path = value + strlen(px.text);
          break;
        }
      if (path > end) path = end;
      size_t len = static_cast<size_t>(end - path);
      char* copy = static_cast<char*>(mem_alloc(len + 1, 1));
      memcpy(copy, path, len);
      copy[len] = '\0';
      if (kind == SR_REGISTRY || kind == SR_FILE)
        for (char* c = copy; *c; c++)
          if (*c == '/') *c = '\\';
      mem_free(g_root_path);
      g_root_path = copy;
      root->kind = kind;
      root->path = copy;
    }
    // The option and its value disappear from the later option pass, also
    // when the value was refused.
    if (opt_start) blank_out(opt_start, end);
  }
  mem_free(env_value);

  if (char* access = cmdline_getenv("HALDE_SR_ACCESS")) {
    if (strstr(access, "ro") || strstr(access, "read-only") || strstr(access, "1"))
      root->read_only = 1;
    else if (strstr(access, "rw") || strstr(access, "read-write") || strstr(access, "0"))
      root->read_only = 0;
    mem_free(access);
  }
  struct Access {
    const char* word;
    int read_only;
  };
  static constexpr Access kAccess[] = {
      {"-ro", 1}, {"--read-only", 1}, {"-rw", 0}, {"--read-write", 0}};
  for (const Access& a : kAccess)
    if (char* p = find_own_argument(cmdline, a.word)) {
      root->read_only = a.read_only;
      blank_out(p, p + strlen(a.word));
      break;
    }
  return ok;
}

// ---------------------------------------------------------------------------
// Options.

int option_apply(const char* option, char* arg, bool defer, SessionConfig& cfg) {
  const OptionDef* o = find_option(option);
  if (!o) return kOptionUnknown;
  if (o->takes_arg && !arg) return kOptionNeedsArgument;
  int used = o->takes_arg ? kOptionWithArgument : kOptionAlone;
  if (defer && o->level >= 0) {
    deferred_push(o->level, option, o->takes_arg ? arg : nullptr);
    return used;
  }
  return o->apply(option, arg, cfg) ? used : kOptionFailed;
}

int options_run_deferred(SessionConfig& cfg) {
  int result = 1;
  for (DeferredList& l : g_deferred) {
    for (int i = 0; i < l.count && result == 1; i++)
      if (option_apply(l.items[i].option, l.items[i].arg, false, cfg) == kOptionFailed)
        result = kOptionFailed;
  }
  deferred_clear();
  return result;
}

ErrorText cmdline_error_text() { return g_error; }

void cmdline_set_host(const char* arg, SessionConfig& cfg) {
  const char* host = arg;
  size_t len;
  if (starts_with(arg, "telnet:")) {
    host = arg + 7;
    if (host[0] == '/' && host[1] == '/') host += 2;
    len = strcspn(host, "/:");
    cfg.PortNumber = host[len] == ':' ? decimal_value(host + len + 1) : -1;
    cfg.Protocol = PROT_TELNET;
  } else {
    len = 0;
    while (host[len] && !is_blank_char(host[len])) len++;
  }
  if (len > sizeof cfg.HostName - 1) len = sizeof cfg.HostName - 1;
  memmove(cfg.HostName, host, len);
  cfg.HostName[len] = '\0';
}

void host_normalise(SessionConfig& cfg) {
  char* h = cfg.HostName;
  h[sizeof cfg.HostName - 1] = '\0';
  size_t skip = strspn(h, " \t");
  memmove(h, h + skip, strlen(h + skip) + 1);
  if (char* at = strrchr(h, '@')) {
    size_t userlen = static_cast<size_t>(at - h);
    if (userlen < sizeof cfg.UserName) {
      memcpy(cfg.UserName, h, userlen);
      cfg.UserName[userlen] = '\0';
    }
    memmove(h, at + 1, strlen(at + 1) + 1);
  }
  char* colon = strchr(h, ':');
  if (colon && !strchr(colon + 1, ':')) *colon = '\0';
  char* o = h;
  for (const char* p = h; *p; p++)
    if (*p != ' ' && *p != '\t') *o++ = *p;
  *o = '\0';
}

// ---------------------------------------------------------------------------
// Start-up.

namespace {

// The handle after "&": hexadecimal in the form printf's %p writes it, with
// an optional "0x". Null when the text is not such a number.
bool parse_handle(const char* s, uintptr_t* out) {
  while (is_blank_char(*s)) s++;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  uintptr_t v = 0;
  int digits = 0;
  for (; *s; s++, digits++) {
    int d;
    if (*s >= '0' && *s <= '9') d = *s - '0';
    else if (*s >= 'a' && *s <= 'f') d = *s - 'a' + 10;
    else if (*s >= 'A' && *s <= 'F') d = *s - 'A' + 10;
    else break;
    if (v > (UINTPTR_MAX >> 4)) return false;
    v = v << 4 | static_cast<uintptr_t>(d);
  }
  while (is_blank_char(*s)) s++;
  if (digits == 0 || *s) return false;
  *out = v;
  return true;
}

// Overwrites the input range of argument i (up to where the next one starts)
// so that the raw command line does not keep a copy of a password.
void wipe_input_argument(const char** starts, int argc, int i, char* input) {
  char* from = const_cast<char*>(starts[i]);
  char* to = i + 1 < argc ? const_cast<char*>(starts[i + 1]) : input + strlen(input);
  for (char* p = from; p < to; p++) *p = ' ';
}

}  // namespace

StartResult cmdline_interpret(char* cmdline, SessionConfig& cfg) {
  StartResult r;
  char* p = cmdline;
  while (is_blank_char(*p)) p++;
  bool got_session = false;
  bool got_host = false;

  if (*p == '@') {
    char* name = p + 1;
    size_t len = strlen(name);
    while (len > 0 && is_blank_char(name[len - 1])) name[--len] = '\0';
    settings_load(name, cfg);
    got_session = true;
  } else if (*p == '&') {
    uintptr_t handle = 0;
    bool ok = false;
    if (parse_handle(p + 1, &handle)) {
      size_t size = duplicate_block_size();
      void* block = mem_alloc(size, 1);
      ok = cmdline_read_shared_block(handle, block, size) &&
           duplicate_block_decode(block, size, cfg);
      secure_wipe(block, size);  // it may hold a proxy password
      mem_free(block);
    }
    if (!ok) r.need_dialog = true;
    got_session = true;
  } else {
    char** argv = nullptr;
    const char** starts = nullptr;
    int argc = split_command_line(p, &argv, &starts);
    for (int i = 0; i < argc; i++) {
      char* arg = argv[i];
      char* next = i + 1 < argc ? argv[i + 1] : nullptr;
      int ret = option_apply(arg, next, true, cfg);
      if (ret == kOptionWithArgument && strcmp(arg, "-pw") == 0)
        wipe_input_argument(starts, argc, i + 1, p);
      if (ret == kOptionNeedsArgument) {
        set_error("option \"%s\" requires an argument", arg);
        r.action = StartAction::Error;
      } else if (ret == kOptionFailed) {
        r.action = StartAction::Error;
      } else if (ret == kOptionWithArgument) {
        i++;
      } else if (ret == kOptionAlone) {
      } else if (strcmp(arg, "-cleanup") == 0) {
        r.action = StartAction::Cleanup;
      } else if (strcmp(arg, "-cleanup-during-uninstall") == 0) {
        r.action = StartAction::CleanupUninstall;
      } else if (strcmp(arg, "-pgpfp") == 0) {
        r.action = StartAction::Pgpfp;
      } else if (arg[0] == '-') {
        set_error("unknown option \"%s\"", arg);
        r.action = StartAction::Error;
      } else if (!got_host) {
        cmdline_set_host(arg, cfg);
        got_host = true;
      } else {
        option_apply("-P", arg, true, cfg);
      }
      if (r.action != StartAction::Proceed) break;
    }
    if (r.action == StartAction::Proceed && options_run_deferred(cfg) == kOptionFailed)
      r.action = StartAction::Error;
    // Whatever happened, the split copy of a -pw argument is wiped (the
    // option wipes it when applied; an error may have come first).
    for (int i = 0; i + 1 < argc; i++)
      if (strcmp(argv[i], "-pw") == 0) secure_wipe(argv[i + 1], strlen(argv[i + 1]));
    deferred_clear();
    split_command_line_free(argv, starts);
    if (r.action != StartAction::Proceed) return r;
  }

  if (cfg.Protocol == PROT_SERIAL || g_loaded || got_host) got_session = true;
  if (!got_session || !settings_launchable(cfg)) r.need_dialog = true;
  return r;
}

// ---------------------------------------------------------------------------
// State.

int cmdline_program_flags() { return g_flags; }
bool cmdline_loaded_session() { return g_loaded; }
bool cmdline_has_password() { return g_password && !g_password_used; }

int answer_prompts_from_command_line(PromptSet* p, const unsigned char* in, int inlen) {
  if (!g_password && !g_password_used) return -1;
  if ((in && inlen > 0) || !p || p->n_prompts != 1 || p->prompts[0].echo) return -1;
  if (g_password_used) return 0;
  Prompt& pr = p->prompts[0];
  if (!pr.result || pr.result_len <= 0) return 0;
  size_t room = static_cast<size_t>(pr.result_len) - 1;
  size_t n = g_password_len < room ? g_password_len : room;
  memcpy(pr.result, g_password, n);
  pr.result[n] = '\0';
  forget_password();
  g_password_used = true;
  return 1;
}

void cmdline_reset() {
  deferred_clear();
  forget_password();
  g_password_used = false;
  g_flags = kFlagVerbose | kFlagInteractive;
  g_loaded = false;
  mem_free(g_error);
  g_error = nullptr;
  mem_free(g_root_path);
  g_root_path = nullptr;
  mem_free(g_command_text);
  g_command_text = nullptr;
  for (char*& t : g_dup_texts) {
    mem_free(t);
    t = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Duplicate-session image.

namespace {

constexpr char kDupMagic[8] = {'M', 'o', 'r', 'v', 'a', 'D', 'u', 'p'};
constexpr uint32_t kDupVersion = 1;
constexpr size_t kDupTextArea = 64 * 1024;

struct DupHeader {
  char magic[8];
  uint32_t version;
  uint32_t config_size;
  // Lengths (without terminator) of the three texts in the text area, in
  // this order, each followed by a NUL; UINT32_MAX marks a null pointer.
  uint32_t text_len[3];
};

constexpr uint32_t kNoText = UINT32_MAX;
constexpr size_t kDupConfigOffset = (sizeof(DupHeader) + 15) / 16 * 16;
constexpr size_t kDupTextOffset = (kDupConfigOffset + sizeof(SessionConfig) + 15) / 16 * 16;
constexpr size_t kDupSize = kDupTextOffset + kDupTextArea;

}  // namespace

size_t duplicate_block_size() { return kDupSize; }

bool duplicate_block_encode(const SessionConfig& cfg, void* block) {
  unsigned char* b = static_cast<unsigned char*>(block);
  memset(b, 0, kDupSize);
  DupHeader h{};
  memcpy(h.magic, kDupMagic, sizeof h.magic);
  h.version = kDupVersion;
  h.config_size = sizeof(SessionConfig);
  const char* texts[3] = {cfg.root.path, cfg.CommandText, cfg.FallbackCommandText};
  size_t used = 0;
  for (int i = 0; i < 3; i++) {
    if (!texts[i]) {
      h.text_len[i] = kNoText;
      continue;
    }
    size_t len = strlen(texts[i]);
    if (len >= kDupTextArea - used) return false;
    memcpy(b + kDupTextOffset + used, texts[i], len + 1);
    h.text_len[i] = static_cast<uint32_t>(len);
    used += len + 1;
  }
  SessionConfig copy = cfg;
  copy.root.path = nullptr;
  copy.CommandText = nullptr;
  copy.FallbackCommandText = nullptr;
  memcpy(b + kDupConfigOffset, &copy, sizeof copy);
  memcpy(b, &h, sizeof h);
  return true;
}

bool duplicate_block_decode(const void* block, size_t size, SessionConfig& cfg) {
  if (size < kDupSize) return false;
  const unsigned char* b = static_cast<const unsigned char*>(block);
  DupHeader h;
  memcpy(&h, b, sizeof h);
  if (memcmp(h.magic, kDupMagic, sizeof h.magic) != 0 || h.version != kDupVersion ||
      h.config_size != sizeof(SessionConfig))
    return false;
  // Every length is checked against what is left before it is used.
  const char* area = reinterpret_cast<const char*>(b + kDupTextOffset);
  size_t offsets[3] = {0, 0, 0};
  size_t used = 0;
  for (int i = 0; i < 3; i++) {
    if (h.text_len[i] == kNoText) continue;
    size_t len = h.text_len[i];
    if (len >= kDupTextArea - used || area[used + len] != '\0' ||
        memchr(area + used, '\0', len) != nullptr)
      return false;
    offsets[i] = used;
    used += len + 1;
  }
  // The record's bytes as the other process had them (a copy of it is a
  // byte copy of its members).
  SessionConfig image;
  memcpy(static_cast<void*>(&image), b + kDupConfigOffset, sizeof image);
  char* copies[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; i++)
    if (h.text_len[i] != kNoText) copies[i] = text_dup(area + offsets[i]);
  for (int i = 0; i < 3; i++) {
    mem_free(g_dup_texts[i]);
    g_dup_texts[i] = copies[i];
  }
  image.root.path = copies[0];
  image.CommandText = copies[1];
  image.FallbackCommandText = copies[2];
  // Texts of the record are NUL-terminated by construction in the sender;
  // a corrupted image must not make them run off their members.
  settings_terminate_texts(image);
  cfg = image;
  return true;
}
