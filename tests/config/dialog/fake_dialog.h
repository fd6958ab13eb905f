// A renderer without windows: it keeps each control's state (text, checks,
// list entries, enabling, labels) in memory, implements every dialog
// operation on that state, and offers the user's actions (typing, clicking,
// selecting, pressing) as calls that fire the handler events a real dialog
// would. Every control of the box counts as shown.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/dialog/dialog.h"
#include "config/dialog/panels.h"
#include "terminal/charset.h"
#include "util/texts.h"

// An entry added without an id has id 0, the same value list_id gives for an index out of range.
struct FakeEntry {
  std::string text;
  int id = 0;
  bool selected = false;
};

// One record serves all kinds of control, and an operation touches just the fields it needs. priv
// makes the record non-copyable, so code has to work on a reference from st().
struct FakeState {
  std::string text;
  bool checked = false;
  // -1 means no button has been set; radio_get reports that as 0, while a test reading the state
  // can still tell the difference.
  int radio = -1;
  std::vector<FakeEntry> list;
  bool enabled = true;
  int port_mode = 0;
  std::string label;
  // Tells a label that was set to an empty string from one that was not set at all.
  bool label_changed = false;
  FontSpec font{};
  std::string icon;
  std::unique_ptr<char[]> priv;
};

// Code page calls go to the real functions, while printers and serial ports are fixed lists that a
// test may replace. Help and about requests are just counted.
class FakeServices : public PanelServices {
 public:
  // The leading :: is needed: without it the call would find this member and recurse without end.
  const char* codepage_list_entry(int n) override { return ::codepage_list_entry(n); }
  void codepage_normalise(const char* name, char* out, size_t size) override {
    text_copy(out, codepage_name(decode_codepage(name)), size);
  }
  std::vector<std::string> printer_names() override { return printers; }
  std::string serial_port_list() override { return serial_ports; }
  void show_about(DialogOps*) override { abouts++; }
  void show_help(DialogOps*) override { helps++; }

  std::vector<std::string> printers{"Office Laser", "Label Printer"};
  // Three records divided by '|', each a name, a tab and a number. The middle one has an empty
  // name.
  std::string serial_ports = "COM1\t1|\t7|COM3\t3";
  int abouts = 0, helps = 0;
};

// Borrows the box and the settings, which must outlive it. Operations called by handlers and the
// user's actions work on the same state, so a test can act and then read what the handlers did.
class FakeDialog : public DialogOps {
 public:
  FakeDialog(ControlBox* box, SessionConfig* cfg) : box_(box), cfg_(cfg) {}

  // ---- DialogOps ----
  void radio_set(Control* c, int which) override { st(c).radio = which; }
  int radio_get(Control* c) override { return st(c).radio < 0 ? 0 : st(c).radio; }
  void checkbox_set(Control* c, bool v) override { st(c).checked = v; }
  bool checkbox_get(Control* c) override { return st(c).checked; }
  void edit_set(Control* c, const char* t) override { st(c).text = t; }
  void edit_get(Control* c, char* buf, size_t size) override {
    text_copy(buf, st(c).text.c_str(), size);
  }
  void list_clear(Control* c) override { st(c).list.clear(); }
  void list_add(Control* c, const char* t) override { st(c).list.push_back({t, 0, false}); }
  void list_add_with_id(Control* c, const char* t, int id) override {
    st(c).list.push_back({t, id, false});
  }
  // An index out of range is ignored. Selection is stored in the entries, so the remaining ones
  // keep theirs although their indexes move down.
  void list_delete(Control* c, int i) override {
    auto& l = st(c).list;
    if (i >= 0 && i < int(l.size())) l.erase(l.begin() + i);
  }
  int list_id(Control* c, int i) override {
    auto& l = st(c).list;
    return i >= 0 && i < int(l.size()) ? l[i].id : 0;
  }
  // Gives an index when exactly one entry is selected. With entries 1 and 3 selected, the second
  // hit returns -1, the same as for no selection.
  int list_index(Control* c) override {
    int found = -1;
    auto& l = st(c).list;
    for (int i = 0; i < int(l.size()); i++) {
      if (!l[i].selected) continue;
      if (found >= 0) return -1;
      found = i;
    }
    return found;
  }
  // Selecting one entry clears the others, so an index that matches none, such as -1, clears the
  // whole selection.
  void list_select(Control* c, int i) override {
    auto& l = st(c).list;
    for (int k = 0; k < int(l.size()); k++) l[k].selected = k == i;
  }
  bool list_is_selected(Control* c, int i) override {
    auto& l = st(c).list;
    return i >= 0 && i < int(l.size()) && l[i].selected;
  }
  int list_count(Control* c) override { return int(st(c).list.size()); }
  void file_set(Control* c, const char* n) override { st(c).text = n; }
  void file_get(Control* c, char* buf, size_t size) override {
    text_copy(buf, st(c).text.c_str(), size);
  }
  void font_set(Control* c, const FontSpec& f) override { st(c).font = f; }
  FontSpec font_get(Control* c) override { return st(c).font; }
  // A counter, so updates may nest; it is back at 0 when starts and ends balance.
  void update_start(Control*) override { updating++; }
  void update_done(Control*) override { updating--; }
  void set_focus(Control* c) override { focus(c); }
  // While c has the focus, the control focused before it is returned. press() focuses the button
  // first, so its handler can still learn where the user was.
  Control* last_focused(Control* c) override { return focused_ == c ? previous_ : focused_; }
  void control_enable(Control* c, bool e) override { st(c).enabled = e; }
  void port_field_mode(Control* c, int m) override {
    // Other mode values leave the present mode unchanged.
    if (m == 0 || m == 1) st(c).port_mode = m;
  }
  void label_set(Control* c, const char* t) override {
    st(c).label = t;
    st(c).label_changed = true;
  }
  void icon_set(Control* c, const char* icon_text) override { st(c).icon = icon_text; }
  // With a control, refreshes that one; with null, sends EVENT_REFRESH through the box in the
  // order of its sets. Controls without a handler are skipped.
  void refresh(Control* c) override {
    if (c) {
      if (c->handler) c->handler(c, this, cfg_, EVENT_REFRESH);
      return;
    }
    for (ControlSet* s : box_->sets)
      for (Control* k : s->ctrls)
        if (k->handler) k->handler(k, this, cfg_, EVENT_REFRESH);
  }
  void end_dialog(int result) override { ended = result; }
  void beep() override { beeps++; }
  void error_box(const char* t) override { errors.push_back(t); }
  // Uses up the prepared answers from the front and says no once they run out. The question is
  // recorded either way.
  bool ask_yes_no(const char* t) override {
    questions.push_back(t);
    bool a = answers.empty() ? false : answers.front();
    if (!answers.empty()) answers.pop_front();
    return a;
  }
  // Just notes the request. The result is delivered by press(), after the handler that asked has
  // returned.
  void colour_chooser_start(Control* c, int r, int g, int b) override {
    colour_requested = true;
    requested[0] = r, requested[1] = g, requested[2] = b;
  }
  // False means the user cancelled, and the outputs are then left untouched.
  bool colour_chooser_result(Control*, int* r, int* g, int* b) override {
    if (!colour_chosen) return false;
    *r = chosen[0], *g = chosen[1], *b = chosen[2];
    return true;
  }
  bool icon_chooser(Control*, char* icon_text, size_t size) override {
    // An empty icon_answer plays the part of a cancelled chooser.
    if (icon_answer.empty()) return false;
    text_copy(icon_text, icon_answer.c_str(), size);
    return true;
  }
  char* private_text_get(Control* c) override { return st(c).priv.get(); }
  // Replaces and frees any earlier buffer, so pointers obtained before this call become invalid.
  // The new one is zeroed and thus starts as an empty string if size is at least 1.
  char* private_text_new(Control* c, size_t size) override {
    st(c).priv = std::make_unique<char[]>(size);
    std::memset(st(c).priv.get(), 0, size);
    return st(c).priv.get();
  }

  // ---- the user's actions ----
  FakeState& st(Control* c) { return state_[c]; }
  void fire(Control* c, int event) {
    // A failed ASSERT leaves just the function it stands in. That is why the actions below repeat
    // the check before they change any state.
    ASSERT_NE(c, nullptr);
    if (c->handler) c->handler(c, this, cfg_, event);
  }
  void focus(Control* c) {
    // Focusing the same control again must not overwrite previous_, or last_focused would return
    // the control itself.
    if (focused_ != c) previous_ = focused_;
    focused_ = c;
  }
  void type(Control* c, const std::string& text) {
    ASSERT_NE(c, nullptr);
    focus(c);
    // The state changes before the event, since the handler reads the new value back through
    // edit_get.
    st(c).text = text;
    fire(c, EVENT_VALCHANGE);
  }
  void check(Control* c, bool v) {
    ASSERT_NE(c, nullptr);
    focus(c);
    st(c).checked = v;
    fire(c, EVENT_VALCHANGE);
  }
  void click_radio(Control* c, int i) {
    ASSERT_NE(c, nullptr);
    focus(c);
    st(c).radio = i;
    fire(c, EVENT_VALCHANGE);
  }
  void press(Control* c) {
    ASSERT_NE(c, nullptr);
    focus(c);
    fire(c, EVENT_ACTION);
    if (colour_requested) {
      // Cleared before the callback, so that a request made by the callback itself is kept and not
      // wiped out.
      colour_requested = false;
      fire(c, EVENT_CALLBACK);
    }
  }
  // A selection in a list, drop-down, combo box or port field list, as the
  // Windows dialog reports it.
  void select(Control* c, int i) {
    ASSERT_NE(c, nullptr);
    focus(c);
    list_select(c, i);
    // Controls with an edit field take over the entry's text and report a value change; plain
    // lists report a selection change. An index outside the list throws at this point for the
    // former.
    if (c->kind == CTRL_PORTFIELD || (c->kind == CTRL_EDITBOX && c->editbox.has_list)) {
      st(c).text = st(c).list.at(i).text;
      fire(c, EVENT_VALCHANGE);
    } else {
      fire(c, EVENT_SELCHANGE);
    }
  }
  // Picks the first entry whose text matches exactly. Without a match the test fails, and neither
  // focus nor selection changes.
  void select_text(Control* c, const std::string& text) {
    ASSERT_NE(c, nullptr);
    auto& l = st(c).list;
    for (int i = 0; i < int(l.size()); i++)
      if (l[i].text == text) return select(c, i);
    ADD_FAILURE() << "no entry " << text;
  }
  // Selects just the given entries and fires one event for the whole change, leaving the focus
  // alone. An index outside the list throws.
  void multi_select(Control* c, std::initializer_list<int> which) {
    for (auto& e : st(c).list) e.selected = false;
    for (int i : which) st(c).list.at(i).selected = true;
    fire(c, EVENT_SELCHANGE);
  }
  void double_click(Control* c, int i) {
    ASSERT_NE(c, nullptr);
    focus(c);
    // The selection is made and reported before the action, so the action's handler finds the
    // clicked entry selected.
    list_select(c, i);
    fire(c, EVENT_SELCHANGE);
    fire(c, EVENT_ACTION);
  }
  std::vector<std::string> texts(Control* c) {
    std::vector<std::string> out;
    for (auto& e : st(c).list) out.push_back(e.text);
    return out;
  }

  // Stays at -1 until a handler ends the dialog.
  int ended = -1;
  int beeps = 0;
  int updating = 0;
  std::vector<std::string> errors;
  std::vector<std::string> questions;
  std::deque<bool> answers;
  bool colour_requested = false;
  int requested[3] = {};
  bool colour_chosen = false;
  int chosen[3] = {};
  std::string icon_answer;

 private:
  ControlBox* box_;
  SessionConfig* cfg_;
  std::map<Control*, FakeState> state_;
  Control* focused_ = nullptr;
  Control* previous_ = nullptr;
};

// A whole dialog session: the settings, the box built as the start-up or
// reconfiguration dialog, and the fake renderer after the first refresh.
struct DialogFixture {
  DialogFixture(const SessionRoot& root, bool midsession = false, int protocol = 0, int tag = 0,
                bool has_help = true) {
    cfg = std::make_unique<SessionConfig>();
    *cfg = SessionConfig{};
    cfg->root = root;
    settings_defaults(*cfg);
    // The start-up dialog keeps the default protocol; a running session brings its own, which must
    // be in the settings before the first refresh reads them.
    if (midsession) cfg->Protocol = protocol;
    box.reset(box_new());
    setup_config_box(box.get(), midsession, protocol, tag, &services);
    setup_platform_config_box(box.get(), has_help, midsession, &services);
    dlg = std::make_unique<FakeDialog>(box.get(), cfg.get());
    // Loads the settings into the controls, which are blank until then.
    dlg->refresh(nullptr);
  }
  Control* find(const char* path, const char* label) {
    return box_find_control(box.get(), path, label);
  }
  FakeState& st(const char* path, const char* label) { return dlg->st(find(path, label)); }
  // The n-th control of a kind on a panel (for controls without a label).
  Control* find_kind(const char* path, int kind, int n = 0) {
    for (ControlSet* s : box->sets) {
      if (std::strcmp(s->path, path) != 0) continue;
      // n falls by one per control of the right kind, and the count runs on across the sets of the
      // panel. With n = 1 the first match lowers it to 0 and the second is returned.
      for (Control* c : s->ctrls)
        if (c->kind == kind && n-- == 0) return c;
    }
    return nullptr;
  }
  Control* session_list() { return find_kind("Session", CTRL_SESSIONLIST); }
  // The name is typed first because the Save handler works with what the controls hold when it is
  // pressed.
  void save_as(const char* name) {
    dlg->type(find("Session", "Saved Sessions"), name);
    dlg->press(find("Session", "Save"));
  }

  // Members are destroyed in reverse order, so the dialog goes before the box and settings it
  // points to, and the services handed to the setup functions go last.
  FakeServices services;
  std::unique_ptr<SessionConfig> cfg;
  UniqueControlBox box;
  std::unique_ptr<FakeDialog> dlg;
};
