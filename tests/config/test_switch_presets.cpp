// The telephone-switch presets of the AT&T 513 and Sun Xterm function-key
// modes: what they set, and that other modes change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "config/switch_presets.h"

namespace {

std::unique_ptr<SessionConfig> defaults() {
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  return cfg;
}

TEST(SwitchPresets, OtherModesHaveNone) {
  for (int mode : {-1, 0, 1, 2, 3, 4, 5, 7, 9}) {
    SCOPED_TRACE(mode);
    auto cfg = defaults();
    auto before = defaults();
    EXPECT_FALSE(apply_switch_preset(cfg.get(), mode));
    EXPECT_EQ(std::memcmp(cfg.get(), before.get(), sizeof *cfg), 0);
    EXPECT_EQ(switch_preset_question(mode), nullptr);
  }
}

TEST(SwitchPresets, SettingsAndColours) {
  struct Case {
    int mode;
    int as_colour;  // BoldAsColour, UnderlinedAsColour, SelectedAsColour, PassiveTelnet
    struct {
      int index;
      uint8_t rgb[3];
    } colours[6];
    const char* question_start;
  } cases[] = {
      {6, 1,
       {{0, {255, 255, 128}}, {2, {0, 0, 128}}, {7, {85, 85, 85}}, {22, {255, 128, 64}},
        {32, {255, 255, 0}}, {33, {128, 0, 0}}},
       "It seems you want to configure 513 terminal emulation"},
      {8, 0,
       {{0, {187, 187, 187}}, {3, {85, 85, 85}}, {5, {0, 255, 0}}, {22, {187, 187, 187}},
        {32, {0, 0, 0}}, {33, {187, 187, 187}}},
       "Sun Xterm mode is primarily intended for use with Avaya CMS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto cfg = defaults();
    cfg->ScrollbackLines = 5000;
    cfg->TermWidth = 132;
    ASSERT_TRUE(apply_switch_preset(cfg.get(), c.mode));
    EXPECT_EQ(cfg->CurType, 0);
    EXPECT_EQ(cfg->BlinkCur, 1);
    EXPECT_EQ(cfg->LockSize, 1);
    EXPECT_EQ(cfg->TermHeight, 24);
    EXPECT_EQ(cfg->TermWidth, 80);
    EXPECT_EQ(cfg->ScrollbackLines, 0);
    EXPECT_EQ(cfg->ScrollBar, 0);
    EXPECT_EQ(cfg->ScrollBarFullScreen, 0);
    EXPECT_EQ(cfg->ScrollOnDisp, 0);
    EXPECT_EQ(cfg->ScrollOnKey, 0);
    EXPECT_EQ(cfg->EraseToScrollback, 0);
    EXPECT_EQ(cfg->BackspaceIsDelete, 0);
    EXPECT_EQ(cfg->DisableBottomButtons, 0);
    EXPECT_EQ(cfg->BoldAsColour, c.as_colour);
    EXPECT_EQ(cfg->UnderlinedAsColour, c.as_colour);
    EXPECT_EQ(cfg->SelectedAsColour, c.as_colour);
    EXPECT_EQ(cfg->PassiveTelnet, c.as_colour);
    for (const auto& col : c.colours) {
      SCOPED_TRACE(col.index);
      EXPECT_EQ(std::memcmp(cfg->Colour[col.index], col.rgb, 3), 0);
    }
    // The ANSI colours 8 to 21 are the same in both.
    const uint8_t bright_blue[3] = {85, 85, 255};
    EXPECT_EQ(std::memcmp(cfg->Colour[15], bright_blue, 3), 0);
    const char* q = switch_preset_question(c.mode);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::strncmp(q, c.question_start, std::strlen(c.question_start)), 0);
  }
}

}  // namespace
