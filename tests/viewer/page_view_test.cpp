// The page view and the signing view on one screen (Xvfb): zoom and its limits, the glide
// after a flick with a clock the test turns, taps on fields and the sign requests they raise,
// the overlay's colours, marks, and entries a web page could send to break the view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "TestEnv.h"
#include "records/CaptureNames.h"
#include "records/PdfConfiguration.h"
#include "viewer/CImageDoc.h"
#include "viewer/CLectornApp.h"
#include "viewer/CSecondView.h"
#include "viewer/LectornEvent.h"
#include "viewer/PictureDecoding.h"

namespace {

const QSize pageSize(600, 800);

// Where a screenshot of the test goes: build/test-artifacts/viewer/<name>.png.
QString artifact(const QString& name)
{
    const QString dir = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/viewer");
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

std::string base64Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

SignatureEntry field(const std::string& id, int page, Rectangle r, int status = 2)
{
    SignatureEntry entry;
    entry.id = id;
    entry.page = page;
    entry.rectangle = r;
    entry.status = status;
    return entry;
}

// The pointer moved over the view with no button held (QTest::mouseMove moves the real
// pointer, whose events come later).
void moveTo(QWidget* viewport, QPoint point)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(point), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
}

// Drops what an earlier test left in the viewer's queue and gives the events now queued.
std::vector<std::unique_ptr<Lectorn::Event, void (*)(Lectorn::Event*)>> takeEvents()
{
    std::vector<std::unique_ptr<Lectorn::Event, void (*)(Lectorn::Event*)>> events;
    while (Lectorn::Event* event = CLectornApp::instance().PopEvent())
        events.emplace_back(event, [](Lectorn::Event* e) { e->Destroy(); });
    return events;
}

// Three white pages given as pictures, the fields of the test, and a signing view of
// 500 × 700 pixels over them (made by make when given).
struct ViewSet {
    using Maker = std::function<std::unique_ptr<CSecondView>(CImageDoc*, const CImageView::Settings&,
                                                             const CSecondView::FieldSettings&)>;
    PdfConfiguration request;
    std::unique_ptr<CImageDoc> doc;
    std::unique_ptr<CSecondView> view;

    explicit ViewSet(std::vector<SignatureEntry> fields, CSecondView::FieldSettings fieldSettings = {},
                     CImageView::Settings settings = {}, const Maker& make = {})
    {
        QImage white(pageSize, QImage::Format_RGB32);
        white.fill(Qt::white);
        for (int i = 0; i < 3; ++i) {
            Image picture;
            picture.image = base64Png(white);
            request.pdfPages.push_back(picture);
        }
        request.signatures = std::move(fields);
        doc = std::make_unique<CImageDoc>(&request);
        EXPECT_TRUE(doc->LoadDocument());
        // Every page decoded before the view shows it, as the viewer thread decodes the fields'
        // pictures before the views take them up.
        for (int page = 1; page <= 3; ++page)
            EXPECT_TRUE(doc->GetPage(page));
        doc->waitIdle();
        doc->prepareFieldPictures(nullptr);
        fieldSettings.ztsDurationMs = 0;
        view = make ? make(doc.get(), settings, fieldSettings)
                    : std::make_unique<CSecondView>(doc.get(), settings, fieldSettings);
        view->setSigningView(true);
        view->resize(500, 700);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->Fit();
        view->LoadSignatureImages();
        view->viewport()->repaint();
        takeEvents();
    }
    // The page changes the test's scrolling raised go with it.
    ~ViewSet() { takeEvents(); }
};

const Rectangle first{0.1, 0.1, 0.3, 0.1};
const Rectangle second{0.5, 0.6, 0.3, 0.1};

// What the view shows once its drawing thread has drawn the buffers it asked for.
QImage settledShot(CImageView& view)
{
    constexpr int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        view.viewport()->repaint();
        view.waitForDrawingsAhead();
    }
    return view.viewport()->grab().toImage();
}

}  // namespace

TEST(PageView, FitAndZoomLimits)
{
    ViewSet set({field("a", 1, first)});
    CSecondView& view = *set.view;
    // The fit leaves a thousandth spare so that the page never needs a horizontal bar.
    EXPECT_DOUBLE_EQ(view.fitScale(), static_cast<double>(view.viewport()->width()) / pageSize.width() - 0.001);
    view.setZoomLimits(0.5, 2.0);
    const struct {
        double asked;
        double got;
    } cases[] = {{1.5, 1.5}, {7.0, 2.0}, {0.1, 0.5}, {-3.0, 0.5}};
    for (const auto& c : cases) {
        view.SetZoom(c.asked);
        EXPECT_DOUBLE_EQ(view.zoomFactor(), c.got) << c.asked;
    }
    view.SetZoom(2.0);
    view.ZoomIn();
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 2.0) << "at the maximum zoom in changes nothing";
    view.ZoomOut();
    EXPECT_NEAR(view.zoomFactor(), 1.9, 1e-9);
    EXPECT_EQ(view.scaledDocumentSize().width(), static_cast<int>(pageSize.width() * view.displayedScale()));
}

TEST(PageView, FieldsAndPagesMapToClientPixels)
{
    ViewSet set({field("a", 2, first)});
    CSecondView& view = *set.view;
    const double s = view.displayedScale();
    const int top2 = set.doc->GetPageTop(2);
    EXPECT_EQ(top2, pageSize.height() + 20);
    view.scrollTo(0, 300);
    const QRectF r = view.FieldToClient(first, view.scrollPosition(), 2);
    const double pw = pageSize.width() * s;
    const double offset = view.viewport()->width() / 2.0 - pw / 2.0;  // the page is a little narrower than the view
    EXPECT_NEAR(r.left(), 0.1 * pw + offset, 1e-6);
    EXPECT_NEAR(r.top(), 0.1 * pageSize.height() * s + top2 * s - 300, 1e-6);
    EXPECT_NEAR(r.width(), 0.3 * pw, 1e-6);
    EXPECT_NEAR(r.height(), 0.1 * pageSize.height() * s, 1e-6);

    const CImageView::PagePoint at = view.PageAtPoint(r.center().toPoint());
    EXPECT_EQ(at.page, 2);
    EXPECT_NEAR(at.point.y() - top2, 0.15 * pageSize.height(), 2.0);
}

TEST(PageView, InertiaSlowsByTheDecelerationPerTick)
{
    CImageView::Settings settings;
    settings.inertia = true;
    settings.scrollPeriod = 50;
    settings.maxSpeed = 3000.0;
    settings.deceleration = 20000.0;  // 500 px/s less per tick
    std::uint32_t clock = 1000;
    ViewSet set({}, {}, settings);
    CSecondView& view = *set.view;
    view.setClock([&] { return clock; });
    view.scrollTo(0, 1000);
    view.pressAt(QPoint(200, 400));
    clock += 50;
    view.dragTo(QPoint(200, 330));  // 70 px up in 50 ms: 1400 px/s, the view moves down
    EXPECT_EQ(view.scrollPosition().y(), 1070);
    EXPECT_DOUBLE_EQ(view.velocity(), -1400.0);
    view.releaseAt(QPoint(200, 330));
    ASSERT_TRUE(view.inertiaRunning());
    // Per tick: y − 50 × v ÷ 1000, then |v| − 500.
    const struct {
        int y;
        double velocity;
    } ticks[] = {{1140, -900.0}, {1185, -400.0}, {1205, 0.0}};
    for (const auto& t : ticks) {
        view.inertiaStep();
        EXPECT_EQ(view.scrollPosition().y(), t.y);
        EXPECT_DOUBLE_EQ(view.velocity(), t.velocity);
    }
    EXPECT_FALSE(view.inertiaRunning());

    // Within the period nothing moves, and one pixel is no movement.
    view.pressAt(QPoint(200, 400));
    clock += 10;
    view.dragTo(QPoint(200, 300));
    EXPECT_EQ(view.scrollPosition().y(), 1205);
    clock += 50;
    view.dragTo(QPoint(201, 401));
    EXPECT_EQ(view.scrollPosition().y(), 1205);
}

TEST(PageView, InertiaOffStopsWithTheFinger)
{
    std::uint32_t clock = 1000;
    ViewSet set({});
    set.view->setClock([&] { return clock; });
    set.view->pressAt(QPoint(100, 400));
    clock += 60;
    set.view->dragTo(QPoint(100, 300));
    set.view->releaseAt(QPoint(100, 300));
    EXPECT_FALSE(set.view->inertiaRunning());
}

// The tablet lock: only the signing view raises ET_LOCK, once the inactivity exceeds the
// timeout, and again every second until there is activity; a timeout of 0 runs no timer.
TEST(PageView, LockCheckRaisesLockAfterTheTimeout)
{
    CImageView::Settings settings;
    settings.lockTimeoutSeconds = 2;
    std::uint32_t clock = 5000;
    ViewSet set({}, {}, settings);
    CSecondView& view = *set.view;
    view.setClock([&] { return clock; });
    view.ResetActivity();
    view.StartLockTimer();
    EXPECT_TRUE(view.lockTimerRunning());
    view.StopLockTimer();  // the checks below are run by hand, with the test's clock
    auto locks = [] {
        int count = 0;
        for (auto& event : takeEvents())
            count += event->type == Lectorn::ET_LOCK;
        return count;
    };
    const struct {
        std::uint32_t now;
        bool signingView;
        int locks;
    } checks[] = {
        {7000, true, 0},                    // exactly the timeout: not yet
        {7001, false, 0},                   // the partner view never locks
        {7001, true, 1},  {8001, true, 1},  // every second again
        {1000, true, 0},                    // the tick counter wrapped: the elapsed time is the new count
        {2001, true, 1},
    };
    for (const auto& c : checks) {
        clock = c.now;
        view.setSigningView(c.signingView);
        view.lockCheck();
        EXPECT_EQ(locks(), c.locks) << c.now;
    }
    // Activity starts the count afresh.
    moveTo(view.viewport(), QPoint(10, 10));
    clock += 1500;
    view.lockCheck();
    EXPECT_EQ(locks(), 0);

    ViewSet never({});
    never.view->StartLockTimer();
    EXPECT_FALSE(never.view->lockTimerRunning()) << "timeout 0: no lock timer";
}

TEST(SigningView, TapOnTheFramedFieldRaisesTheSignRequest)
{
    CSecondView::FieldSettings fields;
    fields.ztsLimit = 1.4;
    ViewSet set({field("a", 1, first), field("b", 1, second)}, fields);
    CSecondView& view = *set.view;
    const QRectF before = view.FieldToClient(first, view.scrollPosition(), 1);

    // Constrained: the second field is not the first waiting one and is ignored.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      view.FieldToClient(second, view.scrollPosition(), 1).center().toPoint());
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_FALSE(view.isLocked());

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, before.center().toPoint());
    auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    const Lectorn::Event& event = *events[0];
    EXPECT_EQ(event.type, Lectorn::ET_SIGN_REQUEST);
    EXPECT_EQ(event.entry, &set.doc->entries()[0]);
    EXPECT_TRUE(view.isLocked());
    EXPECT_TRUE(view.isMagnified());
    EXPECT_TRUE(set.doc->signRequestPending.load());
    EXPECT_EQ(event.renderWindow, nullptr);
    EXPECT_EQ(event.signingWindow, view.window());

    // The field's rectangle at the new scroll position, magnified about its centre.
    const double s = view.displayedScale();
    const double z = std::min({view.viewport()->width() * 0.9 / static_cast<int>(600 * 0.3 * view.fitScale()),
                               view.viewport()->height() * 0.8 / static_cast<int>(800 * 0.1 * view.fitScale()), 1.4});
    const QRectF now = view.FieldToClient(first, view.scrollPosition(), 1);
    const QPoint origin = view.viewport()->mapToGlobal(QPoint(0, 0));
    EXPECT_NEAR(event.signingRect.width, 0.3 * 600 * s * z, 1e-6);
    EXPECT_NEAR(event.signingRect.height, 0.1 * 800 * s * z, 1e-6);
    EXPECT_NEAR(event.signingRect.x + event.signingRect.width / 2, now.center().x() + origin.x(), 1e-6);
    EXPECT_NEAR(event.signingRect.y + event.signingRect.height / 2, now.center().y() + origin.y(), 1e-6);
    EXPECT_DOUBLE_EQ(event.renderRect.x, event.signingRect.x);

    // Pending: a further tap does nothing until the refresh.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, before.center().toPoint());
    EXPECT_TRUE(takeEvents().empty());
    view.grab().save(artifact("signing-view-magnified"));
}

TEST(SigningView, FreeModeMarkedFramesEveryWaitingFieldAndSignedOnesShowTheirImage)
{
    CSecondView::FieldSettings fields;
    fields.freeModeMarked = true;
    fields.fieldColour = QColor(255, 0, 0);
    fields.fieldWidth = 4;
    QImage blue(40, 20, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    SignatureEntry done = field("s", 1, {0.1, 0.4, 0.3, 0.1}, 1);
    done.image.image = base64Png(blue);
    ViewSet set({field("a", 1, first), field("b", 1, second), done}, fields);
    CSecondView& view = *set.view;
    const QImage shot = settledShot(view);
    shot.save(artifact("signing-view-free-marked"));
    for (const Rectangle& r : {first, second}) {
        const QRectF c = view.FieldToClient(r, view.scrollPosition(), 1);
        // The frame's inside edge is red, the field's middle stays white.
        EXPECT_EQ(QColor(shot.pixel(static_cast<int>(c.center().x()), static_cast<int>(c.top()) + 2)),
                  QColor(255, 0, 0));
        EXPECT_EQ(QColor(shot.pixel(c.center().toPoint())), QColor(Qt::white));
    }
    const QRectF signedField = view.FieldToClient(done.rectangle, view.scrollPosition(), 1);
    EXPECT_EQ(QColor(shot.pixel(signedField.center().toPoint())), QColor(Qt::blue));

    // Either waiting field can be chosen.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      view.FieldToClient(second, view.scrollPosition(), 1).center().toPoint());
    auto events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->entry, &set.doc->entries()[1]);
}

// Free mode: the field under the pointer gets a focus rectangle, which moves with the pointer
// and goes when the pointer leaves the fields.
TEST(SigningView, HoverFramesTheFieldUnderThePointerInFreeMode)
{
    CSecondView::FieldSettings fields;
    fields.freeMode = true;
    ViewSet set({field("a", 1, first), field("b", 1, second)}, fields);
    CSecondView& view = *set.view;
    const QRect a = view.FieldToClient(first, view.scrollPosition(), 1).toAlignedRect();
    const QRect b = view.FieldToClient(second, view.scrollPosition(), 1).toAlignedRect();
    auto focusAbove = [&](const QRect& r) {
        const QImage shot = settledShot(view);
        // The dotted line two pixels above the field: some of its pixels are dark.
        for (int x = r.left(); x < r.left() + 6; ++x) {
            if (QColor(shot.pixel(x, r.top() - 2)) == CSecondView::focusColour)
                return true;
        }
        return false;
    };
    EXPECT_FALSE(focusAbove(a));
    moveTo(view.viewport(), a.center());
    EXPECT_EQ(view.hoveredField(), &set.doc->entries()[0]);
    EXPECT_TRUE(focusAbove(a));
    view.viewport()->grab().save(artifact("signing-view-hover"));
    moveTo(view.viewport(), b.center());
    EXPECT_EQ(view.hoveredField(), &set.doc->entries()[1]);
    EXPECT_FALSE(focusAbove(a));
    EXPECT_TRUE(focusAbove(b));
    moveTo(view.viewport(), QPoint(b.center().x(), b.bottom() + 40));
    EXPECT_EQ(view.hoveredField(), nullptr);
    EXPECT_FALSE(focusAbove(b));

    // Constrained mode frames nothing under the pointer.
    ViewSet constrained({field("a", 1, first)});
    moveTo(constrained.view->viewport(), a.center());
    EXPECT_EQ(constrained.view->hoveredField(), nullptr);
}

TEST(SigningView, MarksAreDrawnAndTheLastStrokeIsRemoved)
{
    ViewSet set({});
    CSecondView& view = *set.view;
    view.setMarkMode(true);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(100, 200));
    for (int x = 100; x <= 300; x += 5) {
        // QTest::mouseMove carries no buttons.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 200), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
    }
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(300, 200));
    const std::vector<CImageDoc::Stroke> strokes = set.doc->strokesOf(1);
    ASSERT_EQ(strokes.size(), 1u);
    // Points within 10 pixels of the last one are skipped.
    EXPECT_LE(strokes[0].size(), 200u / 10u + 1u);
    EXPECT_GE(strokes[0].size(), 2u);
    const QImage shot = settledShot(view);
    const QColor mark(shot.pixel(200, 200));
    EXPECT_LT(mark.red(), 255);
    EXPECT_EQ(mark.green(), 255) << "the green mark over a white page";

    QTest::mouseDClick(view.viewport(), Qt::RightButton, {}, QPoint(200, 200));
    EXPECT_TRUE(set.doc->strokesOf(1).empty());
    EXPECT_EQ(QColor(settledShot(view).pixel(200, 200)), QColor(Qt::white));
}

namespace {

// Which page buffers were drawn, at which scale and on which thread. Drawings on other threads
// are counted while they run, and wait before drawing while the test holds them.
class Drawings {
public:
    struct Drawing {
        int page;
        double scale;
        bool onThisThread;
    };
    // Called as a drawing starts; returns once it may go on.
    void begin(int page, double scale)
    {
        std::unique_lock<std::mutex> guard(lock);
        const bool here = std::this_thread::get_id() == owner;
        drawings.push_back({page, scale, here});
        if (here)
            return;
        threadsAside.insert(std::this_thread::get_id());
        mostAside = std::max(mostAside, ++runningAside);
        changed.notify_all();
        changed.wait(guard, [&] { return !held; });
    }
    void end()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (std::this_thread::get_id() != owner)
            --runningAside;
    }
    std::vector<Drawing> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Drawing> taken;
        taken.swap(drawings);
        return taken;
    }
    void hold()
    {
        std::lock_guard<std::mutex> guard(lock);
        held = true;
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        held = false;
        changed.notify_all();
    }
    // Waits until a drawing on another thread has started.
    void awaitDrawingAside()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return runningAside > 0; });
    }
    // The most drawings that ran at once on other threads, and how many threads drew.
    int mostRunningAside() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return mostAside;
    }
    std::size_t threadsThatDrewAside() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return threadsAside.size();
    }

private:
    const std::thread::id owner = std::this_thread::get_id();
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<Drawing> drawings;
    bool held = false;
    int runningAside = 0;
    int mostAside = 0;
    std::set<std::thread::id> threadsAside;
};

// A signing view that notes every page buffer it draws (the page under its overlay).
class RecordingView : public CSecondView {
public:
    RecordingView(CImageDoc* document, const Settings& settings, const FieldSettings& fields, Drawings& drawings)
        : CSecondView(document, settings, fields), drawings(drawings)
    {
    }
    ~RecordingView() override { stopPrefetches(); }
    void DrawPage(QPainter& painter, const QRect& target, double scale, int page) override
    {
        drawings.begin(page, scale);
        CSecondView::DrawPage(painter, target, scale, page);
        drawings.end();
    }

private:
    Drawings& drawings;
};

// A decoding of the document's pictures that holds the decoding of pages (not their measuring)
// while the test keeps it closed, so that a page stays undecoded as long as the test wants.
class GatedDecoding : public Lectorn::PictureDecoding {
public:
    std::vector<Result> decode_all(const std::vector<Job>& jobs, TORVEX::SignPad::PictureBudget* budget) override
    {
        const bool decodes = std::any_of(jobs.begin(), jobs.end(), [](const Job& job) { return !job.measure; });
        if (decodes) {
            std::unique_lock<std::mutex> guard(lock);
            ++waiting;
            changed.notify_all();
            changed.wait(guard, [&] { return !closed; });
            --waiting;
        }
        return PictureDecoding::decode_all(jobs, budget);
    }
    void close()
    {
        std::lock_guard<std::mutex> guard(lock);
        closed = true;
    }
    void open()
    {
        std::lock_guard<std::mutex> guard(lock);
        closed = false;
        changed.notify_all();
    }
    // Waits until a decoding waits at the gate.
    void awaitWaiting()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return waiting > 0; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool closed = false;
    int waiting = 0;
};

}  // namespace

// Zoomed so that one page fills the view: the GUI thread draws no buffer; the page shown and the
// page after it are drawn on the view's drawing thread, and paging to it shows that buffer
// without drawing it again (its field's frame included), while the page left stays ready beside
// it; at the last page it is the previous page that is drawn again when it is out of date.
TEST(PageView, BuffersAreDrawnOnTheDrawingThreadThePagesShownFirst)
{
    Drawings drawings;
    CSecondView::FieldSettings fields;
    fields.fieldColour = QColor(255, 0, 0);
    fields.fieldWidth = 4;
    ViewSet set({field("a", 2, first)}, fields, {},
                [&](CImageDoc* doc, const CImageView::Settings& settings, const CSecondView::FieldSettings& f) {
                    return std::make_unique<RecordingView>(doc, settings, f, drawings);
                });
    auto& view = static_cast<RecordingView&>(*set.view);
    // (page, drawn on this thread) at the view's scale, once the drawing asked for is done.
    using Drawn = std::vector<std::pair<int, bool>>;
    auto drawnNow = [&] {
        settledShot(view);
        Drawn drawn;
        for (const Drawings::Drawing& d : drawings.take()) {
            if (d.scale == view.displayedScale())
                drawn.emplace_back(d.page, d.onThisThread);
        }
        return drawn;
    };
    const struct {
        int page;         // shown alone, 10 pixels below its top
        bool newOverlay;  // the fields taken up again before: every buffer is out of date
        Drawn drawn;
    } steps[] = {
        {1, false, Drawn{{1, false}, {2, false}}},
        {2, false, Drawn{{3, false}}},
        {3, false, Drawn{}},
        {3, true, Drawn{{3, false}, {2, false}}},
    };
    drawings.take();
    view.SetZoom(2.0);
    const double s = view.displayedScale();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.page);
        if (step.newOverlay)
            view.LoadSignatureImages();
        view.scrollTo(0, static_cast<int>(set.doc->GetPageTop(step.page) * s) + 10);
        EXPECT_EQ(drawnNow(), step.drawn);
        if (step.page == 2) {
            const QImage shot = view.viewport()->grab().toImage();
            const QRectF c = view.FieldToClient(first, view.scrollPosition(), 2);
            EXPECT_EQ(QColor(shot.pixel(static_cast<int>(c.center().x()), static_cast<int>(c.top()) + 2)),
                      QColor(255, 0, 0));
            shot.save(artifact("page-view-drawn-ahead"));
        }
    }
}

// Twenty quick zoom steps on a page that fills the view: each step asks for the page shown and
// the page after it at its scale, but one thread draws them, one buffer at a time, and of the
// lists that pile up behind a drawing only the newest is drawn. Paging then shows the buffer of
// the last zoom without drawing it again.
TEST(PageView, QuickZoomingDrawsOnOneThreadOnlyTheNewestList)
{
    Drawings drawings;
    ViewSet set({field("a", 2, first)}, {}, {},
                [&](CImageDoc* doc, const CImageView::Settings& settings, const CSecondView::FieldSettings& f) {
                    return std::make_unique<RecordingView>(doc, settings, f, drawings);
                });
    auto& view = static_cast<RecordingView&>(*set.view);
    view.setZoomLimits(0.2, 5.0);
    view.SetZoom(2.0);
    view.scrollTo(0, 10);
    settledShot(view);
    drawings.take();

    drawings.hold();
    view.ZoomIn();
    // The first step's page is being drawn (and held): every later step asks behind it.
    drawings.awaitDrawingAside();
    for (int step = 1; step < 20; ++step)
        view.ZoomIn();
    const double last = view.displayedScale();
    drawings.release();
    view.waitForDrawingsAhead();

    EXPECT_EQ(drawings.threadsThatDrewAside(), 1u);
    EXPECT_EQ(drawings.mostRunningAside(), 1);
    std::vector<std::pair<int, double>> aside;
    for (const Drawings::Drawing& d : drawings.take()) {
        EXPECT_FALSE(d.onThisThread) << "the GUI thread draws no buffer";
        aside.emplace_back(d.page, d.scale);
    }
    ASSERT_EQ(aside.size(), 3u) << "the first step's drawing and the last one's list";
    EXPECT_EQ(aside[0].first, 1);
    EXPECT_NE(aside[0].second, last);
    EXPECT_EQ(aside[1], std::make_pair(1, last));
    EXPECT_EQ(aside[2], std::make_pair(2, last));

    view.scrollTo(0, static_cast<int>(set.doc->GetPageTop(2) * last) + 10);
    settledShot(view);
    using Drawn = std::vector<std::pair<int, bool>>;
    Drawn drawn;
    for (const Drawings::Drawing& d : drawings.take())
        drawn.emplace_back(d.page, d.onThisThread);
    EXPECT_EQ(drawn, (Drawn{{3, false}})) << "page 2 comes from the drawing before, page 3 is asked for";
}

// A page whose picture is not decoded yet is painted at once as an empty page of its size, its
// field framed over it, while its decoder is held: the GUI thread never waits for it (were it to
// wait, the gate would hold it until the test's outer bound opens it, and the test fails). Once
// the picture arrives, the view paints it by itself.
TEST(PageView, APageNotDecodedIsPaintedEmptyAndAgainWhenItArrives)
{
    CSecondView::FieldSettings fields;
    fields.fieldColour = QColor(255, 0, 0);
    fields.fieldWidth = 4;
    QImage blue(pageSize, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    PdfConfiguration request;
    for (int i = 0; i < 3; ++i) {
        Image picture;
        picture.image = base64Png(blue);
        request.pdfPages.push_back(picture);
    }
    request.signatures = {field("a", 3, first)};
    GatedDecoding decoding;
    CImageDoc doc(&request, &decoding);
    // The first page is decoded at load, the second ahead of the reader; the third waits.
    ASSERT_TRUE(doc.LoadDocument());
    doc.waitIdle();
    ASSERT_FALSE(doc.isPageLoaded(3));
    decoding.close();
    // An outer bound only a real fault reaches: the GUI thread waiting for the held decoder.
    constexpr int outerBoundMs = 60000;
    std::atomic<bool> paintedWhileHeld{false};
    std::thread opener([&] {
        decoding.awaitWaiting();
        for (int waited = 0; waited < outerBoundMs && !paintedWhileHeld; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        decoding.open();
    });

    CSecondView view(&doc, {}, fields);
    view.setSigningView(true);
    view.resize(500, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.Fit();
    doc.prepareFieldPictures(nullptr);
    view.LoadSignatureImages();
    const double s = view.displayedScale();
    view.scrollTo(0, static_cast<int>(doc.GetPageTop(3) * s));
    const QImage shot = settledShot(view);
    paintedWhileHeld = !doc.isPageLoaded(3);
    EXPECT_TRUE(paintedWhileHeld) << "page 3 was decoded before it was painted";
    const QRectF c = view.FieldToClient(first, view.scrollPosition(), 3);
    EXPECT_EQ(QColor(shot.pixel(c.center().toPoint())), QColor(Qt::white)) << "an empty page";
    EXPECT_EQ(QColor(shot.pixel(static_cast<int>(c.center().x()), static_cast<int>(c.top()) + 2)), QColor(255, 0, 0))
        << "its field framed";
    // The empty page begins where the page does (the gap above it is page 2's).
    const int pageTop = static_cast<int>(doc.GetPageTop(3) * s) - view.scrollPosition().y();
    const int x = c.center().toPoint().x();
    EXPECT_EQ(QColor(shot.pixel(x, pageTop - 3)), CImageView::backgroundColour);
    EXPECT_EQ(QColor(shot.pixel(x, pageTop + 3)), QColor(Qt::white));
    shot.save(artifact("page-view-page-not-decoded"));

    opener.join();
    const bool shown = TestEnv::waitFor(
        [&] {
            QCoreApplication::processEvents();
            view.waitForDrawingsAhead();
            QCoreApplication::processEvents();
            return QColor(view.viewport()->grab().toImage().pixel(c.center().toPoint())) == QColor(Qt::blue);
        },
        outerBoundMs);
    EXPECT_TRUE(shown) << "the page painted once its picture arrived";
    view.viewport()->grab().save(artifact("page-view-page-arrived"));
    takeEvents();
}

// The main program writes pictures and statuses into the entries between two events and then
// has the views take them up, while the document's worker fetches pages and the GUI thread
// paints them; the views draw only what they took up (under ThreadSanitizer this shows that no
// one reads an entry or picture while it changes).
TEST(SigningView, FieldChangesWhilePagesAreFetchedAndPainted)
{
    CSecondView::FieldSettings fields;
    fields.freeModeMarked = true;
    ViewSet set({field("a", 1, first), field("b", 2, second), field("c", 3, first)}, fields);
    CSecondView& view = *set.view;
    QImage blue(40, 20, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    const std::string picture = base64Png(blue);
    std::atomic<bool> done{false};
    std::thread mainProgram([&] {
        for (int round = 0; round < 24; ++round) {
            SignatureEntry& entry = set.doc->entries()[static_cast<std::size_t>(round % 3)];
            const bool signs = round % 2 == 0;
            entry.image.image = signs ? picture : std::string();
            entry.status = signs ? 1 : 2;
            set.doc->prepareFieldPictures(nullptr);
            QMetaObject::invokeMethod(
                &view, [&] { view.LoadSignatureImages(); }, Qt::BlockingQueuedConnection);
            for (int page = 1; page <= 3; ++page)
                set.doc->queuePage(page);
        }
        done = true;
    });
    const int bottom = view.scaledDocumentSize().height();
    int y = 0;
    while (!done) {
        y = (y + 173) % bottom;
        view.scrollTo(0, y);
        view.viewport()->repaint();
        QCoreApplication::processEvents();
    }
    mainProgram.join();
    set.doc->waitIdle();
    // The last rounds left "b" signed, "a" and "c" waiting.
    view.scrollTo(0, static_cast<int>(set.doc->GetPageTop(2) * view.displayedScale()));
    const QImage shot = settledShot(view);
    EXPECT_EQ(QColor(shot.pixel(view.FieldToClient(second, view.scrollPosition(), 2).center().toPoint())),
              QColor(Qt::blue));
}

// Entries come from a web page: rectangles that are no numbers, rectangles far too large and
// pictures beyond the decoding bounds must neither crash the view nor allocate from them.
TEST(SigningView, HostileEntriesAreRefusedOrHarmless)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QImage huge(16385, 2, QImage::Format_Mono);
    huge.fill(0);
    SignatureEntry tooLarge = field("big", 1, {0.1, 0.1, 0.2, 0.2}, 1);
    tooLarge.image.image = base64Png(huge);
    SignatureEntry garbage = field("junk", 1, {0.1, 0.1, 0.2, 0.2}, 1);
    garbage.image.image = std::string(64, 'A');
    SignatureEntry rich = field("<b>x</b><img src=x>", 1, {0.3, 0.3, 0.1, 0.1}, 2);
    ViewSet set({field("n", 1, {nan, 0.1, 0.2, 0.2}), field("i", 1, {0.1, inf, 0.2, 0.2}),
                 field("w", 1, {-1e300, -1e300, 1e308, 1e308}), tooLarge, garbage, rich});
    CSecondView& view = *set.view;
    view.viewport()->repaint();
    // No field of the non-finite ones can be tapped; the huge one can but stays harmless.
    for (QPoint p : {QPoint(60, 60), QPoint(250, 350)})
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, p);
    for (auto& event : takeEvents())
        EXPECT_NE(event->entry, &set.doc->entries()[0]);
    const QImage shot = view.viewport()->grab().toImage();
    EXPECT_FALSE(shot.isNull());
}
