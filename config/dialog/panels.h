// The content of the settings dialog: the panels, built into a ControlBox.
//
// setup_config_box builds every portable panel (the button row, Session,
// Terminal, Window, Connection and their sub-panels); then
// setup_platform_config_box adds the Windows-only controls into the same
// sets. A renderer builds a fresh box each time the dialog opens:
//
//   UniqueControlBox box(box_new());
//   setup_config_box(box.get(), midsession, protocol, config_tag, &services);
//   setup_platform_config_box(box.get(), has_help, midsession, &services);
//   ... show it, calling handlers with HandlerEvents ...
//
// The panels reach what lies outside the settings (code-page tables, the
// printers, the serial ports, the About box and the help) only through
// PanelServices, which the caller owns and keeps alive while the box lives.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "config/dialog/dialog.h"

class PanelServices {
 public:
  virtual ~PanelServices() = default;
  // Name of code-page list entry n (0, 1, ...), null past the end.
  virtual const char* codepage_list_entry(int n) = 0;
  // The canonical name of a LineCodePage text (name to code page and back)
  // into out[size].
  virtual void codepage_normalise(const char* name, char* out, size_t size) = 0;
  // Names of the printers remote-controlled printing may use.
  virtual std::vector<std::string> printer_names() = 0;
  // The serial ports: entries "name\tnumber" separated by "|".
  virtual std::string serial_port_list() = 0;
  // The About box and the help, owned by the dialog.
  virtual void show_about(DialogOps* dlg) = 0;
  virtual void show_help(DialogOps* dlg) = 0;
};

// Builds the portable panels. midsession: false for the start-up and
// new-session dialog, true when reconfiguring a running session of
// `protocol` whose back end reports `config_tag` (1: SSH-1 in use).
void setup_config_box(ControlBox* box, bool midsession, int protocol, int config_tag,
                      PanelServices* services);
// Adds the Windows-only controls (About, Help, window behaviour, extra bell
// and line-drawing modes, the local proxy, ...) into the sets built above.
void setup_platform_config_box(ControlBox* box, bool has_help, bool midsession,
                               PanelServices* services);

// Program name used in panel titles ("Basic options for your Morva session").
inline constexpr char kProgramName[] = "Morva";
