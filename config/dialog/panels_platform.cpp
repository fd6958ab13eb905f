// The Windows-only additions to the panels: About and Help, the window's
// system-menu behaviour, extra bell, font, line-drawing and mouse modes,
// palettes, RTF copies and the local proxy command. Only descriptions:
// what they act on is the front end's business.
#include <cstring>

#include "config/dialog/panels_internal.h"

namespace panels {
namespace {

// Adds platform controls to control sets that the other panel builders fill, and supplies the
// handlers the std_ ones cannot cover. The setup function asks the box for a set by path and name
// and appends to it. Where it must extend, relabel or sit beside an existing control, it finds
// that control by its label text, so the common panels have to be built first. Most controls carry
// just a member offset as context, while the system-menu boxes share one SysMenuData because one
// of them decides whether the other five can be used.
void about_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  if (event == EVENT_ACTION) static_cast<PanelServices*>(ctrl->context.p)->show_about(dlg);
}

void help_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  if (event == EVENT_ACTION) static_cast<PanelServices*>(ctrl->context.p)->show_help(dlg);
}

// The system-menu box and the five boxes that only mean something while
// the window has a system menu.
struct SysMenuData {
  // The handler compares its control with this pointer to tell the main box from the five that
  // depend on it.
  Control* sysmenu = nullptr;
  // Runs parallel to members: others[k] is the box that edits the int at byte offset members[k] of
  // SessionConfig, so both arrays must be filled in the same order.
  Control* others[5] = {};
  intptr_t members[5] = {};
};

// Serves all six boxes. The main box redraws itself and its dependents, while a dependent reads or
// writes just its own member, found through the index it has in others.
void sysmenu_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  auto* sd = static_cast<SysMenuData*>(ctrl->context.p);
  bool on = cfg->WindowHasSysMenu != 0;
  // Shows a dependent as unchecked and disabled while the system menu is off, without writing its
  // member. With WindowHasSysMenu 0 and WindowClosable 1 the Close box appears empty, yet the 1
  // stays stored and shows again once the menu is turned back on.
  auto show = [&](int k) {
    int* member = cfg_member<int>(cfg, sd->members[k]);
    dlg->checkbox_set(sd->others[k], on && *member != 0);
    dlg->control_enable(sd->others[k], on);
  };
  if (ctrl == sd->sysmenu) {
    if (event == EVENT_REFRESH) {
      dlg->checkbox_set(ctrl, on);
      for (int k = 0; k < 5; k++) show(k);
    } else if (event == EVENT_VALCHANGE) {
      cfg->WindowHasSysMenu = dlg->checkbox_get(ctrl) ? 1 : 0;
      // Goes back through the refresh branch above, which redraws the five dependents from the new
      // value. Without it they would keep their old enabled state.
      dlg->refresh(ctrl);
    }
    return;
  }
  for (int k = 0; k < 5; k++) {
    if (ctrl != sd->others[k]) continue;
    if (event == EVENT_REFRESH)
      show(k);
    else if (event == EVENT_VALCHANGE)
      *cfg_member<int>(cfg, sd->members[k]) = dlg->checkbox_get(ctrl) ? 1 : 0;
  }
}

// Compares the whole label, so "Display scrollbar" does not match "Display scrollbar in full
// screen mode". Controls without a label are skipped, and the result is null when nothing matches,
// in which case the callers leave their addition out.
Control* find_in_set(ControlSet* s, const char* label) {
  for (Control* c : s->ctrls)
    if (c->label && std::strcmp(c->label, label) == 0) return c;
  return nullptr;
}

// Gives the position counted over all controls of the set, or the set's size when the control is
// not in it.
size_t index_in_set(ControlSet* s, const Control* c) {
  for (size_t i = 0; i < s->ctrls.size(); i++)
    if (s->ctrls[i] == c) return i;
  return s->ctrls.size();
}

}  // namespace
}  // namespace panels

using namespace panels;

// Run this after setup_config_box, since the lookups by label need its controls. The services
// pointer is stored as it is in the About and Help contexts, so it must stay valid for as long as
// those buttons can be pressed.
void setup_platform_config_box(ControlBox* box, bool has_help, bool midsession,
                               PanelServices* services) {
  // The button row: About and Help at the left, after its columns.
  ControlSet* s = box_get_set(box, "", nullptr, nullptr);
  if (!midsession) {
    Control* about = add_button(s, "About", 'a', nullptr, about_handler, ctx_ptr(services));
    about->column = column_field(0, 1);
    // A new button lands at the end of the set. Index 1 puts About right behind the column layout
    // at index 0, and Help then goes to 2, so both come before the Open and Cancel buttons added
    // earlier.
    set_move_control(s, about, 1);
    if (has_help) {
      Control* help = add_button(s, "Help", 'h', nullptr, help_handler, ctx_ptr(services));
      help->column = column_field(1, 1);
      set_move_control(s, help, 2);
    }
  }

  s = box_get_set(box, "Terminal/Keyboard", "features", "Enable extra keyboard features:");
  add_checkbox(s, "AltGr acts as Compose key", 't', "keyboard.compose:config-compose",
               std_checkbox_handler, CFG_AT(ComposeKey));
  add_checkbox(s, "Control-Alt is different from AltGr", 'd', "keyboard.ctrlalt:config-ctrlalt",
               std_checkbox_handler, CFG_AT(CtrlAltKeys));

  s = box_get_set(box, "Terminal/Bell", "style", "Set the style of bell");
  // Extends the existing radio group instead of making a second one, so all bell styles stay
  // mutually exclusive and share one member. The last number of each button is the value stored.
  if (Control* beep = find_in_set(s, "Action to happen when a bell occurs:"))
    radio_add_buttons(s, beep, {{"Beep using the PC speaker", 0, 4}, {"Play a custom sound file", 0, 3}});
  add_file_selector(s, "Custom sound file to play as a bell:", 0, "Wave Files (*.wav)", false,
                    "Select bell sound file", "bell.style:config-bellstyle", std_filesel_handler,
                    CFG_AT(BellWaveFile));
  add_radio_buttons(s, "Taskbar/caption indication on bell:", 'i', 3, "bell.taskbar:config-belltaskbar",
                    std_radio_handler, CFG_AT(BeepInd),
                    {{"Disabled", 0, 0}, {"Flashing", 0, 1}, {"Steady", 0, 2}});

  s = box_get_set(box, "Window", "size", "Set the size of the window");
  // The stored values do not follow the display order: the second button stores 2 and the last one
  // 1. Reordering the buttons is harmless, but renumbering them would change the meaning of saved
  // settings.
  add_radio_buttons(s, "When window is resized:", 'z', 1, "window.resize:config-winsizelock",
                    std_radio_handler, CFG_AT(LockSize),
                    {{"Change the number of rows and columns", 0, 0},
                     {"Change the size of the font", 0, 2},
                     {"Change font size only when maximised", 0, 3},
                     {"Forbid resizing completely", 0, 1}});

  s = box_get_set(box, "Window", "scrollback", "Control the scrollback in the window");
  Control* c = add_checkbox(s, "Display scrollbar in full screen mode", 'i',
                            "window.scrollback:config-scrollback", std_checkbox_handler,
                            CFG_AT(ScrollBarFullScreen));
  // Moves the new box directly below its companion: with "Display scrollbar" at index 2 it goes to
  // index 3. If the companion is missing, the box stays at the end of the set.
  if (Control* bar = find_in_set(s, "Display scrollbar")) set_move_control(s, c, index_in_set(s, bar) + 1);

  s = box_get_set(box, "Window/Appearance", "font", "Font settings");
  add_radio_buttons(s, "Font quality:", 'q', 2, "appearance.font:config-font", std_radio_handler,
                    CFG_AT(FontQuality),
                    {{"Antialiased", 0, 1}, {"Non-Antialiased", 0, 2}, {"ClearType", 0, 3},
                     {"Default", 0, 0}});
  s = box_get_set(box, "Window/Appearance", "border", "Adjust the window border");
  add_checkbox(s, "Sunken-edge border (slightly thicker)", 's', "appearance.border:config-winborder",
               std_checkbox_handler, CFG_AT(SunkenEdge));

  s = box_get_set(box, "Window/Behaviour", "main", nullptr);
  add_checkbox(s, "Window closes on ALT-F4", '4', "behaviour.altf4:config-altf4",
               std_checkbox_handler, CFG_AT(AltF4));
  // All six boxes get this one object as context. Its pointers and offsets must be complete before
  // the first event arrives, because the handler uses all five dependents when the main box is
  // refreshed.
  auto* sm = box_new_private<SysMenuData>(box);
  sm->sysmenu = add_checkbox(s, "Window has system menu (in upper left corner)", 'u',
                             "behaviour.has_sysmenu:config-window-has-sysmenu", sysmenu_handler,
                             ctx_ptr(sm));
  struct Dependent {
    const char* label;
    char shortcut;
    intptr_t member;
    const char* help;
  };
  // The handler accesses these offsets as int, so a member listed here must be an int. A sixth
  // entry would also need larger arrays in SysMenuData and a higher bound in both handler loops
  // and in the loop below.
  const Dependent dependents[5] = {
      {"Window has Close button", 'b', offsetof(SessionConfig, WindowClosable),
       "behaviour.closebutton:config-window-closable"},
      {"Window has Minimize button", 'm', offsetof(SessionConfig, WindowMinimizable),
       "behaviour.minimizebutton:config-window-minimizable"},
      {"Window has Maximize button", 'x', offsetof(SessionConfig, WindowMaximizable),
       "behaviour.maximizebutton:config-window-maximizable"},
      {"System menu appears on ALT-Space", 'y', offsetof(SessionConfig, AltSpace),
       "behaviour.altspace:config-altspace"},
      {"System menu appears on ALT alone", 'l', offsetof(SessionConfig, AltOnly),
       "behaviour.altonly:config-altonly"},
  };
  // Each box and its offset are stored under the same k, which is the link the handler relies on.
  for (int k = 0; k < 5; k++) {
    sm->others[k] = add_checkbox(s, dependents[k].label, dependents[k].shortcut, dependents[k].help,
                                 sysmenu_handler, ctx_ptr(sm));
    sm->members[k] = dependents[k].member;
  }
  add_checkbox(s, "Ensure window is always on top", 'e', "behaviour.alwaysontop:config-alwaysontop",
               std_checkbox_handler, CFG_AT(AlwaysOnTop));
  add_checkbox(s, "Full screen on Alt-Enter", 'f', "behaviour.altenter:config-fullscreen",
               std_checkbox_handler, CFG_AT(FullScreenOnAltEnter));

  s = box_get_set(box, "Window/Translation", "trans", "Character set translation on received data");
  add_text(s, "(Codepages supported by Windows but not listed here, such as CP866 on many "
              "systems, can be entered manually)",
           "translation.codepage:config-charset");
  s = box_get_set(box, "Window/Translation", "tweaks", nullptr);
  add_checkbox(s, "Caps Lock acts as Cyrillic switch", 's', "translation.cyrillic:config-cyr",
               std_checkbox_handler, CFG_AT(CapsLockCyr));
  s = box_get_set(box, "Window/Translation", "linedraw",
                  with_program_name("Adjust how %s displays line drawing characters").c_str());
  // Adds to the group the common panel made, so the choices there and these three exclude one
  // another.
  if (Control* vt = find_in_set(s, "Handling of line drawing characters:"))
    radio_add_buttons(s, vt,
                      {{"Font has XWindows encoding", 'x', 0},
                       {"Use font in both ANSI and OEM modes", 'b', 1},
                       {"Use font in OEM mode only", 'e', 2}});

  s = box_get_set(box, "Window/Selection", "mouse", "Control use of mouse");
  c = add_radio_buttons(s, "Action of mouse buttons:", 'm', 1, "selection.buttons:config-mouse",
                        std_radio_handler, CFG_AT(MouseIsXterm),
                        {{"Windows (Middle extends, Right brings up menu)", 0, 2},
                         {"Compromise (Middle extends, Right pastes)", 0, 0},
                         {"xterm (Right extends, Middle pastes)", 0, 1}});
  // The radio group was appended last; index 0 lifts it above whatever the set already held.
  set_move_control(s, c, 0);
  s = box_get_set(box, "Window/Selection", "format", "Formatting of pasted characters");
  add_checkbox(s, "Paste to clipboard in RTF as well as plain text", 'f', "selection.rtf:config-rtfpaste",
               std_checkbox_handler, CFG_AT(PasteRTF));

  s = box_get_set(box, "Window/Colours", "general", "General options for colour usage");
  add_checkbox(s, "Attempt to use logical palettes", 'l', "colours.logpal:config-logpalette",
               std_checkbox_handler, CFG_AT(TryPalette));
  add_checkbox(s, "Use system colours", 's', "colours.system:config-syscolour", std_checkbox_handler,
               CFG_AT(UseSystemColours));

  // The proxy additions are made just for a dialog shown before the session starts, since they are
  // left out midsession.
  if (!midsession) {
    s = box_get_set(box, "Connection/Proxy", "basics", nullptr);
    if (Control* type = find_in_set(s, "Proxy type:")) radio_add_buttons(s, type, {{"Local", 0, 5}});
    // The local command shares the field of the Telnet command, so the label has to cover both
    // uses. After this line a lookup by the old label no longer finds the control.
    if (Control* cmd = find_in_set(s, "Telnet command"))
      control_set_label(s, cmd, "Telnet command, or local proxy command");
  }
}
