#pragma once

#include <functional>

// What the session state and the relay endpoint need of the layers above the channels: the
// command-channel backend, the tray dialog and the synchronized windows. The service host
// fills these in once at start-up, before the session protocol is set up; tests fill in their
// own. A hook left empty does nothing.
struct SessionHooks {
    // Creates the command-channel backend and starts its thread.
    std::function<void()> startBackend;
    // Stops the backend: terminates the root channel, waits for the backend's thread and its
    // event reader, and lets the backend go.
    std::function<void()> stopBackend;
    // Shows in the tray whether a peer is connected, and refreshes the mode text there.
    std::function<void(bool connected)> trayConnected;
    // The session mode changed (a serverapi::SessionMode): the windows are arranged for it.
    std::function<void(int sessionMode)> sessionModeChanged;

    static void install(const SessionHooks& hooks);
    // The installed hooks (any thread); empty ones while none are installed.
    static const SessionHooks& installed();
};
