/*
 * Offers ready-made terminal settings for two function-key modes. One function supplies the
 * question to put to the user, the other writes the settings into a SessionConfig. Both recognise
 * the same two modes and answer others with nullptr or false. Neither calls the other, so asking
 * first is up to the caller.
 */
#include "config/switch_presets.h"

#include <cstring>

namespace {
// Colour0 .. Colour33 (red, green, blue) of each preset.
constexpr uint8_t kAtt513Colours[34][3] = {
    {255, 255, 128}, {255, 255, 128}, {0, 0, 128},     {0, 0, 128},     {0, 0, 0},
    {255, 255, 128}, {0, 0, 0},       {85, 85, 85},    {187, 0, 0},     {255, 85, 85},
    {0, 187, 0},     {85, 255, 85},   {187, 187, 0},   {255, 255, 85},  {0, 0, 187},
    {85, 85, 255},   {187, 0, 187},   {255, 85, 255},  {0, 187, 187},   {85, 255, 255},
    {187, 187, 187}, {255, 255, 255}, {255, 128, 64},  {0, 0, 128},     {0, 0, 0},
    {187, 0, 0},     {0, 187, 0},     {187, 187, 0},   {0, 0, 187},     {187, 0, 187},
    {0, 187, 187},   {187, 187, 187}, {255, 255, 0},   {128, 0, 0},
};
constexpr uint8_t kSunXtermColours[34][3] = {
    {187, 187, 187}, {255, 255, 255}, {0, 0, 0},       {85, 85, 85},    {0, 0, 0},
    {0, 255, 0},     {0, 0, 0},       {85, 85, 85},    {187, 0, 0},     {255, 85, 85},
    {0, 187, 0},     {85, 255, 85},   {187, 187, 0},   {255, 255, 85},  {0, 0, 187},
    {85, 85, 255},   {187, 0, 187},   {255, 85, 255},  {0, 187, 187},   {85, 255, 255},
    {187, 187, 187}, {255, 255, 255}, {187, 187, 187}, {0, 0, 0},       {0, 0, 0},
    {187, 0, 0},     {0, 187, 0},     {187, 187, 0},   {0, 0, 187},     {187, 0, 187},
    {0, 187, 187},   {187, 187, 187}, {0, 0, 0},       {187, 187, 187},
};
// The copy into Colour takes its length from that field, so each table must match it exactly: 34
// rows of 3 one-byte values, 102 bytes. A mismatch stops the build instead of letting memcpy read
// past a table.
static_assert(sizeof kAtt513Colours == sizeof SessionConfig::Colour);
static_assert(sizeof kSunXtermColours == sizeof SessionConfig::Colour);
}  // namespace

// The result is a string literal, which the caller must not free.
const char* switch_preset_question(int mode) {
  if (mode == kFunctionKeysAtt513)
    return "It seems you want to configure 513 terminal emulation which is primarily used to "
           "manage Lucent/Avaya phone switches. Do you want the terminal settings to be "
           "adjusted so they will be more like Avaya Terminal Emulator? This will change some "
           "options that you can review on this and other panels.";
  if (mode == kFunctionKeysSunXterm)
    return "Sun Xterm mode is primarily intended for use with Avaya CMS system in terminal "
           "emulation mode. Do you wish to have terminal settings adjusted for more "
           "compatibility with Avaya CMS? You will be able to review and revert these changes "
           "at later time, if you wish so.";
  return nullptr;
}

// Overwrites fields in place without keeping the old values; an unsupported mode returns before
// cfg is touched.
bool apply_switch_preset(SessionConfig* cfg, int mode) {
  if (mode != kFunctionKeysAtt513 && mode != kFunctionKeysSunXterm) return false;
  bool att = mode == kFunctionKeysAtt513;
  cfg->CurType = 0;
  cfg->BlinkCur = 1;
  cfg->LockSize = 1;
  cfg->TermHeight = 24;
  cfg->TermWidth = 80;
  cfg->ScrollbackLines = 0;
  cfg->ScrollBar = 0;
  cfg->ScrollBarFullScreen = 0;
  cfg->ScrollOnDisp = 0;
  cfg->ScrollOnKey = 0;
  cfg->EraseToScrollback = 0;
  cfg->BackspaceIsDelete = 0;
  cfg->DisableBottomButtons = 0;
  // Only these four flags and the colours differ between the presets. The zeros are written too,
  // so applying kFunctionKeysSunXterm after kFunctionKeysAtt513 leaves no flag of the first
  // behind.
  int flag = att ? 1 : 0;
  cfg->BoldAsColour = flag;
  cfg->UnderlinedAsColour = flag;
  cfg->SelectedAsColour = flag;
  cfg->PassiveTelnet = flag;
  std::memcpy(cfg->Colour, att ? kAtt513Colours : kSunXtermColours, sizeof cfg->Colour);
  return true;
}
