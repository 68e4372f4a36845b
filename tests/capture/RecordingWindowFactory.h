#pragma once

#include "RecordingWindow.h"
#include "syncview/SyncWindowFactory.h"

// Local windows that write down what is done to them and go when the web API disposes of them;
// the window of the watched kind is kept at hand.
class RecordingWindowFactory : public SyncWindowFactory {
public:
    explicit RecordingWindowFactory(Kind watched) : watched(watched) {}

    BrowserWindowApi* create(Kind kind, SyncViewDispatcher&, BrowserWindowApi*) override
    {
        auto* window = new OwnedWindow;
        if (kind == watched)
            made = window;
        return window;
    }

    RecordingWindow* made = nullptr;

private:
    class OwnedWindow : public RecordingWindow {
    public:
        void api_destroy() override { delete this; }
    };

    const Kind watched;
};
