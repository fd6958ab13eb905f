// The Terminal panels: general options, line discipline, printing, the
// keyboard, the bell and the remote-controllable features.
#include <climits>
#include <cstring>

#include "config/dialog/panels_internal.h"
#include "config/switch_presets.h"
#include "util/texts.h"

namespace panels {
namespace {

// Builds the Terminal group of configuration panels and handles the controls there that need
// special treatment. The setup function adds controls to a ControlBox and ties them to
// SessionConfig members or to a handler; nothing is read or stored until events arrive. A refresh
// event copies the configuration into a control, and a value change copies the control back. Most
// controls use the shared std_ handlers, while the printer, function-key and keypad controls have
// their own, because their choices do not map plainly onto one member. The label below is both
// shown to the user and compared with what comes back.
constexpr char kNoPrinter[] = "None (printing disabled)";

// The configuration holds an empty string for "no printer", while the box shows a readable label,
// so this handler translates in both directions. Its context pointer must be the PanelServices
// that supplies the printer names.
void printer_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  auto* services = static_cast<PanelServices*>(ctrl->context.p);
  if (event == EVENT_REFRESH) {
    dlg->update_start(ctrl);
    // Refresh can run more than once, so the list is emptied first; otherwise the names would pile
    // up.
    dlg->list_clear(ctrl);
    dlg->list_add(ctrl, kNoPrinter);
    for (const auto& name : services->printer_names()) dlg->list_add(ctrl, name.c_str());
    dlg->update_done(ctrl);
    // An empty stored name is shown as the label, which keeps the box from looking blank when
    // printing is off.
    dlg->edit_set(ctrl, *cfg->Printer ? cfg->Printer : kNoPrinter);
  } else if (event == EVENT_VALCHANGE) {
    // The text goes straight into the configuration, so the label itself sits there until the next
    // line turns it into an empty string. That comparison needs the whole label, 24 characters and
    // a terminator, to fit in the field.
    dlg->edit_get(ctrl, cfg->Printer, sizeof cfg->Printer);
    if (std::strcmp(cfg->Printer, kNoPrinter) == 0) cfg->Printer[0] = '\0';
  }
}

// Stores the function-key mode, then offers the telephone-switch presets.
void funkey_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  // Must be read before the standard handler runs, because that handler may overwrite this same
  // member.
  int before = cfg->LinuxFunctionKeys;
  std_radio_handler(ctrl, dlg, cfg, event);
  // Refreshes end here, and so does choosing the mode already in force; the question below is
  // meant for a real change.
  if (event != EVENT_VALCHANGE || cfg->LinuxFunctionKeys == before) return;
  // A null question means that the new mode has no prompt. Declining the prompt still leaves the
  // new mode stored.
  const char* question = switch_preset_question(cfg->LinuxFunctionKeys);
  if (question && dlg->ask_yes_no(question)) {
    // A preset may touch settings that other controls display, so the refresh is not limited to
    // this control.
    if (apply_switch_preset(cfg, cfg->LinuxFunctionKeys)) dlg->refresh(nullptr);
  }
}

// Presents two separate flags as one three-way choice, which is why it is registered with no
// member of its own.
void keypad_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  if (event == EVENT_REFRESH) {
    // The NetHack flag is tested first, so a configuration with both flags set shows button 2, not
    // button 1.
    dlg->radio_set(ctrl, cfg->NetHackKeypad ? 2 : cfg->ApplicationKeypad ? 1 : 0);
  } else if (event == EVENT_VALCHANGE) {
    // Both flags are written on a change, so at most one stays set: button 2 gives 1 and 0, button
    // 1 gives 0 and 1, button 0 clears both.
    int i = dlg->radio_get(ctrl);
    cfg->NetHackKeypad = i == 2 ? 1 : 0;
    cfg->ApplicationKeypad = i == 1 ? 1 : 0;
  }
}

}  // namespace

// Each box_get_set call points s at another set, and the add_ calls that follow go there, so
// moving a line past such a call moves its control to another panel or group. The services pointer
// is kept in the printer control and used when events arrive, so it must still be valid then.
void setup_terminal_panels(ControlBox* box, bool midsession, int protocol, int config_tag,
                           PanelServices* services) {
  box_set_title(box, "Terminal", "Options controlling the terminal emulation");
  ControlSet* s = box_get_set(box, "Terminal", "general", "Set various terminal options");
  add_checkbox(s, "Auto wrap mode initially on", 'w', "terminal.autowrap:config-autowrap",
               std_checkbox_handler, CFG_AT(AutoWrapMode));
  add_checkbox(s, "DEC Origin Mode initially on", 'd', "terminal.decom:config-decom",
               std_checkbox_handler, CFG_AT(DECOriginMode));
  add_checkbox(s, "Implicit CR in every LF", 'r', "terminal.lfhascr:config-crlf",
               std_checkbox_handler, CFG_AT(LFImpliesCR));
  add_checkbox(s, "Use background colour to erase screen", 'e', "terminal.bce:config-erase",
               std_checkbox_handler, CFG_AT(BCE));
  add_checkbox(s, "Enable blinking text", 'n', "terminal.blink:config-blink",
               std_checkbox_handler, CFG_AT(BlinkText));
  add_edit_box(s, "Answerback to ^E:", 's', 100, "terminal.answerback:config-answerback",
               std_editbox_handler, CFG_AT(Answerback), CFG_TEXT(Answerback));

  s = box_get_set(box, "Terminal", "ldisc", "Line discipline options");
  // An entry holds its label, its shortcut (0 for none) and the value that stands for it in the
  // member.
  add_radio_buttons(s, "Local echo:", 'l', 3, "terminal.localecho:config-localecho",
                    std_radio_handler, CFG_AT(LocalEcho),
                    {{"Auto", 0, AUTO}, {"Force on", 0, FORCE_ON}, {"Force off", 0, FORCE_OFF}});
  add_radio_buttons(s, "Local line editing:", 't', 3, "terminal.localedit:config-localedit",
                    std_radio_handler, CFG_AT(LocalEdit),
                    {{"Auto", 0, AUTO}, {"Force on", 0, FORCE_ON}, {"Force off", 0, FORCE_OFF}});

  s = box_get_set(box, "Terminal", "printing", "Remote-controlled printing");
  // The context slot carries the services pointer instead of a member, so printer_handler names
  // cfg->Printer itself.
  add_combo_box(s, "Printer to send ANSI printer output to:", 'p', 100,
                "terminal.printing:config-printing", printer_handler, ctx_ptr(services), kNone);

  box_set_title(box, "Terminal/Keyboard", "Options controlling the effects of keys");
  s = box_get_set(box, "Terminal/Keyboard", "mappings", "Change the sequences sent by:");
  add_radio_buttons(s, "The Backspace key", 'b', 2, "keyboard.backspace:config-backspace",
                    std_radio_handler, CFG_AT(BackspaceIsDelete),
                    {{"Control-H", 0, 0}, {"Control-? (127)", 0, 1}});
  add_radio_buttons(s, "The Home and End keys", 'e', 2, "keyboard.homeend:config-homeend",
                    std_radio_handler, CFG_AT(RXVTHomeEnd), {{"Standard", 0, 0}, {"rxvt", 0, 1}});
  // The member given here must be the one funkey_handler compares before and after; with a
  // different one it would never notice a change.
  add_radio_buttons(s, "The Function keys and keypad", 'f', 3, "keyboard.funkeys:config-funkeys",
                    funkey_handler, CFG_AT(LinuxFunctionKeys),
                    {{"ESC[n~", 0, 0},
                     {"Linux", 0, 1},
                     {"Xterm R6", 0, 2},
                     {"VT400", 0, 3},
                     {"VT100+", 0, 4},
                     {"SCO", 0, 5},
                     {"AT&T 513", 0, kFunctionKeysAtt513},
                     {"Sun Xterm", 0, kFunctionKeysSunXterm}});

  s = box_get_set(box, "Terminal/Keyboard", "appkeypad", "Application keypad settings:");
  add_radio_buttons(s, "Initial state of cursor keys:", 'r', 3, "keyboard.appcursor:config-appcursor",
                    std_radio_handler, CFG_AT(ApplicationCursorKeys),
                    {{"Normal", 0, 0}, {"Application", 0, 1}});
  // The order of these buttons matters: keypad_handler works with positions 0, 1 and 2 directly.
  add_radio_buttons(s, "Initial state of numeric keypad:", 'n', 3,
                    "keyboard.appkeypad:config-appkeypad", keypad_handler, kNone,
                    {{"Normal", 0, 0}, {"Application", 0, 1}, {"NetHack", 0, 2}});

  box_set_title(box, "Terminal/Bell", "Options controlling the terminal bell");
  s = box_get_set(box, "Terminal/Bell", "style", "Set the style of bell");
  add_radio_buttons(s, "Action to happen when a bell occurs:", 'b', 1, "bell.style:config-bellstyle",
                    std_radio_handler, CFG_AT(Beep),
                    {{"None (bell disabled)", 0, 0},
                     {"Make default system alert sound", 0, 1},
                     {"Visual bell (flash window)", 0, 2}});

  s = box_get_set(box, "Terminal/Bell", "overload", "Control the bell overload behaviour");
  add_checkbox(s, "Bell is temporarily disabled when over-used", 'd', "bell.overload:config-bellovl",
               std_checkbox_handler, CFG_AT(BellOverload));
  Control* c = add_edit_box(s, "Over-use means this many bells...", 'm', 20,
                            "bell.overload:config-bellovl", std_editbox_handler,
                            CFG_AT(BellOverloadN), kInt);
  // At least one bell is required; the upper limit is the largest value an int can hold.
  edit_set_range(c, 1, INT_MAX);
  c = add_edit_box(s, "... in this many seconds", 't', 20, "bell.overload:config-bellovl",
                   std_editbox_handler, CFG_AT(BellOverloadT), kThousandths);
  edit_set_range(c, 0, 2000000);
  add_text(s, "The bell is re-enabled after a few seconds of silence.",
           "bell.overload:config-bellovl");
  c = add_edit_box(s, "Seconds of silence required", 's', 20, "bell.overload:config-bellovl",
                   std_editbox_handler, CFG_AT(BellOverloadS), kThousandths);
  edit_set_range(c, 0, 2000000);

  box_set_title(box, "Terminal/Features", "Enabling and disabling advanced terminal features");
  s = box_get_set(box, "Terminal/Features", "main", nullptr);
  // One row describes one checkbox. The members are negative settings, so a ticked box means that
  // the feature is turned off.
  struct Feature {
    const char* label;
    char shortcut;
    ControlContext member;
    const char* help;
  };
  // The rows are split into two tables so that the title-query radio buttons can be added between
  // them. The tables vanish when the function returns, but the labels and help strings are
  // literals and stay valid.
  const Feature first[] = {
      {"Disable application cursor keys mode", 'u', CFG_AT(NoApplicationCursors),
       "features.application:config-features-application"},
      {"Disable application keypad mode", 'k', CFG_AT(NoApplicationKeys),
       "features.application:config-features-application"},
      {"Disable xterm-style mouse reporting", 'x', CFG_AT(NoMouseReporting),
       "features.mouse:config-features-mouse"},
      {"Disable remote-controlled terminal resizing", 's', CFG_AT(NoRemoteResize),
       "features.resize:config-features-resize"},
      {"Disable switching to alternate terminal screen", 'w', CFG_AT(NoAltScreen),
       "features.altscreen:config-features-altscreen"},
      {"Disable remote-controlled window title changing", 't', CFG_AT(NoRemoteWinTitle),
       "features.retitle:config-features-retitle"},
  };
  for (const auto& f : first)
    add_checkbox(s, f.label, f.shortcut, f.help, std_checkbox_handler, f.member);
  add_radio_buttons(s, "Response to remote title query (SECURITY):", 'q', 3,
                    "features.qtitle:config-features-qtitle", std_radio_handler,
                    CFG_AT(RemoteQTitleAction),
                    {{"None", 0, 0}, {"Empty string", 0, 1}, {"Window title", 0, 2}});
  const Feature rest[] = {
      {"Disable destructive backspace on server sending ^?", 'b', CFG_AT(NoDBackspace),
       "features.dbackspace:config-features-dbackspace"},
      {"Disable remote-controlled character set configuration", 'r', CFG_AT(NoRemoteCharset),
       "features.charset:config-features-charset"},
      {"Disable Arabic text shaping", 'l', CFG_AT(DisableArabicShaping),
       "features.arabicshaping:config-features-shaping"},
      {"Disable bidirectional text display", 'd', CFG_AT(DisableBidi),
       "features.bidi:config-features-bidi"},
      {"Disable feature key buttons", 0, CFG_AT(DisableBottomButtons),
       "features.bottombuttons:config-features-bottombuttons"},
  };
  // Added after the radio buttons, in table order. A shortcut of 0 leaves the last row without a
  // key.
  for (const auto& f : rest)
    add_checkbox(s, f.label, f.shortcut, f.help, std_checkbox_handler, f.member);
  (void)midsession;
  (void)protocol;
  (void)config_tag;
}

}  // namespace panels
