#pragma once

#include <functional>
#include <string>

// What library threads ask of the GUI thread: the PIN question of tokens and key stores.

// Shows the PIN dialog (title "Enter PIN", the prompt as its label) on the GUI thread, the
// calling thread waiting for the answer. Returns 1 and the PIN (UTF-8) when one was entered,
// 0 when the dialog was cancelled or no GUI is running.
int guiEnterPin(std::string& pin, const std::string& prompt);

// Replaces the dialog with handler (an empty handler restores the dialog). Tests and
// non-interactive runs answer the PIN question through it.
using GuiEnterPinHandler = std::function<int(std::string& pin, const std::string& prompt)>;
void setGuiEnterPinHandler(GuiEnterPinHandler handler);
