#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "channels/DataPacketMetaType.h"
#include "syncview/BrowserWindowApi.h"

class ContentView;
class QAction;
class QGridLayout;
class QMenu;
class SyncViewDispatcher;
class WebApi4jsFull;

// The toolbox ("toolbox"): a narrow window on the PC screen whose page drives the synchronized
// windows through the full page API. It keeps the preview glued to its right edge, hides and
// re-shows the preview with itself, offers the tray menu as its context menu and remembers its
// geometry per user ("zentrel_geometry").
//
// Pages built into the program (qrc:) are loaded directly; a relative address is taken as a page
// of this program's HTTPS service. Any other page is shown only after its detached ".sig"
// verifies, and then exactly as the bytes that were verified (no second fetch); otherwise the
// built-in toolbox page is shown and the refusal logged.
//
// GUI thread only, except api_callAPI, which blocks its (non-GUI) caller until the page answers.
class MainWindow : public QMainWindow, public BrowserWindowApi {
    Q_OBJECT
public:
    explicit MainWindow(SyncViewDispatcher* dispatcher, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The tray menu and its entry that opens the toolbox (hidden while the menu is the
    // toolbox's context menu); handed over by the tray dialog at start-up, may go away.
    static void setTrayMenu(QMenu* menu, QAction* activateAction);
    // The overlap between the toolbox's frame and the preview beside it.
    static int horizontalOffset();

    void api_loadUrl(QString url) override;
    void api_setSizeSync(bool) override {}
    bool api_isSizeSync() override { return false; }
    bool api_isLocal() override { return true; }
    QString api_callAPI(QString function, QString json) override;
    void api_move(int x, int y) override;
    void api_setWindowState(int mask, int state) override;
    int api_getWindowState() override;
    QRect api_getWindowGeometry() override;
    double api_getZoomFactor() override { return 1.0; }
    QPoint api_getGlobalPosition() override;
    void api_destroy() override { deleteLater(); }
    void api_mouseEvent(int, QPointF, int, int, int) override {}
    void api_simulatedMouseEvent(int, float, float, bool) override {}
    void api_wheelEvent(QPointF, int, int, int, int) override {}
    void api_keyEvent(int, int, int, QString) override {}
    void api_scroll(QPointF) override {}
    void api_drag(QPointF) override {}
    // The size is not used: places the preview beside the toolbox.
    void api_adaptSize(QSize) override;
    bool api_connectMouseSimulator(bool) override { return true; }
    void api_loadDefaultPage() override;
    QString api_getWindowName() override { return QStringLiteral("toolbox"); }
    int api_getWinId() override;
    void api_notify(QVariantMap event) override;
    bool api_isVisible() override { return isVisible(); }

    ContentView* view() const { return contentView; }
    bool previewRestorePending() const { return previewRestore; }

public slots:
    void handleEvent(DataPacket p);
    void showContextMenu(QPoint pos);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Moves the preview (and the placeholder of a preview on the other side) so that its left
    // edge meets the toolbox's frame at left.
    void placePreview(int left, int top);
    // Applies mask and state to the preview and the placeholder, when they exist.
    void setPreviewState(int mask, int state);

    SyncViewDispatcher* dispatcher;
    bool previewRestore = false;
    QWidget* centralWidget = nullptr;
    QGridLayout* gridLayout = nullptr;
    WebApi4jsFull* jsObject = nullptr;
    ContentView* contentView = nullptr;
};
