#pragma once

#include <QMainWindow>

#include "syncview/BrowserWindowApi.h"

class QLabel;

// The placeholder of a preview that the client side of a remote session shows outside the
// remote desktop: a white tool window titled like the preview, sized from the client's
// preview and asking that preview to the front when clicked or shown. Moving it by hand moves
// the toolbox along. WebApi keeps it in a slot of its own and uses only api_adaptSize,
// api_setWindowState and api_destroy; the other window operations do nothing here.
class FakeMasterWindow : public QMainWindow, public BrowserWindowApi {
    Q_OBJECT
public:
    explicit FakeMasterWindow(QWidget* parent = nullptr);
    ~FakeMasterWindow() override = default;

    // Scales the placeholder to the client's preview size.
    void api_adaptSize(QSize size) override;
    void api_setWindowState(int mask, int state) override;
    void api_destroy() override { delete this; }

    void api_loadUrl(QString) override {}
    void api_setSizeSync(bool) override {}
    bool api_isSizeSync() override { return false; }
    bool api_isLocal() override { return true; }
    QString api_callAPI(QString, QString) override { return QString(); }
    void api_move(int, int) override {}
    int api_getWindowState() override { return 0; }
    QRect api_getWindowGeometry() override { return QRect(); }
    double api_getZoomFactor() override { return 1.0; }
    QPoint api_getGlobalPosition() override { return QPoint(); }
    void api_mouseEvent(int, QPointF, int, int, int) override {}
    void api_simulatedMouseEvent(int, float, float, bool) override {}
    void api_wheelEvent(QPointF, int, int, int, int) override {}
    void api_keyEvent(int, int, int, QString) override {}
    void api_scroll(QPointF) override {}
    void api_drag(QPointF) override {}
    bool api_connectMouseSimulator(bool) override { return true; }
    void api_loadDefaultPage() override {}
    QString api_getWindowName() override { return QStringLiteral("FakeMasterWindow"); }
    int api_getWinId() override { return 0; }
    void api_notify(QVariantMap) override {}
    bool api_isVisible() override { return isVisible(); }

    int targetWidth() const { return width; }
    int targetHeight() const { return height; }
    double sizeScale() const { return scale; }

protected:
    bool event(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Asks the preview (wherever it runs) to come to the front.
    void raisePreview();

    double scale = 1.0;
    int width = 0;
    int height = 0;
};
