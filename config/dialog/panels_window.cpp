// The Window panels: size and scrollback, appearance, behaviour, character
// set translation, selection and colours.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/dialog/panels_internal.h"
#include "util/texts.h"

namespace panels {
namespace {

// ---- icon ---------------------------------------------------------------------

void icon_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  // Copies from the configuration to the display only; a new icon is stored by the button handler
  // that follows.
  if (event == EVENT_REFRESH) dlg->icon_set(ctrl, cfg->WindowIcon);
}

// The button's context is the icon control beside it, not a member, so that a new choice can be
// shown there.
void icon_button_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  if (event != EVENT_ACTION) return;
  auto* icon = static_cast<Control*>(ctrl->context.p);
  // The chooser edits a copy, so backing out leaves the configuration as it was. The copy has the
  // size of the member, so the result fits when copied back.
  char icon_text[sizeof cfg->WindowIcon];
  text_copy(icon_text, cfg->WindowIcon, sizeof icon_text);
  if (!dlg->icon_chooser(ctrl, icon_text, sizeof icon_text)) return;
  text_copy(cfg->WindowIcon, icon_text, sizeof cfg->WindowIcon);
  // Here ctrl is the button, so the picture has to be updated through the icon control taken from
  // the context.
  dlg->icon_set(icon, cfg->WindowIcon);
}

// ---- code page ----------------------------------------------------------------

void codepage_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  auto* services = static_cast<PanelServices*>(ctrl->context.p);
  if (event == EVENT_REFRESH) {
    // Refreshing also writes to the configuration: the stored name is replaced by its normalised
    // form. A separate buffer keeps the input and the output of that call apart.
    char norm[sizeof cfg->LineCodePage];
    services->codepage_normalise(cfg->LineCodePage, norm, sizeof norm);
    text_copy(cfg->LineCodePage, norm, sizeof cfg->LineCodePage);
    dlg->update_start(ctrl);
    dlg->list_clear(ctrl);
    // The entries are numbered from 0, and a null name marks the end.
    for (int n = 0; const char* name = services->codepage_list_entry(n); n++)
      dlg->list_add(ctrl, name);
    dlg->update_done(ctrl);
    dlg->edit_set(ctrl, cfg->LineCodePage);
    // The box has just been given the stored name, so a complaint about earlier typing no longer
    // applies.
    box_note_bad_input(ctrl, nullptr);
  } else if (event == EVENT_VALCHANGE) {
    // Typed text is held here until it has been checked, so a half-typed name does not reach the
    // configuration.
    char typed[sizeof cfg->LineCodePage];
    dlg->edit_get(ctrl, typed, sizeof typed);
    char norm[sizeof cfg->LineCodePage];
    services->codepage_normalise(typed, norm, sizeof norm);
    // Skips leading spaces so that an entry made up only of spaces counts as empty and is accepted
    // rather than reported.
    const char* p = typed;
    while (*p == ' ') p++;
    // Text that normalises to nothing was not recognised. The early return below keeps the last
    // accepted name in the configuration.
    if (*p && !*norm) {
      // An unknown name would silently become the default.
      UniqueText msg(text_format("\"%s\" is not a character set %s knows.", typed, kProgramName));
      box_note_bad_input(ctrl, msg.get());
      return;
    }
    // Stores the normalised name, while the box keeps what the user typed until the next refresh.
    text_copy(cfg->LineCodePage, norm, sizeof cfg->LineCodePage);
    box_note_bad_input(ctrl, nullptr);
  }
}

// ---- character classes ---------------------------------------------------------

struct CharClassData {
  // Row i of this list stands for character code i, both when the list is filled and when the
  // selection is read.
  Control* list = nullptr;
  // Its own events match neither branch of the handler; its text is read when the button is
  // pressed.
  Control* edit = nullptr;
  Control* button = nullptr;
};

// Serves three controls and tells them apart by comparing ctrl with the pointers in the shared
// data, so those pointers must be set before events arrive.
void charclass_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  auto* cd = static_cast<CharClassData*>(ctrl->context.p);
  if (ctrl == cd->list && event == EVENT_REFRESH) {
    dlg->update_start(ctrl);
    dlg->list_clear(ctrl);
    for (int i = 0; i < 128; i++) {
      char line[64];
      // The tabs separate four fields: decimal code, hex code, character and class. Code 65 starts
      // with 65, (0x41) and A. Codes below 33 and code 127 show a space, because control
      // characters would upset the row.
      std::snprintf(line, sizeof line, "%d\t(0x%02X)\t%c\t%d", i, i,
                    (i >= 33 && i != 127) ? i : ' ', cfg->Wordness[i]);
      dlg->list_add(ctrl, line);
    }
    dlg->update_done(ctrl);
  } else if (ctrl == cd->button && event == EVENT_ACTION) {
    char buf[32];
    dlg->edit_get(cd->edit, buf, sizeof buf);
    long long v;
    // The range is checked while the value is still a long long, before it is narrowed to short.
    // Cast directly to a 16-bit short, 40000 would typically turn into -25536.
    if (!parse_whole(buf, &v) || v < 0 || v > 32767) {
      dlg->error_box("\"Set to class\" must be a whole number from 0 to 32767.");
      return;
    }
    // A row's position is its character code, so a selected row 65 changes the class of 'A'.
    // Several rows can change in one press.
    for (int i = 0; i < 128; i++)
      if (dlg->list_is_selected(cd->list, i)) cfg->Wordness[i] = static_cast<short>(v);
    // The class is part of the row text, so the list has to be rebuilt to show the new numbers.
    dlg->refresh(cd->list);
  }
}

// ---- colours ---------------------------------------------------------------------

enum ColourGroup { PLAIN, BOLD, UNDERLINED, SELECTED };
// Ties a visible label to a slot in the colour table. The list order is chosen for reading and
// differs from the slot order, so the slot is stored explicitly.
struct ColourName {
  const char* name;
  int index;  // in SessionConfig::Colour
  ColourGroup group;
};
// Slots 0 to 33 appear once each. For ANSI colour n, counted from 0 at black, the plain slot is 6
// + 2n, the bold one 7 + 2n and the underlined one 24 + n; red, with n = 1, uses 8, 9 and 25.
constexpr ColourName kColourNames[34] = {
    {"Default Foreground", 0, PLAIN},
    {"Default Bold Foreground", 1, BOLD},
    {"Default Underlined Foreground", 22, UNDERLINED},
    {"Default Background", 2, PLAIN},
    {"Default Bold Background", 3, BOLD},
    {"Default Underlined Background", 23, UNDERLINED},
    {"Cursor Text", 4, PLAIN},
    {"Cursor Colour", 5, PLAIN},
    {"Selected Text Foreground", 32, SELECTED},
    {"Selected Text Background", 33, SELECTED},
    {"ANSI Black", 6, PLAIN},
    {"ANSI Black Bold", 7, BOLD},
    {"ANSI Black Underlined", 24, UNDERLINED},
    {"ANSI Red", 8, PLAIN},
    {"ANSI Red Bold", 9, BOLD},
    {"ANSI Red Underlined", 25, UNDERLINED},
    {"ANSI Green", 10, PLAIN},
    {"ANSI Green Bold", 11, BOLD},
    {"ANSI Green Underlined", 26, UNDERLINED},
    {"ANSI Yellow", 12, PLAIN},
    {"ANSI Yellow Bold", 13, BOLD},
    {"ANSI Yellow Underlined", 27, UNDERLINED},
    {"ANSI Blue", 14, PLAIN},
    {"ANSI Blue Bold", 15, BOLD},
    {"ANSI Blue Underlined", 28, UNDERLINED},
    {"ANSI Magenta", 16, PLAIN},
    {"ANSI Magenta Bold", 17, BOLD},
    {"ANSI Magenta Underlined", 29, UNDERLINED},
    {"ANSI Cyan", 18, PLAIN},
    {"ANSI Cyan Bold", 19, BOLD},
    {"ANSI Cyan Underlined", 30, UNDERLINED},
    {"ANSI White", 20, PLAIN},
    {"ANSI White Bold", 21, BOLD},
    {"ANSI White Underlined", 31, UNDERLINED},
};

// Shared by the colour controls that use colour_handler: each carries a pointer to this as its
// context, and the handler finds out which one it was called for by comparing pointers.
struct ColourData {
  Control* bold = nullptr;
  Control* underlined = nullptr;
  Control* selected = nullptr;
  Control* list = nullptr;
  // Ordered red, green, blue, matching the second index of SessionConfig::Colour.
  Control* rgb[3] = {};
  Control* modify = nullptr;
};

// Decides whether a group gets rows in the list. Plain colours take the default case and are
// listed whatever the settings.
bool group_shown(const SessionConfig& cfg, ColourGroup g) {
  switch (g) {
    case BOLD: return cfg.BoldAsColour != 0;
    case UNDERLINED: return cfg.UnderlinedAsColour != 0;
    case SELECTED: return cfg.SelectedAsColour != 0;
    default: return true;
  }
}

// The colour-table index of the selected entry, or -1.
int selected_colour(ColourData* cd, DialogOps* dlg) {
  // The position in the list is not the slot, because hidden groups leave no rows. With bold and
  // underlined hidden, Default Background is at position 1 but has id 2.
  int i = dlg->list_index(cd->list);
  if (i < 0) return -1;
  int id = dlg->list_id(cd->list, i);
  // The bounds check lets callers index the 34-entry colour table with any result that is not
  // negative.
  return id >= 0 && id < 34 ? id : -1;
}

// Brings the three number boxes into line with the selected colour, or blanks them when none is
// selected.
void show_rgb(ColourData* cd, DialogOps* dlg, const SessionConfig& cfg) {
  int c = selected_colour(cd, dlg);
  for (int k = 0; k < 3; k++) {
    char buf[8] = "";
    if (c >= 0) std::snprintf(buf, sizeof buf, "%d", cfg.Colour[c][k]);
    dlg->edit_set(cd->rgb[k], buf);
    // The text has just been replaced, so a complaint about what was there before must go too.
    box_note_bad_input(cd->rgb[k], nullptr);
  }
}

// Returns the address of the setting behind one of the three group checkboxes, so that the caller
// can treat them alike. Null tells it that the control is something else.
int* group_member(ColourData* cd, Control* ctrl, SessionConfig* cfg) {
  if (ctrl == cd->bold) return &cfg->BoldAsColour;
  if (ctrl == cd->underlined) return &cfg->UnderlinedAsColour;
  if (ctrl == cd->selected) return &cfg->SelectedAsColour;
  return nullptr;
}

}  // namespace

// Sorts events by control: first the group checkboxes, then the list, the number boxes and the
// Modify button. The first three parts return once they have matched. The context must be the
// ColourData filled in by setup_window_panels.
void colour_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  auto* cd = static_cast<ColourData*>(ctrl->context.p);
  if (int* member = group_member(cd, ctrl, cfg)) {
    if (event == EVENT_REFRESH) {
      dlg->checkbox_set(ctrl, *member != 0);
    } else if (event == EVENT_VALCHANGE) {
      *member = dlg->checkbox_get(ctrl) ? 1 : 0;
      // The setting decides which rows exist, so the list is rebuilt after it has been stored.
      dlg->refresh(cd->list);
    }
    return;
  }
  if (ctrl == cd->list) {
    if (event == EVENT_REFRESH) {
      dlg->update_start(ctrl);
      dlg->list_clear(ctrl);
      // Rows carry their colour slot as an id, which selected_colour reads back later.
      for (const auto& n : kColourNames)
        if (group_shown(*cfg, n.group)) dlg->list_add_with_id(ctrl, n.name, n.index);
      dlg->update_done(ctrl);
      // Rebuilding the list can change what is selected, so the number boxes are read again.
      show_rgb(cd, dlg, *cfg);
    } else if (event == EVENT_SELCHANGE) {
      show_rgb(cd, dlg, *cfg);
    }
    return;
  }
  // Finds which of the three boxes sent the event; k then also picks the colour component.
  for (int k = 0; k < 3; k++) {
    if (ctrl != cd->rgb[k]) continue;
    if (event == EVENT_REFRESH) {
      int c = selected_colour(cd, dlg);
      char buf[8] = "";
      if (c >= 0) std::snprintf(buf, sizeof buf, "%d", cfg->Colour[c][k]);
      dlg->edit_set(ctrl, buf);
      box_note_bad_input(ctrl, nullptr);
    } else if (event == EVENT_VALCHANGE) {
      int c = selected_colour(cd, dlg);
      // With no colour selected there is nowhere to store the number, so the typing is ignored.
      if (c < 0) return;
      char buf[16];
      dlg->edit_get(ctrl, buf, sizeof buf);
      long long v;
      // Checked before the cast to uint8_t, which would otherwise turn 300 into 44. A rejected
      // entry leaves the old component in place and marks the box.
      if (!parse_whole(buf, &v) || v < 0 || v > 255) {
        UniqueText msg(text_format("\"%s\" must be a whole number from 0 to 255.", ctrl->label));
        box_note_bad_input(ctrl, msg.get());
        return;
      }
      cfg->Colour[c][k] = static_cast<uint8_t>(v);
      box_note_bad_input(ctrl, nullptr);
    }
    return;
  }
  // Choosing a colour takes two events: the button press opens the chooser with the current
  // colour, and a later callback collects the result.
  if (ctrl == cd->modify) {
    if (event == EVENT_ACTION) {
      int c = selected_colour(cd, dlg);
      if (c < 0) {
        dlg->beep();
        return;
      }
      dlg->colour_chooser_start(ctrl, cfg->Colour[c][0], cfg->Colour[c][1], cfg->Colour[c][2]);
    } else if (event == EVENT_CALLBACK) {
      // No slot is remembered between the two events, so the result goes to the colour selected
      // when the callback arrives.
      int c = selected_colour(cd, dlg);
      int r, g, b;
      // The three values start out unset and are read only after the chooser has reported a
      // result.
      if (c < 0 || !dlg->colour_chooser_result(ctrl, &r, &g, &b)) return;
      // The components are checked together before the first is stored, so a result outside the
      // range changes nothing.
      if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) return;
      cfg->Colour[c][0] = static_cast<uint8_t>(r);
      cfg->Colour[c][1] = static_cast<uint8_t>(g);
      cfg->Colour[c][2] = static_cast<uint8_t>(b);
      show_rgb(cd, dlg, *cfg);
    }
  }
}

// Adds the Window panels in order. The shared data for the character-class and colour controls
// comes from box_new_private rather than the stack, because the handlers use it after this
// function has returned.
void setup_window_panels(ControlBox* box, bool midsession, int protocol, int config_tag,
                         PanelServices* services) {
  box_set_title(box, "Window", with_program_name("Options controlling %s's window").c_str());
  ControlSet* s = box_get_set(box, "Window", "size", "Set the size of the window");
  // Columns stay in force for the controls that follow, so Columns and Rows can sit side by side
  // until the layout is set back to one column.
  add_columns(s, 2, {50, 50});
  Control* c = add_edit_box(s, "Columns", 'm', 100, "window.size:config-winsize",
                            std_editbox_handler, CFG_AT(TermWidth), kInt);
  c->column = column_field(0, 1);
  edit_set_range(c, 1, kMaxTermSize);
  c = add_edit_box(s, "Rows", 'r', 100, "window.size:config-winsize", std_editbox_handler,
                   CFG_AT(TermHeight), kInt);
  c->column = column_field(1, 1);
  edit_set_range(c, 1, kMaxTermSize);
  add_columns(s, 1);

  s = box_get_set(box, "Window", "scrollback", "Control the scrollback in the window");
  constexpr char kScrollHelp[] = "window.scrollback:config-scrollback";
  c = add_edit_box(s, "Lines of scrollback", 's', 50, kScrollHelp, std_editbox_handler,
                   CFG_AT(ScrollbackLines), kInt);
  // Unlike the window size, zero is accepted here, meaning that no lines are kept.
  edit_set_range(c, 0, kMaxScrollbackLines);
  add_checkbox(s, "Display scrollbar", 'd', kScrollHelp, std_checkbox_handler, CFG_AT(ScrollBar));
  add_checkbox(s, "Reset scrollback on keypress", 'k', kScrollHelp, std_checkbox_handler,
               CFG_AT(ScrollOnKey));
  add_checkbox(s, "Reset scrollback on display activity", 'p', kScrollHelp, std_checkbox_handler,
               CFG_AT(ScrollOnDisp));
  add_checkbox(s, "Push erased text into scrollback", 'e', "window.erased:config-erasetoscrollback",
               std_checkbox_handler, CFG_AT(EraseToScrollback));

  box_set_title(box, "Window/Appearance",
                with_program_name("Configure the appearance of %s's window").c_str());
  s = box_get_set(box, "Window/Appearance", "cursor", "Adjust the use of the cursor");
  // The group has no shortcut of its own, because its three buttons each have one.
  add_radio_buttons(s, "Cursor appearance:", 0, 3, "appearance.cursor:config-cursor",
                    std_radio_handler, CFG_AT(CurType),
                    {{"Block", 'l', 0}, {"Underline", 'u', 1}, {"Vertical line", 'v', 2}});
  add_checkbox(s, "Cursor blinks", 'b', "appearance.cursor:config-cursor", std_checkbox_handler,
               CFG_AT(BlinkCur));
  s = box_get_set(box, "Window/Appearance", "font", "Font settings");
  add_font_selector(s, "Font used in the terminal window", 'n', "appearance.font:config-font",
                    std_fontsel_handler, CFG_AT(Font));
  s = box_get_set(box, "Window/Appearance", "mouse", "Adjust the use of the mouse pointer");
  add_checkbox(s, "Hide mouse pointer when typing in window", 'p',
               "appearance.hidemouse:config-mouseptr", std_checkbox_handler, CFG_AT(HideMousePtr));
  s = box_get_set(box, "Window/Appearance", "border", "Adjust the window border");
  c = add_edit_box(s, "Gap between text and window edge:", 'e', 20,
                   "appearance.border:config-winborder", std_editbox_handler,
                   CFG_AT(WindowBorder), kInt);
  edit_set_range(c, 0, 1000);

  box_set_title(box, "Window/Behaviour",
                with_program_name("Configure the behaviour of %s's window").c_str());
  s = box_get_set(box, "Window/Behaviour", "title", "Adjust the behaviour of the window title");
  constexpr char kTitleHelp[] = "appearance.title:config-title";
  add_edit_box(s, "Window title:", 't', 100, kTitleHelp, std_editbox_handler, CFG_AT(WinTitle),
               CFG_TEXT(WinTitle));
  add_columns(s, 3, {40, 20, 40});
  c = add_text(s, "Window icon:", kTitleHelp);
  c->column = column_field(0, 1);
  Control* icon = add_icon(s, kTitleHelp, CFG_AT(WindowIcon));
  // The handler is attached separately because the add_icon call does not take one. Without it, a
  // refresh would not show the stored icon through icon_handler.
  icon->handler = icon_handler;
  icon->column = column_field(1, 1);
  // The icon control has to exist by now, since its address becomes the button's context.
  c = add_button(s, "Change...", 'n', kTitleHelp, icon_button_handler, ctx_ptr(icon));
  c->column = column_field(2, 1);
  add_columns(s, 1);
  // The member has the opposite sense to the label: a ticked box corresponds to WinNameAlways
  // being off.
  add_checkbox(s, "Separate window and icon titles", 'i', kTitleHelp, std_checkbox_handler,
               CFG_INVERTED(WinNameAlways));
  s = box_get_set(box, "Window/Behaviour", "main", nullptr);
  add_checkbox(s, "Warn before closing window", 'w', "behaviour.closewarn:config-warnonclose",
               std_checkbox_handler, CFG_AT(WarnOnClose));

  box_set_title(box, "Window/Translation", "Options controlling character set translation");
  s = box_get_set(box, "Window/Translation", "trans", "Character set translation on received data");
  add_combo_box(s, "Received data assumed to be in which character set:", 'r', 100,
                "translation.codepage:config-charset", codepage_handler, ctx_ptr(services), kNone);
  s = box_get_set(box, "Window/Translation", "tweaks", nullptr);
  add_checkbox(s, "Treat CJK ambiguous characters as wide", 'w',
               "translation.cjkambigwide:config-cjk-ambig-wide", std_checkbox_handler,
               CFG_AT(CJKAmbigWide));
  s = box_get_set(box, "Window/Translation", "linedraw",
                  with_program_name("Adjust how %s handles line drawing characters").c_str());
  // The stored values are not button positions: the first button stands for 4 and the second for
  // 3.
  add_radio_buttons(s, "Handling of line drawing characters:", 0, 1,
                    "translation.linedraw:config-linedraw", std_radio_handler, CFG_AT(FontVTMode),
                    {{"Use Unicode line drawing code points", 'u', 4},
                     {"Poor man's line drawing (+, - and |)", 'p', 3}});
  add_checkbox(s, "Copy and paste line drawing characters as lqqqk", 'd',
               "selection.linedraw:config-linedrawpaste", std_checkbox_handler, CFG_AT(RawCNP));

  box_set_title(box, "Window/Selection", "Options controlling copy and paste");
  s = box_get_set(box, "Window/Selection", "mouse", "Control use of mouse");
  add_checkbox(s, "Shift overrides application's use of mouse", 'p',
               "selection.shiftdrag:config-mouseshift", std_checkbox_handler,
               CFG_AT(MouseOverride));
  add_radio_buttons(s, "Default selection mode (Alt+drag does the other one):", 0, 2,
                    "selection.rect:config-rectselect", std_radio_handler, CFG_AT(RectSelect),
                    {{"Normal", 'n', 0}, {"Rectangular block", 'r', 1}});
  s = box_get_set(box, "Window/Selection", "charclass", "Control the select-one-word-at-a-time mode");
  constexpr char kClassHelp[] = "selection.charclasses:config-charclasses";
  auto* cd = box_new_private<CharClassData>(box);
  // The control receives the shared data before its own pointer has been stored there; the handler
  // recognises it once this assignment is done.
  cd->list = add_list_box(s, "Character classes:", 'e', kClassHelp, charclass_handler, ctx_ptr(cd));
  // Lets a single press of Set change many characters; the handler goes through all 128 rows.
  cd->list->listbox.multisel = true;
  // The four widths add up to 100 and match the four tab-separated fields that charclass_handler
  // writes, so the two must change together.
  listbox_set_columns(s, cd->list, {15, 25, 20, 40});
  add_columns(s, 2, {67, 33});
  cd->edit = add_edit_box(s, "Set to class", 't', 50, kClassHelp, charclass_handler, ctx_ptr(cd),
                          kNone);
  cd->edit->column = column_field(0, 1);
  cd->button = add_button(s, "Set", 's', kClassHelp, charclass_handler, ctx_ptr(cd));
  cd->button->column = column_field(1, 1);
  add_columns(s, 1);

  box_set_title(box, "Window/Colours", "Options controlling use of colours");
  s = box_get_set(box, "Window/Colours", "general", "General options for colour usage");
  add_checkbox(s, "Allow terminal to specify ANSI colours", 'i', "colours.ansi:config-ansicolour",
               std_checkbox_handler, CFG_AT(ANSIColour));
  add_checkbox(s, "Allow terminal to use xterm 256-colour mode", '2',
               "colours.xterm256:config-xtermcolour", std_checkbox_handler, CFG_AT(Xterm256Colour));
  auto* colours = box_new_private<ColourData>(box);
  // The three group checkboxes use colour_handler rather than the standard one, because changing
  // them must also rebuild the colour list.
  colours->bold = add_checkbox(s, "Bolded text is a different colour", 'b',
                               "colours.bold:config-boldcolour", colour_handler, ctx_ptr(colours));
  colours->underlined =
      add_checkbox(s, "Underlined text is a different colour", 'd',
                   "colours.underline:config-underlinecolour", colour_handler, ctx_ptr(colours));
  colours->selected =
      add_checkbox(s, "Selected text is a different colour", 't',
                   "colours.selected:config-selectedcolour", colour_handler, ctx_ptr(colours));
  s = box_get_set(box, "Window/Colours", "adjust",
                  with_program_name("Adjust the precise colours %s displays").c_str());
  constexpr char kAdjustHelp[] = "colours.config:config-colourcfg";
  add_text(s, "Select a colour from the list, and then click the Modify button to change its "
              "appearance.",
           kAdjustHelp);
  add_columns(s, 2, {67, 33});
  colours->list =
      add_list_box(s, "Select a colour to adjust:", 'u', kAdjustHelp, colour_handler, ctx_ptr(colours));
  colours->list->column = column_field(0, 1);
  colours->list->listbox.height = 7;
  c = add_text(s, "RGB value:", kAdjustHelp);
  c->column = column_field(1, 1);
  const char* rgb_labels[3] = {"Red", "Green", "Blue"};
  const char rgb_keys[3] = {'r', 'n', 'e'};
  // The loop index fixes the meaning of each box: the handler uses the same k to reach red, green
  // or blue in the table.
  for (int k = 0; k < 3; k++) {
    colours->rgb[k] = add_edit_box(s, rgb_labels[k], rgb_keys[k], 50, kAdjustHelp, colour_handler,
                                   ctx_ptr(colours), kNone);
    colours->rgb[k]->column = column_field(1, 1);
  }
  // Shares the right-hand column with the number boxes, beside the list whose selection it acts
  // on.
  colours->modify = add_button(s, "Modify", 'm', kAdjustHelp, colour_handler, ctx_ptr(colours));
  colours->modify->column = column_field(1, 1);
  add_columns(s, 1);
  (void)midsession;
  (void)protocol;
  (void)config_tag;
}

}  // namespace panels
