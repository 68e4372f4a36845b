#pragma once

class BrowserWindowApi;
class SyncViewDispatcher;

// Builds the local windows of the synchronized-window roles for WebApi: the toolbox, the
// display window on the pen display, the preview on the PC screen (or the mirror of the display
// window that stands in for it), and the placeholder of a preview that runs on the other side.
// The windows themselves belong to the layers that show web content; the service host installs
// a factory at start-up. Without one, or when a kind cannot be built, WebApi leaves the role
// empty and every operation on it does nothing.
class SyncWindowFactory {
public:
    enum class Kind {
        Toolbox,     // the main window with the toolbox page
        Display,     // the window on the pen display
        Preview,     // the preview on the PC screen
        Mirror,      // a preview that shows the display window (INI "useMirror")
        FakeMaster,  // the local placeholder of a preview on the other side
    };

    virtual ~SyncWindowFactory() = default;
    // A new window of `kind` on the GUI thread, or null. `display` is the display window's slot
    // for a mirror (may be null). WebApi owns the window and disposes of it with api_destroy().
    virtual BrowserWindowApi* create(Kind kind, SyncViewDispatcher& dispatcher, BrowserWindowApi* display) = 0;
};
