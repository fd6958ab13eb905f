// Fuzz target for the command line: the input is a command-line text (or,
// after a leading 0xFF byte, bytes laid over a valid duplicate-session
// image). The splitter's invariants are checked, then the session-root
// options and the whole start-up interpretation run on copies of the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/cmdline.h"
#include "config/settings.h"

namespace {

[[noreturn]] void fail(const char* what, int line) {
  std::fprintf(stderr, "fuzz_cmdline: %s (line %d)\n", what, line);
  std::abort();
}
#define CHECK(c)                  \
  do {                            \
    if (!(c)) fail(#c, __LINE__); \
  } while (0)

SessionConfig g_cfg;

void check_texts(const SessionConfig& cfg) {
  CHECK(memchr(cfg.HostName, 0, sizeof cfg.HostName));
  CHECK(memchr(cfg.UserName, 0, sizeof cfg.UserName));
  CHECK(cfg.PortForwardings[sizeof cfg.PortForwardings - 1] == 0);
  CHECK(cfg.PortForwardings[sizeof cfg.PortForwardings - 2] == 0);
}

void fuzz_image(const uint8_t* data, size_t size) {
  settings_defaults(g_cfg);
  std::vector<unsigned char> block(duplicate_block_size());
  CHECK(duplicate_block_encode(g_cfg, block.data()));
  if (size < 2) return;
  // Two bytes choose where the rest lands: the header, the record or the
  // text area.
  size_t at = (static_cast<size_t>(data[0]) << 8 | data[1]) % block.size();
  size_t n = size - 2;
  if (n > block.size() - at) n = block.size() - at;
  memcpy(block.data() + at, data + 2, n);
  SessionConfig out{};
  if (duplicate_block_decode(block.data(), block.size(), out)) check_texts(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cmdline_reset();
  if (size > 0 && data[0] == 0xFF) {
    fuzz_image(data + 1, size - 1);
    return 0;
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // a command line ends at its first NUL

  char** argv = nullptr;
  const char** starts = nullptr;
  int argc = split_command_line(text.c_str(), &argv, &starts);
  CHECK(argc >= 0);
  size_t total = 0;
  for (int i = 0; i < argc; i++) {
    CHECK(starts[i] >= text.c_str() && starts[i] < text.c_str() + text.size());
    CHECK(i == 0 || starts[i] > starts[i - 1]);
    total += strlen(argv[i]) + 1;
  }
  CHECK(total <= text.size() + 1);
  split_command_line_free(argv, starts);

  std::string line = text;
  SessionRoot root;
  char err[80];
  session_root_parse(line.data(), &root, err, sizeof err);
  CHECK(line.size() == text.size());

  // -m would read whatever file the input names (a device never ends).
  if (line.find("-m") != std::string::npos) return 0;
  settings_set_default_protocol(4);
  settings_set_default_port(22);
  g_cfg = SessionConfig{};
  settings_defaults(g_cfg);
  StartResult r = cmdline_interpret(line.data(), g_cfg);
  if (r.action == StartAction::Error) CHECK(cmdline_error_text() != nullptr);
  host_normalise(g_cfg);
  check_texts(g_cfg);
  cmdline_reset();
  return 0;
}
