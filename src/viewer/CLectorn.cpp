/*
 * Runs a signing session: loads the request's document, shows it in a render window and, when the
 * pad monitor's left edge is not 0, in a second signing window, and hands the session's events to
 * the caller. The calling thread opens, loops in WaitEvent, calls Refresh to resume after a sign
 * request and ends with Close. Work on windows goes to the GUI thread through runOnGui. Requests
 * to raise a window or to cancel are posted to the application object's queue, which WaitEvent
 * empties, so they take effect when that loop reaches them.
 */
#include "viewer/CLectorn.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/desktop/GuiThread.h"
#include "records/CaptureNames.h"
#include "records/PdfConfiguration.h"
#include "signpad/MonitorEnumerator.h"
#include "viewer/CImageDoc.h"
#include "viewer/CLectornApp.h"
#include "viewer/CSecondWindow.h"
#include "viewer/CUnlockDlg.h"

namespace Lectorn {

namespace {

using Platform::Desktop::runOnGui;

// Pads at least this wide get the large buttons and fonts.
const int largePadWidth = 1900;
// Height of the render window's bars beyond the view.
const int renderBarsHeight = 40;
// Width of the render window's frame.
const int frameAllowance = 8;
// When, after the render window is shown, its window manager's frame is looked at (ms).
const int framingChecksMs[] = {250, 1000};
// Drag and inertia period unless the request asks for smooth scrolling.
const int defaultScrollPeriod = 50;

// The pad monitor: the one with the greatest left edge (the first of equals); empty when no
// monitor lies right of -1.
QRect padMonitor()
{
    auto& monitors = TORVEX::SignPad::MonitorEnumerator::instance();
    monitors.refresh();
    QRect pad;
    // Starting at -1 lets a monitor at x = 0 count, so a single screen is its own pad. The strict
    // comparison below keeps the first of two monitors with the same left edge.
    int best = -1;
    for (const TORVEX::SignPad::MonitorRect& m : monitors.monitors()) {
        if (m.x > best) {
            best = m.x;
            pad = QRect(m.x, m.y, m.width, m.height);
        }
    }
    return pad;
}

CImageView::Settings viewSettings(const PdfConfiguration& request)
{
    // A copy made once per Open. CImageView holds its settings as const, so a changed application
    // setting reaches the views with the next session.
    const CLectornApp::Settings app = CLectornApp::instance().settings();
    CImageView::Settings settings;
    settings.inertia = request.hasOption(OptionCode::LQ_USE_INERTIA);
    // The INI period is for requests that ask for smooth scrolling; a period that is no
    // period leaves the usual one.
    settings.scrollPeriod = request.hasOption(OptionCode::LQ_SMOOTH_SCROLL) && app.scrollInterval > 0
                                ? app.scrollInterval
                                : defaultScrollPeriod;
    settings.maxSpeed = app.maxScrollSpeed;
    settings.deceleration = app.scrollDeccel;
    settings.lockTimeoutSeconds = app.tabletLockTimeout;
    return settings;
}

CSecondView::FieldSettings fieldSettings(const PdfConfiguration& request)
{
    CSecondView::FieldSettings fields;
    fields.freeMode = request.hasOption(OptionCode::LQ_FREEMODE);
    fields.freeModeMarked = request.hasOption(OptionCode::LQ_FREEMODEMARKED);
    fields.ztsLimit = request.zts_min_zoom;
    fields.ztsDurationMs = request.zts_animation_duration;
    // The colour is given as 0xRRGGBB.
    const std::uint32_t c = request.sigrect_color;
    // For example 0xFF8000 gives red 255, green 128 and blue 0; bits above the lower 24 are masked
    // away.
    fields.fieldColour = QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    fields.fieldWidth = request.sigrect_width;
    // A width of zero or less leaves the default that FieldSettings brings.
    if (request.hl_pen_width > 0.0)
        fields.markPenWidth = request.hl_pen_width;
    return fields;
}

}  // namespace

CLectorn& CLectorn::instance()
{
    static CLectorn viewer;
    return viewer;
}

QRect CLectorn::renderWindowRect(const QRect& primary, double aspectRatio, double width, double x, double y)
{
    const int screenWidth = primary.width();
    const int screenHeight = primary.height();
    int w = 0;
    // On a screen 1920 wide, 0.5 gives 960 pixels, 1.0 gives one pixel and not the full width, and
    // 0 gives 1280.
    if (width > 0.0 && width < 1.0)
        w = static_cast<int>(width * screenWidth);
    else if (width >= 1.0)
        w = static_cast<int>(width);
    else
        w = 2 * screenWidth / 3;
    // The page area follows the pad's shape and the bars are added after the division: 1280 wide
    // at ratio 1.6 gives 800 + 40 = 840. A ratio of zero or less counts as square, which also
    // avoids dividing by zero.
    const double ratio = aspectRatio > 0.0 ? aspectRatio : 1.0;
    const int h = static_cast<int>(w / ratio + renderBarsHeight);
    int left = 0;
    int top = 0;
    // The value of x alone decides how both coordinates are read: with x negative y is ignored,
    // with x a fraction y is one too, and otherwise both are pixels. An x of exactly 0 is the
    // pixel 0. Centring 1280 × 840 on 1920 × 1080 gives left 960 - 640 - 8 = 312 and top 540 - 420
    // = 120.
    if (x < 0.0) {
        left = primary.left() + screenWidth / 2 - w / 2 - frameAllowance;
        top = primary.top() + screenHeight / 2 - h / 2;
    } else if (x > 0.0 && x < 1.0) {
        left = primary.left() + static_cast<int>(x * screenWidth);
        top = primary.top() + static_cast<int>(y * screenHeight);
    } else {
        left = static_cast<int>(x);
        top = static_cast<int>(y);
    }
    return QRect(left, top, w + frameAllowance, h);
}

QRect CLectorn::fittedRenderWindowRect(const QRect& primary, const QRect& room, double aspectRatio, double width,
                                       double x, double y)
{
    QRect rect = renderWindowRect(primary, aspectRatio, width, x, y);
    const double ratio = aspectRatio > 0.0 ? aspectRatio : 1.0;
    // The tighter of two limits: the room's width less the frame, and the width whose height plus
    // bars still fits. A room of 1920 × 1040 at ratio 1.6 allows min(1912, 1600) = 1600, which
    // gives a height of exactly 1040.
    const int widest =
        std::min(room.width() - frameAllowance, static_cast<int>((room.height() - renderBarsHeight) * ratio));
    // The lower bound of 1 matters because renderWindowRect reads 0 or less as "two thirds of the
    // screen", which would make the window large again in a tiny room.
    if (rect.width() - frameAllowance > widest)
        rect = renderWindowRect(primary, aspectRatio, std::max(1, widest), x, y);
    // QRect::right() is left + width - 1, hence the + 1. The outer max is applied last, so a
    // window still larger than the room keeps its left and top edges inside and runs over at the
    // right or bottom.
    rect.moveLeft(std::max(room.left(), std::min(rect.left(), room.right() + 1 - rect.width())));
    rect.moveTop(std::max(room.top(), std::min(rect.top(), room.bottom() + 1 - rect.height())));
    return rect;
}

void CLectorn::UsePictureDecoding(PictureDecoding* given)
{
    // Read when a document is made, so a change concerns the next session and not the one open.
    // The object is not owned here.
    decoding = given;
}

bool CLectorn::Open(PdfConfiguration* newRequest, bool onTop)
{
    return OpenWithBudget(newRequest, onTop, nullptr);
}

bool CLectorn::OpenWithBudget(PdfConfiguration* newRequest, bool onTop, TORVEX::SignPad::PictureBudget* budget)
{
    // Ends a session that is still open first, which stores its signature entries while its
    // document and request are still set.
    Close();
    {
        std::lock_guard<std::mutex> guard(threadLock);
        // Close leaves this set: from the first Open on, the calls that post commands return 1
        // even between sessions.
        haveViewerThread = true;
        stayOnTop = onTop;
    }
    // What was queued for an earlier session does not concern this one.
    CLectornApp::instance().clearQueue();
    openError.clear();
    if (!newRequest)
        return false;
    // The request stays the caller's and is kept as a plain pointer, so it must outlive the
    // session up to and including Close.
    request = newRequest;

    doc = std::make_unique<CImageDoc>(request, decoding.load(), budget);
    if (!doc->LoadDocument()) {
        // Copied before Close destroys the document that holds the message. Close does not touch
        // openError, so the text is still there for OpenError.
        openError = doc->lastError();
        Close();
        return false;
    }
    // The fields' pictures the request brings, decoded here (under its budget) so that the views
    // only draw them.
    doc->prepareFieldPictures(budget);

    const QRect pad = padMonitor();
    CLectornApp::instance().setLargePadDisplay(pad.width() >= largePadWidth);
    // Without a pad monitor the rectangle is empty with height 0, and the render window is then
    // laid out for a square pad.
    const double aspect = pad.height() > 0 ? static_cast<double>(pad.width()) / pad.height() : 1.0;

    const CImageView::Settings settings = viewSettings(*request);
    const CSecondView::FieldSettings fields = fieldSettings(*request);
    // The lambda uses locals of this function by reference, so it relies on runOnGui finishing the
    // work before it returns.
    const bool made = runOnGui([&] {
        render = new CSecondWindow(CSecondWindow::Kind::Render, doc.get(), request, settings, fields);
        render->setPadAspectRatio(aspect);
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect primary = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
        const QRect available = screen ? screen->availableGeometry() : primary;
        const double width = request->viewerWindowWidth;
        const double x = request->viewerWindowX;
        const double y = request->viewerWindowY;
        render->setGeometry(fittedRenderWindowRect(primary, available, aspect, width, x, y));
        // The window manager's frame (title bar, borders) is known only once it has framed the
        // window: then the window is fitted again into what the screen leaves inside it.
        QPointer<CSecondWindow> framed = render;
        // Captures by value because it runs from a timer, after Open's locals are gone. The
        // QPointer turns null when the window is deleted.
        const auto refit = [framed, primary, available, aspect, width, x, y] {
            if (!framed || !framed->isVisible())
                return;
            const QRect frame = framed->frameGeometry();
            const QRect client = framed->geometry();
            // Equal rectangles mean that no frame has been put round the window yet; the later of
            // the two checks may find one. A frame already inside the available area needs no
            // change.
            if (frame == client || available.contains(frame))
                return;
            // The frame's thickness on each side. setGeometry places the client area, so the frame
            // is taken off the room first: a title bar of 30 pixels turns an available height of
            // 1040 into at most 1010 for the client.
            const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                                   frame.right() - client.right(), frame.bottom() - client.bottom());
            framed->setGeometry(
                fittedRenderWindowRect(primary, available.marginsRemoved(margins), aspect, width, x, y));
        };
        for (const int afterMs : framingChecksMs)
            QTimer::singleShot(afterMs, render, refit);
        render->setTopmost(stayOnTop);
        // A left edge of 0 means that the pad is the screen at the origin or that none was found;
        // the render window then serves for signing as well and has no partner.
        if (pad.left() != 0) {
            signing = new CSecondWindow(CSecondWindow::Kind::Signing, doc.get(), request, settings, fields);
            signing->setPadAspectRatio(aspect);
            signing->setGeometry(pad);
            signing->setPartner(render);
            render->setPartner(signing);
            signing->show();
        }
        render->show();
        render->raise();
        render->activateWindow();
        // Comes after the windows have their geometry and are shown, since the fit scale is
        // derived from the view's width.
        startViews();
    });
    if (!made) {
        std::fprintf(stderr, "Lectorn : no display for the viewer's windows.\n");
        Close();
        return false;
    }
    Refresh();
    return true;
}

bool CLectorn::Close()
{
    // The order matters: the entries are stored while document and request exist, the document's
    // work is waited for, and the windows go before the document because they were given a plain
    // pointer to it. Without a session these steps do nothing, so calling Close twice does no
    // harm.
    if (doc && request)
        doc->StoreSignatureEntries();
    if (doc)
        doc->waitIdle();
    destroyWindows();
    doc.reset();
    request = nullptr;
    return true;
}

CUnlockDlg* CLectorn::unlockDialog()
{
    // Made on the GUI thread when first needed; it lives for the process.
    if (!unlockDlg)
        unlockDlg = new CUnlockDlg;
    return unlockDlg;
}

void CLectorn::destroyWindows()
{
    if (!render && !signing)
        return;
    runOnGui([this] {
        delete render;
        delete signing;
        // A lock of the ended session is over too.
        if (unlockDlg)
            unlockDlg->hide();
    });
    render = nullptr;
    signing = nullptr;
}

void CLectorn::startViews()
{
    CSecondView* signingView = signing ? signing->view() : render->view();
    signingView->setSigningView(true);
    signingView->Fit();
    // The request's bounds are for the displayed scale; the views bound the factor on top of
    // the signing view's fit scale, the partner alike.
    const double fit = signingView->fitScale();
    // With a fit scale of 0.5, a request for 0.25 to 2.0 becomes factors 0.5 to 4.0. When the
    // scale is not positive or a quotient is not finite, the views keep the limits they have.
    if (fit > 0.0 && std::isfinite(request->min_zoom / fit) && std::isfinite(request->max_zoom / fit)) {
        for (CSecondWindow* window : {render, signing}) {
            if (window)
                window->view()->setZoomLimits(request->min_zoom / fit, request->max_zoom / fit);
        }
    }
    // Fits again now that the limits are set, and starts the idle time from this moment, so that
    // time spent opening does not count towards the lock.
    for (CSecondWindow* window : {render, signing}) {
        if (!window)
            continue;
        window->view()->Fit();
        window->view()->ResetActivity();
    }
    signingView->StartLockTimer();
}

void CLectorn::updateWindows()
{
    if (!doc)
        return;
    runOnGui([&] {
        for (CSecondWindow* window : {render, signing}) {
            if (window)
                window->UpdateCounters();
        }
    });
}

// Blocks until there is something for the caller. Window commands, page changes, locks and unlocks
// are dealt with here and the loop goes on; those events are destroyed here, while a returned
// event passes to the caller.
Event* CLectorn::WaitEvent()
{
    for (;;) {
        const CLectornApp::Item item = CLectornApp::instance().waitItem();
        switch (item.command) {
            case CLectornApp::Command::Quit:
                // Cancelling only ends the wait: the windows and the document stay until Close is
                // called.
                return new Event(ET_CANCELLED);
            case CLectornApp::Command::BringRenderWindow:
                runOnGui([this] {
                    if (render)
                        render->setTopmost(true, true);
                });
                continue;
            case CLectornApp::Command::BringSigningWindow:
                runOnGui([this] {
                    if (signing)
                        signing->setTopmost(true);
                });
                continue;
            case CLectornApp::Command::None:
                // Leaves the switch, not the loop: the item carries an event instead of a command.
                break;
        }
        Event* event = item.event;
        if (!event)
            continue;
        switch (event->type) {
            case ET_SIGN_REQUEST:
                runOnGui([this] {
                    if (render)
                        render->setTopmost(true);
                    CSecondWindow* signingWindow = signing ? signing : render;
                    // The tablet must not lock while the caller handles the request; Refresh
                    // starts the timer again. With one screen the render window's view carries the
                    // timer.
                    if (signingWindow)
                        signingWindow->view()->StopLockTimer();
                });
                updateWindows();
                return event;
            case ET_PAGE_CHANGED:
                updateWindows();
                event->Destroy();
                continue;
            case ET_LOCK:
                runOnGui([this] {
                    // A lock queued just before an unlock is over with it.
                    CSecondWindow* locking = signing ? signing : render;
                    // The idle time is checked again on the GUI thread, as activity since the
                    // event was queued makes the lock void.
                    if (!locking || !locking->view()->idleTimedOut())
                        return;
                    if (signing)
                        signing->hide();
                    if (render)
                        render->repaint();
                    unlockDialog()->showOnTop();
                });
                event->Destroy();
                continue;
            case ET_UNLOCK:
                // On one screen the render window's view is the one that locks: its idle
                // time starts over as the signing window's does.
                runOnGui([this] {
                    if (signing)
                        signing->show();
                    if (CSecondWindow* locking = signing ? signing : render)
                        locking->view()->ResetActivity();
                });
                event->Destroy();
                continue;
            default:
                return event;
        }
    }
}

bool CLectorn::Refresh()
{
    if (!doc)
        return true;
    // Cleared before the views end their sign request below, so document and views are both ready
    // for the next one.
    doc->signRequestPending.store(false);
    // A picture the caller wrote into an entry is decoded here, not by the GUI thread.
    doc->prepareFieldPictures(nullptr);
    updateWindows();
    runOnGui([this] {
        for (CSecondWindow* window : {render, signing}) {
            if (!window)
                continue;
            window->view()->endSignRequest();
            window->view()->LoadSignatureImages();
            window->UpdateCounters();
        }
        CSecondView* signingView = signing ? signing->view() : render ? render->view() : nullptr;
        if (signingView)
            signingView->StartLockTimer();
        if (render) {
            // Takes back the raising done for a sign request or a bring-to-front command, unless
            // the session was opened to stay on top.
            render->setTopmost(stayOnTop);
            render->view()->viewport()->update();
        }
        // repaint() draws before it returns, so the signer sees the new state at once, while
        // update() above only schedules the render window's painting.
        if (signing)
            signing->view()->viewport()->repaint();
    });
    return true;
}

bool CLectorn::ReservedOperation(std::int32_t, std::int32_t)
{
    return false;
}

int CLectorn::BringRenderWindowToFront()
{
    // The lock is held over both the check and the post. A result of 1 means that the command is
    // queued, not that the window is in front yet.
    std::lock_guard<std::mutex> guard(threadLock);
    if (!haveViewerThread)
        return 0;
    CLectornApp::instance().post(CLectornApp::Command::BringRenderWindow);
    return 1;
}

int CLectorn::BringSigningWindowToFront()
{
    std::lock_guard<std::mutex> guard(threadLock);
    if (!haveViewerThread)
        return 0;
    CLectornApp::instance().post(CLectornApp::Command::BringSigningWindow);
    return 1;
}

int CLectorn::Cancel()
{
    std::lock_guard<std::mutex> guard(threadLock);
    if (!haveViewerThread)
        return 0;
    CLectornApp::instance().post(CLectornApp::Command::Quit);
    return 1;
}

bool CLectorn::IsAllSigned()
{
    // Without a session nothing is left to sign, so the answer is true.
    return !doc || doc->FirstUnsignedEntry() == nullptr;
}

const char* CLectorn::OpenError()
{
    // The pointer refers to the member string, so it holds only until the next Open changes it;
    // callers that need the text longer must copy it.
    return openError.c_str();
}

bool CLectorn::HasPdfTools()
{
    const CLectornApp::Settings settings = CLectornApp::instance().settings();
    QByteArray complaints;
    const bool ok = toolsPresent(settings.pdftool, settings.pdfinfo, complaints);
    std::lock_guard<std::mutex> guard(reportLock);
    // Asked for every few seconds: a missing tool is reported when the finding changes only.
    if (complaints != reported) {
        std::fputs(complaints.constData(), stderr);
        std::fflush(stderr);
        reported = complaints;
    }
    return ok;
}

bool CLectorn::toolsPresent(const QString& pdftool, const QString& pdfinfo, QByteArray& complaints)
{
    bool ok = true;
    const struct {
        const QString& path;
        const char* name;
    } tools[] = {{pdftool, "pdftool"}, {pdfinfo, "pdfinfo"}};
    // Goes on after a failure, so that one call can report both tools. isFile() follows symbolic
    // links: a link to a file passes, a directory does not.
    for (const auto& tool : tools) {
        if (tool.path.isEmpty()) {
            complaints += QByteArray("Lectorn : no ") + tool.name + "\n";
            ok = false;
        } else if (!QFileInfo(tool.path).isFile()) {
            complaints += QByteArray("Lectorn : ") + tool.name + " (" + tool.path.toLocal8Bit() +
                          ") missing or not enough privileges\r\n";
            ok = false;
        }
    }
    return ok;
}

}  // namespace Lectorn
