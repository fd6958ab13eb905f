// The telephone-switch presets of the AT&T 513 and Sun Xterm function-key
// modes, seen as a user sees them: the session saved after the preset holds
// the switch terminal's values, keeps the user's unrelated settings, and no
// other mode changes anything.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "config/settings_table.h"
#include "config/switch_presets.h"
#include "store_test_root.h"

namespace {

// The stored keys whose members differ between two records.
std::set<std::string> changed_keys(const SessionConfig& a, const SessionConfig& b) {
  std::set<std::string> keys;
  auto* pa = reinterpret_cast<const unsigned char*>(&a);
  auto* pb = reinterpret_cast<const unsigned char*>(&b);
  for (const SettingRow& r : settings_table())
    if (std::memcmp(pa + r.offset, pb + r.offset, r.size) != 0) keys.insert(r.key);
  return keys;
}

// What a user might have changed before picking the mode.
std::unique_ptr<SessionConfig> users_session() {
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  std::strcpy(cfg->HostName, "pbx.example");
  cfg->ScrollbackLines = 5000;
  cfg->TermWidth = 132;
  cfg->TermHeight = 50;
  cfg->LockSize = 2;
  cfg->BackspaceIsDelete = 1;
  cfg->Colour[2][0] = 1;
  return cfg;
}

class SwitchPresets : public StoreRootTest {
 protected:
  // Saves `cfg` as a session and reads one stored value back.
  void save(const SessionConfig& cfg) {
    StoreHandle* h = store_open_write(root_, "pbx");
    ASSERT_NE(h, nullptr);
    settings_write(h, cfg);
    store_close(h);
  }
  std::string stored_text(const char* key) {
    char buf[256] = "";
    EXPECT_TRUE(store_read_session_text(root_, "pbx", key, buf, sizeof buf)) << key;
    return buf;
  }
  int stored_int(const char* key) {
    StoreHandle* h = store_open_read(root_, "pbx");
    int v = -12345;
    EXPECT_TRUE(h && store_read_int(h, key, &v)) << key;
    store_close(h);
    return v;
  }
};

TEST_F(SwitchPresets, OtherModesChangeNothing) {
  for (int mode : {-1, 0, 1, 2, 3, 4, 5, 7, 9}) {
    SCOPED_TRACE(mode);
    auto cfg = users_session();
    auto before = users_session();
    EXPECT_FALSE(apply_switch_preset(cfg.get(), mode));
    EXPECT_EQ(changed_keys(*before, *cfg), std::set<std::string>{});
    EXPECT_EQ(switch_preset_question(mode), nullptr);
  }
}

TEST_F(SwitchPresets, SavedSessionHoldsTheSwitchTerminal) {
  // The settings every preset may touch; anything else is the user's.
  const std::set<std::string> preset_keys = {
      "CurType",       "BlinkCur",         "LockSize",           "TermHeight",
      "TermWidth",     "ScrollbackLines",  "ScrollBar",          "ScrollBarFullScreen",
      "ScrollOnDisp",  "ScrollOnKey",      "EraseToScrollback",  "BackspaceIsDelete",
      "DisableBottomButtons", "BoldAsColour", "UnderlinedAsColour", "SelectedAsColour",
      "PassiveTelnet", "Colour"};
  struct StoredColour {
    const char* key;
    const char* value;
  };
  struct Case {
    int mode;
    int as_colour;  // BoldAsColour, UnderlinedAsColour, SelectedAsColour, PassiveTelnet
    StoredColour colours[7];
    const char* question_start;
  } cases[] = {
      {6, 1,
       {{"Colour0", "255,255,128"}, {"Colour2", "0,0,128"}, {"Colour7", "85,85,85"},
        {"Colour15", "85,85,255"}, {"Colour22", "255,128,64"}, {"Colour32", "255,255,0"},
        {"Colour33", "128,0,0"}},
       "It seems you want to configure 513 terminal emulation"},
      {8, 0,
       {{"Colour0", "187,187,187"}, {"Colour3", "85,85,85"}, {"Colour5", "0,255,0"},
        {"Colour15", "85,85,255"}, {"Colour22", "187,187,187"}, {"Colour32", "0,0,0"},
        {"Colour33", "187,187,187"}},
       "Sun Xterm mode is primarily intended for use with Avaya CMS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto cfg = users_session();
    auto before = users_session();
    ASSERT_TRUE(apply_switch_preset(cfg.get(), c.mode));
    for (const std::string& k : changed_keys(*before, *cfg))
      EXPECT_TRUE(preset_keys.count(k)) << k << " is not the preset's to change";

    save(*cfg);
    // A fixed 80x24 screen without scrollback or scroll bar, a steady block
    // cursor, Backspace sending ^H and the button row shown.
    const struct {
      const char* key;
      int value;
    } ints[] = {{"TermWidth", 80},         {"TermHeight", 24},       {"LockSize", 1},
                {"ScrollbackLines", 0},    {"ScrollBar", 0},         {"ScrollBarFullScreen", 0},
                {"ScrollOnDisp", 0},       {"ScrollOnKey", 0},       {"EraseToScrollback", 0},
                {"CurType", 0},            {"BlinkCur", 1},          {"BackspaceIsDelete", 0},
                {"DisableBottomButtons", 0}, {"BoldAsColour", c.as_colour},
                {"UnderlinedAsColour", c.as_colour}, {"SelectedAsColour", c.as_colour},
                {"PassiveTelnet", c.as_colour}};
    for (const auto& i : ints) EXPECT_EQ(stored_int(i.key), i.value) << i.key;
    for (const StoredColour& col : c.colours) EXPECT_EQ(stored_text(col.key), col.value) << col.key;
    EXPECT_EQ(stored_text("HostName"), "pbx.example");

    const char* q = switch_preset_question(c.mode);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::strncmp(q, c.question_start, std::strlen(c.question_start)), 0);
  }
}

}  // namespace
