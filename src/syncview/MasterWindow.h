#pragma once

#include <QSize>
#include <QUrl>

#include "channels/DataPacketMetaType.h"
#include "syncview/MSWindow.h"

// The preview: the synchronized page on the PC screen, a tool window scaled down from the
// display window's size. While size synchronization is on it mirrors the user's input to the
// display and has the display follow its navigation; it keeps the toolbox window beside it.
// Its content view's geometry is kept per user ("master_geometry").
class MasterWindow : public MSWindow {
    Q_OBJECT
public:
    explicit MasterWindow(SyncViewDispatcher* dispatcher);
    ~MasterWindow() override;

    void api_loadUrl(QString url) override;
    void api_setSizeSync(bool on) override;
    double api_getZoomFactor() override { return zoom * scale; }
    void api_simulatedMouseEvent(int type, float x, float y, bool down) override;
    // Scales the preview to the display's content size (display pixels).
    void api_adaptSize(QSize size) override;
    QString api_getWindowName() override { return QStringLiteral("preview"); }

    int targetWidth() const { return previewWidth; }
    int targetHeight() const { return previewHeight; }
    QSize contentSize() const { return fixedSize; }

public slots:
    void handleEvent(DataPacket p);
    void scrollSlave(QPointF qPoint);
    void openOnSlave(QUrl url);

protected:
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void initWindow() override;

private:
    BrowserWindowApi* toolbox();

    QSize fixedSize;
    int previewWidth = 1024;
    int previewHeight = 768;
    // The last URL handed on to the display.
    QUrl lastUrl;
};
