// The control box: building, the ordering of sets, the standard handlers
// and the record of pending bad input.
#include "config/dialog/dialog.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "util/texts.h"

ControlBox::ControlBox() : impl(std::make_unique<Impl>()) {}
ControlBox::~ControlBox() = default;

namespace {

std::vector<std::pair<const Control*, std::string>>& bad_inputs(ControlBox* box) {
  return box->impl->bad_inputs;
}

Control* new_control(ControlSet* s, int kind, const char* label, const char* help,
                     ControlHandler handler, ControlContext context) {
  ControlBox* box = s->box;
  box->impl->ctrl_store.push_back(std::make_unique<Control>());
  Control* c = box->impl->ctrl_store.back().get();
  c->kind = kind;
  c->label = box_strdup(box, label);
  c->column = column_field(0, s->ncolumns);
  c->handler = handler;
  c->context = context;
  c->helpctx = box_strdup(box, help);
  c->set = s;
  s->ctrls.push_back(c);
  return c;
}

int* copy_ints(ControlBox* box, std::initializer_list<int> v) {
  if (v.size() == 0) return nullptr;
  int* p = static_cast<int*>(box_alloc(box, v.size() * sizeof(int)));
  size_t i = 0;
  for (int x : v) p[i++] = x;
  return p;
}

ControlSet* new_set(ControlBox* box, size_t index, const char* path, const char* name,
                    const char* title) {
  box->impl->set_store.push_back(std::make_unique<ControlSet>());
  ControlSet* s = box->impl->set_store.back().get();
  s->path = box_strdup(box, path ? path : "");
  s->name = box_strdup(box, name);
  s->title = box_strdup(box, title);
  s->box = box;
  box->sets.insert(box->sets.begin() + static_cast<std::ptrdiff_t>(index), s);
  return s;
}

// Where a new set of `path` goes: just before the first set whose shared
// component count drops below that of the set before it, so that sub-panels
// follow their parent and panels keep the order of first mention.
size_t place_for_path(const ControlBox* box, const char* path) {
  int last = 0;
  for (size_t i = 0; i < box->sets.size(); i++) {
    int t = path_compare(path, box->sets[i]->path);
    if (t == -1) t = INT_MAX;
    if (t < last) return i;
    last = t;
  }
  return box->sets.size();
}

std::string field_name(const Control* c) {
  if (!c->label || !*c->label) return "This field";
  std::string s = c->label;
  while (!s.empty() && (s.back() == ':' || s.back() == ' ')) s.pop_back();
  return "\"" + s + "\"";
}

const char* skip_blanks(const char* p) {
  while (is_blank_char(*p)) p++;
  return p;
}

bool parse_real(const char* text, double* out) {
  const char* p = skip_blanks(text);
  if (!*p) return false;
  // Only plain decimal notation: no hexadecimal floats, infinities or NaNs.
  for (const char* q = p; *q; q++)
    if (!std::strchr("0123456789.+-eE \t", *q)) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(p, &end);
  if (end == p || errno == ERANGE || !std::isfinite(v)) return false;
  if (*skip_blanks(end)) return false;
  *out = v;
  return true;
}

// A limit as people write it: whole numbers without an exponent.
std::string plain_number(double v) {
  char buf[64];
  if (v == std::trunc(v) && std::fabs(v) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else
    std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

bool parse_whole(const char* text, long long* out) {
  const char* p = skip_blanks(text);
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v > 100000000000LL) return false;  // far beyond any int
    v = v * 10 + (*p++ - '0');
  }
  if (*skip_blanks(p)) return false;
  *out = neg ? -v : v;
  return true;
}


// ---- building ---------------------------------------------------------------

ControlBox* box_new() { return new ControlBox(); }

void box_free(ControlBox* box) { delete box; }

const char* box_strdup(ControlBox* box, const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  auto p = std::make_unique<char[]>(n);
  std::memcpy(p.get(), text, n);
  box->impl->text_store.push_back(std::move(p));
  return box->impl->text_store.back().get();
}

void* box_alloc(ControlBox* box, size_t size) {
  auto p = std::make_unique<char[]>(size ? size : 1);
  std::memset(p.get(), 0, size ? size : 1);
  box->impl->text_store.push_back(std::move(p));
  return box->impl->text_store.back().get();
}

int path_compare(const char* a, const char* b) {
  int n = 0;
  while (*a && *a == *b) {
    if (*a == '/') n++;
    a++;
    b++;
  }
  if (!*a && !*b) return -1;
  if ((!*a && *b == '/') || (*a == '/' && !*b)) n++;
  return n;
}

ControlSet* box_set_title(ControlBox* box, const char* path, const char* title) {
  return new_set(box, place_for_path(box, path), path, nullptr, title);
}

ControlSet* box_get_set(ControlBox* box, const char* path, const char* name, const char* title) {
  if (!path) path = "";
  size_t after_same = box->sets.size() + 1;  // none yet
  for (size_t i = 0; i < box->sets.size(); i++) {
    ControlSet* s = box->sets[i];
    if (std::strcmp(s->path, path) != 0) continue;
    bool same_name = name && s->name ? std::strcmp(s->name, name) == 0 : !name && !s->name;
    if (same_name) return s;
    after_same = i + 1;
  }
  size_t index = after_same <= box->sets.size() ? after_same : place_for_path(box, path);
  return new_set(box, index, path, name, title);
}

Control* add_columns(ControlSet* s, int ncols, std::initializer_list<int> percentages) {
  Control* c = new_control(s, CTRL_COLUMNS, nullptr, nullptr, nullptr, ctx_int(0));
  c->columns.ncols = ncols;
  c->columns.percentages = ncols > 1 ? copy_ints(s->box, percentages) : nullptr;
  s->ncolumns = ncols;
  return c;
}

Control* add_text(ControlSet* s, const char* text, const char* help) {
  return new_control(s, CTRL_TEXT, text, help, nullptr, ctx_int(0));
}

Control* add_edit_box(ControlSet* s, const char* label, char shortcut, int percentwidth,
                      const char* help, ControlHandler handler, ControlContext context,
                      ControlContext context2) {
  Control* c = new_control(s, CTRL_EDITBOX, label, help, handler, context);
  c->editbox.shortcut = shortcut;
  c->editbox.percentwidth = percentwidth;
  c->editbox.context2 = context2;
  return c;
}

Control* add_combo_box(ControlSet* s, const char* label, char shortcut, int percentwidth,
                       const char* help, ControlHandler handler, ControlContext context,
                       ControlContext context2) {
  Control* c = add_edit_box(s, label, shortcut, percentwidth, help, handler, context, context2);
  c->editbox.has_list = true;
  return c;
}

Control* add_radio_buttons(ControlSet* s, const char* label, char shortcut, int ncolumns,
                           const char* help, ControlHandler handler, ControlContext context,
                           std::span<const RadioButton> buttons) {
  Control* c = new_control(s, CTRL_RADIO, label, help, handler, context);
  c->radio.shortcut = shortcut;
  c->radio.ncolumns = ncolumns;
  ControlBox* box = s->box;
  int n = static_cast<int>(buttons.size());
  c->radio.nbuttons = n;
  c->radio.buttons = static_cast<const char**>(box_alloc(box, (n ? n : 1) * sizeof(char*)));
  c->radio.values = static_cast<int*>(box_alloc(box, (n ? n : 1) * sizeof(int)));
  if (!shortcut) c->radio.shortcuts = static_cast<char*>(box_alloc(box, n ? n : 1));
  for (int i = 0; i < n; i++) {
    c->radio.buttons[i] = box_strdup(box, buttons[i].label);
    c->radio.values[i] = buttons[i].value;
    if (c->radio.shortcuts) c->radio.shortcuts[i] = buttons[i].shortcut;
  }
  return c;
}

Control* add_radio_buttons(ControlSet* s, const char* label, char shortcut, int ncolumns,
                           const char* help, ControlHandler handler, ControlContext context,
                           std::initializer_list<RadioButton> buttons) {
  return add_radio_buttons(s, label, shortcut, ncolumns, help, handler, context,
                           std::span<const RadioButton>(buttons.begin(), buttons.size()));
}

void radio_add_buttons(ControlSet* s, Control* c, std::initializer_list<RadioButton> more) {
  ControlBox* box = s->box;
  int old = c->radio.nbuttons;
  int n = old + static_cast<int>(more.size());
  auto** labels = static_cast<const char**>(box_alloc(box, n * sizeof(char*)));
  auto* values = static_cast<int*>(box_alloc(box, n * sizeof(int)));
  char* keys = c->radio.shortcuts ? static_cast<char*>(box_alloc(box, n)) : nullptr;
  for (int i = 0; i < old; i++) {
    labels[i] = c->radio.buttons[i];
    values[i] = c->radio.values[i];
    if (keys) keys[i] = c->radio.shortcuts[i];
  }
  int i = old;
  for (const auto& b : more) {
    labels[i] = box_strdup(box, b.label);
    values[i] = b.value;
    if (keys) keys[i] = b.shortcut;
    i++;
  }
  c->radio.buttons = labels;
  c->radio.values = values;
  c->radio.shortcuts = keys;
  c->radio.nbuttons = n;
}

Control* add_checkbox(ControlSet* s, const char* label, char shortcut, const char* help,
                      ControlHandler handler, ControlContext context) {
  Control* c = new_control(s, CTRL_CHECKBOX, label, help, handler, context);
  c->checkbox.shortcut = shortcut;
  return c;
}

Control* add_button(ControlSet* s, const char* label, char shortcut, const char* help,
                    ControlHandler handler, ControlContext context) {
  Control* c = new_control(s, CTRL_BUTTON, label, help, handler, context);
  c->button.shortcut = shortcut;
  return c;
}

Control* add_list_box(ControlSet* s, const char* label, char shortcut, const char* help,
                      ControlHandler handler, ControlContext context) {
  Control* c = new_control(s, CTRL_LISTBOX, label, help, handler, context);
  c->listbox.shortcut = shortcut;
  c->listbox.height = 5;
  c->listbox.percentwidth = 100;
  return c;
}

Control* add_drop_down(ControlSet* s, const char* label, char shortcut, int percentwidth,
                       const char* help, ControlHandler handler, ControlContext context) {
  Control* c = add_list_box(s, label, shortcut, help, handler, context);
  c->listbox.height = 0;
  c->listbox.percentwidth = percentwidth;
  return c;
}

Control* add_drag_list(ControlSet* s, const char* label, char shortcut, const char* help,
                       ControlHandler handler, ControlContext context) {
  Control* c = add_list_box(s, label, shortcut, help, handler, context);
  c->listbox.draglist = true;
  return c;
}

void listbox_set_columns(ControlSet* s, Control* c, std::initializer_list<int> percentages) {
  c->listbox.ncols = static_cast<int>(percentages.size());
  c->listbox.percentages = copy_ints(s->box, percentages);
}

Control* add_file_selector(ControlSet* s, const char* label, char shortcut, const char* filter,
                           bool for_writing, const char* title, const char* help,
                           ControlHandler handler, ControlContext context) {
  Control* c = new_control(s, CTRL_FILESELECT, label, help, handler, context);
  c->fileselect.shortcut = shortcut;
  c->fileselect.filter = box_strdup(s->box, filter);
  c->fileselect.for_writing = for_writing;
  c->fileselect.title = box_strdup(s->box, title);
  return c;
}

Control* add_font_selector(ControlSet* s, const char* label, char shortcut, const char* help,
                           ControlHandler handler, ControlContext context) {
  Control* c = new_control(s, CTRL_FONTSELECT, label, help, handler, context);
  c->fontselect.shortcut = shortcut;
  return c;
}

Control* add_tab_delay(ControlSet* s, Control* ctrl) {
  Control* c = new_control(s, CTRL_TABDELAY, nullptr, nullptr, nullptr, ctx_int(0));
  c->tabdelay.ctrl = ctrl;
  return c;
}

Control* add_port_field(ControlSet* s, const char* label, char shortcut, int percentwidth,
                        const char* help, ControlHandler handler, ControlContext context,
                        ControlContext context2) {
  Control* c = add_edit_box(s, label, shortcut, percentwidth, help, handler, context, context2);
  c->kind = CTRL_PORTFIELD;
  return c;
}

Control* add_icon(ControlSet* s, const char* help, ControlContext context) {
  return new_control(s, CTRL_ICON, nullptr, help, nullptr, context);
}

Control* add_path_label(ControlSet* s, const char* text, const char* help) {
  return new_control(s, CTRL_PATHLABEL, text, help, nullptr, ctx_int(0));
}

Control* add_session_list(ControlSet* s, const char* label, char shortcut, const char* help,
                          ControlHandler handler, ControlContext context) {
  Control* c = add_list_box(s, label, shortcut, help, handler, context);
  c->kind = CTRL_SESSIONLIST;
  return c;
}

void set_move_control(ControlSet* s, Control* c, size_t index) {
  auto& v = s->ctrls;
  for (size_t i = 0; i < v.size(); i++) {
    if (v[i] != c) continue;
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
    if (index > v.size()) index = v.size();
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(index), c);
    return;
  }
}

void control_set_label(ControlSet* s, Control* c, const char* label) {
  c->label = box_strdup(s->box, label);
}

void edit_set_range(Control* c, double minval, double maxval) {
  c->editbox.minval = minval;
  c->editbox.maxval = maxval;
}

Control* box_find_control(ControlBox* box, const char* path, const char* label) {
  for (ControlSet* s : box->sets) {
    if (std::strcmp(s->path, path) != 0) continue;
    for (Control* c : s->ctrls)
      if (c->label && std::strcmp(c->label, label) == 0) return c;
  }
  return nullptr;
}

ControlSet* box_find_set_of(ControlBox* box, const Control* c) {
  (void)box;
  return c ? c->set : nullptr;
}

// ---- bad input ----------------------------------------------------------------

void box_note_bad_input(Control* c, const char* message) {
  if (!c->set) return;
  auto& e = bad_inputs(c->set->box);
  for (size_t i = 0; i < e.size(); i++) {
    if (e[i].first != c) continue;
    if (message)
      e[i].second = message;
    else
      e.erase(e.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
  if (message) e.emplace_back(c, message);
}

const char* box_bad_input(const Control* c) {
  if (!c->set) return nullptr;
  for (const auto& e : bad_inputs(c->set->box))
    if (e.first == c) return e.second.c_str();
  return nullptr;
}

void box_clear_bad_input(ControlBox* box) { bad_inputs(box).clear(); }

bool box_check_input(ControlBox* box, DialogOps* dlg) {
  for (ControlSet* s : box->sets) {
    for (Control* c : s->ctrls) {
      if (const char* msg = box_bad_input(c)) {
        std::string text = msg;  // the box may change the record
        dlg->error_box(text.c_str());
        dlg->set_focus(c);
        return false;
      }
    }
  }
  return true;
}

// ---- standard handlers ------------------------------------------------------

void std_radio_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  int* member = cfg_member<int>(cfg, ctrl->context.i);
  if (event == EVENT_REFRESH) {
    int which = -1;
    for (int i = 0; i < ctrl->radio.nbuttons; i++) {
      if (ctrl->radio.values[i] == *member) {
        which = i;
        break;
      }
    }
    dlg->radio_set(ctrl, which);
  } else if (event == EVENT_VALCHANGE) {
    int i = dlg->radio_get(ctrl);
    if (i < 0 || i >= ctrl->radio.nbuttons) i = 0;
    if (ctrl->radio.nbuttons > 0) *member = ctrl->radio.values[i];
  }
}

void std_checkbox_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  bool invert = (ctrl->context.i & kCheckboxInverted) != 0;
  int* member = cfg_member<int>(cfg, ctrl->context.i & ~kCheckboxInverted);
  if (event == EVENT_REFRESH)
    dlg->checkbox_set(ctrl, (*member != 0) != invert);
  else if (event == EVENT_VALCHANGE)
    *member = dlg->checkbox_get(ctrl) != invert ? 1 : 0;
}

void std_editbox_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  intptr_t length = ctrl->editbox.context2.i;
  if (length > 0) {
    char* member = cfg_member<char>(cfg, ctrl->context.i);
    if (event == EVENT_REFRESH)
      dlg->edit_set(ctrl, member);
    else if (event == EVENT_VALCHANGE)
      dlg->edit_get(ctrl, member, static_cast<size_t>(length));
    return;
  }
  int* member = cfg_member<int>(cfg, ctrl->context.i);
  double scale = length == -1 ? 1.0 : static_cast<double>(-length);
  if (event == EVENT_REFRESH) {
    char buf[64];
    if (length == -1)
      std::snprintf(buf, sizeof buf, "%d", *member);
    else
      std::snprintf(buf, sizeof buf, "%g", *member / scale);
    dlg->edit_set(ctrl, buf);
    box_note_bad_input(ctrl, nullptr);
  } else if (event == EVENT_VALCHANGE) {
    char buf[80];
    dlg->edit_get(ctrl, buf, sizeof buf);
    double lo = ctrl->editbox.minval, hi = ctrl->editbox.maxval;
    if (length == -1) {
      long long v;
      if (parse_whole(buf, &v) && v >= lo && v <= hi) {
        *member = static_cast<int>(v);
        box_note_bad_input(ctrl, nullptr);
        return;
      }
      UniqueText msg(text_format("%s must be a whole number from %s to %s.",
                                 field_name(ctrl).c_str(), plain_number(lo).c_str(),
                                 plain_number(hi).c_str()));
      box_note_bad_input(ctrl, msg.get());
    } else {
      double v;
      if (parse_real(buf, &v) && v >= lo && v <= hi) {
        double stored = std::trunc(v * scale);
        if (stored >= INT_MIN && stored <= INT_MAX) {
          *member = static_cast<int>(stored);
          box_note_bad_input(ctrl, nullptr);
          return;
        }
      }
      UniqueText msg(text_format("%s must be a number from %s to %s.", field_name(ctrl).c_str(),
                                 plain_number(lo).c_str(), plain_number(hi).c_str()));
      box_note_bad_input(ctrl, msg.get());
    }
  }
}

void std_filesel_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  char* member = cfg_member<char>(cfg, ctrl->context.i);
  if (event == EVENT_REFRESH)
    dlg->file_set(ctrl, member);
  else if (event == EVENT_VALCHANGE)
    dlg->file_get(ctrl, member, kFilenameSize);
}

void std_fontsel_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  FontSpec* member = cfg_member<FontSpec>(cfg, ctrl->context.i);
  if (event == EVENT_REFRESH)
    dlg->font_set(ctrl, *member);
  else if (event == EVENT_VALCHANGE)
    *member = dlg->font_get(ctrl);
}
