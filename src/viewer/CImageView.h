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

#include "records/Rectangle.h"
#include "viewer/BufferDrawer.h"

class CImageDoc;
class QPainter;

// The scrolling view of a viewer window: the document's pages stacked one below the other,
// scaled to the view's width (the fit scale) and zoomed on top of that. It pans with the
// finger, pen or mouse, glides on after a vertical flick when inertia is on, keeps its partner
// in the other window at the same relative position, and makes the page in its middle the
// current page. Pages reach the screen through page buffers drawn once per scale, with the
// overlay (marks, signatures, frames) that the derived view paints into them. Whenever a page's
// buffer is asked for, the buffer of the next page (of the previous one at the end) is drawn
// ahead at the same scale on the view's drawing thread, so that paging finds it ready; DrawPage
// and DrawOverlay therefore run on that thread too. The thread draws one buffer at a time and
// only the newest of the requests that wait, so quick zooming costs at most one drawing aside.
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
    // Draws the page (at scale 1 in the document) into a buffer painter over target.
    virtual void DrawPage(QPainter& painter, const QRect& target, double scale, int page);
    virtual void DrawOverlay(QPainter& painter, const QRect& target, double scale, int page) = 0;
    virtual bool IsFreeMode() const = 0;
    virtual bool IsFreeModeMarked() const = 0;

    static const QColor backgroundColour;

protected:
    CImageDoc* doc() const { return document; }
    int clientWidth() const;
    int clientHeight() const;
    std::uint32_t tick() const { return now(); }
    // The page's buffer at the scale: redrawn when the page changed since it was drawn (or
    // taken from the drawing ahead, waited for while it runs); then a neighbour is drawn ahead.
    const QImage& pageBuffer(int page, double scale);
    // Waits for the buffer being drawn ahead and drops it and the requests that wait. A derived
    // view calls it before it loses what DrawOverlay reads.
    void stopPrefetches();
    // Waits until the drawing thread has drawn what was asked of it (kept for the next paint).
    void waitForDrawingsAhead() { drawer.waitIdle(); }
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
    struct Buffer {
        QImage image;
        double scale = 0.0;
        std::uint64_t generation = ~std::uint64_t(0);
    };
    // The page drawn at the scale, page image and overlay (any thread).
    QImage renderBuffer(int page, double scale);
    // Asks the drawing thread for the page's buffer; false when the page is out of range or its
    // buffer at the scale is up to date, drawn ahead or asked for.
    bool prefetch(int page, double scale);
    // Moves the page's buffer drawn ahead at the scale and generation into buffer, waiting for
    // it while it is being drawn; false when there is none (a request for it is dropped: the
    // caller draws it now).
    bool takePrefetched(int page, double scale, std::uint64_t generation, Buffer& buffer);
    // Drops buffers drawn ahead at another scale or of pages not next to first..last.
    void prunePrefetches(int first, int last, double scale);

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
    std::map<int, Buffer> buffers;
    // Buffers drawn ahead and taken from the drawing thread, and those of neighbour pages kept
    // from the screen.
    std::map<int, BufferDrawer::Drawn> ahead;
    // Last: its thread draws with the members above and is joined first.
    BufferDrawer drawer;
};
