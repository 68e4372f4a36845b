/*
 * Shows a document with its signature fields and pen strokes, and turns mouse and pen input into
 * scrolling, marking and requests to sign. LoadSignatureImages copies the document's entries into
 * a list for hit tests and an overlay for drawing, and the other methods work from these copies. A
 * tap on a waiting field goes through selectAt to RequestSign, which turns to the page, locks this
 * view and its partner, magnifies the field in both and queues an event with the screen
 * rectangles. A locked view ignores presses, drags, taps and the wheel until endSignRequest. Field
 * rectangles are fractions of the page, so they hold at any scale.
 */
#include "viewer/CSecondView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/desktop/MessageEvent.h"
#include "signpad/PenMouseSimulator.h"
#include "viewer/CImageDoc.h"
#include "viewer/CLectornApp.h"

namespace {

using TORVEX::SignPad::PenMouseSimulator;

const int waitingStatus = 2;
const int signedStatus = 1;
// Picture text up to this length is no picture.
const std::size_t shortestPicture = 10;
// Zoom to sign keeps the field this far from the left, right and bottom edges, and half as
// far again from the top.
const int ztsMargin = 80;
const double ztsTopMarginFactor = 1.5;
// Share of the client the magnified field may take, across and down.
const double ztsWidthShare = 0.9;
const double ztsHeightShare = 0.8;
// After a page switch the views settle this long before the field is magnified.
const std::chrono::milliseconds pageSwitchPause(300);
// Every magnification frame is this much larger than the one before.
const double frameGrowth = 1.04;
// Stroke points this close to the last one (on both axes) are skipped.
const int markPointDistance = 10;
// The hovered field's focus rectangle lies this far outside the field.
const int focusMargin = 2;
// The pen-down flag of a pen move.
const std::uintptr_t penDownFlag = 0x0001;

// The cast to short keeps the sign of each half: 0xFFFB is -5, a point left of or above the
// client, not 65531.
QPoint clientPoint(std::intptr_t lParam)
{
    return QPoint(static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF));
}

// A rectangle of 100 by 40 at (0, 0) scaled by 2 keeps its centre (50, 20) and becomes 200 by 80
// at (-50, -20).
QRectF scaledAbout(const QRectF& rect, double factor)
{
    const QPointF centre = rect.center();
    const QSizeF size = rect.size() * factor;
    return QRectF(centre.x() - size.width() / 2.0, centre.y() - size.height() / 2.0, size.width(), size.height());
}

// DrawOverlay casts scaled field edges to int, which is undefined for NaN and infinities, so such
// rectangles are sorted out on loading.
bool finite(const Rectangle& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h);
}

}  // namespace

// The top byte is the alpha: 0x64 is 100 of 255 and 0x32 is 50 of 255, so the page shows through
// the green.
const QColor CSecondView::markColour = QColor::fromRgba(0x6400FF00);
const QColor CSecondView::liveStrokeColour = QColor::fromRgba(0x3200FF00);
const QColor CSecondView::focusColour = QColor(Qt::black);

CSecondView::CSecondView(CImageDoc* document, const Settings& settings, const FieldSettings& fields, QWidget* parent)
    : CImageView(document, settings, parent), fields(fields)
{
    // The right button draws strokes and its double click removes them, so it must not open a
    // menu.
    setContextMenuPolicy(Qt::NoContextMenu);
}

CSecondView* CSecondView::partnerView() const
{
    return dynamic_cast<CSecondView*>(partner());
}

bool CSecondView::isTheSigningView() const
{
    return isSigningView();
}

// The pointer leads into the document's vector and is good only until that vector is changed in
// size. An index past the end gives null, which is how "no waiting entry" comes out for
// firstWaiting.
SignatureEntry* CSecondView::entryAt(std::size_t index) const
{
    std::vector<SignatureEntry>& entries = doc()->entries();
    return index < entries.size() ? &entries[index] : nullptr;
}

// Compares addresses, not ids, so entry must point into the document's own vector. A field of
// another document is not in the list and gives null. The result itself points into shown and does
// not outlive the next LoadSignatureImages.
const CSecondView::ShownEntry* CSecondView::shownOf(const SignatureEntry* entry) const
{
    for (const ShownEntry& item : shown) {
        if (entryAt(item.index) == entry)
            return &item;
    }
    return nullptr;
}

CSecondView::~CSecondView()
{
    // The buffers being drawn read the overlay: they end before it goes.
    stopPrefetches();
}

void CSecondView::LoadSignatureImages()
{
    shown.clear();
    auto drawn = std::make_shared<Overlay>();
    // The hovered entry is a pointer into the document's entries, which may have changed since it
    // was taken.
    hovered = nullptr;
    if (doc()) {
        // Held over the whole loop, so that the indexes, the statuses and the current document
        // belong together.
        std::lock_guard<std::mutex> guard(doc()->lock());
        const int document = doc()->currentDocumentLocked();
        const std::vector<SignatureEntry>& entries = doc()->entries();
        firstWaiting = entries.size();
        entryCount = entries.size();
        waitingId.clear();
        waitingDocument = -1;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const SignatureEntry& entry = entries[i];
            // firstWaiting equal to the size means none found yet. The search comes before the
            // document filter, so a waiting field of another document counts too: statuses 1, 2, 2
            // give index 1 whatever document is open.
            if (entry.status == waitingStatus && firstWaiting == entries.size()) {
                firstWaiting = i;
                waitingId = entry.id;
                waitingDocument = entry.documentIndex;
            }
            if (entry.documentIndex != document)
                continue;
            ShownEntry item;
            item.index = i;
            item.entry.id = entry.id;
            item.entry.page = entry.page;
            item.entry.rectangle = entry.rectangle;
            item.entry.status = entry.status;
            item.entry.documentIndex = entry.documentIndex;
            // A rectangle that is no number gives no field: nothing is sized or drawn from it.
            if (!finite(entry.rectangle))
                continue;
            shown.push_back(item);
            // Decoded before, off the GUI thread (CImageDoc::prepareFieldPictures).
            if (entry.image.image.size() > shortestPicture) {
                const QImage picture = doc()->fieldPicture(i);
                if (!picture.isNull())
                    drawn->signatureImages[entry.id] = picture;
            }
        }
    }
    drawn->shown = shown;
    drawn->firstWaiting = firstWaiting;
    {
        // The overlay is complete before it is published, and the lock covers just the pointer. A
        // drawing that still holds the old overlay keeps it alive through its shared pointer.
        std::lock_guard<std::mutex> guard(overlayLock);
        overlay = std::move(drawn);
    }
    // Comes after the exchange: a page redrawn before it would still be painted from the old
    // overlay.
    if (doc())
        doc()->MarkAllPagesDirty();
    keepXInRange();
}

// Finds waiting fields alone. Where fields overlap, the first in entry order wins; rect is written
// only on a hit.
SignatureEntry* CSecondView::FieldAtPoint(QPoint client, QRectF* rect) const
{
    for (const ShownEntry& item : shown) {
        if (item.entry.status != waitingStatus)
            continue;
        const QRectF r = FieldToClient(item.entry.rectangle, scrollPosition(), item.entry.page);
        if (r.contains(client)) {
            if (rect)
                *rect = r;
            return entryAt(item.index);
        }
    }
    return nullptr;
}

void CSecondView::selectAt(QPoint point)
{
    if (!doc() || doc()->signRequestPending.load() || isLocked())
        return;
    QRectF rect;
    SignatureEntry* under = FieldAtPoint(point, &rect);
    if (!under)
        return;
    if (!fields.freeMode && !fields.freeModeMarked) {
        // Only the first waiting entry of all, and only when it belongs to this document.
        if (entryAt(firstWaiting) != under)
            return;
    }
    RequestSign(under);
}

// Fails only when the view is locked. If the page is already current, inertia is still stopped and
// minimised windows are restored, but nothing is scrolled.
bool CSecondView::goToPage(int page)
{
    if (isLocked())
        return false;
    hovered = nullptr;
    stopInertia();
    CSecondView* other = partnerView();
    if (other)
        other->stopInertia();
    for (QWidget* window : {window(), other ? other->window() : nullptr}) {
        if (window && window->isMinimized())
            window->showNormal();
    }
    if (page == doc()->currentPage())
        return true;
    doc()->setCurrentPage(page);
    for (CSecondView* view : {this, other}) {
        if (!view)
            continue;
        view->Fit();
        // The scale is read after Fit, so the target matches the scale then in force: a page top
        // of 2000 at scale 0.5 scrolls to 1000.
        view->scrollTo(view->scrollPosition().x(), static_cast<int>(doc()->GetPageTop(page) * view->displayedScale()));
        // Painted at once, because the sleep below holds up the event loop and an update() would
        // show only after it.
        view->viewport()->repaint();
    }
    std::this_thread::sleep_for(pageSwitchPause);
    return true;
}

// A request made in the other view is handed on, so that signingRect is measured in the signing
// view and renderRect in its partner.
void CSecondView::RequestSign(SignatureEntry* entry)
{
    if (!isTheSigningView()) {
        if (CSecondView* other = partnerView())
            other->RequestSign(entry);
        return;
    }
    const ShownEntry* item = shownOf(entry);
    if (!item || !goToPage(item->entry.page))
        return;
    CSecondView* other = partnerView();
    // Not earlier, as goToPage refuses a locked view, and not later, as input that piles up during
    // the blocking animation must meet a locked view.
    setLocked(true);
    if (other)
        other->setLocked(true);
    StopLockTimer();

    const double z1 = ZoomToSign(entry, true);
    const double z2 = other ? other->ZoomToSign(entry, false) : z1;

    auto* event = new Lectorn::Event(Lectorn::ET_SIGN_REQUEST);
    event->entry = entry;
    // The field is measured after the scrolling and grown about its centre, just as magnify paints
    // it. With z1 3 and a zoom of 1.5 the ratio is 2, and a field 100 wide at x 200 becomes 200
    // wide at x 150.
    const QRectF mine =
        scaledAbout(FieldToClient(item->entry.rectangle, scrollPosition(), item->entry.page), z1 / zoomFactor());
    // The event carries screen coordinates, so the viewport's origin is added to the client
    // rectangle.
    const QPoint origin = viewport()->mapToGlobal(QPoint(0, 0));
    event->signingRect = {mine.x() + origin.x(), mine.y() + origin.y(), mine.width(), mine.height()};
    event->signingWindow = window();
    if (other) {
        const QRectF theirs = scaledAbout(
            other->FieldToClient(item->entry.rectangle, other->scrollPosition(), item->entry.page), z2 / zoomFactor());
        const QPoint otherOrigin = other->viewport()->mapToGlobal(QPoint(0, 0));
        event->renderRect = {theirs.x() + otherOrigin.x(), theirs.y() + otherOrigin.y(), theirs.width(),
                             theirs.height()};
        event->renderWindow = other->window();
    } else {
        event->renderRect = event->signingRect;
        event->renderWindow = nullptr;
    }
    // Set before the push: another thread may take the event at once, and a later store here could
    // overwrite a flag it has already cleared.
    doc()->signRequestPending.store(true);
    CLectornApp::instance().PushEvent(event);
}

// Works out where the field would lie once magnified to z and scrolls just far enough to bring
// that rectangle inside the margins. The zoom itself is left alone.
void CSecondView::scrollToSign(SignatureEntry* entry, double z, bool animate)
{
    const ShownEntry* item = shownOf(entry);
    if (!item)
        return;
    const double ratio = z / zoomFactor();
    const QPoint scroll = scrollPosition();
    const QRectF r = scaledAbout(FieldToClient(item->entry.rectangle, scroll, item->entry.page), ratio);
    const int cw = clientWidth();
    const int ch = clientHeight();
    int x = scroll.x();
    int y = scroll.y();
    // In a client 1000 wide the right limit is 920, so a right edge at 980 moves x by 60. The left
    // edge is tested first and wins when the field is too wide for both.
    if (r.left() < ztsMargin)
        x -= static_cast<int>(ztsMargin - r.left());
    else if (r.right() > cw - ztsMargin)
        x += static_cast<int>(r.right() - (cw - ztsMargin));
    const double topMargin = ztsTopMarginFactor * ztsMargin;
    if (r.top() < topMargin)
        y -= static_cast<int>(topMargin - r.top());
    else if (r.bottom() > ch - ztsMargin)
        y += static_cast<int>(r.bottom() - (ch - ztsMargin));
    // Already inside the margins: no animation and no repaint.
    if (x == scroll.x() && y == scroll.y())
        return;
    const QSize scaled = scaledDocumentSize();
    const int half = std::max(1, scrollPeriod() / 2);
    if (animate && fields.ztsDurationMs > 0) {
        // The animation starts from the top of the field's page, not from the present position.
        const int pageTop = static_cast<int>(doc()->GetPageTop(item->entry.page) * displayedScale());
        scrollTo(scroll.x(), pageTop);
        // With a period of 25 ms, half is 12 and a duration of 600 ms gives 50 steps. The max
        // calls keep both divisors above zero.
        const int steps = std::max(1, fields.ztsDurationMs / half);
        const double fromX = scroll.x();
        const double fromY = pageTop;
        for (int step = 1; step <= steps; ++step) {
            const std::uint32_t started = tick();
            const double fx = (fromX + (x - fromX) * step / steps) / scaled.width();
            const double fy = (fromY + (y - fromY) * step / steps) / scaled.height();
            scrollTo(static_cast<int>(fx * scaled.width()), static_cast<int>(fy * scaled.height()));
            viewport()->repaint();
            if (tick() - started < static_cast<std::uint32_t>(half))
                std::this_thread::sleep_for(std::chrono::milliseconds(half));
        }
    }
    // Lands exactly on the target, as the steps above round towards zero; without animation this
    // is the whole move.
    scrollTo(x, y);
    viewport()->repaint();
}

// Takes the smallest of the limit and the two zooms at which the field fills its share of the
// client. A field 100 pixels wide at fit scale in a client 1000 wide allows 900 / 100 = 9, so a
// limit of 4 decides. A field that rounds to no width or height sets no bound, which also avoids
// dividing by zero.
double CSecondView::signZoom(const ShownEntry& item) const
{
    const QSize page = doc()->GetPageSize(item.entry.page);
    const Rectangle& field = item.entry.rectangle;
    const double f = fitScale();
    const int fieldWidth = static_cast<int>(page.width() * field.w * f);
    const int fieldHeight = static_cast<int>(page.height() * field.h * f);
    double z = fields.ztsLimit;
    if (fieldWidth > 0)
        z = std::min(z, clientWidth() * ztsWidthShare / fieldWidth);
    if (fieldHeight > 0)
        z = std::min(z, clientHeight() * ztsHeightShare / fieldHeight);
    return z;
}

// Scrolls first, then magnifies about the field's new place. The returned zoom lets RequestSign
// work out the magnified rectangle; an entry not shown gives the present zoom.
double CSecondView::ZoomToSign(SignatureEntry* entry, bool animate)
{
    const ShownEntry* item = shownOf(entry);
    if (!item)
        return zoomFactor();
    const double z = signZoom(*item);
    scrollToSign(entry, z, animate);
    const double ratio = z / zoomFactor();
    // magnify takes the logarithm of the ratio, and a magnification of 0 means off for paintEvent,
    // so a ratio that is not positive and finite is kept out.
    if (z != zoomFactor() && std::isfinite(ratio) && ratio > 0.0)
        magnify(FieldToClient(item->entry.rectangle, scrollPosition(), item->entry.page), ratio, animate);
    return z;
}

// Changes the painting alone: zoomFactor and the scroll position stay, and paintEvent uses
// drawMagnified as long as magnification is above 0.
void CSecondView::magnify(const QRectF& field, double ratio, bool animate)
{
    magnifiedCentre = field.center();
    const int duration = fields.ztsDurationMs;
    if (animate && duration > 0 && ratio > 1.0) {
        // The number of growth steps that fit into the ratio: for 2 it is 1 / 0.0566, cut to 17,
        // and 500 ms then leave 29 ms a frame. A ratio below one step gives 0 frames and goes
        // straight to the final picture.
        const int frames = static_cast<int>(std::log2(ratio) / std::log2(frameGrowth));
        if (frames > 0) {
            const std::uint32_t frameTime = static_cast<std::uint32_t>(duration / frames);
            // The frames paint just the field and 140 pixels round it, which keeps each one cheap.
            magnifiedClip = field.adjusted(-140, -140, 140, 140);
            double factor = 1.0;
            for (int frame = 0; frame < frames; ++frame) {
                const std::uint32_t started = tick();
                magnification = factor;
                viewport()->repaint();
                if (tick() - started < frameTime)
                    std::this_thread::sleep_for(std::chrono::milliseconds(frameTime));
                factor *= frameGrowth;
            }
        }
    }
    // A null clip makes drawMagnified fill the whole viewport, so the last picture is complete and
    // has the exact ratio.
    magnifiedClip = QRectF();
    magnification = ratio;
    viewport()->repaint();
}

void CSecondView::drawMagnified(double ratio)
{
    QPainter painter(viewport());
    if (magnifiedClip.isNull())
        painter.fillRect(viewport()->rect(), backgroundColour);
    else
        painter.setClipRect(magnifiedClip);
    const double s = displayedScale();
    const QPoint scroll = scrollPosition();
    // The three calls scale about the field's centre, which stays in place: with centre 300 and
    // ratio 2, x 350 is drawn at 400.
    painter.translate(magnifiedCentre);
    painter.scale(ratio, ratio);
    painter.translate(-magnifiedCentre);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int page = 1; page <= doc()->pageCount(); ++page) {
        const double top = doc()->GetPageTop(page) * s - scroll.y();
        const double bottom = (doc()->GetPageBottom(page) + 1) * s - scroll.y();
        // Tested with the positions before magnification. With a ratio above 1 and the centre
        // inside the client, a page outside only moves further out.
        if (bottom < 0 || top > clientHeight())
            continue;
        paintPage(painter, page, s, QPointF(pageOffset(page, s) - scroll.x(), top));
    }
}

// Ends the magnified state of this view alone; the partner needs its own call, and
// signRequestPending is not touched here.
void CSecondView::endSignRequest()
{
    magnification = 0.0;
    setLocked(false);
    viewport()->update();
}

void CSecondView::ShowField(SignatureEntry* entry)
{
    const ShownEntry* item = shownOf(entry);
    if (!item || !goToPage(item->entry.page))
        return;
    // Each view brings the field where its zoom to sign would, without magnifying it.
    if (CSecondView* other = partnerView()) {
        // The partner moves first and without animation, as the animation of this view blocks
        // until it has run. Its own list and zoom are used because its client may differ in size.
        if (const ShownEntry* theirs = other->shownOf(entry))
            other->scrollToSign(entry, other->signZoom(*theirs), false);
    }
    scrollToSign(entry, signZoom(*item), true);
}

void CSecondView::ScrollToRelative(double x, double y, bool withPartner)
{
    hovered = nullptr;
    const QSize scaled = scaledDocumentSize();
    scrollTo(static_cast<int>(x * scaled.width()), static_cast<int>(y * scaled.height()));
    viewport()->update();
    CImageView* other = partner();
    if (withPartner && other) {
        const QSize theirs = other->scaledDocumentSize();
        other->scrollTo(static_cast<int>(x * theirs.width()), static_cast<int>(y * theirs.height()));
        other->viewport()->update();
    }
}

// Draws strokes first, then signature pictures, then the frames of waiting fields, so that later
// ones cover earlier ones. It reads the overlay and not shown, which LoadSignatureImages may be
// rebuilding meanwhile.
void CSecondView::DrawOverlay(QPainter& painter, const QRect& target, double scale, int page)
{
    std::shared_ptr<const Overlay> drawn;
    {
        std::lock_guard<std::mutex> guard(overlayLock);
        drawn = overlay;
    }
    const QSize pageSize = doc()->GetPageSize(page);
    const int w = static_cast<int>(pageSize.width() * scale);
    const int h = static_cast<int>(pageSize.height() * scale);
    painter.save();
    painter.translate(target.topLeft());

    const std::vector<CImageDoc::Stroke> strokes = doc()->strokesOf(page);
    if (!strokes.empty()) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        // Strokes are kept in unscaled page pixels. Scaling the painter scales the pen too: a
        // width of 20 is drawn 10 wide at scale 0.5. The inner save and restore keep this from the
        // fields below.
        painter.scale(scale, scale);
        QPen pen(markColour, fields.markPenWidth);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        for (const CImageDoc::Stroke& stroke : strokes) {
            if (stroke.size() >= 2)
                painter.drawPolyline(stroke.data(), static_cast<int>(stroke.size()));
        }
        painter.restore();
    }

    for (const ShownEntry& item : drawn->shown) {
        const SignatureEntry& entry = item.entry;
        if (entry.page != page || (entry.status != signedStatus && entry.status != 0))
            continue;
        const auto image = drawn->signatureImages.find(entry.id);
        if (image == drawn->signatureImages.end())
            continue;
        const int left = static_cast<int>(entry.rectangle.x * w);
        const int top = static_cast<int>(entry.rectangle.y * h);
        // QRect corners are inclusive: x 0.25 and w 0.5 on a page 800 wide give left 200 and right
        // 601, and the picture covers columns 200 to 600.
        const int right = static_cast<int>(entry.rectangle.w * w + left + 1);
        const int bottom = static_cast<int>(entry.rectangle.h * h + top + 1);
        painter.drawImage(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)), image->second);
    }

    QPen framePen(fields.fieldColour, fields.fieldWidth);
    framePen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(framePen);
    painter.setBrush(Qt::NoBrush);
    for (const ShownEntry& item : drawn->shown) {
        const SignatureEntry& entry = item.entry;
        if (entry.page != page || entry.status != waitingStatus)
            continue;
        // freeModeMarked frames every waiting field of the page, freeMode alone frames none, and
        // otherwise just the first waiting entry gets a frame.
        if (!fields.freeModeMarked && (fields.freeMode || item.index != drawn->firstWaiting))
            continue;
        const int left = static_cast<int>(entry.rectangle.x * w - 1);
        const int top = static_cast<int>(entry.rectangle.y * h - 1);
        const int right = static_cast<int>(entry.rectangle.w * w + left + 1);
        const int bottom = static_cast<int>(entry.rectangle.h * h + top + 1);
        const QRect frame = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).adjusted(1, 1, -1, -1);
        // A pen is centred on its line, so half its width is taken off each side to keep the frame
        // within the rectangle: 2 pixels for a width of 4.
        const double inset = fields.fieldWidth / 2.0;
        painter.drawRect(QRectF(frame).adjusted(inset, inset, -inset, -inset));
    }
    painter.restore();
}

// Stores the point relative to its page's top, so the stroke stays with the page however the view
// is scrolled or scaled.
void CSecondView::strokePoint(QPoint point)
{
    const PagePoint at = PageAtPoint(point);
    const QPointF onPage(at.point.x(), at.point.y() - doc()->GetPageTop(at.page));
    if (stroking) {
        // Measured in client pixels: after (100, 100) the point (108, 110) is skipped and (111,
        // 100) is taken.
        if (std::abs(point.x() - lastMarkPoint.x()) <= markPointDistance &&
            std::abs(point.y() - lastMarkPoint.y()) <= markPointDistance)
            return;
        // Crossing to another page starts a new stroke there, as strokes are kept and drawn by
        // page.
        doc()->addStrokePoint(at.page, onPage, at.page != strokePage);
    } else {
        doc()->addStrokePoint(at.page, onPage, true);
    }
    stroking = true;
    strokePage = at.page;
    lastMarkPoint = point;
    doc()->MarkPageDirty(at.page);
    viewport()->update();
    if (CImageView* other = partner())
        other->viewport()->update();
}

// Also called on releases without a stroke, hence the test. Clearing stroking makes the next point
// begin a new stroke.
void CSecondView::endStroke()
{
    if (stroking)
        doc()->MarkPageDirty(strokePage);
    stroking = false;
}

// The pointer chooses the page, not the stroke: the last one drawn on that page goes, wherever it
// lies.
void CSecondView::removeLastStroke(QPoint point)
{
    const int page = PageAtPoint(point).page;
    if (!doc()->removeLastStroke(page))
        return;
    doc()->MarkPageDirty(page);
    viewport()->update();
    if (CImageView* other = partner())
        other->viewport()->update();
}

void CSecondView::pointerDown(QPoint point)
{
    ResetActivity();
    if (isLocked())
        return;
    pressAt(point);
}

// Shared by mouse and pen. The pen reports no right button, so it draws strokes only in mark mode.
// hoverAt comes last, so it tests the fields where a drag has left them.
void CSecondView::pointerMove(QPoint point, bool leftHeld, bool rightHeld)
{
    ResetActivity();
    if (isLocked())
        return;
    if (rightHeld || (leftHeld && markMode))
        strokePoint(point);
    else if (leftHeld)
        dragTo(point);
    hoverAt(point);
}

void CSecondView::hoverAt(QPoint point)
{
    if (!fields.freeMode)
        return;
    const SignatureEntry* under = FieldAtPoint(point);
    // Repaints only when the field under the pointer changes; leaving a field gives null and so
    // removes its focus rectangle.
    if (under == hovered)
        return;
    hovered = under;
    viewport()->update();
}

// Painted straight on the viewport and not in the overlay, so a change of hover makes no page
// dirty.
void CSecondView::drawFocus()
{
    const ShownEntry* item = hovered ? shownOf(hovered) : nullptr;
    if (!item)
        return;
    const QRect field = FieldToClient(item->entry.rectangle, scrollPosition(), item->entry.page).toAlignedRect();
    QPainter painter(viewport());
    painter.setPen(QPen(focusColour, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one column past the rectangle's width, hence the -1: a field
    // over columns 10 to 59 gets its lines at 8 and 61.
    painter.drawRect(field.adjusted(-focusMargin, -focusMargin, focusMargin - 1, focusMargin - 1));
}

void CSecondView::pointerUp(QPoint point)
{
    ResetActivity();
    if (isLocked())
        return;
    if (markMode) {
        endStroke();
        return;
    }
    // The press is finished before selectAt, because a request to sign may turn the page and lock
    // the view. In mark mode neither runs, so a stroke that ends on a field selects nothing.
    releaseAt(point);
    selectAt(point);
}

bool CSecondView::penMessage(const Platform::Desktop::MessageEvent& message)
{
    switch (message.message) {
        case PenMouseSimulator::WM_PENMOUSE_DOWN:
            pointerDown(clientPoint(message.lParam));
            return true;
        case PenMouseSimulator::WM_PENMOUSE_UP:
            pointerUp(clientPoint(message.lParam));
            return true;
        case PenMouseSimulator::WM_PENMOUSE_MOVE:
            pointerMove(clientPoint(message.lParam), (message.wParam & penDownFlag) != 0, false);
            return true;
        // Taken without action: the down and up messages already do the work of a click.
        case PenMouseSimulator::WM_PENMOUSE_CLICK:
            return true;
        default:
            return false;
    }
}

bool CSecondView::viewportEvent(QEvent* event)
{
    // The type is tested before the cast, and a message penMessage does not take goes on to the
    // base class.
    if (event->type() == Platform::Desktop::MessageEvent::eventType() &&
        penMessage(*static_cast<Platform::Desktop::MessageEvent*>(event)))
        return true;
    return CImageView::viewportEvent(event);
}

void CSecondView::paintEvent(QPaintEvent* event)
{
    // While magnified, neither the base class nor the focus rectangle paints; both use unmagnified
    // positions.
    if (magnification > 0.0) {
        drawMagnified(magnification);
    } else {
        CImageView::paintEvent(event);
        drawFocus();
    }
}

// A right press starts nothing by itself: its stroke begins with the first move.
void CSecondView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pointerDown(event->pos());
    else
        ResetActivity();
}

void CSecondView::mouseMoveEvent(QMouseEvent* event)
{
    pointerMove(event->pos(), (event->buttons() & Qt::LeftButton) != 0, (event->buttons() & Qt::RightButton) != 0);
}

void CSecondView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pointerUp(event->pos());
    } else if (event->button() == Qt::RightButton) {
        ResetActivity();
        if (!isLocked())
            endStroke();
    }
}

// Qt sends this in place of the second press, so a left double click does not reach pointerDown.
void CSecondView::mouseDoubleClickEvent(QMouseEvent* event)
{
    ResetActivity();
    if (event->button() == Qt::RightButton && !isLocked())
        removeLastStroke(event->pos());
}

void CSecondView::wheelEvent(QWheelEvent* event)
{
    ResetActivity();
    if (isLocked())
        return;
    const int delta = event->angleDelta().y();
    CSecondView* other = partnerView();
    if (event->modifiers() & Qt::ControlModifier) {
        for (CSecondView* view : {this, other}) {
            if (!view)
                continue;
            if (delta > 0)
                view->ZoomIn();
            else
                view->ZoomOut();
        }
        return;
    }
    const QSize scaled = scaledDocumentSize();
    // The wheel's delta is used as pixels, and a positive one moves up: y 500 with delta 120 goes
    // to 380, which is 0.095 of a height of 4000. The partner scrolls to the same fraction.
    ScrollToRelative(static_cast<double>(scrollPosition().x()) / scaled.width(),
                     static_cast<double>(scrollPosition().y() - delta) / scaled.height(), true);
}
