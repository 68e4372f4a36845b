#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QRect>

class MirrorWindow;
class QLabel;

// The copy of one web-engine pop-up over the MirrorWindow: placed where the pop-up lies on the
// pen display, scaled like the mirror, and refreshed with each copy of the display window. With
// no compositor on X11 it cannot be a nearly transparent catcher over a picture drawn into the
// mirror, so it shows the pop-up's copy itself (frameless, never activated). Clicks on it go to
// the mirror, which hands them to the display window: a release is delivered at the press point.
//
// GUI thread only.
class MirrorChildWidget : public QMainWindow {
    Q_OBJECT
public:
    enum Mode { DwmThumbnail = 1, PixelCopy = 2 };

    // originalWidget (the pop-up) and targetWidget (the mirror window) are not owned.
    MirrorChildWidget(QWidget* originalWidget, QWidget* targetWidget);
    ~MirrorChildWidget() override;

    // The pop-up as it was given, for matching even while it is being destroyed.
    QWidget* original() const { return originalRaw; }
    // The pop-up while it exists.
    QWidget* popup() const { return originalWidget; }
    int offsetXValue() const { return offsetX; }
    int offsetYValue() const { return offsetY; }
    QPoint lastPress() const { return pressPoint; }

public slots:
    void repaintAll();
    // Copies rct of the pop-up window srcWndId (its whole client area when rct is empty).
    void snapshot(int srcWndId, QRect rct);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where the pop-up lies on the right-most monitor, mapped onto the mirror window.
    void place();

    QWidget* originalRaw;
    QPointer<QWidget> originalWidget;
    QPointer<QWidget> targetWidget;
    QPointer<MirrorWindow> mirrorWindow;
    int offsetX = 0;
    int offsetY = 0;
    int mode = PixelCopy;
    QPoint pressPoint;
    QLabel* pictureLabel = nullptr;
};
