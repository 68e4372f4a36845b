#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "records/Rectangle.h"
#include "viewer/BufferDrawer.h"

class CImageDoc;
class QPainter;

// The scrolling view of a viewer window: the document's pages stacked one below the other,
// scaled to the view's width (the fit scale) and zoomed on top of that. It pans with the
// finger, pen or mouse, glides on after a vertical flick when inertia is on, keeps its partner
// in the other window at the same relative position, and makes the page in its middle the
// current page. The GUI thread only paints what is ready: pages reach the screen through page
// buffers (the page's picture scaled, with the overlay of marks, signatures and frames that the
// derived view paints into them), which the view's drawing thread draws, the pages shown first and
// then the ones beside them; a page whose buffer is not drawn yet at the scale shown is painted as
// an empty page of its size with its overlay, and is painted again once its buffer is drawn, as
// it is when its picture arrives from the document. DrawPage and DrawOverlay therefore run on the
// drawing thread, and DrawOverlay on the GUI thread as well. The view tells the document which
// pages it shows, so that those are decoded first and kept while shown.
class CImageView : public QAbstractScrollArea {
public:
    // Milliseconds of a steady clock; tests put their own clock in.
    using Clock = std::function<std::uint32_t()>;

    struct Settings {
        bool inertia = false;
        int scrollPeriod = 50;         // ms between drag steps and inertia ticks
        double maxSpeed = 10000.0;     // px/s
        double deceleration = 1000.0;  // px/s lost per second (taken per 25 ms tick)
        int lockTimeoutSeconds = 0;    // 0: no tablet lock
    };

    struct PagePoint {
        QPointF point;  // in document pixels at scale 1
        int page = 1;
    };

    CImageView(CImageDoc* document, const Settings& settings, QWidget* parent = nullptr);
    ~CImageView() override;

    void setPartner(CImageView* view) { partnerView = view; }
    CImageView* partner() const { return partnerView; }
    void setSigningView(bool on) { signingView = on; }
    bool isSigningView() const { return signingView; }
    void setClock(Clock clock);

    // Milliseconds between drag steps and inertia ticks.
    int scrollPeriod() const { return settings.scrollPeriod; }

    double fitScale() const { return fit; }
    double zoomFactor() const { return zoom; }
    double displayedScale() const { return fit * zoom; }
    // Factor bounds on top of the fit scale.
    void setZoomLimits(double minimum, double maximum);
    double minimumZoom() const { return zoomMinimum; }
    double maximumZoom() const { return zoomMaximum; }

    void SetZoom(double factor);
    void ZoomIn();
    void ZoomOut();
    void Fit();

    QPoint scrollPosition() const;
    // Scaled document size (each at least 1).
    QSize scaledDocumentSize() const;
    void scrollTo(int x, int y);
    void ScrollToPageTop(int y);
    void keepXInRange();

    PagePoint PageAtPoint(QPoint client) const;
    // The field in client pixels at the given scroll position and scale (0: the current one).
    QRectF FieldToClient(const Rectangle& field, QPoint scroll, int page, double scale = 0.0) const;

    void setLocked(bool on);
    bool isLocked() const { return locked; }
    void setPaintingSuppressed(bool on) { paintingSuppressed = on; }

    double velocity() const { return speed; }
    bool inertiaRunning() const { return inertiaTimer.isActive(); }
    void stopInertia();
    // One tick of the glide (what the inertia timer runs).
    void inertiaStep();

    void StartLockTimer();
    void StopLockTimer();
    bool lockTimerRunning() const { return lockTimer.isActive(); }
    // One check of the user's inactivity (what the lock timer runs every second).
    void lockCheck();
    // Whether the user has been idle longer than the lock timeout (never without one).
    bool idleTimedOut() const;
    void ResetActivity();

    // The press, move and release of the left button (or the pen) at a client point.
    void pressAt(QPoint point);
    void dragTo(QPoint point);
    void releaseAt(QPoint point);

    virtual void ScrollToRelative(double x, double y, bool withPartner) = 0;
    // Draws the page (at scale 1 in the document) into a buffer painter over target: its picture
    // when the document has it, an empty page otherwise. Waits for nothing.
    virtual void DrawPage(QPainter& painter, const QRect& target, double scale, int page);
    virtual void DrawOverlay(QPainter& painter, const QRect& target, double scale, int page) = 0;
    virtual bool IsFreeMode() const = 0;
    virtual bool IsFreeModeMarked() const = 0;

    static const QColor backgroundColour;

    // Waits until the drawing thread has drawn what was asked of it (painted at the next paint):
    // for tests and benchmarks, never the GUI thread's own work.
    void waitForDrawingsAhead() { drawer.waitIdle(); }

protected:
    CImageDoc* doc() const { return document; }
    int clientWidth() const;
    int clientHeight() const;
    std::uint32_t tick() const { return now(); }
    // Paints the page's band (its top at top, its left edge at left, in client pixels) at the
    // scale: its buffer as last drawn at that scale, or an empty page with its overlay. True when
    // that buffer is up to date. Asks for nothing.
    bool paintPage(QPainter& painter, int page, double scale, QPointF at);
    // Waits for the buffer being drawn and drops it and the requests that wait. A derived view
    // calls it before it loses what DrawOverlay reads.
    void stopPrefetches();
    // The page's horizontal offset on screen at the scale.
    double pageOffset(int page, double scale) const;
    void updateScrollRanges();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The page drawn at the scale, page image and overlay (the drawing thread).
    QImage renderBuffer(int page, double scale);
    // Takes what the drawing thread drew into buffers (those at the scale).
    void collectDrawn(double scale);
    // Asks the drawing thread for the buffers at the scale of the pages first..last that are not
    // up to date, then of the pages beside them; tells the document what is shown.
    void askBuffers(int first, int last, double scale);
    // The pages whose band lies in the client rows top..bottom at the scale (first > last: none).
    std::pair<int, int> pagesWithin(double top, double bottom, double scale) const;

    CImageDoc* document;
    CImageView* partnerView = nullptr;
    Clock now;
    double fit = 1.0;
    double zoom = 1.0;
    double zoomMinimum = 0.2;
    double zoomMaximum = 3.0;
    const double zoomStep = 0.1;
    bool signingView = false;
    bool locked = false;
    bool paintingSuppressed = false;
    bool followingPartner = false;

    const Settings settings;
    const double decelerationPerTick;
    QPoint dragStart;
    QPoint lastDrag;
    std::uint32_t lastDragTick = 0;
    double speed = 0.0;
    QBasicTimer inertiaTimer;
    QBasicTimer lockTimer;
    // The buffers drawn of the pages shown and of those beside them, at the scale shown.
    std::map<int, BufferDrawer::Drawn> buffers;
    // Last: its thread draws with the members above and is joined first.
    BufferDrawer drawer;
};
