// Shared by the panel files: shorthand for member contexts and the builders
// of each panel group. Protocol numbers and default ports come from
// util/shared_types.h.
#pragma once
#include <cstddef>
#include <string>

#include "config/dialog/panels.h"
#include "util/shared_types.h"

// Context word naming a SessionConfig member, and a text member's size.
#define CFG_AT(member) ctx_int(static_cast<intptr_t>(offsetof(SessionConfig, member)))
#define CFG_TEXT(member) ctx_int(static_cast<intptr_t>(sizeof(SessionConfig::member)))
#define CFG_INVERTED(member) \
  ctx_int(static_cast<intptr_t>(offsetof(SessionConfig, member)) | kCheckboxInverted)

namespace panels {

// Number-field contexts: an int in decimal, and an int in thousandths shown
// as whole units (milliseconds as seconds).
inline constexpr ControlContext kInt = ctx_int(-1);
inline constexpr ControlContext kThousandths = ctx_int(-1000);
inline constexpr ControlContext kNone = ctx_int(0);

// Limits shared with the rest of the program: the terminal accepts at most
// 1000 rows and columns and keeps at most a million lines of scrollback.
inline constexpr int kMaxTermSize = 1000;
inline constexpr int kMaxScrollbackLines = 1000000;

// A title with the program name put in for its "%s".
std::string with_program_name(const char* format);

// The panel groups, in building order.
void setup_session_panels(ControlBox* box, bool midsession, int protocol, int config_tag,
                          PanelServices* services);
void setup_terminal_panels(ControlBox* box, bool midsession, int protocol, int config_tag,
                           PanelServices* services);
void setup_window_panels(ControlBox* box, bool midsession, int protocol, int config_tag,
                         PanelServices* services);
void setup_connection_panels(ControlBox* box, bool midsession, int protocol, int config_tag,
                             PanelServices* services);
void setup_ssh_panels(ControlBox* box, bool midsession, int protocol, int config_tag,
                      PanelServices* services);

// Lists of NUL-terminated entries ended by an empty entry, in size bytes
// (Environment, PortForwardings, TerminalModes).
// Entry i, or null past the end.
const char* list_entry(const char* list, size_t size, int i);
// Appends `entry`; false, with nothing changed, when it and the end entry
// would not fit.
bool list_append(char* list, size_t size, const char* entry);
// Removes entry i (nothing when there is none).
void list_remove(char* list, size_t size, int i);

// Handlers the platform builder reuses.
void colour_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event);

}  // namespace panels
