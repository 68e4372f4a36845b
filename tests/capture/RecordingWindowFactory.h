#pragma once

#include <set>

#include "RecordingWindow.h"
#include "syncview/SyncWindowFactory.h"

// Local windows that write down what is done to them and go when the web API disposes of them;
// the window of the watched kind is kept at hand.
class RecordingWindowFactory : public SyncWindowFactory {
public:
    explicit RecordingWindowFactory(Kind watched) : watched(watched) {}

    BrowserWindowApi* create(Kind kind, SyncViewDispatcher&, BrowserWindowApi*) override
    {
        if (unbuilt.count(kind) != 0)
            return nullptr;
        auto* window = new OwnedWindow;
        if (kind == watched)
            made = window;
        return window;
    }

    RecordingWindow* made = nullptr;
    // Kinds it cannot build (the role stays empty), as the program's own factory has no toolbox.
    std::set<Kind> unbuilt;

private:
    class OwnedWindow : public RecordingWindow {
    public:
        void api_destroy() override { delete this; }
    };

    const Kind watched;
};
