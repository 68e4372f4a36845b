/*
 * Shows a document's pages in a scrolling viewport and turns drags, coasting and a partner view's
 * moves into scroll positions. Painting decodes no page: paintEvent collects the page buffers the
 * drawer has finished, draws them or white pages in their place, then asks for the missing buffers
 * of the pages in view and their neighbours. A finished buffer or an arriving page queues an
 * update of the viewport, and the next paint picks it up. Zooming, fitting and resizing go through
 * SetZoom, which renews the scroll ranges before it repaints. Drags leave a speed behind that the
 * inertia timer spends after the release, and a second timer compares the document's last activity
 * with the lock timeout.
 */
#include "viewer/CImageView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QTimerEvent>
#include <algorithm>
#include <cmath>

#include "viewer/CImageDoc.h"
#include "viewer/CLectornApp.h"

namespace {

// The gap below every page, in document pixels.
const int pageGap = 20;
// The tablet lock is checked once a second.
const int lockCheckPeriodMs = 1000;
// The deceleration is taken per tick of this length, whatever the scroll period.
const int decelerationTickMs = 25;
// The fit leaves this much of the scale spare, so rounding never brings a scroll bar.
const double fitSpare = 0.001;

}  // namespace

const QColor CImageView::backgroundColour(0xAB, 0xAB, 0xAB);

// The drawer gets two functions: one that draws a page's buffer and one that reports results. The
// second posts the viewport's update as a queued call, so it may be called from a thread other
// than the GUI's.
CImageView::CImageView(CImageDoc* document, const Settings& settings, QWidget* parent)
    : QAbstractScrollArea(parent),
      document(document),
      now(&CImageDoc::tickNow),
      settings(settings),
      decelerationPerTick(decelerationTickMs * settings.deceleration / 1000.0),
      drawer([this](int page, double scale) { return renderBuffer(page, scale); },
             [port = viewport()] { QMetaObject::invokeMethod(port, "update", Qt::QueuedConnection); })
{
    setFrameShape(QFrame::NoFrame);
    // Qt no longer erases the viewport before a paint, so paintEvent must fill each pixel of the
    // area itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    lastDragTick = now();
    // A page that arrives is painted again (by the GUI thread, which the viewport's update reaches).
    if (document) {
        QWidget* port = viewport();
        document->setPageArrived(this,
                                 [port](int) { QMetaObject::invokeMethod(port, "update", Qt::QueuedConnection); });
    }
}

CImageView::~CImageView()
{
    // The drawer goes first because its drawing function uses this view and the document. The
    // document must still exist here, as forgetView is called on it.
    stopPrefetches();
    if (document)
        document->forgetView(this);
}

void CImageView::stopPrefetches()
{
    drawer.cancel();
    buffers.clear();
}

void CImageView::setClock(Clock clock)
{
    // The last drag time restarts on the new clock; otherwise dragTo would subtract times of two
    // different clocks.
    now = std::move(clock);
    lastDragTick = now();
}

int CImageView::clientWidth() const
{
    return viewport()->width();
}

int CImageView::clientHeight() const
{
    return viewport()->height();
}

void CImageView::setZoomLimits(double minimum, double maximum)
{
    zoomMinimum = minimum;
    zoomMaximum = maximum;
}

QSize CImageView::scaledDocumentSize() const
{
    // Each side is at least 1, even without a document or pages, because callers divide by the
    // width and height.
    const QSize size = document ? document->GetPageSize(0) : QSize();
    const double s = displayedScale();
    return QSize(std::max(1, static_cast<int>(size.width() * s)), std::max(1, static_cast<int>(size.height() * s)));
}

void CImageView::updateScrollRanges()
{
    // A range ends where the last pixel meets the viewport's edge: 1200 scaled pixels in a client
    // width of 800 give 0 to 400. A document that fits gets the range 0 to 0, which dragTo reads
    // as nothing to scroll.
    const QSize scaled = scaledDocumentSize();
    horizontalScrollBar()->setRange(0, std::max(0, scaled.width() - clientWidth()));
    horizontalScrollBar()->setPageStep(clientWidth());
    verticalScrollBar()->setRange(0, std::max(0, scaled.height() - clientHeight()));
    verticalScrollBar()->setPageStep(clientHeight());
}

void CImageView::SetZoom(double factor)
{
    // A factor outside the limits is brought to the nearest one, so ZoomIn and ZoomOut simply stop
    // there. The lock is not checked here but by the callers.
    zoom = std::min(std::max(factor, zoomMinimum), zoomMaximum);
    updateScrollRanges();
    viewport()->repaint();
}

void CImageView::ZoomIn()
{
    if (!locked)
        SetZoom(zoom + zoomStep);
}

void CImageView::ZoomOut()
{
    if (!locked)
        SetZoom(zoom - zoomStep);
}

void CImageView::Fit()
{
    if (locked)
        return;
    // The client width is measured at zoom 1, since scroll bars that come or go with the zoom
    // change the viewport's width. The user's zoom is put back at the end.
    const double current = zoom;
    SetZoom(1.0);
    const QSize size = document ? document->GetPageSize(0) : QSize();
    // A document 800 wide in a client width of 1000 gives 1.25 - 0.001 = 1.249, and so 999 scaled
    // pixels. With no width on either side the earlier fit stays.
    if (size.width() > 0 && clientWidth() > 0)
        fit = static_cast<double>(clientWidth()) / size.width() - fitSpare;
    // Setting the zoom again also computes the scroll ranges with the new fit.
    SetZoom(current);
}

QPoint CImageView::scrollPosition() const
{
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void CImageView::scrollTo(int x, int y)
{
    // Moving the bars calls scrollContentsBy before setValue returns. The flag keeps that call
    // from passing the move on to the partner, which would send it back here.
    followingPartner = true;
    horizontalScrollBar()->setValue(x);
    verticalScrollBar()->setValue(y);
    followingPartner = false;
}

void CImageView::ScrollToPageTop(int y)
{
    // y is in scaled pixels, like the scroll position, because it is divided by the scaled height.
    // The horizontal position is kept.
    const QSize scaled = scaledDocumentSize();
    ScrollToRelative(static_cast<double>(scrollPosition().x()) / scaled.width(),
                     static_cast<double>(y) / scaled.height(), true);
}

void CImageView::keepXInRange()
{
    const int scaledWidth = scaledDocumentSize().width();
    int x = scrollPosition().x();
    // Two pixels of overshoot are tolerated. With 1000 scaled pixels, a client width of 800 and x
    // at 250, 1048 exceeds 1000 and x becomes 200. A document narrower than the viewport gives a
    // negative x, which the scroll bar's range brings back to 0.
    if (x + clientWidth() - 2 > scaledWidth)
        x = x < 0 ? 0 : scaledWidth - clientWidth();
    else if (x < 0)
        x = 0;
    scrollTo(x, scrollPosition().y());
}

double CImageView::pageOffset(int page, double scale) const
{
    // Left edge of the page before scrolling. A page narrower than the viewport is centred in it:
    // 600 in 1000 gives 200. A wider page that is narrower than the document is centred in the
    // document: 1200 in 1400 gives 100. The document's widest page then starts at 0.
    const QSize pageSize = document->GetPageSize(page);
    const QSize docSize = document->GetPageSize(0);
    const double pw = pageSize.width() * scale;
    if (pw < clientWidth())
        return clientWidth() / 2.0 - pw / 2.0;
    if (pageSize.width() < docSize.width())
        return (docSize.width() * scale - pw) / 2.0;
    return 0.0;
}

CImageView::PagePoint CImageView::PageAtPoint(QPoint client) const
{
    // The result's point is in document pixels at scale 1, measured from the document's corner,
    // not the page's. The page is found by halving the range of pages, which relies on the bands
    // being ordered from top to bottom.
    PagePoint result;
    const double s = displayedScale();
    const QPoint scroll = scrollPosition();
    const int scaledWidth = scaledDocumentSize().width();
    const double centring = scaledWidth < clientWidth() ? clientWidth() / 2.0 - scaledWidth / 2.0 : 0.0;
    result.point = QPointF((client.x() + scroll.x() - centring) / s, (client.y() + scroll.y()) / s);
    int low = 1;
    int high = document ? document->pageCount() : 0;
    while (low <= high) {
        const int middle = (low + high) / 2;
        if (result.point.y() < document->GetPageTop(middle))
            high = middle - 1;
        else if (result.point.y() > document->GetPageBottom(middle))
            low = middle + 1;
        else {
            // The band includes the gap below the page, so a point in the gap belongs to the page
            // above it.
            result.page = middle;
            return result;
        }
    }
    // A point above the first band or below the last gets page 1, as does a view without a
    // document; the point itself is still filled in.
    result.page = 1;
    return result;
}

QRectF CImageView::FieldToClient(const Rectangle& field, QPoint scroll, int page, double scale) const
{
    // The field's sides are fractions of its page, and a scale of 0 or less means the displayed
    // one. A page 800 wide at scale 0.5 in a client width of 600 has the offset 100, so a field
    // with x 0.25 and w 0.5 runs from 200 to 400 when not scrolled.
    const double s = scale > 0.0 ? scale : displayedScale();
    const QSize pageSize = document->GetPageSize(page);
    const double top = document->GetPageTop(page);
    const double pw = pageSize.width() * s;
    const double ph = pageSize.height() * s;
    const double offset = pageOffset(page, s);
    const double left = field.x * pw - scroll.x() + offset;
    const double upper = field.y * ph + top * s - scroll.y();
    const double right = (field.x + field.w) * pw - scroll.x() + offset;
    const double lower = (field.y + field.h) * ph + top * s - scroll.y();
    return QRectF(QPointF(left, upper), QPointF(right, lower));
}

void CImageView::setLocked(bool on)
{
    // Locking ends a coast at once, and its speed is lost: unlocking does not resume it.
    locked = on;
    if (on)
        stopInertia();
}

void CImageView::stopInertia()
{
    speed = 0.0;
    inertiaTimer.stop();
}

void CImageView::inertiaStep()
{
    if (locked || !inertiaTimer.isActive())
        return;
    const QSize scaled = scaledDocumentSize();
    // Speed is in pixels per second, positive when the pointer moved down, which lowers the scroll
    // position. A period of 20 ms at speed 500 moves 10 pixels.
    double y = scrollPosition().y();
    if (scaled.height() > clientHeight())
        y -= settings.scrollPeriod * speed / 1000.0;
    ScrollToRelative(scrollPosition().x() / static_cast<double>(scaled.width()), y / scaled.height(), true);
    // The speed falls by a fixed amount per step and keeps its sign. With a deceleration of 1000
    // the amount is 25, so 60 becomes 35, then 10, then the coast stops. It falls even when the
    // document fits the height, so the timer ends there too.
    const double slower = std::fabs(speed) - decelerationPerTick;
    if (slower <= 0.0)
        stopInertia();
    else
        speed = std::copysign(slower, speed);
}

void CImageView::StartLockTimer()
{
    // A timeout of 0 or less turns the lock off. A running timer is left alone, so repeated calls
    // do not put off the next check.
    if (settings.lockTimeoutSeconds > 0 && !lockTimer.isActive())
        lockTimer.start(lockCheckPeriodMs, this);
}

void CImageView::StopLockTimer()
{
    lockTimer.stop();
}

void CImageView::ResetActivity()
{
    if (document)
        document->ResetActivity(now());
}

bool CImageView::idleTimedOut() const
{
    if (!document || settings.lockTimeoutSeconds <= 0)
        return false;
    const std::uint32_t tickNow = now();
    const std::uint32_t last = document->lastActivity();
    // The 32-bit millisecond count wraps after about 49.7 days. A present time below the last
    // activity is then counted from zero. The timeout must be exceeded: for 60 seconds, 60000 ms
    // is not enough and 60001 is.
    const std::uint32_t elapsed = tickNow >= last ? tickNow - last : tickNow;
    return elapsed > static_cast<std::uint32_t>(settings.lockTimeoutSeconds) * 1000u;
}

void CImageView::lockCheck()
{
    // The timer runs on after the event, so it is pushed again at each check while the view stays
    // idle.
    if (signingView && idleTimedOut())
        CLectornApp::instance().PushEvent(new Lectorn::Event(Lectorn::ET_LOCK));
}

void CImageView::pressAt(QPoint point)
{
    // Input counts as activity even while the view is locked; this holds for dragTo and releaseAt
    // too.
    ResetActivity();
    if (locked)
        return;
    // Stopping the coast also clears the speed, so a press released without a drag does not start
    // it again.
    dragStart = lastDrag = point;
    stopInertia();
}

void CImageView::dragTo(QPoint point)
{
    ResetActivity();
    if (locked)
        return;
    // A clock that went back, or wrapped, restarts the interval. The elapsed time is at least 1
    // because the speed is divided by it.
    std::uint32_t tickNow = now();
    if (tickNow < lastDragTick)
        lastDragTick = tickNow;
    std::uint32_t elapsed = tickNow - lastDragTick;
    if (elapsed == 0)
        elapsed = 1;
    // Moves that come faster than the scroll period are skipped without moving lastDrag, so their
    // distance is part of the next move that counts.
    if (elapsed < static_cast<std::uint32_t>(settings.scrollPeriod))
        return;
    lastDragTick = tickNow;
    // The speed is cleared before the distance is checked: if the last counted move is a pixel or
    // less, the release does not coast. lastDrag stays then, so slow movement adds up until it
    // passes one pixel.
    stopInertia();

    const bool horizontal = horizontalScrollBar()->maximum() > 0;
    const bool vertical = verticalScrollBar()->maximum() > 0;
    if (!horizontal && !vertical)
        return;
    const int dx = point.x() - lastDrag.x();
    const int dy = point.y() - lastDrag.y();
    if (std::abs(dx) <= 1 && std::abs(dy) <= 1)
        return;
    const QSize scaled = scaledDocumentSize();
    int x = scrollPosition().x();
    int y = scrollPosition().y();
    if (horizontal)
        x = std::min(std::max(x + lastDrag.x() - point.x(), 0), scaled.width());
    if (vertical) {
        y = std::min(std::max(y + lastDrag.y() - point.y(), 0), scaled.height());
        // Only vertical movement coasts. 30 pixels in 20 ms give 1500 pixels per second, held
        // within the maximum in both directions.
        speed = std::min(std::max(dy * 1000.0 / elapsed, -settings.maxSpeed), settings.maxSpeed);
    }
    ScrollToRelative(static_cast<double>(x) / scaled.width(), static_cast<double>(y) / scaled.height(), true);
    lastDrag = point;
}

void CImageView::releaseAt(QPoint)
{
    ResetActivity();
    if (locked)
        return;
    // The speed is what the last counted dragTo left; a zero speed starts no timer.
    if (settings.inertia && !inertiaTimer.isActive() && speed != 0.0)
        inertiaTimer.start(settings.scrollPeriod, this);
}

void CImageView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressAt(event->pos());
    else
        ResetActivity();
}

void CImageView::mouseMoveEvent(QMouseEvent* event)
{
    // Mouse tracking also delivers moves with no button held. They neither scroll nor count as
    // activity.
    if (event->buttons() & Qt::LeftButton)
        dragTo(event->pos());
}

void CImageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        releaseAt(event->pos());
    else
        ResetActivity();
}

void CImageView::mouseDoubleClickEvent(QMouseEvent*)
{
    ResetActivity();
}

void CImageView::wheelEvent(QWheelEvent*)
{
    // The base class is not called, so the wheel counts as activity but does not scroll.
    ResetActivity();
}

void CImageView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == inertiaTimer.timerId())
        inertiaStep();
    else if (event->timerId() == lockTimer.timerId())
        lockCheck();
    else
        QAbstractScrollArea::timerEvent(event);
}

void CImageView::resizeEvent(QResizeEvent* event)
{
    // The fit depends on the client width, so it is computed again. A locked view keeps its scale.
    QAbstractScrollArea::resizeEvent(event);
    if (locked)
        return;
    Fit();
}

void CImageView::scrollContentsBy(int, int)
{
    // The whole viewport is repainted instead of shifting its pixels, since the page buffers make
    // that cheap.
    viewport()->update();
    // A scroll bar moved by the user: the partner follows to the same fractions.
    if (!followingPartner && !locked && partnerView) {
        // Fractions let the two views differ in scale: y 500 of 2000 moves a partner 3000 high to
        // 750.
        const QSize scaled = scaledDocumentSize();
        const QPoint scroll = scrollPosition();
        const QSize other = partnerView->scaledDocumentSize();
        partnerView->scrollTo(static_cast<int>(static_cast<double>(scroll.x()) / scaled.width() * other.width()),
                              static_cast<int>(static_cast<double>(scroll.y()) / scaled.height() * other.height()));
    }
}

void CImageView::DrawPage(QPainter& painter, const QRect& target, double scale, int page)
{
    // An image not loaded yet is null and is asked of the document's worker by this call; the page
    // is drawn white until then.
    const CImageDoc::PageImage image = document->peekPage(page);
    const int gap = static_cast<int>(pageGap * scale);
    // The target is the page's whole band. Its lower part is the gap, 10 pixels at scale 0.5, and
    // is painted in the background colour.
    const QRect pageArea(target.left(), target.top(), target.width(), std::max(0, target.height() - gap));
    if (image) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(pageArea, *image);
    } else {
        painter.fillRect(pageArea, Qt::white);
    }
    painter.fillRect(QRect(target.left(), pageArea.bottom() + 1, target.width(), target.height() - pageArea.height()),
                     backgroundColour);
}

QImage CImageView::renderBuffer(int page, double scale)
{
    const QSize pageSize = document->GetPageSize(page);
    const int band = document->GetPageBottom(page) - document->GetPageTop(page) + 1;
    const QSize size(static_cast<int>(pageSize.width() * scale), static_cast<int>(band * scale));
    if (size.isEmpty())
        return QImage();
    // The new image holds undefined pixels; DrawPage covers the whole target, so none of them
    // show.
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    const QRect target(QPoint(0, 0), size);
    DrawPage(painter, target, scale, page);
    DrawOverlay(painter, target, scale, page);
    return image;
}

bool CImageView::paintPage(QPainter& painter, int page, double scale, QPointF at)
{
    const auto found = buffers.find(page);
    // A buffer of the right scale is drawn even when the page has changed since, which avoids a
    // flash of white. The result is true only when it is up to date.
    if (found != buffers.end() && found->second.key.scale == scale && !found->second.image.isNull()) {
        painter.drawImage(at, found->second.image);
        return found->second.key.generation == document->pageGeneration(page);
    }
    // Not drawn yet at this scale: an empty page of its size, with what lies over it.
    const QSize pageSize = document->GetPageSize(page);
    const int band = document->GetPageBottom(page) - document->GetPageTop(page) + 1;
    const QSize size(static_cast<int>(pageSize.width() * scale), static_cast<int>(band * scale));
    if (size.isEmpty())
        return false;
    const QRect target(at.toPoint(), size);
    const int gap = static_cast<int>(pageGap * scale);
    const QRect pageArea(target.left(), target.top(), target.width(), std::max(0, target.height() - gap));
    painter.fillRect(pageArea, Qt::white);
    painter.fillRect(QRect(target.left(), pageArea.bottom() + 1, target.width(), target.height() - pageArea.height()),
                     backgroundColour);
    // The overlay's pen, clip or transform must not reach the pages painted after this one.
    painter.save();
    DrawOverlay(painter, target, scale, page);
    painter.restore();
    return false;
}

void CImageView::collectDrawn(double scale)
{
    std::map<int, BufferDrawer::Drawn> drawn;
    drawer.collect(drawn);
    for (auto& entry : drawn) {
        // Buffers drawn before a zoom change have another scale and are dropped.
        if (entry.second.key.scale == scale)
            buffers[entry.first] = std::move(entry.second);
    }
}

std::pair<int, int> CImageView::pagesWithin(double top, double bottom, double scale) const
{
    const QPoint scroll = scrollPosition();
    const int pages = document ? document->pageCount() : 0;
    // When no page touches the range, first stays above last, and callers take that as an empty
    // range. Top and bottom are in viewport pixels.
    int first = pages + 1;
    int last = 0;
    for (int page = 1; page <= pages; ++page) {
        const double bandTop = document->GetPageTop(page) * scale - scroll.y();
        const double bandBottom = (document->GetPageBottom(page) + 1) * scale - scroll.y();
        if (bandBottom < top || bandTop > bottom)
            continue;
        first = std::min(first, page);
        last = page;
    }
    return {first, last};
}

void CImageView::askBuffers(int first, int last, double scale)
{
    // An empty range is passed on too, so the document stops holding the pages shown before.
    document->showPages(this, first, last);
    std::vector<BufferDrawer::Key> wanted;
    const auto want = [&](int page) {
        if (page < 1 || page > document->pageCount())
            return;
        const BufferDrawer::Key key{page, scale, document->pageGeneration(page)};
        const auto found = buffers.find(page);
        // The key holds the page's generation, so a changed page is asked for again while its old
        // buffer remains to be painted.
        if (found == buffers.end() || !(found->second.key == key))
            wanted.push_back(key);
    };
    for (int page = first; page <= last; ++page)
        want(page);
    // The pages in view are listed first, then the next and the previous one. Without this check,
    // the empty range 6 to 0 of a five-page document would ask for pages 1 and 5.
    if (first <= last) {
        want(last + 1);
        want(first - 1);
    }
    drawer.request(wanted);
    // Only the buffers of the pages shown stay, and those of the pages beside them: a zoomed page
    // is large.
    for (auto it = buffers.begin(); it != buffers.end();) {
        const bool near = first <= last && it->first >= first - 1 && it->first <= last + 1;
        if (near && it->second.key.scale == scale)
            ++it;
        else
            it = buffers.erase(it);
    }
}

void CImageView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    if (!document || paintingSuppressed) {
        painter.fillRect(area, backgroundColour);
        return;
    }
    // What no page covers gets the background (filled once, after the pages).
    QRegion uncovered(area);
    const double s = displayedScale();
    const QPoint scroll = scrollPosition();
    const double middle = clientHeight() / 2.0;
    collectDrawn(s);
    const std::pair<int, int> painted = pagesWithin(area.top(), area.bottom() + 1, s);
    bool pageChecked = false;
    for (int page = painted.first; page <= painted.second; ++page) {
        const double bandTop = document->GetPageTop(page) * s - scroll.y();
        const double bandBottom = (document->GetPageBottom(page) + 1) * s - scroll.y();
        // The current page is the one whose band crosses the viewport's middle, and the event is
        // pushed only when it changes. A paint of a small area may not include that page and then
        // changes nothing.
        if (!pageChecked && bandTop < middle && bandBottom > middle) {
            pageChecked = true;
            if (page != document->currentPage()) {
                document->setCurrentPage(page);
                CLectornApp::instance().PushEvent(new Lectorn::Event(Lectorn::ET_PAGE_CHANGED));
            }
        }
        const int left = static_cast<int>(pageOffset(page, s)) - scroll.x();
        const QPoint at(left, static_cast<int>(bandTop));
        paintPage(painter, page, s, at);
        const QSize pageSize = document->GetPageSize(page);
        uncovered -= QRect(at, QSize(static_cast<int>(pageSize.width() * s), static_cast<int>(bandBottom - bandTop)));
    }
    for (const QRect& rect : uncovered)
        painter.fillRect(rect, backgroundColour);
    // The whole viewport counts here, not just the painted area: a paint of one strip would
    // otherwise drop the buffers and page images of the rest.
    const std::pair<int, int> shown = pagesWithin(0, clientHeight(), s);
    askBuffers(shown.first, shown.second, s);
}
