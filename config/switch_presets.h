// Settings that suit the management terminals of telephone switches,
// offered by the settings dialog when the function-key mode becomes
// "AT&T 513" (6) or "Sun Xterm" (8): a fixed 80 x 24 screen without
// scrollback, the feature-key button row, and the switch consoles' colours.
#pragma once
#include "config/settings.h"

// The function-key modes that have a preset.
constexpr int kFunctionKeysAtt513 = 6;
constexpr int kFunctionKeysSunXterm = 8;

// The question the dialog asks before applying the preset of `mode`, or
// null when the mode has none.
const char* switch_preset_question(int mode);

// Applies the preset of mode 6 or 8 to `cfg`; false, with nothing changed,
// for any other mode.
bool apply_switch_preset(SessionConfig* cfg, int mode);
