#pragma once

#include <QObject>
#include <QString>

#include "api/WebReply.h"
#include "channels/serverapi.h"

struct WebRequest;

// Owner of the synchronized windows and their JavaScript API. Without a remote peer the
// other side has no capabilities; the window roles ("preview", "display", "toolbox") are
// empty until the windows are built, so operations on them do nothing.
class WebApi : public QObject {
    Q_OBJECT
public:
    // Window-state bits of setWindowState's mask and state.
    enum WindowState {
        Visible = 0x1,
        OnTop = 0x2,
        Synchronized = 0x4,
        Minimized = 0x8,
        Fullscreen = 0x10,
        Normal = 0x20,
        Activated = 0x40,
        ForceForeground = 0x80,
    };

    // The process-wide object, created on the first call and living in the GUI thread.
    static WebApi* webapi();
    // Disconnects and schedules the object for deletion; the next webapi() makes a new one.
    static void destroyInstance();

    // The other side's capability text ("RAW_PDF" or empty); empty without a peer.
    QString getRemoteCapabilities();

    // Hands a whole capture request to the side that captures and returns its reply. Without a
    // peer the reply is error -8 "Client disconnected.".
    WebReply forwardHttpRequest(const WebRequest& request);
    // Tells the pages that a signature starts (true) or has ended (false).
    void notifyVarnookEvent(bool start);

    // Calls a function of the toolbox window's page with one text argument.
    void callToolboxAPI(const QString& function, const QString& argument);

    // Arranges the windows for a session mode, in the GUI thread, soon (any thread may call).
    void changeMode(serverapi::SessionMode newMode);

    // The preview of a capturing side mirrors the display window.
    bool useMirror = false;
    // Full-screen requests put the display window full screen on the pen display.
    bool displayDTUFullscreen = true;
    // Zoom base of the browser windows.
    int normalDPI = 100;

public slots:
    // Applies the window-state bits of mask to the named window ("preview", "display",
    // "toolbox") with their values in state.
    void setWindowState(int mask, int state, QString windowName);

private slots:
    void changeModeSlot(serverapi::SessionMode newMode);

private:
    WebApi();
    // The window of a role; nullptr for a role without window and for unknown names (logged).
    QObject* findWindow(const QString& windowName);

    int lastSplitMode = -1;
    int lastSessionMode = -1;
};

Q_DECLARE_METATYPE(serverapi::SessionMode)
