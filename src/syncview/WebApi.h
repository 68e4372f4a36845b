#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>

#include "api/WebReply.h"
#include "channels/DataPacketMetaType.h"
#include "channels/serverapi.h"

struct WebRequest;
class BrowserWindowApi;
class ConsoleWindow;
class ForwardedRequestQueue;
class RequestMapper;
class SyncViewDispatcher;
class SyncWindowFactory;

// Owner of the synchronized windows and their JavaScript API, and this program's voice on the
// web-API packets of channel 100 (id 103): it forwards whole capture requests to the side that
// captures and runs those the other side forwards here, publishes files on both sides, opens
// and closes windows for the other side, and answers its questions about working mode and
// capabilities.
//
// It holds one slot per window role ("preview", "display", "toolbox") with a window of this
// process or a proxy of the peer's, arranged by the session mode and split mode whenever they
// change, plus the local placeholder of a preview on the other side. Local windows come from
// the installed SyncWindowFactory; without one the local roles stay empty and operations on
// them do nothing.
//
// Lives in the GUI thread. forwardHttpRequest, getRemoteCapabilities and getRemoteVarnookMode
// block their (request) thread on the peer's answer and touch no window; changeMode may be
// called from any thread.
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
    // The object when there is one; never makes one (for what runs while the program quits).
    static WebApi* existing();
    // Disconnects and schedules the object for deletion; the next webapi() makes a new one.
    static void destroyInstance();
    ~WebApi() override;

    // Installs the builder of local windows (start-up, GUI thread); replaces an earlier one.
    void setWindowFactory(std::unique_ptr<SyncWindowFactory> factory);
    // Called with true when the tray must show its disabled form (this side only serves a
    // server's session), false otherwise; set at start-up.
    void setTrayDisabledHook(std::function<void(bool disabled)> hook);

    // Whether the peer is there, as the command channel reports it; without it every request
    // to the peer fails at once.
    void setDispatcherConnected(bool connected);
    // Ends every wait for the peer's answer (the command channel went down).
    void unlockAllResponses();
    SyncViewDispatcher& syncDispatcher() { return *dispatcher; }

    // The other side's capability text ("RAW_PDF" or empty); empty without a peer.
    QString getRemoteCapabilities();
    // The other side's configured working mode; AUTO (1) without a peer.
    int getRemoteVarnookMode();

    // Hands a whole capture request to the side that captures and returns its reply; waits
    // without time limit, as long as the session holds. Without a peer, or when the wait is
    // ended because the session went down, the reply is error -8 "Client disconnected."; a
    // request too large for the other side to take is not sent and answered error -1, a response
    // too large for the other side to send comes back as error -5 saying so.
    WebReply forwardHttpRequest(const WebRequest& request);
    // Tells the pages that a signature starts (true) or has ended (false).
    void notifyVarnookEvent(bool start);

    // The port bound by the current HTTP listener; 0 while none listens.
    static int port();

    // Calls a function of the toolbox window's page with one text argument.
    void callToolboxAPI(const QString& function, const QString& argument);

    // Arranges the windows for a session mode, in the GUI thread, soon (any thread may call).
    void changeMode(serverapi::SessionMode newMode);

    // Asks the other side to bring its document viewer to the front.
    void sendBringLectornOnTop();
    // Tells the other side the size of this side's preview.
    void sendFakeMasterSize(QSize size);
    // Puts the preview window in front of everything.
    void raisePreviewWindow();

    // The role slot of a window name; unknown names (logged) give an always-empty slot.
    BrowserWindowApi*& findWindow(const QString& windowName);
    BrowserWindowApi* fakeMaster() const { return fakeMasterWindow; }
    int sessionModeArranged() const { return lastSessionMode; }
    int splitModeArranged() const { return lastSplitMode; }

    // The preview of a capturing side mirrors the display window.
    bool useMirror = false;
    // Full-screen requests put the display window full screen on the pen display.
    bool displayDTUFullscreen = true;
    // Zoom base of the browser windows.
    int normalDPI = 100;

    // Largest file content that the other side may publish here.
    static constexpr int maxPublishedContent = 64 * 1024 * 1024;

signals:
    void loadDefaultToolboxContent_signal();
    void setMouseSimulatorSignal(bool bConnect, bool& result);
    // The other side asks for the document viewer to come to the front.
    void bringLectornOnTop_signal();

public slots:
    void openUrl(QString url, bool sync, QString windowName);
    // Applies the window-state bits of mask to the named window ("preview", "display",
    // "toolbox") with their values in state.
    void setWindowState(int mask, int state, QString windowName);
    int getWindowState(QString windowName);
    // Shows the web console (made on the first request) with the page of the local console
    // server; false deletes it.
    void openConsole(bool show);
    ConsoleWindow* console() const { return consoleWindow.get(); }
    void notifyWindow(QString windowName, QVariantMap& evt);
    void closeWindow(QString windowName, bool blockRemoteCall = false);
    void openWindow(QString windowName, bool blockRemoteCall = false);
    void refreshTablet();
    void loadDefaultToolboxContent_slot();

    void registerAPIFunction(QString url, QString function);
    void unregisterAPIFunction(QString url);
    // Publishes a file inside the allowed folders; the URL path, empty when refused. With the
    // display window on the other side the file goes there too; one too large to send there is
    // not published (empty).
    QString publishFile(QString path, int timeout);
    void unpublishFile(QString path);
    // Publishes Base64 content as a temporary file named after fileName's base name; refused
    // (empty) as publishFile when too large for the other side.
    QString publishFileContent(QString fileName, QString base64, int timeout);
    QString getSettings(QString name);
    QString getSetting(QString name, QString section, QString key);
    QString loadFile(QString path);
    void saveFile(QString path, QString contents);

    // A web-API packet from the other side.
    void handleEvent(DataPacket p);

private slots:
    void changeModeSlot(serverapi::SessionMode newMode);
    void setMouseSimulatorSlot(bool bConnect, bool& result);
    void remoteWindowControl(QString windowName, bool bOpen);

public:
    // The web engine's default profile (GUI thread): cache in the user's cache folder, in memory
    // only, an earlier run's disk cache removed, and no visited links. The program calls it once
    // it serves, so that a start that cannot serve leaves the user's folders as they were, and
    // before any window of this object exists, so that no page loads under another cache.
    static void prepareWebProfile();

private:
    WebApi();

    // A new local window of `kind` (a SyncWindowFactory::Kind), or null.
    BrowserWindowApi* createLocal(int kind);
    BrowserWindowApi* newProxy(std::uint32_t windowId, const QString& name);
    // Disposes of the window in slot and empties it.
    static void destroySlot(BrowserWindowApi*& slot);
    // The same, only for a window of this process (local) or a proxy (!local).
    static void dropSlot(BrowserWindowApi*& slot, bool local);

    // Whether a file of `size` bytes at `path` may be published to the other side (logged when
    // not): what it takes of a published file, in a packet it takes.
    bool otherSideTakes(const QString& path, qint64 size) const;
    void sendPublishedFile(const QString& file, int timeout, const QString& urlPath);
    void receivePublishedFile(const DataPacket& packet);
    // Hands a forwarded request to the queue that runs them one after the other.
    void queueForwardedRequest(DataPacket packet);
    // Runs one on the queue's thread and answers it.
    void executeForwardedRequest(const DataPacket& packet);
    // A reply packet (id 105) to `request` of `type` with payload; when that is too large to
    // send, one with `refusal` instead (the other side waits for an answer either way).
    void reply(const DataPacket& request, std::uint16_t type, std::vector<std::uint8_t> payload,
               std::vector<std::uint8_t> refusal = {});
    // Publishes which roles hold a window of this process, for the dispatcher's thread.
    void noteLocalRoles();

    std::unique_ptr<SyncViewDispatcher> dispatcher;
    std::unique_ptr<SyncWindowFactory> factory;
    std::unique_ptr<RequestMapper> forwardedRequests;
    std::unique_ptr<ForwardedRequestQueue> forwardedQueue;
    std::function<void(bool)> trayDisabled;
    std::unique_ptr<ConsoleWindow> consoleWindow;

    int lastSplitMode = -1;
    int lastSessionMode = -1;
    BrowserWindowApi* previewWindow = nullptr;
    BrowserWindowApi* displayWindow = nullptr;
    BrowserWindowApi* toolboxWindow = nullptr;
    BrowserWindowApi* fakeMasterWindow = nullptr;
    BrowserWindowApi* noWindow = nullptr;
    // Bit (id - 101) set for each window id (101 preview, 102 display, 104 toolbox) whose role
    // holds a window of this process.
    std::atomic<unsigned> localRoles{0};
};

Q_DECLARE_METATYPE(serverapi::SessionMode)
