#pragma once

#include <string>

// The log text of a window-state request: "flags_set: " and, for each WindowState bit set in
// mask, its name, "true" or "false" after its value in state, and ", " (Visible, Synchronized,
// OnTop, Normal, Minimized, Fullscreen, Activated, ForceForeground).
std::string windowStateFlagsText(int mask, int state);
