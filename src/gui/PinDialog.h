#pragma once

#include <string>

// The PIN dialog behind guiEnterPin: shown on the GUI thread through the GUI bridge (title
// "Enter PIN", the prompt as its label, the input masked), the asking thread waiting for the
// answer. Returns 1 and the PIN (UTF-8) when one was entered, 0 when cancelled or when
// nobody can see the dialog.
int showPinDialog(std::string& pin, const std::string& prompt);

// Makes showPinDialog the answerer of guiEnterPin.
void registerPinDialog();
