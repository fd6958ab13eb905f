// The control-box model: path ordering, set lookup, the building
// operations and the standard handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/dialog/dialog.h"
#include "tests/config/dialog/fake_dialog.h"

namespace {

// One string per set, in box order. A named set is written as path#name and a title set as the
// bare path, so "Connection#tcp" and "Connection" stay distinct in the expected lists.
std::vector<std::string> paths(ControlBox* box) {
  std::vector<std::string> out;
  for (ControlSet* s : box->sets) out.push_back(std::string(s->path) + (s->name ? "#" : "") +
                                                (s->name ? s->name : ""));
  return out;
}

// The result is the number of leading components the two paths share, with -1 kept for equal
// paths. "Connection/SSH/Kex" and "Connection/SSH/Bugs" share two, so they give 2, while a path
// and its parent give the length of the parent.
TEST(DialogModel, PathCompare) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"Connection", "Connection", -1},
      {"Connection", "Connection/SSH", 1},
      {"Connection/SSH", "Connection", 1},
      {"Connection/SSH/Kex", "Connection/SSH/Bugs", 2},
      {"Connection", "Window", 0},
      {"Conn", "Connection", 0},  // a shared prefix is not a shared component
      {"", "Session", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(path_compare(c.a, c.b), c.want) << c.a << " " << c.b;
}

// The sets are created out of order on purpose. Connection/SSH is made after Window and must still
// land before it, behind the sets of Connection.
TEST(DialogModel, SubPanelsFollowTheirParent) {
  UniqueControlBox box(box_new());
  box_set_title(box.get(), "Connection", "c");
  box_get_set(box.get(), "Connection", "tcp", nullptr);
  box_set_title(box.get(), "Window", "w");
  box_get_set(box.get(), "Window", "size", nullptr);
  box_set_title(box.get(), "Connection/SSH", "s");
  box_get_set(box.get(), "Connection/SSH", "data", nullptr);
  box_set_title(box.get(), "Connection/SSH/Kex", "k");
  // Made last of all, yet it belongs straight after "tcp": a new set joins the sets of its own
  // path, ahead of the sub-panels.
  box_get_set(box.get(), "Connection", "keepalive", nullptr);
  std::vector<std::string> want = {"Connection",     "Connection#tcp",     "Connection#keepalive",
                                   "Connection/SSH", "Connection/SSH#data", "Connection/SSH/Kex",
                                   "Window",         "Window#size"};
  EXPECT_EQ(paths(box.get()), want);
}

// Path and name together identify a set. A second request returns the same pointer and its title
// is ignored, so the first caller decides the title.
TEST(DialogModel, GetSetReturnsTheExistingSet) {
  UniqueControlBox box(box_new());
  ControlSet* a = box_get_set(box.get(), "Window/Translation", "linedraw", "first title");
  ControlSet* b = box_get_set(box.get(), "Window/Translation", "linedraw", "second title");
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a->title, "first title");
  EXPECT_NE(box_get_set(box.get(), "Window/Translation", "tweaks", nullptr), a);
}

TEST(DialogModel, BuildersCopyTextsAndPlaceColumns) {
  UniqueControlBox box(box_new());
  ControlSet* s = box_get_set(box.get(), "P", "n", nullptr);
  // An array that can be overwritten after the call, which shows whether the builder kept a copy
  // or the pointer.
  char label[] = "Label";
  Control* c = add_columns(s, 2, {75, 25});
  EXPECT_EQ(c->columns.ncols, 2);
  EXPECT_EQ(c->columns.percentages[1], 25);
  Control* e = add_edit_box(s, label, 'l', 100, "h:t", std_editbox_handler, ctx_int(0), ctx_int(8));
  std::strcpy(label, "XXXXX");
  EXPECT_STREQ(e->label, "Label");
  EXPECT_EQ(column_start(e->column), 0);
  // A column value packs a start and a span. Without a column of its own, a control takes the full
  // width, which is 2 while two columns are in effect and 1 after add_columns(s, 1).
  EXPECT_EQ(column_span(e->column), 2);  // every column in effect
  add_columns(s, 1);
  Control* one = add_checkbox(s, "x", 'x', nullptr, nullptr, ctx_int(0));
  EXPECT_EQ(column_span(one->column), 1);

  // Radio groups: per-button shortcuts only without a group shortcut.
  Control* r = add_radio_buttons(s, "R", 0, 2, nullptr, std_radio_handler, ctx_int(0),
                                 {{"One", 'o', 1}, {"Two", 't', 2}});
  ASSERT_NE(r->radio.shortcuts, nullptr);
  EXPECT_EQ(r->radio.shortcuts[1], 't');
  Control* g = add_radio_buttons(s, "G", 'g', 2, nullptr, std_radio_handler, ctx_int(0),
                                 {{"One", 'o', 1}, {"Two", 't', 2}});
  EXPECT_EQ(g->radio.shortcuts, nullptr);
  // The group has its own shortcut and no per-button array, so the button added later comes with
  // shortcut 0.
  radio_add_buttons(s, g, {{"Three", 0, 3}});
  EXPECT_EQ(g->radio.nbuttons, 3);
  EXPECT_STREQ(g->radio.buttons[2], "Three");
  EXPECT_EQ(g->radio.values[2], 3);

  Control* d = add_drop_down(s, "D", 'd', 40, nullptr, nullptr, ctx_int(0));
  EXPECT_EQ(d->kind, CTRL_LISTBOX);
  // A drop-down is a list box whose height is 0; code that handles list boxes tells the two apart
  // by that.
  EXPECT_EQ(d->listbox.height, 0);
  Control* sl = add_session_list(s, nullptr, 0, nullptr, nullptr, ctx_int(0));
  EXPECT_EQ(sl->kind, CTRL_SESSIONLIST);
  EXPECT_EQ(sl->listbox.height, 5);
  EXPECT_EQ(sl->listbox.percentwidth, 100);
  Control* t = add_tab_delay(s, e);
  EXPECT_EQ(t->tabdelay.ctrl, e);
}

// The standard handlers against a record, through the fake renderer.
class StandardHandlers : public ::testing::Test {
 protected:
  // The box and the record come first because the dialog is given pointers to both. The box is
  // still without controls at this point; a test adds its own and then acts on them through the
  // dialog.
  void SetUp() override {
    cfg = SessionConfig{};
    box.reset(box_new());
    s = box_get_set(box.get(), "P", "n", nullptr);
    dlg = std::make_unique<FakeDialog>(box.get(), &cfg);
  }
  SessionConfig cfg;
  UniqueControlBox box;
  ControlSet* s = nullptr;
  // Declared last and so destroyed first, while the box and the record it points to still exist.
  std::unique_ptr<FakeDialog> dlg;
};

// The flag is or-ed into the member's offset in the context. With it a stored 1 shows as
// unchecked, and checking the box stores 0.
TEST_F(StandardHandlers, InvertedCheckbox) {
  Control* c = add_checkbox(s, "Separate", 'i', nullptr, std_checkbox_handler,
                            ctx_int(offsetof(SessionConfig, WinNameAlways) | kCheckboxInverted));
  cfg.WinNameAlways = 1;
  dlg->refresh(c);
  EXPECT_FALSE(dlg->st(c).checked);
  dlg->check(c, true);
  EXPECT_EQ(cfg.WinNameAlways, 0);
}

// A negative second context is a scale: the member holds the shown number times 1000. So 2000 is
// shown as "2", and "2.5" is stored as 2500.
TEST_F(StandardHandlers, ScaledEditBox) {
  Control* c = add_edit_box(s, "Seconds", 's', 20, nullptr, std_editbox_handler,
                            ctx_int(offsetof(SessionConfig, BellOverloadT)), ctx_int(-1000));
  // The limits are in the shown unit. Measured against the stored 2500, the upper limit of 1000
  // would refuse the entry below.
  edit_set_range(c, 0, 1000);
  cfg.BellOverloadT = 2000;
  dlg->refresh(c);
  EXPECT_EQ(dlg->st(c).text, "2");
  dlg->type(c, "2.5");
  EXPECT_EQ(cfg.BellOverloadT, 2500);
  EXPECT_EQ(box_bad_input(c), nullptr);
}

// A positive second context is the size of a text member. Text that is too long is cut to leave
// room for the NUL; it is not refused.
TEST_F(StandardHandlers, TextEditBoxCutsToTheMember) {
  Control* c = add_edit_box(s, "Term", 't', 50, nullptr, std_editbox_handler,
                            ctx_int(offsetof(SessionConfig, TerminalType)),
                            ctx_int(sizeof cfg.TerminalType));
  dlg->type(c, std::string(100, 'v'));
  EXPECT_EQ(std::strlen(cfg.TerminalType), sizeof cfg.TerminalType - 1);
}

// A value without a button gives -1, no button marked. The record keeps its 7 until the user
// clicks, so opening a panel does not alter a setting it cannot show.
TEST_F(StandardHandlers, RadioWithoutMatchingButton) {
  Control* c = add_radio_buttons(s, "Cursor", 0, 3, nullptr, std_radio_handler,
                                 ctx_int(offsetof(SessionConfig, CurType)),
                                 {{"Block", 'l', 0}, {"Underline", 'u', 1}});
  cfg.CurType = 7;
  dlg->refresh(c);
  EXPECT_EQ(dlg->st(c).radio, -1);
  EXPECT_EQ(cfg.CurType, 7);  // refreshing changes nothing
  dlg->click_radio(c, 1);
  EXPECT_EQ(cfg.CurType, 1);
}

TEST_F(StandardHandlers, FileAndFontSelectors) {
  Control* f = add_file_selector(s, "Log", 'f', nullptr, true, "t", nullptr, std_filesel_handler,
                                 ctx_int(offsetof(SessionConfig, LogFileName)));
  Control* g = add_font_selector(s, "Font", 'n', nullptr, std_fontsel_handler,
                                 ctx_int(offsetof(SessionConfig, Font)));
  // The state is set by hand and the event fired afterwards, because the handler reads the
  // control's state when the event arrives.
  dlg->st(f).text = "C:\\logs\\x.log";
  dlg->fire(f, EVENT_VALCHANGE);
  EXPECT_STREQ(cfg.LogFileName, "C:\\logs\\x.log");
  FontSpec want{"Lucida Console", 1, 12, 0};
  dlg->st(g).font = want;
  dlg->fire(g, EVENT_VALCHANGE);
  EXPECT_STREQ(cfg.Font.name, "Lucida Console");
  EXPECT_EQ(cfg.Font.height, 12);
  cfg.Font.height = 9;
  dlg->refresh(g);
  EXPECT_EQ(dlg->st(g).font.height, 9);
}

}  // namespace

#include "config/dialog/panels_internal.h"

namespace {

// The packed lists: entries, each NUL-terminated, then an empty entry.
std::vector<std::string> entries(const char* list, size_t size) {
  std::vector<std::string> out;
  // list_entry gives null past the last entry, which ends the loop; no count is stored with the
  // list.
  for (int i = 0; const char* e = panels::list_entry(list, size, i); i++) out.push_back(e);
  return out;
}

TEST(PackedLists, AppendRemoveAndTheRoomRule) {
  // Sixteen zero bytes are a valid empty list, since the first entry is already the empty one that
  // ends it.
  char list[16] = {};
  EXPECT_TRUE(panels::list_append(list, sizeof list, "abc"));
  EXPECT_TRUE(panels::list_append(list, sizeof list, "de"));
  EXPECT_EQ(entries(list, sizeof list), (std::vector<std::string>{"abc", "de"}));
  // 7 bytes used; an entry fits while end + length + 2 stays below the size.
  EXPECT_FALSE(panels::list_append(list, sizeof list, "1234567"));
  // Seven bytes are in use, so six characters need 7 + 6 + 2 = 15, below 16, where seven
  // characters gave 16 and were refused.
  EXPECT_TRUE(panels::list_append(list, sizeof list, "123456"));
  // With 14 bytes used, 14 + 0 + 2 = 16 fails the same rule. An empty text could not be kept in
  // any case, as it would read as the end of the list.
  EXPECT_FALSE(panels::list_append(list, sizeof list, ""));
  panels::list_remove(list, sizeof list, 1);
  EXPECT_EQ(entries(list, sizeof list), (std::vector<std::string>{"abc", "123456"}));
  panels::list_remove(list, sizeof list, 5);  // none: nothing happens
  panels::list_remove(list, sizeof list, 0);
  // The same index again: the first removal moved "123456" up to position 0.
  panels::list_remove(list, sizeof list, 0);
  EXPECT_TRUE(entries(list, sizeof list).empty());
  EXPECT_EQ(list[0], '\0');
  // Damaged lists (a record copied from elsewhere) are read within their
  // bounds, up to the last whole entry, and can be written again.
  char damaged[7] = {'a', 0, 'b', 'c', 'd', 'e', 'f'};
  // "bcdef" has no NUL inside the seven bytes, so it does not count as an entry.
  EXPECT_EQ(entries(damaged, sizeof damaged), (std::vector<std::string>{"a"}));
  // The list ends after "a" and its NUL, at 2, and 2 + 2 + 2 = 6 is below 7. The new entry
  // overwrites the damaged tail.
  EXPECT_TRUE(panels::list_append(damaged, sizeof damaged, "xy"));
  EXPECT_EQ(entries(damaged, sizeof damaged), (std::vector<std::string>{"a", "xy"}));
  char full[3] = {'a', 'b', 0};  // no room for the end entry
  EXPECT_TRUE(entries(full, sizeof full).empty());
}

}  // namespace
