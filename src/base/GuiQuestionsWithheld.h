#pragma once

// While an object of this class lives on a thread, the GUI bridge's questions asked on that
// thread (PIN, save-as, certificate choice) are not shown: each is logged and answered as
// cancelled. Work done for a web page that must never put a dialog in front of the user
// (decrypting biometric data with the configured key) runs under one. Objects nest.
class GuiQuestionsWithheld {
public:
    GuiQuestionsWithheld();
    ~GuiQuestionsWithheld();
    GuiQuestionsWithheld(const GuiQuestionsWithheld&) = delete;
    GuiQuestionsWithheld& operator=(const GuiQuestionsWithheld&) = delete;

    // True while an object lives on the calling thread.
    static bool active();
};
