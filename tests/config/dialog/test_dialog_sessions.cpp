// Saved sessions through the dialog: save, load, save over, delete, folders
// (create, save into, move a session between folders, delete with contents),
// names the store cannot hold, read-only roots, Open and Cancel, and the
// reconfiguration dialog's reduced panels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/dialog/panels.h"
#include "config/store.h"
#include "tests/config/dialog/fake_dialog.h"
#include "tests/config/store_test_root.h"

namespace {

// Runs the settings dialog through a fake front end against a test store root, then checks both
// what the dialog shows and what the store holds. Tests usually put sessions in place with
// save_host, which opens and closes a dialog of its own, and only then build the DialogFixture
// they examine. stored and loaded read the store directly, so a result does not rest on the
// dialog's own list or config. The fake records errors, questions, beeps and the end code, and
// these add up over one fixture's life.
class Sessions : public StoreRootTest {
 protected:
  // The names the store lists in a folder, as the dialog's list shows them.
  std::vector<std::string> stored(const char* folder = "") {
    SessionList l;
    session_list_build(root_, &l, folder);
    // The names are copied into strings here because the list is freed before returning.
    std::vector<std::string> out(l.names, l.names + l.count);
    session_list_free(&l);
    return out;
  }
  // A session as loading it gives (missing: every default).
  std::unique_ptr<SessionConfig> loaded(const char* name) {
    auto c = std::make_unique<SessionConfig>();
    *c = SessionConfig{};
    // settings_load takes no root argument, so the config has to carry the test's root before the
    // call.
    c->root = root_;
    settings_load(name, *c);
    return c;
  }
  // Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper, and the
  // calling test carries on.
  void save_host(const char* name, const char* host) {
    DialogFixture f(root_);
    f.dlg->type(f.find("Session", "Host Name (or IP address)"), host);
    f.save_as(name);
    ASSERT_TRUE(f.dlg->errors.empty()) << f.dlg->errors[0];
  }
  // Gives the row of an entry, or -1 if it is not shown. Rows shift as sessions and folders come
  // and go, so callers look the row up again rather than keep it. Inside a folder the rows hold
  // full paths, so the name to pass is "Work\\inner", not "inner".
  int index_of(DialogFixture& f, const char* name) {
    auto t = f.dlg->texts(f.session_list());
    for (size_t i = 0; i < t.size(); i++)
      if (t[i] == name) return int(i);
    return -1;
  }
};

// Compares the raw bytes, so a change in any setting counts without listing fields here. Both
// sides should come from loaded(), which gives them the same starting values and root.
bool same(const SessionConfig& a, const SessionConfig& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(Sessions, SaveLoadAndTheList) {
  save_host("alpha", "alpha.example");
  DialogFixture f(root_);
  std::vector<std::string> want = {"Default Settings", "alpha"};
  EXPECT_EQ(f.dlg->texts(f.session_list()), want);
  f.dlg->select(f.session_list(), 1);
  // Checked before Load is pressed: selecting a row is enough to update the path label.
  EXPECT_EQ(f.st("Session", "Path").label, "alpha");
  f.dlg->press(f.find("Session", "Load"));
  EXPECT_STREQ(f.cfg->HostName, "alpha.example");
  EXPECT_EQ(f.st("Session", "Saved Sessions").text, "alpha");
  EXPECT_EQ(f.st("Session", "Host Name (or IP address)").text, "alpha.example");
  // Loading the defaults leaves the name field empty.
  f.dlg->select(f.session_list(), 0);
  f.dlg->press(f.find("Session", "Load"));
  EXPECT_STREQ(f.cfg->HostName, "");
  EXPECT_EQ(f.st("Session", "Saved Sessions").text, "");
}

TEST_F(Sessions, SavingOverOrDeletingTouchesOnlyThatSession) {
  save_host("a", "a.example");
  save_host("b", "b.example");
  // Snapshot of the neighbour, compared after the save and again after the delete.
  auto b_before = loaded("b");
  DialogFixture f(root_);
  f.dlg->select(f.session_list(), index_of(f, "a"));
  f.dlg->press(f.find("Session", "Load"));
  f.dlg->type(f.find("Window", "Columns"), "100");
  // An empty name field saves over the selected session.
  f.dlg->type(f.find("Session", "Saved Sessions"), "");
  f.dlg->select(f.session_list(), index_of(f, "a"));
  f.dlg->press(f.find("Session", "Save"));
  EXPECT_TRUE(f.dlg->errors.empty());
  EXPECT_EQ(loaded("a")->TermWidth, 100);
  // The host was not typed in this dialog; it reached the config through the Load above.
  EXPECT_STREQ(loaded("a")->HostName, "a.example");
  EXPECT_TRUE(same(*loaded("b"), *b_before));

  f.dlg->select(f.session_list(), index_of(f, "a"));
  f.dlg->press(f.find("Session", "Delete"));
  EXPECT_TRUE(f.dlg->questions.empty());  // sessions go without a question
  std::vector<std::string> want = {"Default Settings", "b"};
  EXPECT_EQ(stored(), want);
  EXPECT_EQ(f.dlg->texts(f.session_list()), want);
  EXPECT_TRUE(same(*loaded("b"), *b_before));
  // The default settings cannot be deleted.
  f.dlg->select(f.session_list(), 0);
  f.dlg->press(f.find("Session", "Delete"));
  // The count covers the whole fixture, so exactly 1 also shows that the earlier save and delete
  // did not beep.
  EXPECT_EQ(f.dlg->beeps, 1);
}

TEST_F(Sessions, FoldersCreateSaveIntoMoveDelete) {
  save_host("keep", "keep.example");
  DialogFixture f(root_);
  Control* name = f.find("Session", "Saved Sessions");
  f.dlg->type(name, "Work");
  f.dlg->press(f.find("Session", "New folder"));
  EXPECT_TRUE(store_is_folder(root_, "Work"));
  EXPECT_EQ(f.st("Session", "Saved Sessions").text, "");
  std::vector<std::string> top = {"Default Settings", "Work", "keep"};
  EXPECT_EQ(f.dlg->texts(f.session_list()), top);

  // Into the folder; save a session there.
  f.dlg->double_click(f.session_list(), 1);
  // Still -1, meaning the dialog is open: a double click on a folder enters it instead of ending
  // the dialog.
  EXPECT_EQ(f.dlg->ended, -1);
  std::vector<std::string> inside = {".."};
  EXPECT_EQ(f.dlg->texts(f.session_list()), inside);
  EXPECT_EQ(f.st("Session", "Path").label, "Work");
  f.dlg->type(f.find("Session", "Host Name (or IP address)"), "inner.example");
  f.save_as("inner");
  EXPECT_STREQ(loaded("Work\\inner")->HostName, "inner.example");
  // Rows carry the path from the root, while the name field checked below shows only the last
  // part, "inner".
  inside.push_back("Work\\inner");
  EXPECT_EQ(f.dlg->texts(f.session_list()), inside);
  EXPECT_EQ(f.st("Session", "Saved Sessions").text, "inner");
  EXPECT_EQ(f.st("Session", "Path").label, "Work\\inner");

  // A second folder, and the session moved there: loaded, saved in the new
  // folder, deleted from the old one.
  f.dlg->double_click(f.session_list(), 0);  // ".."
  EXPECT_EQ(f.dlg->texts(f.session_list()), top);
  f.dlg->type(name, "Home");
  f.dlg->press(f.find("Session", "New folder"));
  f.dlg->double_click(f.session_list(), index_of(f, "Work"));
  f.dlg->double_click(f.session_list(), index_of(f, "Work\\inner"));  // loads
  EXPECT_STREQ(f.cfg->HostName, "inner.example");
  EXPECT_EQ(f.dlg->ended, 1);  // a double click on a launchable session opens it
  // Reset by hand so that the same dialog can go on and later checks do not see the old end code.
  f.dlg->ended = -1;
  f.dlg->double_click(f.session_list(), 0);
  f.dlg->double_click(f.session_list(), index_of(f, "Home"));
  // The name has no folder in it: the save goes to the folder the list is showing, now Home. The
  // config still holds what was loaded from Work.
  f.save_as("inner");
  f.dlg->double_click(f.session_list(), 0);
  f.dlg->double_click(f.session_list(), index_of(f, "Work"));
  f.dlg->select(f.session_list(), index_of(f, "Work\\inner"));
  f.dlg->press(f.find("Session", "Delete"));
  // The folder outlives its last session and lists only the way up.
  EXPECT_EQ(stored("Work"), std::vector<std::string>{".."});
  std::vector<std::string> home = {"..", "Home\\inner"};
  EXPECT_EQ(stored("Home"), home);
  EXPECT_STREQ(loaded("Home\\inner")->HostName, "inner.example");

  // Deleting a folder asks first; No keeps it, Yes removes it and its contents.
  f.dlg->double_click(f.session_list(), 0);
  f.dlg->select(f.session_list(), index_of(f, "Home"));
  f.dlg->answers = {false};
  f.dlg->press(f.find("Session", "Delete"));
  ASSERT_EQ(f.dlg->questions.size(), 1u);
  EXPECT_EQ(f.dlg->questions[0], "Are you sure you want to delete \"Home\" folder and all its contents?");
  EXPECT_TRUE(store_is_folder(root_, "Home"));
  f.dlg->answers = {true};
  f.dlg->select(f.session_list(), index_of(f, "Home"));
  f.dlg->press(f.find("Session", "Delete"));
  std::vector<std::string> left = {"Default Settings", "Work", "keep"};
  EXPECT_EQ(stored(), left);
  // The store is asked directly because loaded() would quietly return defaults for a missing
  // session.
  EXPECT_EQ(store_open_read(root_, "Home\\inner"), nullptr);
  EXPECT_STREQ(loaded("keep")->HostName, "keep.example");
}

TEST_F(Sessions, NewFolderNames) {
  save_host("taken", "t.example");
  DialogFixture f(root_);
  // With no name typed, the folder is called "New folder".
  f.dlg->press(f.find("Session", "New folder"));  // empty name
  EXPECT_TRUE(store_is_folder(root_, "New folder"));
  f.dlg->type(f.find("Session", "Saved Sessions"), "taken");
  f.dlg->press(f.find("Session", "New folder"));
  ASSERT_EQ(f.dlg->errors.size(), 1u);
  EXPECT_EQ(f.dlg->errors[0], "A session named \"taken\" already exists.");
  // Sessions and folders share one set of names, so the refused folder must leave the session as
  // it was.
  EXPECT_FALSE(store_is_folder(root_, "taken"));
  EXPECT_STREQ(loaded("taken")->HostName, "t.example");
}

TEST_F(Sessions, NamesTheStoreCannotHold) {
  save_host("existing", "e.example");
  save_host("Folder", "x");  // replaced by a folder below
  ASSERT_TRUE(store_delete_tree(root_, "Folder"));
  ASSERT_TRUE(store_make_folder(root_, "Folder"));
  // One refused Save per row. At the top level row 0 is "Default Settings" and row 1 is "Folder",
  // so the last case reaches the folder through the selection alone. The 300 and 600 character
  // names are both refused, but with different messages.
  struct Case {
    std::string typed;
    int select;  // list entry selected first, or -1 for none
    std::string error;  // empty: the too-long message, checked by its start
  } cases[] = {
      {"", -1, "Enter a name for the session, or select one in the list, to save the settings."},
      {"a\\b", 0, "A session or folder name cannot contain \"\\\" or \"/\". Use \"New folder\" to make folders."},
      {"a/b", 0, "A session or folder name cannot contain \"\\\" or \"/\". Use \"New folder\" to make folders."},
      {std::string(300, 'n'), 0, "Unable to save the session \"" + std::string(300, 'n') + "\"."},
      {std::string(600, 'n'), 0, ""},
      {"Folder", 0, "\"Folder\" is a folder; choose another name for the session."},
      {"", 1, "\"Folder\" is a folder; choose another name for the session."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.substr(0, 20));
    auto before = stored();
    auto existing = loaded("existing");
    // A new dialog for each case, so the error count starts from zero.
    DialogFixture f(root_);
    // An unsaved change, so that a Save landing on the wrong session would alter its stored
    // settings and be caught below.
    f.dlg->type(f.find("Window", "Columns"), "99");
    f.dlg->type(f.find("Session", "Saved Sessions"), c.typed);
    if (c.select >= 0)
      f.dlg->select(f.session_list(), c.select);
    else
      for (auto& e : f.dlg->st(f.session_list()).list) e.selected = false;
    f.dlg->press(f.find("Session", "Save"));
    ASSERT_EQ(f.dlg->errors.size(), 1u);
    // rfind with position 0 can match only at the start of the text, which makes it a prefix test.
    if (!c.error.empty())
      EXPECT_EQ(f.dlg->errors[0], c.error);
    else
      EXPECT_EQ(f.dlg->errors[0].rfind("The session name \"nnnn", 0), 0u) << f.dlg->errors[0];
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(same(*loaded("existing"), *existing));
    EXPECT_EQ(stored("Folder"), std::vector<std::string>{".."});
  }
}

TEST_F(Sessions, DeepFolderPathTooLongForTheRegistry) {
  // Folder levels that fit one by one but not together.
  std::string folder;
  for (int i = 0; i < 3; i++) {
    std::string level = std::string(150, char('a' + i));
    // The path grows to 150, then 301, then 452 characters, counting the separators. Parents are
    // made before their children.
    folder = folder.empty() ? level : folder + "\\" + level;
    ASSERT_TRUE(store_make_folder(root_, folder.c_str()));
  }
  auto before = stored();
  DialogFixture f(root_);
  // The subfolder is the last row at each level, after "Default Settings" at the top and after
  // ".." further down, so three double clicks reach the innermost folder.
  for (int i = 0; i < 3; i++) f.dlg->double_click(f.session_list(), f.dlg->texts(f.session_list()).size() - 1);
  // The name is only 27 characters; it is the folder path in front of it that makes the whole 480.
  f.save_as("session-name-that-overflows");
  ASSERT_EQ(f.dlg->errors.size(), 1u);
  EXPECT_NE(f.dlg->errors[0].find("too long"), std::string::npos);
  EXPECT_EQ(stored(folder.c_str()), std::vector<std::string>{".."});
  EXPECT_EQ(stored(), before);
}

TEST_F(Sessions, ReadOnlyRootDisablesChanges) {
  // Set before the fixture is built, so the dialog starts out with a read-only root.
  root_.read_only = 1;
  DialogFixture f(root_);
  EXPECT_FALSE(f.st("Session", "New folder").enabled);
  EXPECT_FALSE(f.st("Session", "Save").enabled);
  EXPECT_FALSE(f.st("Session", "Delete").enabled);
  EXPECT_TRUE(f.st("Session", "Load").enabled);
  // Even if pressed, nothing is written.
  f.save_as("x");
  // A fresh store still lists the default settings, so this is the empty state.
  EXPECT_EQ(stored(), std::vector<std::string>{"Default Settings"});
}

TEST_F(Sessions, OpenAndCancel) {
  save_host("launch", "l.example");
  {
    DialogFixture f(root_);
    f.dlg->press(f.find("", "Open"));  // nothing to connect to
    EXPECT_EQ(f.dlg->ended, -1);
    // Refusing to open gives a beep and leaves the dialog running.
    EXPECT_EQ(f.dlg->beeps, 1);
    f.dlg->type(f.find("Session", "Host Name (or IP address)"), "h.example");
    f.dlg->press(f.find("", "Open"));
    EXPECT_EQ(f.dlg->ended, 1);
  }
  {
    // With the list focused and no host typed, Open starts the selected session.
    DialogFixture f(root_);
    f.dlg->select(f.session_list(), index_of(f, "launch"));
    f.dlg->press(f.find("", "Open"));
    EXPECT_EQ(f.dlg->ended, 1);
    // The host was never typed, so Open must have loaded the selected session into the config
    // before ending.
    EXPECT_STREQ(f.cfg->HostName, "l.example");
  }
  {
    // ... but not the default settings.
    DialogFixture f(root_);
    f.dlg->select(f.session_list(), 0);
    f.dlg->press(f.find("", "Open"));
    EXPECT_EQ(f.dlg->ended, -1);
  }
  {
    DialogFixture f(root_);
    f.dlg->press(f.find("", "Cancel"));
    // The end codes seen here are 0 for Cancel and 1 for Open, with -1 while the dialog is still
    // running.
    EXPECT_EQ(f.dlg->ended, 0);
    EXPECT_TRUE(f.find("", "Cancel")->button.iscancel);
    EXPECT_TRUE(f.find("", "Open")->button.isdefault);
  }
}

TEST_F(Sessions, ReconfigurationDialog) {
  save_host("s", "s.example");
  DialogFixture f(root_, true, 2, 0);
  // find returns null for a control that was not created, so these checks mean the controls are
  // absent, not just disabled.
  EXPECT_EQ(f.find("", "Open"), nullptr);
  EXPECT_EQ(f.find("", "About"), nullptr);
  EXPECT_EQ(f.find("Session", "Host Name (or IP address)"), nullptr);
  EXPECT_EQ(f.find("Session", "Load"), nullptr);
  EXPECT_EQ(f.find("Session", "Delete"), nullptr);
  EXPECT_EQ(f.find("Session", "New folder"), nullptr);
  // An ASSERT, because the next line dereferences the control.
  ASSERT_NE(f.find("Session", "Save"), nullptr);
  EXPECT_STREQ(f.find("Session", "Save")->set->title, "Save the current session settings");
  f.save_as("s");
  EXPECT_TRUE(f.dlg->errors.empty());
  f.dlg->press(f.find("", "Apply"));
  // Apply ends the dialog with the same code that Open gives in the full dialog.
  EXPECT_EQ(f.dlg->ended, 1);
}

}  // namespace
