// The settings dialog on Windows: the portable ControlBox shown as a tree
// of panels beside the controls of the selected panel, with the button row
// below. Controls are laid out here, in dialog units, from the control sets;
// the template holds none. Notifications become handler events and the
// handlers reach the real controls through the DialogOps below.
//
// One dialog exists at a time and it runs its own message loop, so that the
// main window (when there is one) goes on receiving its messages.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <winspool.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/dialog/dialog.h"
#include "config/dialog/panels.h"
#include "config/store.h"
#include "frontend/dialogs/dialogs.h"
#include "frontend/dialogs/dlgtemplate_win32.h"
#include "frontend/startup.h"
#include "terminal/charset.h"
#include "transport/serial.h"
#include "util/secure.h"
#include "util/texts.h"

namespace {

// Lays out a ControlBox as real windows, turns their notifications into handler events and runs
// until a result is set. run_dialog fills the box and calls run, which creates the window;
// init_dialog makes the button row and tree, and a tree selection makes show_panel rebuild the
// panel. Messages go through proc, dispatch and command to a control's handler, which calls back
// through DialogOps, where record_of maps the control to its window identifiers. Handlers only
// request an end; finish_if_requested passes it to the window words that the loop in run watches.
constexpr const char* kClassName = "HaldeConfigBox";
constexpr int kIdCategoryLabel = 1007;
constexpr int kIdTree = 1008;
constexpr int kFirstButtonRowId = 1009;
// The button row counts up from 1009, so it has 32 numbers before it would run into the panel's
// range, where a lookup by identifier could no longer tell the two areas apart.
constexpr int kFirstPanelId = 1041;
constexpr int kProgramIcon = 200;
// The end flag and the result live in the two words after the dialog's own.
constexpr int kWordEnded = DLGWINDOWEXTRA;
// Each of the two values takes 4 bytes, which is why register_class asks for DLGWINDOWEXTRA + 8.
constexpr int kWordResult = DLGWINDOWEXTRA + 4;

// One drag in a reorderable list. source is the entry being moved, blank the index of the empty
// entry added at the end for the time of the drag, and insert_at the position found by the last
// move, with -1 for none.
struct DragState {
  int list_id = 0, up_id = 0, down_id = 0;
  int source = -1;
  int blank = -1;
  bool dragging = false;
  int insert_at = -1;
};

// What is shown for one control (or for a group box or panel title, which
// have no control).
struct WinControl {
  Control* ctrl = nullptr;
  // The control's windows hold the identifiers first to first + count - 1. In an edit box, for
  // example, the label has first and the field first + 1.
  int first = 0;
  int count = 0;
  std::string title;  // panel title
  FontSpec font{};
  DragState drag;
  HICON icon = nullptr;  // an icon control's picture when loaded from a file
  // icon_set stores only icons it extracted from a file here, so the shared program icon is not
  // destroyed.
  ~WinControl() {
    if (icon) DestroyIcon(icon);
  }
};

// The controls of one area (the button row, or the panel shown), in the
// order their windows were made.
class Registry {
 public:
  // Records are held by pointer, so the address returned stays good while later additions grow the
  // vector. It ends with clear or destroy_windows.
  WinControl* add(Control* c, int first, int count) {
    auto w = std::make_unique<WinControl>();
    w->ctrl = c;
    w->first = first;
    w->count = count;
    items_.push_back(std::move(w));
    return items_.back().get();
  }
  WinControl* by_control(const Control* c) const {
    for (const auto& w : items_)
      if (w->ctrl && w->ctrl == c) return w.get();
    return nullptr;
  }
  // Matches an identifier against the range of each record, so a click on a drag list's Up button,
  // first + 2, finds the list's own record. An identifier outside the ranges gives null.
  WinControl* by_id(int id) const {
    for (const auto& w : items_)
      if (id >= w->first && id < w->first + w->count) return w.get();
    return nullptr;
  }
  // In identifier order (the cancel button's 2 comes first).
  std::vector<WinControl*> in_id_order() const {
    std::vector<WinControl*> v;
    for (const auto& w : items_) v.push_back(w.get());
    // An insertion sort on first. The records arrive nearly sorted, since identifiers are handed
    // out in order, so few swaps are needed.
    for (size_t i = 1; i < v.size(); i++)
      for (size_t j = i; j > 0 && v[j]->first < v[j - 1]->first; j--) std::swap(v[j], v[j - 1]);
    return v;
  }
  // The windows go before the records: a static control may still show an icon that the record's
  // destructor destroys.
  void destroy_windows(HWND dlg) {
    for (const auto& w : items_)
      for (int i = 0; i < w->count; i++)
        if (HWND h = GetDlgItem(dlg, w->first + i)) DestroyWindow(h);
    items_.clear();
  }
  void clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<WinControl>> items_;
};

// All lengths in dialog units.
struct LayoutCursor {
  // y is the top of the next control and moves down as controls are placed, while x and width give
  // the span, with windows starting at x + 3. The box fields remember an open group box until
  // end_box knows its height.
  int y = 0;
  int width = 0;
  int x = 0;
  bool box_open = false;
  int box_top = 0;
  int box_id = 0;
  std::string box_title;
  bool box_titled = false;
};

// A label with the shortcut marked: "&" before the first character equal
// to it ignoring case, every "&" of the text doubled.
std::string marked_label(const char* text, char shortcut) {
  std::string out;
  if (!text) return out;
  // A zero shortcut counts as already marked, which is how doubled gets its result from this
  // function.
  bool marked = shortcut == 0;
  for (const char* p = text; *p; p++) {
    // An ampersand is doubled before the shortcut test, so it is shown as text and is not itself
    // marked. With the shortcut x, "Save & exit" becomes "Save && e&xit".
    if (*p == '&') {
      out += "&&";
      continue;
    }
    if (!marked && tolower(static_cast<unsigned char>(*p)) ==
                       tolower(static_cast<unsigned char>(shortcut))) {
      out += '&';
      marked = true;
    }
    out += *p;
  }
  return out;
}

std::string doubled(const char* text) { return marked_label(text, 0); }

char shortcut_of(const Control* c) {
  switch (c->kind) {
    case CTRL_EDITBOX:
    case CTRL_PORTFIELD: return c->editbox.shortcut;
    case CTRL_RADIO: return c->radio.shortcut;
    case CTRL_CHECKBOX: return c->checkbox.shortcut;
    case CTRL_BUTTON: return c->button.shortcut;
    case CTRL_LISTBOX:
    case CTRL_SESSIONLIST: return c->listbox.shortcut;
    case CTRL_FILESELECT: return c->fileselect.shortcut;
    case CTRL_FONTSELECT: return c->fontselect.shortcut;
    default: return 0;
  }
}

// Decides whether a control's list window is sent CB_ or LB_ messages, whose numbers differ. A
// list box of height 0 is a drop-down unless it is a drag list. A port field counts because
// list_window gives its drop-down.
bool is_combo_list(const Control* c) {
  return (c->kind == CTRL_LISTBOX && c->listbox.height == 0 && !c->listbox.draglist) ||
         (c->kind == CTRL_EDITBOX && c->editbox.has_list) || c->kind == CTRL_PORTFIELD;
}

// The custom colours of the colour chooser outlive each dialog.
COLORREF g_custom_colours[16];

class SettingsDialog;
// The dialog procedure is a plain function and finds the object through this pointer, which run
// sets before creating the window and clears after destroying it.
SettingsDialog* g_dialog = nullptr;
// Set once the first dialog has been placed. Later ones ignore the position in the startup
// information and are centred.
bool g_positioned = false;

class Services final : public PanelServices {
 public:
  explicit Services(SettingsDialog* d) : dialog_(d) {}
  const char* codepage_list_entry(int n) override { return ::codepage_list_entry(n); }
  void codepage_normalise(const char* name, char* out, size_t size) override {
    text_copy(out, codepage_name(decode_codepage(name)), size);
  }
  std::vector<std::string> printer_names() override;
  std::string serial_port_list() override;
  void show_about(DialogOps* dlg) override;
  void show_help(DialogOps*) override {
    if (help_available()) help_open_topic(nullptr);
  }

 private:
  SettingsDialog* dialog_;
};

class SettingsDialog final : public DialogOps {
 public:
  SettingsDialog(ControlBox* box, SessionConfig* cfg, const char* caption,
                 const char* error_caption)
      : box_(box), cfg_(cfg), caption_(caption), error_caption_(error_caption) {}

  int run();
  INT_PTR proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  HWND hwnd() const { return hwnd_; }

  // DialogOps.
  void radio_set(Control* c, int which) override;
  int radio_get(Control* c) override;
  void checkbox_set(Control* c, bool checked) override;
  bool checkbox_get(Control* c) override;
  void edit_set(Control* c, const char* text) override;
  void edit_get(Control* c, char* buf, size_t size) override;
  void list_clear(Control* c) override;
  void list_add(Control* c, const char* text) override;
  void list_add_with_id(Control* c, const char* text, int id) override;
  void list_delete(Control* c, int index) override;
  int list_id(Control* c, int index) override;
  int list_index(Control* c) override;
  void list_select(Control* c, int index) override;
  bool list_is_selected(Control* c, int index) override;
  int list_count(Control* c) override;
  void file_set(Control* c, const char* name) override;
  void file_get(Control* c, char* buf, size_t size) override;
  void font_set(Control* c, const FontSpec& font) override;
  FontSpec font_get(Control* c) override;
  void update_start(Control* c) override;
  void update_done(Control* c) override;
  void set_focus(Control* c) override;
  Control* last_focused(Control* c) override;
  void control_enable(Control* c, bool enabled) override;
  void port_field_mode(Control* c, int mode) override;
  void label_set(Control* c, const char* text) override;
  void icon_set(Control* c, const char* icon_text) override;
  void refresh(Control* c) override;
  void end_dialog(int result) override;
  void beep() override { MessageBeep(MB_OK); }
  void error_box(const char* text) override {
    MessageBoxA(hwnd_, text, error_caption_.c_str(), MB_OK | MB_ICONERROR);
  }
  bool ask_yes_no(const char* text) override {
    return MessageBoxA(hwnd_, text, caption_.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
  }
  void colour_chooser_start(Control* c, int r, int g, int b) override;
  bool colour_chooser_result(Control* c, int* r, int* g, int* b) override;
  bool icon_chooser(Control* c, char* icon_text, size_t size) override;
  char* private_text_get(Control* c) override;
  char* private_text_new(Control* c, size_t size) override;

 private:
  // ---- layout
  HWND make(const char* cls, const char* text, DWORD style, DWORD exstyle, int x, int y, int w,
            int h, int id);
  void layout_sets(const char* path, int left, int right, int top, int first_id, Registry* reg);
  void layout_set(ControlSet* s, LayoutCursor* cur, Registry* reg);
  // What a control shows from the start, once its windows are registered.
  void registered(Control* c) {
    if (c->kind == CTRL_ICON) icon_set(c, cfg_member<char>(cfg_, c->context.i));
  }
  int layout_control(Control* c, LayoutCursor* cur, int first_id);
  void begin_box(LayoutCursor* cur, const char* title);
  void end_box(LayoutCursor* cur);
  void static_text(LayoutCursor* cur, const char* text, int lines, int id);
  std::string wrap_text(const char* text, int width_du, int* lines);
  void label(LayoutCursor* cur, const char* text, int id, int advance);
  // MapDialogRect scales by the font of the dialog, so hwnd_ must be set before a length can be
  // converted.
  int du_to_px_x(int du) const {
    RECT r = {0, 0, du, 0};
    MapDialogRect(hwnd_, &r);
    return r.right;
  }
  void fill_tree();
  void show_panel(const char* path);

  // ---- events
  WinControl* record_of(Control* c) const {
    if (WinControl* w = buttons_.by_control(c)) return w;
    return panel_.by_control(c);
  }
  HWND item(int id) const { return GetDlgItem(hwnd_, id); }
  // The list is the window after the label, except in a port field, where the edit lies between
  // them and the drop-down has first + 2.
  HWND list_window(WinControl* w) const {
    return item(w->first + (w->ctrl->kind == CTRL_PORTFIELD ? 2 : 1));
  }
  // Handlers get this object as their DialogOps and the live configuration, not a copy. A control
  // without a handler is passed over.
  void call(Control* c, int event) {
    if (c && c->handler) c->handler(c, this, cfg_, event);
  }
  void focus_gained(Control* c) {
    if (focused_ != c) {
      previous_ = focused_;
      focused_ = c;
    }
  }
  void focus_lost(Control* c) {
    if (focused_ == c) {
      previous_ = focused_;
      focused_ = nullptr;
    }
  }
  bool dispatch(UINT msg, WPARAM wp, LPARAM lp, LRESULT* answer);
  void command(WinControl* w, int id, int code);
  void drag_message(WinControl* w, DRAGLISTINFO* info, LRESULT* answer);
  void move_list_entry(HWND list, int from, int to);
  void draw_item(WinControl* w, DRAWITEMSTRUCT* di);
  void choose_file(WinControl* w);
  void choose_font(WinControl* w);
  void help(HELPINFO* hi);
  void init_dialog(HWND hwnd);
  void finish_if_requested();

  ControlBox* box_;
  SessionConfig* cfg_;
  std::string caption_, error_caption_;
  HWND hwnd_ = nullptr;
  HWND tree_ = nullptr;
  HFONT font_ = nullptr;
  Registry buttons_, panel_;
  // False while init_dialog builds the windows. proc then drops the commands that filling them
  // causes, so handlers do not take the first values for edits by the user.
  bool initialised_ = false;
  bool end_requested_ = false;
  int end_result_ = 0;
  Control* focused_ = nullptr;
  Control* previous_ = nullptr;
  bool colour_requested_ = false;
  bool colour_chosen_ = false;
  int colour_r_ = 0, colour_g_ = 0, colour_b_ = 0;
  std::map<const Control*, std::unique_ptr<char[]>> texts_;
  // The lengths of the buffers in texts_, which the pointers do not carry. run needs them to wipe
  // each buffer.
  std::map<const Control*, size_t> text_sizes_;
  // Laying out a tab-delayed control takes its room without windows.
  bool creating_ = true;
  // Where each delayed control of the area being laid out belongs. Its CTRL_TABDELAY entry creates
  // it there afterwards, so it comes later in the tab order while standing in its earlier place.
  std::map<const Control*, LayoutCursor> delayed_;
  int next_id_ = 0;
  UINT drag_message_ = 0;
  HICON folder_icons_[2] = {};
  // Keyed by the text of the path, so that kMsgShowFocus can find the panel of a control that is
  // not shown.
  std::map<std::string, HTREEITEM> tree_items_;
  // A control of another panel that is to get the focus (see set_focus).
  Control* pending_focus_ = nullptr;
};

// Posted to the dialog to show the panel of a control asked to take the
// focus, once the event that asked is over.
constexpr UINT kMsgShowFocus = WM_APP + 1;

// ---- services ----------------------------------------------------------------

std::vector<std::string> Services::printer_names() {
  std::vector<std::string> out;
  DWORD needed = 0, count = 0;
  // The first call has no buffer and only reports the bytes needed, zero meaning there is nothing
  // to list. The second fills the buffer. The names point into that buffer, so they are copied out
  // before it goes.
  EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr, 0, &needed,
                &count);
  if (needed == 0) return out;
  std::vector<BYTE> buf(needed);
  if (!EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, buf.data(),
                     needed, &needed, &count))
    return out;
  auto* info = reinterpret_cast<PRINTER_INFO_4A*>(buf.data());
  for (DWORD i = 0; i < count; i++)
    if (info[i].pPrinterName) out.emplace_back(info[i].pPrinterName);
  return out;
}

// The serial layer's list of the machine's COM ports.
std::string Services::serial_port_list() {
  UniqueText list(serial_list_ports(nullptr));
  // A null list of ports becomes an empty string.
  return list ? std::string(list.get()) : std::string();
}

void Services::show_about(DialogOps*) { show_about_box(dialog_->hwnd(), true); }

// ---- layout primitives ---------------------------------------------------------

HWND SettingsDialog::make(const char* cls, const char* text, DWORD style, DWORD exstyle, int x,
                          int y, int w, int h, int id) {
  // During a measuring pass nothing is created, so callers must accept a null window and still
  // move the cursor.
  if (!creating_) return nullptr;
  // Position and size are mapped together as one rectangle, so edges that meet in dialog units
  // also meet in pixels after rounding.
  RECT r = {x, y, x + w, y + h};
  MapDialogRect(hwnd_, &r);
  HWND c = CreateWindowExA(exstyle, cls, text ? text : "", WS_CHILD | WS_VISIBLE | style, r.left,
                           r.top, r.right - r.left, r.bottom - r.top, hwnd_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleA(nullptr), nullptr);
  // A new window starts with the system font. Without this the text would not have the widths that
  // wrap_text measured.
  if (c) SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  return c;
}

// Narrows the contents by 7 units on each side, which end_box undoes. A titled box moves y by 12,
// 8 for the title and 4 for the gap. An untitled one moves it by 4 and starts its frame 4 higher.
void SettingsDialog::begin_box(LayoutCursor* cur, const char* title) {
  cur->box_open = true;
  cur->box_top = cur->y;
  cur->box_title = title ? title : "";
  cur->box_titled = title != nullptr;
  if (title)
    cur->y += 8;
  else
    cur->box_top -= 4;
  cur->y += 4;
  cur->width -= 14;
  cur->x += 7;
}

void SettingsDialog::end_box(LayoutCursor* cur) {
  cur->width += 14;
  cur->x -= 7;
  // The frame can only be made now that the height of the contents is known. Its identifier was
  // set aside by layout_set before the contents got theirs.
  make("BUTTON", cur->box_title.c_str(), BS_GROUPBOX, 0, cur->x + 3, cur->box_top, cur->width,
       cur->y - cur->box_top + 1, cur->box_id);
  cur->y += 5;
  cur->box_open = false;
}

// The caller chooses the advance: 9 puts the field below the label, while a port field passes 0
// and adds its own offsets.
void SettingsDialog::label(LayoutCursor* cur, const char* text, int id, int advance) {
  make("STATIC", text, 0, 0, cur->x + 3, cur->y, cur->width, 8, id);
  cur->y += advance;
}

void SettingsDialog::static_text(LayoutCursor* cur, const char* text, int lines, int id) {
  make("STATIC", text, SS_LEFTNOWORDWRAP, 0, cur->x + 3, cur->y, cur->width, 8 * lines, id);
  cur->y += 8 * lines + 3;
}

// The text broken into lines that fit the width in the dialog's font.
std::string SettingsDialog::wrap_text(const char* text, int width_du, int* lines) {
  std::string out;
  *lines = 0;
  int width = du_to_px_x(width_du);
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old = SelectObject(dc, font_);
  const char* p = text ? text : "";
  // Runs at least once, so an empty text still counts as one line.
  do {
    (*lines)++;
    int len = int(strlen(p));
    int fit = 0;
    SIZE sz;
    // If measuring fails, the rest of the text is taken as one line.
    if (!GetTextExtentExPointA(dc, p, len, width, &fit, nullptr, &sz)) fit = len;
    if (fit >= len) {
      out += p;
      break;
    }
    // fit is the number of characters that fit. With 9 of "one two three", the search goes back
    // from the h to the space at 7, so this line is "one two" and the next starts with "three".
    int brk = fit;
    while (brk > 0 && p[brk] != ' ' && p[brk] != '\t') brk--;
    // A word wider than the line is cut where it stops fitting. At least one character is taken,
    // so p always advances and the loop ends.
    if (brk == 0) brk = fit > 0 ? fit : 1;
    out.append(p, size_t(brk));
    out += '\n';
    p += brk;
    while (*p == ' ' || *p == '\t') p++;
  } while (*p);
  // The DC must get its old font back before it is released.
  SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  return out;
}

// Creates the windows of one control at the cursor; returns how many
// identifiers it used.
int SettingsDialog::layout_control(Control* c, LayoutCursor* cur, int id) {
  const int x = cur->x, w = cur->width;
  std::string lab = marked_label(c->label, shortcut_of(c));
  // Null, not empty, when the control has no label: several cases below leave out the label row on
  // that test.
  const char* labtext = c->label ? lab.c_str() : nullptr;
  switch (c->kind) {
    case CTRL_TEXT: {
      int lines = 1;
      std::string text = wrap_text(doubled(c->label).c_str(), w, &lines);
      static_text(cur, text.c_str(), lines, id);
      return 1;
    }
    case CTRL_EDITBOX: {
      DWORD pw = c->editbox.password ? ES_PASSWORD : 0;
      if (c->editbox.percentwidth == 100) {
        if (labtext) label(cur, labtext, id, 9);
        // The height of 120 includes the dropped list. The closed field takes a single row, so the
        // advance is 15 as for a plain edit.
        if (c->editbox.has_list)
          make("COMBOBOX", "", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP,
               WS_EX_CLIENTEDGE, x + 3, cur->y, w, 120, id + 1);
        else
          make("EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP | pw, WS_EX_CLIENTEDGE, x + 3, cur->y, w,
               12, id + 1);
        cur->y += 15;
      } else {
        // Shares the row between label and field. At width 191 and 50 percent, cw is 97: the label
        // gets 94 units and the field starts at x + 100 with 94, ending where a full-width field
        // would.
        int cw = (w + 3) * (100 - c->editbox.percentwidth) / 100;
        make("STATIC", labtext, 0, 0, x + 3, cur->y + 2, cw - 3, 8, id);
        if (c->editbox.has_list)
          make("COMBOBOX", "", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP,
               WS_EX_CLIENTEDGE, x + cw + 3, cur->y, w - cw, 120, id + 1);
        else
          make("EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP | pw, WS_EX_CLIENTEDGE, x + cw + 3, cur->y,
               w - cw, 12, id + 1);
        cur->y += 15;
      }
      return 2;
    }
    case CTRL_RADIO: {
      if (labtext) label(cur, labtext, id, 9);
      int n = c->radio.ncolumns > 0 ? c->radio.ncolumns : 1;
      for (int i = 0; i < c->radio.nbuttons; i++) {
        int k = i % n;
        if (k == 0 && i > 0) cur->y += n == 1 ? 9 : 11;
        // Edges are computed from the whole row, so rounding errors do not add up. At width 191
        // with three columns the buttons start 3, 67 and 132 units from x. The last button takes
        // what is left of its row.
        int bx = k * (w + 3) / n + 3;
        int bw = i == c->radio.nbuttons - 1 ? w - bx : (k + 1) * (w + 3) / n - bx;
        // The buttons have shortcuts of their own only when the group as a whole has none.
        char sc = c->radio.shortcut == 0 && c->radio.shortcuts ? c->radio.shortcuts[i] : 0;
        std::string b = marked_label(c->radio.buttons[i], sc);
        // WS_GROUP on the first button starts the group within which checking one button clears
        // the others. Button i gets the identifier id + 1 + i, which radio_set and radio_get count
        // on.
        make("BUTTON", b.c_str(), BS_AUTORADIOBUTTON | BS_NOTIFY | WS_TABSTOP | (i ? 0 : WS_GROUP),
             0, x + bx, cur->y, bw, 8, id + 1 + i);
      }
      cur->y += 11;
      return 1 + c->radio.nbuttons;
    }
    case CTRL_CHECKBOX:
      make("BUTTON", labtext, BS_AUTOCHECKBOX | BS_NOTIFY | WS_TABSTOP, 0, x + 3, cur->y, w, 8,
           id);
      cur->y += 11;
      return 1;
    case CTRL_BUTTON: {
      // The dialog manager sends IDCANCEL for the Esc key, so with this identifier the key reaches
      // the button's handler like a click.
      int bid = c->button.iscancel ? IDCANCEL : id;
      DWORD style = c->button.isdefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
      make("BUTTON", labtext, style | BS_NOTIFY | WS_TABSTOP, 0, x + 3, cur->y, w, 14, bid);
      // Makes Enter press this button. A measuring pass must not do so, as its identifier belongs
      // to no window.
      if (c->button.isdefault && creating_) SendMessageA(hwnd_, DM_SETDEFID, WPARAM(bid), 0);
      cur->y += 17;
      return 1;
    }
    case CTRL_LISTBOX:
    case CTRL_SESSIONLIST: {
      if (c->kind == CTRL_LISTBOX && c->listbox.draglist) {
        if (labtext) label(cur, labtext, id, 9);
        int n8 = 8 * c->listbox.height;
        // These split the row by percentages, 5 to 80 for the list and 80 to 100 for its two
        // buttons, leaving 3 units between them.
        auto sub_x = [&](int f) { return f * (w + 3) / 100 + 3; };
        auto sub_w = [&](int f, int p) { return (w + 3) * (f + p) / 100 - sub_x(f); };
        HWND list = make("LISTBOX", "",
                         LBS_HASSTRINGS | LBS_USETABSTOPS | LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP |
                             LBS_NOINTEGRALHEIGHT,
                         WS_EX_CLIENTEDGE, x + sub_x(5), cur->y, sub_w(5, 75), n8 + 3, id + 1);
        // From here on the list reports drags to the dialog with the registered message, which
        // dispatch passes to drag_message.
        if (list) MakeDragList(list);
        // Centres the two buttons beside the list. For a height of 5, n8 is 40 and m is 6, so they
        // span units 6 to 37 of the list's 43. A list too low for them starts them at the top and
        // takes 34 units to hold both.
        int m = n8 < 25 ? 0 : (n8 - 28) / 2;
        make("BUTTON", "&Up", BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP, 0, x + sub_x(80),
             cur->y + m, sub_w(80, 20), 14, id + 2);
        make("BUTTON", "&Down", BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP, 0, x + sub_x(80),
             cur->y + m + 17, sub_w(80, 20), 14, id + 3);
        cur->y += n8 < 25 ? 34 : n8 + 6;
        return 4;
      }
      if (c->kind == CTRL_LISTBOX && c->listbox.height == 0) {
        if (c->listbox.percentwidth == 100) {
          if (labtext) label(cur, labtext, id, 8);
          make("COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE,
               x + 3, cur->y, w, 48, id + 1);
        } else {
          int cw = (w + 3) * (100 - c->listbox.percentwidth) / 100;
          make("STATIC", labtext, 0, 0, x + 3, cur->y + 2, cw - 3, 8, id);
          make("COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE,
               x + cw + 3, cur->y, w - cw, 48, id + 1);
        }
        cur->y += 15;
        return 2;
      }
      if (labtext) label(cur, labtext, id, 9);
      int h = 8 * c->listbox.height + 3;
      DWORD style = LBS_NOTIFY | LBS_HASSTRINGS | WS_VSCROLL | WS_TABSTOP | LBS_NOINTEGRALHEIGHT;
      if (c->kind == CTRL_SESSIONLIST)
        style |= LBS_OWNERDRAWFIXED;
      else
        style |= LBS_USETABSTOPS | (c->listbox.multisel ? LBS_EXTENDEDSEL : 0);
      HWND list = make("LISTBOX", "", style, WS_EX_CLIENTEDGE, x + 3, cur->y, w, h, id + 1);
      if (list && c->kind == CTRL_LISTBOX && c->listbox.ncols > 0 && c->listbox.percentages) {
        std::vector<int> stops;
        int sum = 0;
        for (int i = 0; i + 1 < c->listbox.ncols; i++) {
          // A tab stop is the running sum of the percentages scaled to the list's width, and the
          // last column needs none. Columns of 30 and 70 percent at width 191 and percentwidth 100
          // give one stop at 57.
          sum += c->listbox.percentages[i];
          stops.push_back(sum * c->listbox.percentwidth * w / 10000);
        }
        if (!stops.empty())
          SendMessageA(list, LB_SETTABSTOPS, stops.size(), reinterpret_cast<LPARAM>(stops.data()));
      }
      cur->y += h + 3;
      return 2;
    }
    case CTRL_FILESELECT: {
      label(cur, labtext, id, 9);
      // The field gets about three quarters of the row. At width 191, g is 145, so the edit is 142
      // wide and the button starts at x + 148.
      int g = (3 * w + 9) / 4;
      make("EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, x + 3, cur->y + 1, g - 3, 12,
           id + 1);
      make("BUTTON", "Bro&wse...", BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP, 0, x + g + 3, cur->y,
           w - g, 14, id + 2);
      cur->y += 17;
      return 3;
    }
    case CTRL_FONTSELECT: {
      static_text(cur, labtext, 1, id);
      int d = (3 * w + 9) / 4;
      make("STATIC", "", 0, 0, x + 3, cur->y + 3, d - 3, 8, id + 1);
      make("BUTTON", "Change...", BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP, 0, x + d + 3, cur->y,
           w - d, 14, id + 2);
      cur->y += 17;
      return 3;
    }
    case CTRL_PORTFIELD: {
      label(cur, labtext, id, 0);
      make("EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, x + 3, cur->y + 9, w, 12,
           id + 1);
      // The drop-down lies in the same place as the edit and starts hidden. port_field_mode swaps
      // which of the two is visible.
      HWND drop = make("COMBOBOX", "", CBS_DROPDOWNLIST | CBS_HASSTRINGS | WS_VSCROLL | WS_TABSTOP,
                       WS_EX_CLIENTEDGE, x + 3, cur->y + 9, w, 48, id + 2);
      if (drop) ShowWindow(drop, SW_HIDE);
      cur->y += 24;
      return 3;
    }
    case CTRL_ICON: {
      // The icon is shown once the control is registered (see layout_set).
      make("STATIC", "", SS_ICON, 0, x + 3, cur->y, w, 20, id);
      cur->y += 23;
      return 1;
    }
    case CTRL_PATHLABEL:
      make("STATIC", c->label, SS_PATHELLIPSIS | SS_NOPREFIX, 0, x + 3, cur->y, w, 8, id);
      cur->y += 11;
      return 1;
    default:
      // Kinds without windows use no identifiers, and layout_set then registers nothing for them.
      return 0;
  }
}

void SettingsDialog::layout_set(ControlSet* s, LayoutCursor* cur, Registry* reg) {
  // A named set becomes a group box, whose identifier is taken ahead of its contents. A set with
  // only a title becomes an owner-drawn heading that draw_item paints from the title kept in the
  // record.
  if (s->name) {
    WinControl* w = reg->add(nullptr, next_id_, 1);
    cur->box_id = w->first;
    next_id_++;
    begin_box(cur, s->title);
  } else if (s->title) {
    WinControl* w = reg->add(nullptr, next_id_, 1);
    w->title = s->title;
    make("STATIC", s->title, SS_OWNERDRAW | SS_NOPREFIX, 0, cur->x + 3, cur->y, cur->width, 12,
         next_id_);
    cur->y += 15;
    next_id_++;
  }
  // One cursor for each open column, each with its own y. The set starts with a single column of
  // full width.
  std::vector<LayoutCursor> cols{*cur};
  for (Control* c : s->ctrls) {
    if (c->kind == CTRL_COLUMNS) {
      if (cols.size() == 1) {
        int n = c->columns.ncols;
        if (n <= 1 || !c->columns.percentages) continue;
        LayoutCursor base = cols[0];
        cols.assign(size_t(n), base);
        int sum = 0;
        for (int i = 0; i < n; i++) {
          int p = c->columns.percentages[i];
          // The columns share width + 3 by percentage and leave 3 units between them. At x 3 and
          // width 294, two halves become x 3 with width 145 and x 151 with width 146, so the right
          // edge stays at 297.
          int nx = base.x + (base.width + 3) * sum / 100;
          cols[i].width = (base.width + 3) * (sum + p) / 100 + base.x - nx - 3;
          cols[i].x = nx;
          sum += p;
        }
      } else {
        // Back to a single column, which starts below the longest of the old ones.
        int y = 0;
        for (const auto& col : cols) y = std::max(y, col.y);
        LayoutCursor one = cols[0];
        one.x = cur->x;
        one.width = cur->width;
        one.y = y;
        cols.assign(1, one);
      }
      continue;
    }
    if (c->kind == CTRL_TABDELAY) {
      Control* t = c->tabdelay.ctrl;
      auto it = t ? delayed_.find(t) : delayed_.end();
      // Only a control already met and delayed in this area has an entry, since layout_sets clears
      // the map each time.
      if (it == delayed_.end()) continue;
      // Works on a copy, because the room was already taken from the columns when the control was
      // first met.
      LayoutCursor at = it->second;
      int used = layout_control(t, &at, next_id_);
      if (used) {
        reg->add(t, t->kind == CTRL_BUTTON && t->button.iscancel ? IDCANCEL : next_id_, used);
        registered(t);
      }
      if (!(t->kind == CTRL_BUTTON && t->button.iscancel)) next_id_ += used;
      continue;
    }
    int start = column_start(c->column), span = column_span(c->column);
    int ncols = int(cols.size());
    // Start and span are cut to the columns open now, so a column number past the end means the
    // last one.
    if (start >= ncols) start = ncols - 1;
    int last = start + span - 1;
    if (last >= ncols) last = ncols - 1;
    LayoutCursor cc = cols[size_t(start)];
    // A spanning control reaches the right edge of its last column and sits below the lowest point
    // of the columns it covers. Afterwards they all go on from its bottom.
    cc.width = cols[size_t(last)].x + cols[size_t(last)].width - cc.x;
    for (int i = start; i <= last; i++) cc.y = std::max(cc.y, cols[size_t(i)].y);
    if (c->tab_delayed) {
      delayed_[c] = cc;
      bool was = creating_;
      creating_ = false;
      layout_control(c, &cc, 0);
      creating_ = was;
    } else {
      bool cancel = c->kind == CTRL_BUTTON && c->button.iscancel;
      int used = layout_control(c, &cc, next_id_);
      if (used) {
        reg->add(c, cancel ? IDCANCEL : next_id_, used);
        registered(c);
        // A cancel button has a fixed identifier, so it uses up none of the running numbers.
        if (!cancel) next_id_ += used;
      }
    }
    for (int i = start; i <= last; i++) cols[size_t(i)].y = cc.y;
  }
  int y = cur->y;
  for (const auto& col : cols) y = std::max(y, col.y);
  cur->y = y;
  if (cur->box_open) end_box(cur);
}

void SettingsDialog::layout_sets(const char* path, int left, int right, int top, int first_id,
                                 Registry* reg) {
  RECT client;
  GetClientRect(hwnd_, &client);
  int four = du_to_px_x(4);
  LayoutCursor cur;
  cur.x = left;
  cur.y = top;
  // Turns the client width from pixels into dialog units through the pixel width of 4 units. With
  // a client 300 units wide, the panel at 100 gets 300 - 100 - 3 - 6 = 191.
  cur.width = (client.right * 4) / (four ? four : 1) - left - right - 6;
  next_id_ = first_id;
  delayed_.clear();
  for (ControlSet* s : box_->sets)
    if (strcmp(s->path, path) == 0) layout_set(s, &cur, reg);
}

// ---- tree -------------------------------------------------------------------------

void SettingsDialog::fill_tree() {
  // The latest item at each of four depths. An item hangs under recent[level - 1], and the deeper
  // entries are cleared after each insertion so that a later item cannot join an old branch.
  HTREEITEM recent[4] = {};
  const char* previous = nullptr;
  for (ControlSet* s : box_->sets) {
    // An empty path marks the sets of the button row, which have no place in the tree.
    if (!*s->path) continue;
    // Neighbouring sets with the same path share one item. Only the previous path is compared, so
    // the sets of a panel have to stand together.
    if (previous && strcmp(previous, s->path) == 0) continue;
    int level = previous ? path_compare(s->path, previous) : 0;
    if (level < 0) continue;
    if (level > 3) level = 3;
    const char* slash = strrchr(s->path, '/');
    TVINSERTSTRUCTA ins = {};
    ins.hParent = level == 0 ? TVI_ROOT : recent[level - 1];
    if (!ins.hParent) {
      ins.hParent = TVI_ROOT;
      level = 0;
    }
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM;
    // The item shows just the part after the last slash. lParam keeps the set's own path pointer
    // for show_panel, so the box must outlive the tree.
    ins.item.pszText = const_cast<char*>(slash ? slash + 1 : s->path);
    ins.item.lParam = reinterpret_cast<LPARAM>(s->path);
    HTREEITEM h = reinterpret_cast<HTREEITEM>(
        SendMessageA(tree_, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
    // An item of the second level opens its parent, while deeper ones keep theirs closed.
    if (level > 0)
      SendMessageA(tree_, TVM_EXPAND, level == 1 ? TVE_EXPAND : TVE_COLLAPSE,
                   reinterpret_cast<LPARAM>(ins.hParent));
    recent[level] = h;
    tree_items_[s->path] = h;
    for (int i = level + 1; i < 4; i++) recent[i] = nullptr;
    previous = s->path;
  }
}

void SettingsDialog::show_panel(const char* path) {
  // Painting is held back while the windows are exchanged, and the dialog is repainted once at the
  // end.
  SendMessageA(hwnd_, WM_SETREDRAW, FALSE, 0);
  panel_.destroy_windows(hwnd_);
  layout_sets(path, 100, 3, 13, kFirstPanelId, &panel_);
  // The refresh has to follow the layout, because handlers reach their controls through records
  // that exist only from then on.
  refresh(nullptr);
  SendMessageA(hwnd_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(hwnd_, nullptr, TRUE);
  // The focus goes back to the tree, so the arrow keys can go on through the panels.
  SetFocus(tree_);
}

// ---- the dialog procedure ------------------------------------------------------------

void SettingsDialog::init_dialog(HWND hwnd) {
  hwnd_ = hwnd;
  // Needed before the first layout, as make and wrap_text both use font_.
  font_ = reinterpret_cast<HFONT>(SendMessageA(hwnd, WM_GETFONT, 0, 0));
  layout_sets("", 3, 3, 235, kFirstButtonRowId, &buttons_);
  SetWindowTextA(hwnd, caption_.c_str());
  initialised_ = false;
  if (help_available())
    SetWindowLongA(hwnd, GWL_EXSTYLE, GetWindowLongA(hwnd, GWL_EXSTYLE) | WS_EX_CONTEXTHELP);
  HICON big = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kProgramIcon));
  if (big) SendMessageA(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  RECT r, desk;
  GetWindowRect(hwnd, &r);
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &desk, 0);
  int w = r.right - r.left, h = r.bottom - r.top;
  int x = desk.left + ((desk.right - desk.left) - w) / 2;
  int y = desk.top + ((desk.bottom - desk.top) - h) / 2;
  // A position the starting program chose for our first window wins.
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  GetStartupInfoA(&si);
  if (!g_positioned && (si.dwFlags & STARTF_USEPOSITION)) {
    x = int(si.dwX);
    y = int(si.dwY);
  }
  g_positioned = true;
  SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  make("STATIC", "Cate&gory:", 0, 0, 3, 3, 95, 10, kIdCategoryLabel);
  tree_ = make(WC_TREEVIEWA, "",
               WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                   TVS_DISABLEDRAGDROP | TVS_SHOWSELALWAYS,
               WS_EX_CLIENTEDGE, 3, 13, 95, 219, kIdTree);
  fill_tree();
  HTREEITEM first = reinterpret_cast<HTREEITEM>(
      SendMessageA(tree_, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  // Selecting the item sends TVN_SELCHANGEDA, which proc handles even before initialised_ is set.
  // The first panel is therefore built inside this call, and the loop below finds its records.
  if (first) SendMessageA(tree_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(first));
  // show_panel left the focus in the tree. At the start it moves to the panel's control with the
  // lowest identifier, passing over headings and group boxes.
  for (WinControl* w : panel_.in_id_order())
    if (w->ctrl) {
      set_focus(w->ctrl);
      break;
    }
  initialised_ = true;
}

// Looks up the record of the window asked about, in the button row before the panel. When help is
// not available or the control has no topic, there is only a beep.
void SettingsDialog::help(HELPINFO* hi) {
  WinControl* w = nullptr;
  if (hi->iContextType == HELPINFO_WINDOW) {
    w = buttons_.by_id(hi->iCtrlId);
    if (!w) w = panel_.by_id(hi->iCtrlId);
  }
  if (w && w->ctrl && w->ctrl->helpctx && help_available())
    help_open_topic(w->ctrl->helpctx);
  else
    MessageBeep(MB_OK);
}

void SettingsDialog::finish_if_requested() {
  // A double click in a list captures the mouse, and the end then waits for WM_LBUTTONUP. Closing
  // sooner would let the release of the button fall on the window beneath.
  if (!end_requested_ || GetCapture() == hwnd_) return;
  // The result is stored before the flag, so it is in place once the loop sees the end.
  SetWindowLongA(hwnd_, kWordResult, end_result_);
  SetWindowLongA(hwnd_, kWordEnded, 1);
}

INT_PTR SettingsDialog::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      init_dialog(hwnd);
      return FALSE;  // the focus is set
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(lp);
      if (nm->idFrom == kIdTree && nm->code == TVN_SELCHANGEDA) {
        auto* tv = reinterpret_cast<NMTREEVIEWA*>(lp);
        if (tv->itemNew.hItem) {
          TVITEMA it = {};
          it.mask = TVIF_PARAM;
          it.hItem = tv->itemNew.hItem;
          SendMessageA(tree_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
          if (it.lParam) show_panel(reinterpret_cast<const char*>(it.lParam));
        }
        return TRUE;
      }
      return FALSE;
    }
    case WM_HELP:
      help(reinterpret_cast<HELPINFO*>(lp));
      return TRUE;
    case kMsgShowFocus:
      if (Control* c = pending_focus_) {
        pending_focus_ = nullptr;
        ControlSet* set = box_find_set_of(box_, c);
        auto it = set ? tree_items_.find(set->path) : tree_items_.end();
        if (it != tree_items_.end()) {
          // Selecting the item rebuilds the panel before SendMessageA returns, so the control can
          // have its record by the next line.
          SendMessageA(tree_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(it->second));
          if (record_of(c)) set_focus(c);
        }
      }
      return TRUE;
    case WM_CLOSE:
      end_dialog(0);
      finish_if_requested();
      return TRUE;
    case WM_SIZE:
      if (wp == SIZE_MAXIMIZED) restore_if_maximised(hwnd);
      return FALSE;
    case WM_LBUTTONUP:
      // Ends the capture a double click began, which lets an end that was waiting for it go
      // through.
      ReleaseCapture();
      finish_if_requested();
      return FALSE;
    default:
      break;
  }
  // WM_MEASUREITEM is let through early, because an owner-drawn list asks for its row height while
  // it is being created.
  if (!initialised_ && msg != WM_MEASUREITEM) return FALSE;
  LRESULT answer = 0;
  bool handled = dispatch(msg, wp, lp, &answer);
  finish_if_requested();
  if (!handled) return FALSE;
  if (msg == WM_MEASUREITEM || msg == WM_DRAWITEM) return TRUE;
  // For these messages the return value only says whether they were handled. The answer itself
  // goes into DWLP_MSGRESULT, from which the drag list gets its reply.
  SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, answer);
  return TRUE;
}

// ---- events -----------------------------------------------------------------------

bool SettingsDialog::dispatch(UINT msg, WPARAM wp, LPARAM lp, LRESULT* answer) {
  if (msg == WM_MEASUREITEM) {
    auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
    // A small icon with one pixel above and one below: 18 for an icon of 16. draw_item places it
    // one pixel down to match.
    mi->itemHeight = UINT(GetSystemMetrics(SM_CYSMICON) + 2);
    return true;
  }
  int id;
  if (msg == WM_COMMAND)
    id = LOWORD(wp);
  else if (msg == WM_DRAWITEM)
    id = int(wp);
  else if (drag_message_ && msg == drag_message_)
    id = int(wp);
  else
    return false;
  WinControl* w = buttons_.by_id(id);
  if (!w) w = panel_.by_id(id);
  if (!w) return false;
  // Drawing comes before the test for a handler, since a heading has a record but no control.
  if (msg == WM_DRAWITEM) {
    draw_item(w, reinterpret_cast<DRAWITEMSTRUCT*>(lp));
    return true;
  }
  if (!w->ctrl || !w->ctrl->handler) return false;
  colour_requested_ = false;
  if (msg == WM_COMMAND)
    command(w, id, HIWORD(wp));
  else
    drag_message(w, reinterpret_cast<DRAGLISTINFO*>(lp), answer);
  // The handler asked for a colour through colour_chooser_start. The chooser opens only after that
  // handler has returned, and the same control is then called with EVENT_CALLBACK to fetch the
  // outcome, after a cancel too.
  if (colour_requested_) {
    colour_requested_ = false;
    CHOOSECOLORA cc = {};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = hwnd_;
    cc.rgbResult = RGB(colour_r_, colour_g_, colour_b_);
    cc.lpCustColors = g_custom_colours;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    if (ChooseColorA(&cc)) {
      colour_r_ = GetRValue(cc.rgbResult);
      colour_g_ = GetGValue(cc.rgbResult);
      colour_b_ = GetBValue(cc.rgbResult);
      colour_chosen_ = true;
    } else {
      colour_chosen_ = false;
    }
    call(w->ctrl, EVENT_CALLBACK);
  }
  return true;
}

void SettingsDialog::command(WinControl* w, int id, int code) {
  Control* c = w->ctrl;
  const int field = w->first + 1;
  switch (c->kind) {
    case CTRL_EDITBOX:
      if (c->editbox.has_list) {
        if (code == CBN_SETFOCUS) focus_gained(c);
        if (code == CBN_KILLFOCUS) {
          focus_lost(c);
          // Leaving the field gives the handler a chance to write its own value back into it.
          call(c, EVENT_REFRESH);
        }
        if (code == CBN_SELCHANGE) {
          HWND combo = item(field);
          int i = int(SendMessageA(combo, CB_GETCURSEL, 0, 0));
          int len = i >= 0 ? int(SendMessageA(combo, CB_GETLBTEXTLEN, WPARAM(i), 0)) : -1;
          if (len >= 0) {
            std::string text(size_t(len) + 1, '\0');
            SendMessageA(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(&text[0]));
            // At CBN_SELCHANGE the edit part still holds the old text. The chosen entry is copied
            // in first, so that edit_get gives the new text to the handler called next.
            SetWindowTextA(combo, text.c_str());
          }
          call(c, EVENT_VALCHANGE);
        }
        if (code == CBN_EDITCHANGE) call(c, EVENT_VALCHANGE);
      } else {
        if (code == EN_SETFOCUS) focus_gained(c);
        if (code == EN_KILLFOCUS) focus_lost(c);
        if (code == EN_CHANGE) call(c, EVENT_VALCHANGE);
      }
      break;
    case CTRL_RADIO:
      if (code == BN_SETFOCUS) focus_gained(c);
      if (code == BN_KILLFOCUS) focus_lost(c);
      // id > w->first leaves out the label, and the checked test passes only the button that is
      // now on, so the handler is not called for one that is off.
      if ((code == BN_CLICKED || code == BN_DOUBLECLICKED) && id > w->first &&
          IsDlgButtonChecked(hwnd_, id) == BST_CHECKED)
        call(c, EVENT_VALCHANGE);
      break;
    case CTRL_CHECKBOX:
      if (code == BN_SETFOCUS) focus_gained(c);
      if (code == BN_KILLFOCUS) focus_lost(c);
      if (code == BN_CLICKED || code == BN_DOUBLECLICKED) call(c, EVENT_VALCHANGE);
      break;
    case CTRL_BUTTON:
      if (code == BN_SETFOCUS) focus_gained(c);
      if (code == BN_KILLFOCUS) focus_lost(c);
      if (code == BN_CLICKED || code == BN_DOUBLECLICKED) call(c, EVENT_ACTION);
      break;
    case CTRL_LISTBOX:
    case CTRL_SESSIONLIST:
      if (c->kind == CTRL_LISTBOX && c->listbox.draglist) {
        // first + 2 is Up and first + 3 is Down, the order in which layout_control numbered them.
        if (id == w->first + 2 || id == w->first + 3) {
          if (code == BN_SETFOCUS) focus_gained(c);
          if (code == BN_KILLFOCUS) focus_lost(c);
          if (code == BN_CLICKED || code == BN_DOUBLECLICKED) {
            HWND list = item(field);
            int i = int(SendMessageA(list, LB_GETCURSEL, 0, 0));
            int n = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
            if (i < 0) {
              beep();
            } else {
              int to = id == w->first + 2 ? i - 1 : i + 1;
              // At either end nothing moves, as when Up on entry 0 gives -1, but the handler is
              // called all the same.
              if (to >= 0 && to < n) move_list_entry(list, i, to);
              call(c, EVENT_VALCHANGE);
            }
          }
        } else if (code == LBN_SETFOCUS) {
          focus_gained(c);
        } else if (code == LBN_KILLFOCUS) {
          focus_lost(c);
        }
        break;
      }
      if (is_combo_list(c)) {
        if (code == CBN_SETFOCUS) focus_gained(c);
        if (code == CBN_KILLFOCUS) focus_lost(c);
        if (code == CBN_SELCHANGE) call(c, EVENT_SELCHANGE);
        if (code == CBN_DBLCLK) {
          // Holds back a close asked for by the handler until the button is released; see
          // finish_if_requested.
          SetCapture(hwnd_);
          call(c, EVENT_ACTION);
        }
      } else {
        if (code == LBN_SETFOCUS) focus_gained(c);
        if (code == LBN_KILLFOCUS) focus_lost(c);
        if (code == LBN_SELCHANGE) call(c, EVENT_SELCHANGE);
        if (code == LBN_DBLCLK) {
          SetCapture(hwnd_);
          call(c, EVENT_ACTION);
        }
      }
      break;
    case CTRL_FILESELECT:
      if (id == field) {
        if (code == EN_SETFOCUS) focus_gained(c);
        if (code == EN_KILLFOCUS) focus_lost(c);
        if (code == EN_CHANGE) call(c, EVENT_VALCHANGE);
      } else if (id == field + 1) {
        if (code == BN_SETFOCUS) focus_gained(c);
        if (code == BN_KILLFOCUS) focus_lost(c);
        if (code == BN_CLICKED || code == BN_DOUBLECLICKED) choose_file(w);
      }
      break;
    case CTRL_FONTSELECT:
      if (id == field + 1) {
        if (code == BN_SETFOCUS) focus_gained(c);
        if (code == BN_KILLFOCUS) focus_lost(c);
        if (code == BN_CLICKED || code == BN_DOUBLECLICKED) choose_font(w);
      }
      break;
    case CTRL_PORTFIELD:
      if (id == field) {
        if (code == EN_SETFOCUS) focus_gained(c);
        if (code == EN_KILLFOCUS) focus_lost(c);
        if (code == EN_CHANGE) call(c, EVENT_VALCHANGE);
      } else if (id == field + 1) {
        if (code == CBN_SETFOCUS) focus_gained(c);
        if (code == CBN_KILLFOCUS) {
          focus_lost(c);
          call(c, EVENT_REFRESH);
        }
        if (code == CBN_SELCHANGE) call(c, EVENT_VALCHANGE);
      }
      break;
    default:
      break;
  }
}

// The entry is deleted and inserted again, so its text and item data are read first, or the number
// set by list_add_with_id would be lost. to is an index in the list as it stands after the
// deletion. LB_INSERTSTRING puts the entry there without sorting.
void SettingsDialog::move_list_entry(HWND list, int from, int to) {
  int len = int(SendMessageA(list, LB_GETTEXTLEN, WPARAM(from), 0));
  if (len < 0) return;
  std::string text(size_t(len) + 1, '\0');
  SendMessageA(list, LB_GETTEXT, WPARAM(from), reinterpret_cast<LPARAM>(&text[0]));
  LRESULT data = SendMessageA(list, LB_GETITEMDATA, WPARAM(from), 0);
  SendMessageA(list, LB_SETSEL, FALSE, from);
  SendMessageA(list, LB_DELETESTRING, WPARAM(from), 0);
  SendMessageA(list, LB_INSERTSTRING, WPARAM(to), reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageA(list, LB_SETITEMDATA, WPARAM(to), data);
  SendMessageA(list, LB_SETCURSEL, WPARAM(to), 0);
}

// The insertion point under the pointer: the entry there, one further when
// the pointer is nearer its lower edge.
int drag_insertion_point(HWND list, POINT screen, int limit) {
  int i = LBItemFromPt(list, screen, FALSE);
  if (i < 0) return -1;
  int up = 0, down = 0;
  POINT p = screen;
  // Counts the pixels to the entry's edge upwards and then downwards. In an entry 13 pixels high
  // with the pointer on row 10, counted from 0, up becomes 11 and down 3, so the point after the
  // entry is chosen. The bound of 4096 ends the search when no edge is found.
  for (up = 1; up < 4096; up++) {
    p.y = screen.y - up;
    if (LBItemFromPt(list, p, FALSE) != i) break;
  }
  for (down = 1; down < 4096; down++) {
    p.y = screen.y + down;
    if (LBItemFromPt(list, p, FALSE) != i) break;
  }
  if (down < up) i++;
  // limit is the index of the blank entry, so a point beyond it still means the end of the real
  // entries.
  return i > limit ? limit : i;
}

void SettingsDialog::drag_message(WinControl* w, DRAGLISTINFO* info, LRESULT* answer) {
  Control* c = w->ctrl;
  if (c->kind != CTRL_LISTBOX || !c->listbox.draglist) return;
  HWND list = item(w->first + 1);
  DragState& d = w->drag;
  HWND parent = hwnd_;
  switch (info->uNotification) {
    case DL_BEGINDRAG:
      // The empty entry gives the user a place to drop behind the last real one.
      d.blank = int(SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("")));
      d.source = LBItemFromPt(list, info->ptCursor, TRUE);
      d.dragging = true;
      d.insert_at = -1;
      *answer = TRUE;
      break;
    case DL_DRAGGING: {
      d.insert_at = drag_insertion_point(list, info->ptCursor, d.blank);
      DrawInsert(parent, list, d.insert_at);
      *answer = d.insert_at >= 0 ? DL_MOVECURSOR : DL_STOPCURSOR;
      break;
    }
    case DL_DROPPED: {
      DrawInsert(parent, list, -1);
      // The blank goes before the move is made. It was added at the end, so the indices of the
      // real entries do not shift.
      if (d.blank >= 0) SendMessageA(list, LB_DELETESTRING, WPARAM(d.blank), 0);
      if (d.dragging) {
        int at = d.insert_at;
        if (at >= 0 && d.source >= 0) {
          // Taking out the source shifts the entries after it by one. Dragging entry 1 to the
          // point before entry 3 gives at = 3 and to = 2. Dropping it just behind itself gives at
          // = 2 and to = 1, and nothing moves.
          int to = d.source < at ? at - 1 : at;
          if (to != d.source) move_list_entry(list, d.source, to);
        }
        call(c, EVENT_VALCHANGE);
      }
      d.dragging = false;
      d.blank = -1;
      break;
    }
    case DL_CANCELDRAG:
      DrawInsert(parent, list, -1);
      // The order has not changed, so after removing the blank there is nothing to tell the
      // handler.
      if (d.blank >= 0) SendMessageA(list, LB_DELETESTRING, WPARAM(d.blank), 0);
      d.dragging = false;
      d.blank = -1;
      break;
  }
}

// The small icon a saved session names in its WindowIcon value, or the
// program's.
HICON session_icon(const SessionConfig& cfg, const char* name) {
  char icon_text[MAX_PATH] = "";
  HICON icon = nullptr;
  if (store_read_session_text(cfg.root, name, "WindowIcon", icon_text, sizeof icon_text) && *icon_text) {
    int index = 0;
    // The value is a file name with an optional icon index after the last comma: "tools.dll,3"
    // means index 3 in tools.dll. Without a comma the index is 0.
    if (char* comma = strrchr(icon_text, ',')) {
      index = atoi(comma + 1);
      *comma = 0;
    }
    ExtractIconExA(icon_text, index, nullptr, &icon, 1);
  }
  // LoadImageA without LR_SHARED makes an icon of our own, so the caller may destroy the result
  // whichever way it was found.
  if (!icon)
    icon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr),
                                         MAKEINTRESOURCEA(kProgramIcon), IMAGE_ICON,
                                         GetSystemMetrics(SM_CXSMICON),
                                         GetSystemMetrics(SM_CYSMICON), 0));
  return icon;
}

void SettingsDialog::draw_item(WinControl* w, DRAWITEMSTRUCT* di) {
  if (!w->ctrl) {
    RECT r = di->rcItem;
    DrawEdge(di->hDC, &r, EDGE_ETCHED, BF_ADJUST | BF_RECT);
    SetBkMode(di->hDC, TRANSPARENT);
    DrawTextA(di->hDC, w->title.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE |
                                                      DT_NOPREFIX);
    return;
  }
  // itemID is -1 when an empty list is drawn only for its focus, and then there is no text to
  // fetch.
  if (w->ctrl->kind != CTRL_SESSIONLIST || int(di->itemID) < 0) return;
  HWND list = di->hwndItem;
  int len = int(SendMessageA(list, LB_GETTEXTLEN, di->itemID, 0));
  if (len < 0) return;
  std::string name(size_t(len) + 1, '\0');
  SendMessageA(list, LB_GETTEXT, di->itemID, reinterpret_cast<LPARAM>(&name[0]));
  name.resize(size_t(len));
  bool selected = (di->itemState & ODS_SELECTED) != 0;
  SetTextColor(di->hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  SetBkColor(di->hDC, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  // Only the last part of the name is shown, so "work/mail" appears as "mail", while the lookups
  // below still use the whole name.
  const char* shown = name.c_str();
  for (const char* p = shown; *p; p++)
    if (*p == '\\' || *p == '/') shown = p + 1;
  int icon_w = GetSystemMetrics(SM_CXSMICON), icon_h = GetSystemMetrics(SM_CYSMICON);
  SIZE sz;
  GetTextExtentPoint32A(di->hDC, shown, int(strlen(shown)), &sz);
  int ty = di->rcItem.top + (di->rcItem.bottom - di->rcItem.top - sz.cy) / 2;
  // ETO_OPAQUE fills the whole row along with the text, so the icon has to be drawn afterwards.
  // The text starts 7 units past the icon's width, which leaves a gap behind the icon at 2.
  ExtTextOutA(di->hDC, di->rcItem.left + icon_w + 7, ty, ETO_OPAQUE, &di->rcItem, shown,
              UINT(strlen(shown)), nullptr);
  HICON icon = nullptr;
  bool own = false;
  if (name == "..") {
    icon = folder_icons_[1];
  } else if (di->itemID > 0 && store_is_folder(cfg_->root, name.c_str())) {
    icon = folder_icons_[0];
  } else {
    icon = session_icon(*cfg_, name.c_str());
    // The folder icons serve many rows and are freed in run. A session's icon belongs to this call
    // and is destroyed below.
    own = true;
  }
  if (icon)
    DrawIconEx(di->hDC, di->rcItem.left + 2, di->rcItem.top + 1, icon, icon_w, icon_h, 0,
               nullptr, DI_NORMAL);
  if (own && icon) DestroyIcon(icon);
}

void SettingsDialog::choose_file(WinControl* w) {
  Control* c = w->ctrl;
  char file[260];
  GetDlgItemTextA(hwnd_, w->first + 1, file, sizeof file);
  // The filter is "Name (pattern)" or none; the file dialog wants
  // "Name\0pattern\0\0".
  std::string filter;
  if (c->fileselect.filter) {
    const char* f = c->fileselect.filter;
    // The last bracket is taken, so the name may contain others. "Logs (*.log)" keeps that whole
    // text as the name and gives *.log as the pattern. Without brackets the pattern is *.
    const char* open = strrchr(f, '(');
    const char* close = open ? strchr(open, ')') : nullptr;
    filter.append(f);
    filter.push_back('\0');
    if (open && close)
      filter.append(open + 1, size_t(close - open - 1));
    else
      filter.append("*");
    filter.push_back('\0');
  } else {
    filter.append("All Files (*.*)");
    filter.push_back('\0');
    filter.append("*");
    filter.push_back('\0');
  }
  // The file dialog reads pairs until it meets an empty string, which this additional zero
  // provides.
  filter.push_back('\0');
  OPENFILENAMEA of = {};
  of.lStructSize = sizeof of;
  of.hwndOwner = hwnd_;
  of.lpstrFilter = filter.c_str();
  of.nFilterIndex = 1;
  of.lpstrFile = file;
  of.nMaxFile = sizeof file;
  of.lpstrTitle = c->fileselect.title;
  bool ok = c->fileselect.for_writing ? GetSaveFileNameA(&of) : GetOpenFileNameA(&of);
  // After a cancel the field keeps its text and the handler is not called.
  if (!ok) return;
  SetDlgItemTextA(hwnd_, w->first + 1, file);
  call(c, EVENT_VALCHANGE);
}

void SettingsDialog::choose_font(WinControl* w) {
  LOGFONTA lf = {};
  HDC dc = GetDC(nullptr);
  // Points become a character height in pixels, which LOGFONT marks by a negative number: 10
  // points at 96 dots per inch give -13.
  lf.lfHeight = -MulDiv(w->font.height, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(nullptr, dc);
  lf.lfWeight = w->font.isbold ? 700 : 0;
  lf.lfCharSet = BYTE(w->font.charset);
  lf.lfPitchAndFamily = FIXED_PITCH;
  text_copy(lf.lfFaceName, w->font.name, 32);
  CHOOSEFONTA cf = {};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = hwnd_;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_FIXEDPITCHONLY | CF_INITTOLOGFONTSTRUCT | CF_FORCEFONTEXIST;
  if (!ChooseFontA(&cf)) return;
  FontSpec f{};
  text_copy(f.name, lf.lfFaceName, sizeof f.name < 64 ? sizeof f.name : 64);
  // Only the exact weight 700 is kept as bold. iPointSize counts tenths of a point, so 120 is
  // stored below as 12.
  f.isbold = lf.lfWeight == 700;
  f.charset = lf.lfCharSet;
  f.height = cf.iPointSize / 10;
  // The record is updated before the handler is called, so font_get already returns the new font
  // there.
  font_set(w->ctrl, f);
  call(w->ctrl, EVENT_VALCHANGE);
}

// ---- dialog operations -------------------------------------------------------------

void SettingsDialog::radio_set(Control* c, int which) {
  WinControl* w = record_of(c);
  if (!w || c->kind != CTRL_RADIO) return;
  for (int i = 0; i < c->radio.nbuttons; i++)
    CheckDlgButton(hwnd_, w->first + 1 + i, i == which ? BST_CHECKED : BST_UNCHECKED);
}

int SettingsDialog::radio_get(Control* c) {
  WinControl* w = record_of(c);
  if (!w || c->kind != CTRL_RADIO) return 0;
  for (int i = 0; i < c->radio.nbuttons; i++)
    if (IsDlgButtonChecked(hwnd_, w->first + 1 + i) == BST_CHECKED) return i;
  // No checked button reads as 0, the same as the first one.
  return 0;
}

void SettingsDialog::checkbox_set(Control* c, bool checked) {
  if (WinControl* w = record_of(c)) CheckDlgButton(hwnd_, w->first, checked ? 1 : 0);
}

bool SettingsDialog::checkbox_get(Control* c) {
  WinControl* w = record_of(c);
  return w && IsDlgButtonChecked(hwnd_, w->first) == BST_CHECKED;
}

void SettingsDialog::edit_set(Control* c, const char* text) {
  if (WinControl* w = record_of(c)) SetDlgItemTextA(hwnd_, w->first + 1, text);
}

void SettingsDialog::edit_get(Control* c, char* buf, size_t size) {
  if (!size) return;
  // Emptied before the lookup, so a control that is not on show reads as an empty text.
  buf[0] = 0;
  WinControl* w = record_of(c);
  if (!w) return;
  HWND h = item(w->first + 1);
  int len = GetWindowTextLengthA(h);
  std::string s(size_t(len) + 1, '\0');
  GetWindowTextA(h, &s[0], len + 1);
  text_copy(buf, s.c_str(), size);
  // The field may hold a password, so the local copy is wiped before its memory is freed.
  secure_wipe(&s[0], s.size());
}

void SettingsDialog::list_clear(Control* c) {
  if (WinControl* w = record_of(c))
    SendMessageA(list_window(w), is_combo_list(c) ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
}

void SettingsDialog::list_add(Control* c, const char* text) {
  if (WinControl* w = record_of(c))
    SendMessageA(list_window(w), is_combo_list(c) ? CB_ADDSTRING : LB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(text));
}

void SettingsDialog::list_add_with_id(Control* c, const char* text, int id) {
  WinControl* w = record_of(c);
  if (!w) return;
  bool combo = is_combo_list(c);
  HWND h = list_window(w);
  LRESULT i = SendMessageA(h, combo ? CB_ADDSTRING : LB_ADDSTRING, 0,
                           reinterpret_cast<LPARAM>(text));
  // The add returns the new entry's index, which is needed because a sorted list may not put it
  // last. A negative value means it failed and there is no entry to tag.
  if (i >= 0) SendMessageA(h, combo ? CB_SETITEMDATA : LB_SETITEMDATA, WPARAM(i), id);
}

void SettingsDialog::list_delete(Control* c, int index) {
  if (WinControl* w = record_of(c))
    SendMessageA(list_window(w), is_combo_list(c) ? CB_DELETESTRING : LB_DELETESTRING,
                 WPARAM(index), 0);
}

int SettingsDialog::list_id(Control* c, int index) {
  WinControl* w = record_of(c);
  if (!w) return 0;
  return int(SendMessageA(list_window(w), is_combo_list(c) ? CB_GETITEMDATA : LB_GETITEMDATA,
                          WPARAM(index), 0));
}

int SettingsDialog::list_index(Control* c) {
  WinControl* w = record_of(c);
  if (!w) return -1;
  HWND h = list_window(w);
  if (is_combo_list(c)) return int(SendMessageA(h, CB_GETCURSEL, 0, 0));
  if (c->kind == CTRL_LISTBOX && c->listbox.multisel) {
    // With several entries selected there is no single answer, so the caller gets -1 just as with
    // none.
    if (SendMessageA(h, LB_GETSELCOUNT, 0, 0) != 1) return -1;
    int n = int(SendMessageA(h, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; i++)
      if (SendMessageA(h, LB_GETSEL, WPARAM(i), 0) > 0) return i;
    return -1;
  }
  return int(SendMessageA(h, LB_GETCURSEL, 0, 0));
}

void SettingsDialog::list_select(Control* c, int index) {
  WinControl* w = record_of(c);
  if (!w) return;
  HWND h = list_window(w);
  if (is_combo_list(c)) {
    SendMessageA(h, CB_SETCURSEL, WPARAM(index), 0);
  } else if (c->kind == CTRL_LISTBOX && c->listbox.multisel) {
    // Index -1 clears the whole selection first. Otherwise the old entries would stay selected
    // beside the new one.
    SendMessageA(h, LB_SETSEL, FALSE, -1);
    SendMessageA(h, LB_SETSEL, TRUE, index);
  } else {
    SendMessageA(h, LB_SETCURSEL, WPARAM(index), 0);
  }
}

bool SettingsDialog::list_is_selected(Control* c, int index) {
  WinControl* w = record_of(c);
  if (!w) return false;
  if (is_combo_list(c))
    return int(SendMessageA(list_window(w), CB_GETCURSEL, 0, 0)) == index;
  return SendMessageA(list_window(w), LB_GETSEL, WPARAM(index), 0) > 0;
}

int SettingsDialog::list_count(Control* c) {
  WinControl* w = record_of(c);
  if (!w) return 0;
  int n = int(SendMessageA(list_window(w), is_combo_list(c) ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
  // A failed count is negative and is reported as an empty list.
  return n < 0 ? 0 : n;
}

void SettingsDialog::file_set(Control* c, const char* name) {
  if (WinControl* w = record_of(c)) SetDlgItemTextA(hwnd_, w->first + 1, name);
}

void SettingsDialog::file_get(Control* c, char* buf, size_t size) {
  if (!size) return;
  buf[0] = 0;
  WinControl* w = record_of(c);
  if (!w) return;
  // The same size as in choose_file, so a name holds up to 259 characters and a longer one is cut.
  char tmp[260];
  GetDlgItemTextA(hwnd_, w->first + 1, tmp, sizeof tmp);
  text_copy(buf, tmp, size);
}

void SettingsDialog::font_set(Control* c, const FontSpec& font) {
  WinControl* w = record_of(c);
  if (!w) return;
  // The record keeps the font itself, since the window shows only a description that font_get
  // could not turn back.
  w->font = font;
  char text[256];
  if (font.height == 0)
    snprintf(text, sizeof text, "Font: %s, %sdefault height", font.name,
             font.isbold ? "bold, " : "");
  else
    snprintf(text, sizeof text, "Font: %s, %s%d-%s", font.name, font.isbold ? "bold, " : "",
             abs(font.height), font.height < 0 ? "pixel" : "point");
  // An ampersand in a font name would be taken as a shortcut mark, hence the doubling. A bold
  // Courier New of height 10 reads "Font: Courier New, bold, 10-point", and a height of -12 reads
  // "12-pixel".
  SetDlgItemTextA(hwnd_, w->first + 1, doubled(text).c_str());
}

FontSpec SettingsDialog::font_get(Control* c) {
  WinControl* w = record_of(c);
  return w ? w->font : FontSpec{};
}

void SettingsDialog::update_start(Control* c) {
  WinControl* w = record_of(c);
  // Painting stays off until update_done, so a long refill does not flicker. Each call needs its
  // partner, or the list would stay unpainted.
  if (w && (c->kind == CTRL_LISTBOX || c->kind == CTRL_SESSIONLIST))
    SendMessageA(list_window(w), WM_SETREDRAW, FALSE, 0);
}

void SettingsDialog::update_done(Control* c) {
  WinControl* w = record_of(c);
  if (w && (c->kind == CTRL_LISTBOX || c->kind == CTRL_SESSIONLIST)) {
    HWND h = list_window(w);
    SendMessageA(h, WM_SETREDRAW, TRUE, 0);
    // Turning painting on again does not by itself show what changed meanwhile.
    InvalidateRect(h, nullptr, TRUE);
  }
}

void SettingsDialog::set_focus(Control* c) {
  WinControl* w = record_of(c);
  // The first request wins: later ones are ignored until kMsgShowFocus has taken it. Nothing is
  // remembered if the message could not be posted, as it would then block later requests.
  if (!w) {
    // A field of a panel not shown (refused input elsewhere): show that
    // panel afterwards, not while the windows of this one are in use.
    if (c && !pending_focus_ && PostMessageA(hwnd_, kMsgShowFocus, 0, 0)) pending_focus_ = c;
    return;
  }
  // For a check box or a button first is the window itself. For the kinds below it is the label,
  // which cannot take the focus.
  int id = w->first;
  switch (c->kind) {
    case CTRL_EDITBOX:
    case CTRL_LISTBOX:
    case CTRL_SESSIONLIST:
    case CTRL_FILESELECT: id = w->first + 1; break;
    case CTRL_FONTSELECT: id = w->first + 2; break;
    case CTRL_PORTFIELD:
      // Whichever of the edit and the drop-down is shown.
      id = IsWindowVisible(item(w->first + 2)) ? w->first + 2 : w->first + 1;
      break;
    case CTRL_RADIO: {
      // The checked button gets the focus, or the first one when none is checked.
      id = w->first + 1;
      for (int i = 0; i < c->radio.nbuttons; i++)
        if (IsDlgButtonChecked(hwnd_, w->first + 1 + i) == BST_CHECKED) id = w->first + 1 + i;
      break;
    }
    default: break;
  }
  if (HWND h = item(id)) SetFocus(h);
}

Control* SettingsDialog::last_focused(Control* c) { return focused_ == c ? previous_ : focused_; }

void SettingsDialog::control_enable(Control* c, bool enabled) {
  WinControl* w = record_of(c);
  if (!w) return;
  // Covers the label too, so it turns grey together with its field.
  for (int i = 0; i < w->count; i++)
    if (HWND h = item(w->first + i)) EnableWindow(h, enabled);
}

void SettingsDialog::port_field_mode(Control* c, int mode) {
  WinControl* w = record_of(c);
  // Mode 0 shows the edit and mode 1 the drop-down. Other values change nothing.
  if (!w || c->kind != CTRL_PORTFIELD || (mode != 0 && mode != 1)) return;
  ShowWindow(item(w->first + 1), mode == 0 ? SW_SHOW : SW_HIDE);
  ShowWindow(item(w->first + 2), mode == 1 ? SW_SHOW : SW_HIDE);
}

void SettingsDialog::label_set(Control* c, const char* text) {
  WinControl* w = record_of(c);
  if (!w) return;
  // A labelled control keeps its shortcut mark when its label changes.
  std::string shown = c->kind == CTRL_PATHLABEL ? std::string(text ? text : "")
                                                : marked_label(text, shortcut_of(c));
  SetDlgItemTextA(hwnd_, w->first, shown.c_str());
}

void SettingsDialog::icon_set(Control* c, const char* icon_text) {
  WinControl* w = record_of(c);
  if (!w) return;
  char file[MAX_PATH];
  text_copy(file, icon_text ? icon_text : "", sizeof file);
  int index = 0;
  if (char* comma = strrchr(file, ',')) {
    index = atoi(comma + 1);
    *comma = 0;
  }
  HICON loaded = nullptr;
  if (*file) ExtractIconExA(file, index, &loaded, nullptr, 1);
  // The program's own icon is shared and never destroyed.
  HICON shown = loaded ? loaded : LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kProgramIcon));
  SendDlgItemMessageA(hwnd_, w->first, STM_SETICON, reinterpret_cast<WPARAM>(shown), 0);
  // The old picture is destroyed only after the window has been given the new one.
  if (w->icon) DestroyIcon(w->icon);
  w->icon = loaded;
}

void SettingsDialog::refresh(Control* c) {
  if (c) {
    if (record_of(c)) call(c, EVENT_REFRESH);
    return;
  }
  // The loop holds plain pointers to the records, so a handler must not cause the panel to be
  // rebuilt meanwhile. That is why set_focus posts a message for a control on another panel.
  for (Registry* reg : {&buttons_, &panel_})
    for (WinControl* w : reg->in_id_order())
      if (w->ctrl && w->ctrl->handler) call(w->ctrl, EVENT_REFRESH);
}

// Only notes the wish, since handlers call this while their windows are still in use. proc carries
// it out once the message has been handled. The callers of run_dialog treat 1 as accepted.
void SettingsDialog::end_dialog(int result) {
  end_requested_ = true;
  end_result_ = result;
}

// Keeps the starting colour; no chooser is open yet when this returns.
void SettingsDialog::colour_chooser_start(Control*, int r, int g, int b) {
  colour_requested_ = true;
  colour_r_ = r;
  colour_g_ = g;
  colour_b_ = b;
}

bool SettingsDialog::colour_chooser_result(Control*, int* r, int* g, int* b) {
  // After a cancel the outputs are left untouched.
  if (!colour_chosen_) return false;
  *r = colour_r_;
  *g = colour_g_;
  *b = colour_b_;
  return true;
}

bool SettingsDialog::icon_chooser(Control*, char* icon_text, size_t size) {
  using PickIcon = int(WINAPI*)(HWND, wchar_t*, UINT, int*);
  HMODULE shell = GetModuleHandleA("shell32.dll");
  if (!shell) shell = LoadLibraryA("shell32.dll");
  auto pick = shell ? reinterpret_cast<PickIcon>(reinterpret_cast<void*>(
                          GetProcAddress(shell, MAKEINTRESOURCEA(62))))
                    : nullptr;
  // The function is found by its ordinal, not by a name. Where it is missing the chooser reports
  // failure and icon_text stays as it was.
  if (!pick || size == 0) return false;
  char file[MAX_PATH];
  text_copy(file, icon_text, sizeof file);
  int index = 0;
  if (char* comma = strrchr(file, ',')) {
    index = atoi(comma + 1);
    *comma = 0;
  }
  // The picker takes wide text and writes the chosen file into the same buffer. Afterwards it is
  // turned back into the "file,index" form that icon_set reads.
  wchar_t wide[MAX_PATH] = L"";
  MultiByteToWideChar(CP_ACP, 0, file, -1, wide, MAX_PATH);
  if (!pick(hwnd_, wide, MAX_PATH, &index)) return false;
  char back[MAX_PATH];
  if (!WideCharToMultiByte(CP_ACP, 0, wide, -1, back, sizeof back, nullptr, nullptr)) return false;
  snprintf(icon_text, size, "%s,%d", back, index);
  return true;
}

char* SettingsDialog::private_text_get(Control* c) {
  auto it = texts_.find(c);
  return it == texts_.end() ? nullptr : it->second.get();
}

// The buffer starts zeroed and belongs to the dialog: the pointer is good until another is made
// for the same control or run ends. A size of 0 still gives one byte, so the result can be read as
// an empty string.
char* SettingsDialog::private_text_new(Control* c, size_t size) {
  auto buf = std::make_unique<char[]>(size ? size : 1);
  memset(buf.get(), 0, size ? size : 1);
  char* p = buf.get();
  texts_[c] = std::move(buf);
  text_sizes_[c] = size ? size : 1;
  return p;
}

// ---- the modal loop -----------------------------------------------------------------

INT_PTR CALLBACK settings_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return g_dialog ? g_dialog->proc(hwnd, msg, wp, lp) : FALSE;
}

bool register_class() {
  WNDCLASSA wc = {};
  // The class stays registered after a dialog closes, and a second registration under the same
  // name would fail.
  if (GetClassInfoA(GetModuleHandleA(nullptr), kClassName, &wc)) return true;
  wc.style = CS_DBLCLKS | CS_SAVEBITS | CS_BYTEALIGNWINDOW;
  // DefDlgProcA gives windows of this class their dialog behaviour and calls settings_proc for
  // each message.
  wc.lpfnWndProc = DefDlgProcA;
  wc.cbWndExtra = DLGWINDOWEXTRA + 8;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hIcon = LoadIconA(wc.hInstance, MAKEINTRESOURCEA(kProgramIcon));
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  return RegisterClassA(&wc) != 0;
}

int SettingsDialog::run() {
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  if (!register_class()) return 0;
  // The number of the drag message is assigned at run time, so dispatch compares against this
  // value instead of using a case label.
  drag_message_ = RegisterWindowMessageA(DRAGLISTMSGSTRING);
  ExtractIconExA("shell32.dll", 3, nullptr, &folder_icons_[0], 1);
  ExtractIconExA("shell32.dll", 4, nullptr, &folder_icons_[1], 1);
  dlgtpl::Builder tpl(0, 0, 300, 252, "", kClassName);
  // WM_INITDIALOG arrives inside the create call, so the pointer must be in place before it.
  g_dialog = this;
  HWND hwnd = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), tpl.get(), nullptr,
                                         settings_proc, 0);
  int result = 0;
  if (hwnd) {
    SetWindowLongA(hwnd, kWordEnded, 0);
    SetWindowLongA(hwnd, kWordResult, 0);
    // The request recorded during creation (none normally) still counts.
    finish_if_requested();
    ShowWindow(hwnd, SW_SHOW);
    MSG msg;
    for (;;) {
      // Tested before waiting, since an end that is already recorded might have no further message
      // to wake the loop.
      if (GetWindowLongA(hwnd, kWordEnded) & 1) break;
      BOOL got = GetMessageA(&msg, nullptr, 0, 0);
      if (got == 0) {
        // WM_QUIT is also meant for the loop outside this one, so it is posted again. The result
        // stays 0 unless an end had been recorded.
        PostQuitMessage(int(msg.wParam));
        break;
      }
      if (got < 0) break;
      // While waiting, GetMessageA also delivers messages sent to the dialog, and one of those may
      // have ended it.
      if (GetWindowLongA(hwnd, kWordEnded) & 1) break;
      if (!IsDialogMessageA(hwnd, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    // Read before the window is destroyed, because the extra words go with it.
    result = GetWindowLongA(hwnd, kWordResult);
    DestroyWindow(hwnd);
  }
  g_dialog = nullptr;
  // Cleared only now that the windows are gone, as they may have been showing icons the records
  // own.
  buttons_.clear();
  panel_.clear();
  // Each text is wiped over its recorded length before the map frees it.
  for (auto& t : texts_) secure_wipe(t.second.get(), text_sizes_[t.first]);
  texts_.clear();
  for (HICON& i : folder_icons_)
    if (i) {
      DestroyIcon(i);
      i = nullptr;
    }
  return result;
}

int run_dialog(SessionConfig* cfg, bool midsession, int protocol, int tag, const char* caption) {
  // The box must outlive the dialog, which keeps plain pointers to it and its controls. services
  // in turn has to live through run, as the setup calls are given its address.
  UniqueControlBox box(box_new());
  char cap[100], err[100];
  snprintf(cap, sizeof cap, caption, kAppName);
  snprintf(err, sizeof err, "%s Error", kAppName);
  auto dlg = std::make_unique<SettingsDialog>(box.get(), cfg, cap, err);
  Services services(dlg.get());
  setup_config_box(box.get(), midsession, protocol, tag, &services);
  setup_platform_config_box(box.get(), help_available(), midsession, &services);
  int r = dlg->run();
  dlg.reset();
  return r;
}

}  // namespace

void restore_if_maximised(HWND hwnd) {
  static bool busy = false;
  // Restoring the window can send WM_SIZE and lead back here through proc. The flag ends that
  // round at once.
  if (busy) return;
  busy = true;
  WINDOWPLACEMENT wp = {};
  wp.length = sizeof wp;
  if (GetWindowPlacement(hwnd, &wp) && wp.showCmd == SW_SHOWMAXIMIZED) {
    wp.showCmd = SW_SHOWNORMAL;
    SetWindowPlacement(hwnd, &wp);
  }
  busy = false;
}

bool run_settings_dialog(SessionConfig* cfg) {
  // cfg is edited in place and no copy is put back here when the result is not 1.
  return run_dialog(cfg, false, 0, 0, "%s Configuration") == 1;
}

bool run_reconfigure_dialog(SessionConfig* cfg, int config_tag) {
  // The handlers work on cfg itself, so a copy is kept and put back for a result other than 1.
  // That includes a dialog that could not be created, for which run returns 0.
  auto kept = std::make_unique<SessionConfig>(*cfg);
  int r = run_dialog(cfg, true, cfg->Protocol, config_tag, "%s Reconfiguration");
  if (r != 1) *cfg = *kept;
  return r == 1;
}
