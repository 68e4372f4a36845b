// Two screens (tests/viewer/xdummy-test): a 1920 × 1080 primary screen and a 1280 × 800 pad
// display right of it. The windows' places, and taps of the real X pointer (xdotool) on fields
// of a python3-made PDF rendered by poppler, checked against a python3 oracle of where the
// sign request puts the field.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QWindow>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ViewerFixture.h"
#include "records/CaptureNames.h"
#include "records/PdfConfiguration.h"
#include "viewer/CImageDoc.h"
#include "viewer/CLectorn.h"
#include "viewer/CSecondWindow.h"
#include "viewer/LectornEvent.h"

namespace {

using namespace ViewerTest;

using EventPtr = std::unique_ptr<Lectorn::Event, void (*)(Lectorn::Event*)>;

// Runs work on the GUI thread and waits for it (from the viewer thread).
void onGui(const std::function<void()>& work)
{
    QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
}

// The next event other than a page change; the viewer is cancelled when none comes in time, so
// a missing event fails the test instead of hanging it.
EventPtr nextEvent(CLectorn& viewer)
{
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(20), [&] { return done; }))
            viewer.Cancel();
    });
    Lectorn::Event* event = viewer.WaitEvent();
    while (event->type == Lectorn::ET_PAGE_CHANGED) {
        event->Destroy();
        event = viewer.WaitEvent();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    changed.notify_all();
    watchdog.join();
    return EventPtr(event, [](Lectorn::Event* e) { e->Destroy(); });
}

// Waits until both windows are on the screen.
void waitForWindows(CLectorn& viewer)
{
    for (int i = 0; i < 100; ++i) {
        bool exposed = false;
        onGui([&] {
            exposed = viewer.signingWindow()->windowHandle() && viewer.signingWindow()->windowHandle()->isExposed() &&
                      viewer.renderWindow()->windowHandle() && viewer.renderWindow()->windowHandle()->isExposed();
        });
        if (exposed)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Let the first paints and the window manager's moves settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

QJsonObject factsOf(const CSecondView* view)
{
    const QPoint origin = view->viewport()->mapToGlobal(QPoint(0, 0));
    return QJsonObject{{"client", QJsonArray{view->viewport()->width(), view->viewport()->height()}},
                       {"origin", QJsonArray{origin.x(), origin.y()}},
                       {"scroll", QJsonArray{view->scrollPosition().x(), view->scrollPosition().y()}},
                       {"zoom", view->zoomFactor()}};
}

// What the oracle expects of a tap on entry, for the views as they are now (GUI thread).
QJsonObject oracleInput(CLectorn& viewer, const SignatureEntry& entry, double ztsLimit)
{
    CImageDoc* doc = viewer.document();
    QJsonArray pages;
    for (int page = 1; page <= doc->pageCount(); ++page)
        pages.append(QJsonArray{doc->GetPageSize(page).width(), doc->GetPageSize(page).height()});
    const Rectangle& r = entry.rectangle;
    return QJsonObject{
        {"pages", pages},
        {"page", entry.page},
        {"field", QJsonObject{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}}},
        {"currentPage", doc->currentPage()},
        {"ztsLimit", ztsLimit},
        {"views", QJsonArray{factsOf(viewer.signingWindow()->view()), factsOf(viewer.renderWindow()->view())}}};
}

QJsonObject runOracle(const QJsonObject& input)
{
    QProcess oracle;
    oracle.start(QStringLiteral("python3"), {sourceDir() + "/tests/viewer/field_oracle.py"});
    oracle.write(QJsonDocument(input).toJson());
    oracle.closeWriteChannel();
    oracle.waitForFinished(30000);
    const QByteArray out = oracle.readAllStandardOutput();
    EXPECT_EQ(oracle.exitCode(), 0) << oracle.readAllStandardError().constData();
    return QJsonDocument::fromJson(out).object();
}

void expectRect(const Lectorn::EventRect& got, const QJsonValue& expected, const char* which)
{
    const QJsonArray e = expected.toArray();
    ASSERT_EQ(e.size(), 4) << which;
    EXPECT_NEAR(got.x, e[0].toDouble(), 0.01) << which;
    EXPECT_NEAR(got.y, e[1].toDouble(), 0.01) << which;
    EXPECT_NEAR(got.width, e[2].toDouble(), 0.01) << which;
    EXPECT_NEAR(got.height, e[3].toDouble(), 0.01) << which;
}

// The event's rectangles in both views are those the oracle gives for the input.
void expectOracle(const Lectorn::Event& event, const QJsonObject& input)
{
    const QJsonObject expected = runOracle(input);
    expectRect(event.signingRect, expected.value("signing"), "signing");
    expectRect(event.renderRect, expected.value("render"), "render");
}

// Taps the screen points one after the other with the X pointer, pauseMs apart.
void tap(const std::vector<QPoint>& points, int pauseMs = 0)
{
    QStringList arguments;
    for (const QPoint& p : points) {
        if (!arguments.isEmpty())
            arguments << "sleep" << QString::number(pauseMs / 1000.0);
        arguments << "mousemove" << QString::number(p.x()) << QString::number(p.y()) << "click"
                  << "1";
    }
    EXPECT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

// The middle of an entry's field on the screen, in the signing view as it is now.
QPoint fieldCentre(CLectorn& viewer, const SignatureEntry& entry)
{
    QPoint at;
    onGui([&] {
        const CSecondView* view = viewer.signingWindow()->view();
        const QRectF r = view->FieldToClient(entry.rectangle, view->scrollPosition(), entry.page);
        at = view->viewport()->mapToGlobal(r.center().toPoint());
    });
    return at;
}

SignatureEntry fieldAt(const std::string& id, int page, Rectangle r)
{
    SignatureEntry entry = field(id, page, 2);
    entry.rectangle = r;
    return entry;
}

// A three-page PDF with the given fields, to be rendered by the real tools.
PdfConfiguration threePages(std::vector<SignatureEntry> fields)
{
    configure();
    PdfConfiguration request;
    request.pdfDocument = base64Pdf(3);
    request.signatures = std::move(fields);
    return request;
}

void saveShot(CLectorn& viewer, const QString& name)
{
    onGui([&] {
        const QString dir = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/viewer");
        QDir().mkpath(dir);
        viewer.signingWindow()->grab().save(dir + "/" + name + ".png");
    });
}

TEST(LectornScreens, SigningWindowCoversThePadAndRenderWindowIsPlaced)
{
    if (qEnvironmentVariableIsSet("ZENTREL_NO_XORG"))
        GTEST_SKIP() << "Xorg is missing";
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    configure();
    const struct {
        double width, x, y;
        QRect render;
    } cases[] = {
        // 0.5 of 1920 → a 960-pixel view, 968 with the frame; height from the pad's 16:10.
        {0.5, -1, -1, QRect(960 - 480 - 8, 540 - 640 / 2, 968, 640)},
        {0, -1, -1, QRect(960 - 640 - 8, 540 - 840 / 2, 1288, 840)},
        {0.5, 0.25, 0.1, QRect(480, 108, 968, 640)},
        {0.5, 100, 50, QRect(100, 50, 968, 640)},
    };
    CLectorn& viewer = CLectorn::instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        PdfConfiguration request;
        request.pdfDocument = base64Pdf(1);
        request.viewerWindowWidth = c.width;
        request.viewerWindowX = c.x;
        request.viewerWindowY = c.y;
        QRect render;
        QRect signing;
        QRect signingOnScreen;
        onViewerThread([&] {
            ASSERT_TRUE(viewer.Open(&request, false));
            ASSERT_NE(viewer.signingWindow(), nullptr);
            QMetaObject::invokeMethod(
                viewer.renderWindow(),
                [&] {
                    render = viewer.renderWindow()->geometry();
                    signing = viewer.signingWindow()->geometry();
                    signingOnScreen = viewer.signingWindow()->screen()->geometry();
                },
                Qt::BlockingQueuedConnection);
            viewer.Close();
        });
        EXPECT_EQ(render, c.render);
        EXPECT_EQ(signing, QRect(1920, 0, 1280, 800));
        EXPECT_EQ(signingOnScreen, QRect(1920, 0, 1280, 800));
    }
}

}  // namespace

// Constrained mode: of two waiting fields on the first page only the first can be chosen. Its
// sign request carries the rectangles the oracle gives for both views.
TEST(LectornScreens, TapOnTheFirstWaitingFieldMatchesTheOracle)
{
    if (qEnvironmentVariableIsSet("ZENTREL_NO_XORG"))
        GTEST_SKIP() << "Xorg is missing";
    CLectorn& viewer = CLectorn::instance();
    PdfConfiguration request =
        threePages({fieldAt("first", 1, {0.2, 0.15, 0.4, 0.08}), fieldAt("second", 1, {0.2, 0.3, 0.4, 0.08})});
    request.zts_animation_duration = 0;
    onViewerThread([&] {
        ASSERT_TRUE(viewer.Open(&request, false));
        waitForWindows(viewer);
        const std::vector<SignatureEntry> entries = viewer.document()->entries();
        QJsonObject input;
        onGui([&] { input = oracleInput(viewer, entries[0], request.zts_min_zoom); });
        tap({fieldCentre(viewer, entries[1]), fieldCentre(viewer, entries[0])}, 100);
        EventPtr event = nextEvent(viewer);
        ASSERT_EQ(event->type, Lectorn::ET_SIGN_REQUEST);
        EXPECT_EQ(event->entry->id, "first") << "the second field is not the first waiting one";
        EXPECT_EQ(event->signingWindow, viewer.signingWindow());
        EXPECT_EQ(event->renderWindow, viewer.renderWindow());
        expectOracle(*event, input);
        saveShot(viewer, "screens-sign-request");
        viewer.Close();
    });
}

// Free mode: a field at the top of the next page while the first page is current. The views go
// to that page and pause 300 ms before the field is magnified; a tap that comes during the pause
// raises nothing.
TEST(LectornScreens, FieldOnTheNextPageWaitsForThePageSwitch)
{
    if (qEnvironmentVariableIsSet("ZENTREL_NO_XORG"))
        GTEST_SKIP() << "Xorg is missing";
    CLectorn& viewer = CLectorn::instance();
    PdfConfiguration request =
        threePages({fieldAt("one", 1, {0.2, 0.85, 0.4, 0.05}), fieldAt("two", 2, {0.2, 0.05, 0.4, 0.05})});
    request.insertOption(OptionCode::LQ_FREEMODE);
    onViewerThread([&] {
        ASSERT_TRUE(viewer.Open(&request, false));
        waitForWindows(viewer);
        const std::vector<SignatureEntry> entries = viewer.document()->entries();
        QJsonObject input;
        onGui([&] {
            // Page 2 begins at 60 % of the signing view's height: page 1 stays the current page.
            CSecondView* view = viewer.signingWindow()->view();
            const QSize scaled = view->scaledDocumentSize();
            const double pageTwo = viewer.document()->GetPageTop(2) * view->displayedScale();
            view->ScrollToRelative(0.0, (pageTwo - 0.6 * view->viewport()->height()) / scaled.height(), true);
            view->viewport()->repaint();
            viewer.renderWindow()->view()->viewport()->repaint();
            input = oracleInput(viewer, entries[1], request.zts_min_zoom);
        });
        ASSERT_EQ(input.value("currentPage").toInt(), 1);
        QElapsedTimer clock;
        clock.start();
        tap({fieldCentre(viewer, entries[1]), fieldCentre(viewer, entries[0])}, 100);
        EventPtr event = nextEvent(viewer);
        ASSERT_EQ(event->type, Lectorn::ET_SIGN_REQUEST);
        EXPECT_GE(clock.elapsed(), 300) << "the views pause after the page switch";
        EXPECT_EQ(event->entry->id, "two");
        EXPECT_EQ(viewer.document()->currentPage(), 2);
        expectOracle(*event, input);
        // The tap during the pause found the views locked: nothing more is queued.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int more = 0;
        while (Lectorn::Event* e = CLectornApp::instance().PopEvent()) {
            more += e->type == Lectorn::ET_SIGN_REQUEST;
            e->Destroy();
        }
        EXPECT_EQ(more, 0);
        saveShot(viewer, "screens-next-page-sign-request");
        viewer.Close();
    });
}
