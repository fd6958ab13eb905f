// The settings dialog, described without any window: a ControlBox of
// ControlSets (one group of controls under a panel path such as
// "Connection/SSH/Bugs") holding Controls. Each control names a handler and a
// context word that tie it to the SessionConfig being edited.
//
// A renderer (the Win32 dialog) turns the box into a tree of panels and real
// controls, implements DialogOps, and calls each control's handler with the
// HandlerEvent values below; the handlers read and change the real controls
// only through DialogOps. Everything here is portable and Win32-free.
//
// Ownership: a ControlBox owns its sets, their controls, every text given to
// the building operations (all are copied) and the private blocks handed out
// by box_alloc / box_new_private. Control and ControlSet pointers stay valid
// until box_free.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"

// ---- kinds and events ------------------------------------------------------

enum ControlKind : int {
  CTRL_TEXT = 0,         // static text (label only)
  CTRL_EDITBOX = 1,      // edit box, or combo box when editbox.has_list
  CTRL_RADIO = 2,        // a group of radio buttons
  CTRL_CHECKBOX = 3,
  CTRL_BUTTON = 4,
  CTRL_LISTBOX = 5,      // list box; height 0: drop-down list
  CTRL_COLUMNS = 6,      // changes the column layout of the controls after it
  CTRL_FILESELECT = 7,
  CTRL_FONTSELECT = 8,
  CTRL_TABDELAY = 9,     // the tab-order point of an earlier, tab-delayed control
  CTRL_PORTFIELD = 10,   // edit box with a drop-down list in the same place
  CTRL_ICON = 11,
  CTRL_PATHLABEL = 12,   // its text shows the current saved-sessions folder
  CTRL_SESSIONLIST = 13, // the saved-sessions list (members as a list box)
};

enum HandlerEvent : int {
  EVENT_REFRESH = 0,    // set the control from the settings
  EVENT_ACTION = 1,     // button pressed, or list entry double-clicked
  EVENT_VALCHANGE = 2,  // the user changed the control: store it
  EVENT_SELCHANGE = 3,  // the selected entry of a list or drop-down changed
  EVENT_CALLBACK = 4,   // an asynchronous chooser (colours) has a result
};

// The one-word context of a handler: an integer (typically the byte position
// of a SessionConfig member) or a pointer.
union ControlContext {
  intptr_t i;
  void* p;
};
constexpr ControlContext ctx_int(intptr_t v) {
  ControlContext c{};
  c.i = v;
  return c;
}
inline ControlContext ctx_ptr(void* p) {
  ControlContext c{};
  c.p = p;
  return c;
}
// A check box context with this bit shows the opposite of its member.
inline constexpr intptr_t kCheckboxInverted = intptr_t{1} << 30;

// Column placement: start column in the low 16 bits, span minus one above.
constexpr int column_field(int start, int span) { return start | ((span - 1) << 16); }
constexpr int column_start(int field) { return field & 0xFFFF; }
constexpr int column_span(int field) { return ((field >> 16) & 0xFFFF) + 1; }

struct Control;
struct ControlSet;
struct ControlBox;
class DialogOps;

// handler(control, dialog, settings, event); `settings` is the record the
// dialog edits.
using ControlHandler = void (*)(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event);

// One radio button as given to add_radio_buttons. `shortcut` is used only
// when the group's own shortcut is 0.
struct RadioButton {
  const char* label;
  char shortcut;
  int value;
};

struct Control {
  // Common members, in the documented order.
  int kind = CTRL_TEXT;
  const char* label = nullptr;   // or none
  bool tab_delayed = false;      // windows created at a later CTRL_TABDELAY
  int column = column_field(0, 1);
  ControlHandler handler = nullptr;
  ControlContext context{};
  const char* helpctx = nullptr;  // "panel.control:topic", or none
  ControlSet* set = nullptr;      // the owning set (not one of the documented members)

  // Kind-specific members (only the kind's own block is meaningful).
  struct {
    char shortcut = 0;
    int percentwidth = 100;
    bool password = false;  // hide the text
    bool has_list = false;  // combo box whose list the handler fills
    ControlContext context2{};
    // Accepted range of a number field (context2 < 0), in shown units.
    double minval = -2147483648.0;
    double maxval = 2147483647.0;
  } editbox;  // also CTRL_PORTFIELD
  struct {
    char shortcut = 0;  // 0: each button has its own
    int ncolumns = 1;
    int nbuttons = 0;
    const char** buttons = nullptr;  // labels
    char* shortcuts = nullptr;       // per button; null when the group has one
    int* values = nullptr;
  } radio;
  struct {
    char shortcut = 0;
  } checkbox;
  struct {
    char shortcut = 0;
    bool isdefault = false;
    bool iscancel = false;
  } button;
  struct {
    char shortcut = 0;
    int height = 5;  // lines; 0: drop-down list
    bool draglist = false;
    bool multisel = false;
    int percentwidth = 100;
    int ncols = 0;                 // text columns; 0 for plain entries
    int* percentages = nullptr;    // ncols widths
  } listbox;  // also CTRL_SESSIONLIST
  struct {
    int ncols = 1;
    int* percentages = nullptr;  // null for a single column
  } columns;
  struct {
    char shortcut = 0;
    const char* filter = nullptr;  // "Wave Files (*.wav)", or none for all files
    bool for_writing = false;
    const char* title = nullptr;   // of the file dialog
  } fileselect;
  struct {
    char shortcut = 0;
  } fontselect;
  struct {
    Control* ctrl = nullptr;  // the control whose tab place moves here
  } tabdelay;
};

struct ControlSet {
  const char* path = nullptr;   // "Window/Appearance"; "" for the button row
  const char* name = nullptr;   // none for the set carrying the panel title
  const char* title = nullptr;  // panel title, or group-box caption, or none
  int ncolumns = 1;             // columns currently in effect while building
  std::vector<Control*> ctrls;  // in order
  ControlBox* box = nullptr;    // the owner
};

struct ControlBox {
  ControlBox();
  ~ControlBox();
  ControlBox(const ControlBox&) = delete;
  ControlBox& operator=(const ControlBox&) = delete;

  std::vector<ControlSet*> sets;  // in display order

  // Storage behind the pointers above; use the operations below.
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// ---- building ---------------------------------------------------------------

ControlBox* box_new();
void box_free(ControlBox* box);  // null is allowed
struct ControlBoxDeleter {
  void operator()(ControlBox* b) const { box_free(b); }
};
using UniqueControlBox = std::unique_ptr<ControlBox, ControlBoxDeleter>;

// Adds a title set (no name) for `path`, placed by the path ordering.
ControlSet* box_set_title(ControlBox* box, const char* path, const char* title);
// The set with this path and name, or a new one (one column) placed after
// the last set of the same path. `title` is used only for a new set.
ControlSet* box_get_set(ControlBox* box, const char* path, const char* name,
                        const char* title);
// A zeroed private block of `size` bytes, freed with the box.
void* box_alloc(ControlBox* box, size_t size);
// A private object constructed in the box and destroyed with it.
template <typename T, typename... Args>
T* box_new_private(ControlBox* box, Args&&... args);
// A copy of `text` owned by the box (null for null).
const char* box_strdup(ControlBox* box, const char* text);

// Path comparison: the number of complete leading components two paths
// share, or -1 when they are equal.
int path_compare(const char* a, const char* b);

// Every add_* copies its texts into the set's box. The returned control may
// be changed afterwards (column, password, default/cancel, multisel, text
// columns, height).
Control* add_columns(ControlSet* s, int ncols, std::initializer_list<int> percentages = {});
Control* add_text(ControlSet* s, const char* text, const char* help);
Control* add_edit_box(ControlSet* s, const char* label, char shortcut, int percentwidth,
                      const char* help, ControlHandler handler, ControlContext context,
                      ControlContext context2);
Control* add_combo_box(ControlSet* s, const char* label, char shortcut, int percentwidth,
                       const char* help, ControlHandler handler, ControlContext context,
                       ControlContext context2);
Control* add_radio_buttons(ControlSet* s, const char* label, char shortcut, int ncolumns,
                           const char* help, ControlHandler handler, ControlContext context,
                           std::span<const RadioButton> buttons);
Control* add_radio_buttons(ControlSet* s, const char* label, char shortcut, int ncolumns,
                           const char* help, ControlHandler handler, ControlContext context,
                           std::initializer_list<RadioButton> buttons);
Control* add_checkbox(ControlSet* s, const char* label, char shortcut, const char* help,
                      ControlHandler handler, ControlContext context);
Control* add_button(ControlSet* s, const char* label, char shortcut, const char* help,
                    ControlHandler handler, ControlContext context);
Control* add_list_box(ControlSet* s, const char* label, char shortcut, const char* help,
                      ControlHandler handler, ControlContext context);
Control* add_drop_down(ControlSet* s, const char* label, char shortcut, int percentwidth,
                       const char* help, ControlHandler handler, ControlContext context);
Control* add_drag_list(ControlSet* s, const char* label, char shortcut, const char* help,
                       ControlHandler handler, ControlContext context);
Control* add_file_selector(ControlSet* s, const char* label, char shortcut, const char* filter,
                           bool for_writing, const char* title, const char* help,
                           ControlHandler handler, ControlContext context);
Control* add_font_selector(ControlSet* s, const char* label, char shortcut, const char* help,
                           ControlHandler handler, ControlContext context);
Control* add_tab_delay(ControlSet* s, Control* ctrl);
Control* add_port_field(ControlSet* s, const char* label, char shortcut, int percentwidth,
                        const char* help, ControlHandler handler, ControlContext context,
                        ControlContext context2);
Control* add_icon(ControlSet* s, const char* help, ControlContext context);
Control* add_path_label(ControlSet* s, const char* text, const char* help);
Control* add_session_list(ControlSet* s, const char* label, char shortcut, const char* help,
                          ControlHandler handler, ControlContext context);

// Sets a list box's text columns (percentages copied into the box).
void listbox_set_columns(ControlSet* s, Control* c, std::initializer_list<int> percentages);
// Appends buttons to an existing radio group (the platform's extra choices).
void radio_add_buttons(ControlSet* s, Control* c, std::initializer_list<RadioButton> buttons);
// Moves `c` (already in s) to position `index` of the set's controls.
void set_move_control(ControlSet* s, Control* c, size_t index);
// Changes a control's label (copied into the box).
void control_set_label(ControlSet* s, Control* c, const char* label);

// A whole decimal number with optional sign and surrounding blanks: true
// with *out set, or false for anything else (also for absurd magnitudes).
bool parse_whole(const char* text, long long* out);

// Sets the accepted range of a number field.
void edit_set_range(Control* c, double minval, double maxval);

// Finds a control by panel path and label (first match in box order), or
// null. For tests and for renderers that want to address one control.
Control* box_find_control(ControlBox* box, const char* path, const char* label);
// The set holding `c`, or null.
ControlSet* box_find_set_of(ControlBox* box, const Control* c);

// ---- standard handlers (context: offsetof the SessionConfig member) --------

// Radio: refresh checks the first button whose value equals the int member
// (none when no button has it); a change stores the checked button's value.
void std_radio_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event);
// Check box: context bit kCheckboxInverted inverts; stores 1 or 0.
void std_checkbox_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event);
// Edit box; context2 decides: > 0 a text member of that size; -1 an int in
// decimal; < -1 an int shown divided by |context2| ("%g"). Numbers that do
// not parse or are out of range are not stored (see dialog_input.h).
void std_editbox_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event);
// File selector over a char[kFilenameSize] member.
void std_filesel_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event);
// Font selector over a FontSpec member.
void std_fontsel_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event);

// Typed access to the member a context word names.
template <typename T>
T* cfg_member(SessionConfig* cfg, intptr_t offset) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(cfg) + offset);
}

// ---- bad input ----------------------------------------------------------------
//
// A number field is stored on every change, so while the user types it may
// hold a text that is not a valid value. Such a text is not stored (the
// setting keeps its value) and its message is kept here until the field
// gets a valid text or is set from the settings again. Open, Apply and Save
// refuse to go on while a message is pending.

// Records (message) or clears (null) the pending message of `c`.
void box_note_bad_input(Control* c, const char* message);
// The pending message of `c`, or null.
const char* box_bad_input(const Control* c);
// Forgets every pending message (the whole record was just replaced).
void box_clear_bad_input(ControlBox* box);
// When some field of the box has a pending message: shows the first in the
// error box, gives its field the focus and returns false. True otherwise.
[[nodiscard]] bool box_check_input(ControlBox* box, DialogOps* dlg);

// ---- the operations a renderer provides ------------------------------------
//
// A renderer calls handlers with these events:
//   EVENT_REFRESH    for every control with a handler when a panel is shown,
//                    and whenever a handler asks through refresh();
//   EVENT_VALCHANGE  when the user edits a field, ticks a box, checks a radio
//                    button, picks a file or font, or reorders a drag list
//                    (combo boxes and port-field lists: after copying the
//                    chosen entry's text into the edit part);
//   EVENT_SELCHANGE  when the selection of a list box or drop-down changes;
//   EVENT_ACTION     when a button is pressed or a list entry double-clicked;
//   EVENT_CALLBACK   after the event in which a handler started the colour
//                    chooser, once the chooser has closed.
// Handlers may name controls of panels that are not shown (set_focus after
// refused input, refresh of a related control): a renderer shows the panel
// first or ignores the call.
//
// Every operation takes the control it acts on. Indices are list positions
// from 0. Texts passed in are copied; buffers passed out are always
// terminated.
class DialogOps {
 public:
  virtual ~DialogOps() = default;

  // Checks button `which` of a radio group (-1: none); the checked button's
  // index, 0 when none is checked.
  virtual void radio_set(Control* c, int which) = 0;
  virtual int radio_get(Control* c) = 0;
  virtual void checkbox_set(Control* c, bool checked) = 0;
  virtual bool checkbox_get(Control* c) = 0;
  // Text of an edit box, combo box, or the edit part of a port field.
  virtual void edit_set(Control* c, const char* text) = 0;
  virtual void edit_get(Control* c, char* buf, size_t size) = 0;
  // Lists: list boxes, drop-downs, combo boxes' lists, a port field's list,
  // the session list.
  virtual void list_clear(Control* c) = 0;
  virtual void list_add(Control* c, const char* text) = 0;
  virtual void list_add_with_id(Control* c, const char* text, int id) = 0;
  virtual void list_delete(Control* c, int index) = 0;
  virtual int list_id(Control* c, int index) = 0;
  // The selected entry, or -1 when none (or, in a multi-selection list, when
  // not exactly one) is selected.
  virtual int list_index(Control* c) = 0;
  virtual void list_select(Control* c, int index) = 0;
  virtual bool list_is_selected(Control* c, int index) = 0;
  virtual int list_count(Control* c) = 0;
  // File selector text (buffers of kFilenameSize bytes suffice).
  virtual void file_set(Control* c, const char* name) = 0;
  virtual void file_get(Control* c, char* buf, size_t size) = 0;
  virtual void font_set(Control* c, const FontSpec& font) = 0;
  virtual FontSpec font_get(Control* c) = 0;
  // Suspend and resume redrawing of a list while it is refilled.
  virtual void update_start(Control* c) = 0;
  virtual void update_done(Control* c) = 0;
  virtual void set_focus(Control* c) = 0;
  // The focused control, or, when that is `c`, the one focused before it.
  virtual Control* last_focused(Control* c) = 0;
  virtual void control_enable(Control* c, bool enabled) = 0;
  // Port field: 0 shows the edit part, 1 the drop-down list.
  virtual void port_field_mode(Control* c, int mode) = 0;
  // Text of a path label, static text, or the label of any labelled control.
  virtual void label_set(Control* c, const char* text) = 0;
  // Shows an icon ("file,index"; the program icon when empty).
  virtual void icon_set(Control* c, const char* icon_text) = 0;
  // Calls the handler of `c` with EVENT_REFRESH, or every shown control's
  // handler when `c` is null.
  virtual void refresh(Control* c) = 0;
  // Closes the dialog: 1 open or apply, 0 cancel.
  virtual void end_dialog(int result) = 0;
  virtual void beep() = 0;
  // An error box captioned with the dialog's error caption.
  virtual void error_box(const char* text) = 0;
  // A Yes/No question; true for Yes.
  virtual bool ask_yes_no(const char* text) = 0;
  // Starts the colour chooser after the current event; the same handler then
  // gets EVENT_CALLBACK and asks for the result (false: none chosen).
  virtual void colour_chooser_start(Control* c, int r, int g, int b) = 0;
  virtual bool colour_chooser_result(Control* c, int* r, int* g, int* b) = 0;
  // Lets the user pick an icon; writes "file,index" into icon_text[size] and
  // returns true when one was chosen.
  virtual bool icon_chooser(Control* c, char* icon_text, size_t size) = 0;
  // A text buffer remembered by the dialog for one control: the existing one
  // (or null), or a new zeroed one of `size` bytes replacing it.
  virtual char* private_text_get(Control* c) = 0;
  virtual char* private_text_new(Control* c, size_t size) = 0;
};

// ---- template definitions ----------------------------------------------------

struct ControlBox::Impl {
  struct Holder {
    virtual ~Holder() = default;
  };
  template <typename T>
  struct Typed : Holder {
    T value;
    template <typename... Args>
    explicit Typed(Args&&... args) : value(static_cast<Args&&>(args)...) {}
  };
  std::vector<std::unique_ptr<ControlSet>> set_store;
  std::vector<std::unique_ptr<Control>> ctrl_store;
  std::vector<std::unique_ptr<char[]>> text_store;
  std::vector<std::unique_ptr<Holder>> private_store;
  std::vector<std::pair<const Control*, std::string>> bad_inputs;
};

template <typename T, typename... Args>
T* box_new_private(ControlBox* box, Args&&... args) {
  auto* h = new ControlBox::Impl::Typed<T>(static_cast<Args&&>(args)...);
  box->impl->private_store.emplace_back(h);
  return &h->value;
}
