#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLibrary>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "HelperProcesses.h"
#include "TestEnv.h"
#include "ViewerFixture.h"
#include "records/CaptureNames.h"
#include "records/PdfConfiguration.h"
#include "signpad/PenMouseSimulator.h"
#include "signpad/PictureBudget.h"
#include "viewer/CImageDoc.h"
#include "viewer/CLectorn.h"
#include "viewer/CSecondWindow.h"
#include "viewer/CUnlockDlg.h"
#include "viewer/PictureDecoding.h"

namespace {

using namespace ViewerTest;

QWidget* topLevel(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name)
            return widget;
    }
    return nullptr;
}

TEST(Lectorn, RenderWindowPlacement)
{
    const QRect screen(0, 0, 1920, 1080);
    const struct {
        double width, x, y;
        QRect expected;
    } cases[] = {
        {0.5, -1, -1, QRect(960 - 480 - 8, 540 - 1000 / 2, 968, 1000)},
        {0, -1, -1, QRect(960 - 640 - 8, 540 - 1320 / 2, 1288, 1320)},
        {1000, 0.25, 0.5, QRect(480, 540, 1008, 1040)},
        {1000, 100, 50, QRect(100, 50, 1008, 1040)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLectorn::renderWindowRect(screen, 1.0, c.width, c.x, c.y), c.expected) << c.width << " " << c.x;
    // A pad of 16:10 makes the view area flatter; an unknown pad counts as square.
    EXPECT_EQ(CLectorn::renderWindowRect(screen, 1.6, 0.5, -1, -1).height(), 960 / 1.6 + 40);
    EXPECT_EQ(CLectorn::renderWindowRect(screen, 0.0, 0.5, -1, -1).height(), 960 + 40);
}

TEST(Lectorn, ButtonsAndToolChecks)
{
    EXPECT_EQ(CLectornApp::enabledButtonsOf("  LQ_BTN_DISPLAY_SIGN ,NO_SUCH_BUTTON"), std::set<int>{26});
    EXPECT_EQ(CLectornApp::enabledButtonsOf("LQ_BTN_PREVIEW_SIGN,LQ_BTN_PREVIEW_CONFIRM"), (std::set<int>{39, 40}));
    EXPECT_EQ(CLectornApp::enabledButtonsOf("lq_btn_display_sign"), std::set<int>{});

    QByteArray complaints;
    EXPECT_FALSE(CLectorn::toolsPresent("/nonexistent/pdftool", "", complaints));
    EXPECT_EQ(complaints,
              "Lectorn : pdftool (/nonexistent/pdftool) missing or not enough privileges\r\n"
              "Lectorn : no pdfinfo\n");
    complaints.clear();
    EXPECT_TRUE(CLectorn::toolsPresent(sourceDir() + "/tools/pdftool", "/usr/bin/pdfinfo", complaints));
    EXPECT_TRUE(complaints.isEmpty());
}

// Cancel before WaitEvent is entered; the posting operations before any session; the slot
// that does nothing.
TEST(Lectorn, CancelBeforeWaitEvent)
{
    CLectorn& viewer = CLectorn::instance();
    EXPECT_EQ(viewer.Cancel(), 0) << "no viewer thread yet";
    EXPECT_FALSE(viewer.ReservedOperation(1, 2));
    configure();
    PdfConfiguration request;
    request.pdfDocument = base64Pdf(2);
    request.signatures = {field("one", 1, 2)};
    onViewerThread([&] {
        ASSERT_TRUE(viewer.Open(&request, false));
        EXPECT_FALSE(viewer.IsAllSigned());
        EXPECT_EQ(viewer.BringRenderWindowToFront(), 1);
        EXPECT_EQ(viewer.Cancel(), 1);
        Lectorn::Event* event = viewer.WaitEvent();
        EXPECT_EQ(event->type, Lectorn::ET_CANCELLED);
        EXPECT_EQ(event->entry, nullptr);
        event->Destroy();
        EXPECT_TRUE(viewer.Close());
    });
    ASSERT_EQ(request.signatures.size(), 1u);
    EXPECT_EQ(request.signatures[0].documentIndex, -1);
    EXPECT_EQ(topLevel("LectornRenderWindow"), nullptr) << "Close removes the windows";
}

// One screen: no signing window; closing the render window ends the session, cancelled while
// a field waits, done once it was signed. Opening again closes the first session, which
// writes its entries back.
TEST(Lectorn, OneScreenCloseAndOpenTwice)
{
    configure();
    CLectorn& viewer = CLectorn::instance();
    PdfConfiguration first;
    first.pdfDocument = base64Pdf(1);
    first.signatures = {field("first", 1, 2)};
    PdfConfiguration second;
    second.pdfDocument = base64Pdf(3);
    std::vector<int> types;
    QRect placed;
    onViewerThread([&] {
        ASSERT_TRUE(viewer.Open(&first, true));
        EXPECT_EQ(viewer.signingWindow(), nullptr);
        QMetaObject::invokeMethod(viewer.renderWindow(), [&] {
            placed = viewer.renderWindow()->geometry();
            viewer.renderWindow()->close();
        });
        Lectorn::Event* event = viewer.WaitEvent();
        types.push_back(event->type);
        event->Destroy();
        viewer.document()->FirstUnsignedEntry()->status = 1;
        EXPECT_TRUE(viewer.IsAllSigned());
        EXPECT_TRUE(viewer.Refresh());
        QMetaObject::invokeMethod(viewer.renderWindow(), [&] { viewer.renderWindow()->close(); });
        event = viewer.WaitEvent();
        types.push_back(event->type);
        event->Destroy();

        ASSERT_TRUE(viewer.Open(&second, false));
        EXPECT_EQ(viewer.document()->pageCount(), 3);
        viewer.Close();
    });
    EXPECT_EQ(types, (std::vector<int>{Lectorn::ET_CANCELLED, Lectorn::ET_DONE}));
    ASSERT_EQ(first.signatures.size(), 1u);
    EXPECT_EQ(first.signatures[0].status, 1) << "written back when the second Open closed the first session";
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(placed.width(), 2 * screen.width() / 3 + 8);
}

// The render window where the request's placement would run off the room the screen leaves
// (its available area less the window manager's frame): the largest window whose bars fit,
// its view keeping the pad's shape, moved inside.
TEST(Lectorn, RenderWindowFitsTheScreen)
{
    const QRect screen(0, 0, 1600, 1000);
    const struct {
        QRect room;
        double aspect, width, x, y;
        QRect expected;
    } cases[] = {
        // Two thirds of the width, square pad: 1066 + 40 high would not fit 1000.
        {screen, 1.0, 0, -1, -1, QRect(800 - 480 - 8, 0, 968, 1000)},
        // A title bar of 30 and borders of 2 above a panel of 32: less room again.
        {QRect(2, 30, 1596, 1000 - 32 - 32), 1.0, 0, -1, -1, QRect(800 - 448 - 8, 30, 904, 936)},
        // Wide pad: the width fits, nothing changes.
        {screen, 1.6, 0, -1, -1, QRect(800 - 533 - 8, 500 - (666 + 40) / 2, 1074, 706)},
        // Placed in pixels partly off the bottom right corner: moved in, same size.
        {screen, 1.6, 800, 1000, 700, QRect(1600 - 808, 1000 - 540, 808, 540)},
        // Wider than the screen: as wide as the screen allows.
        {screen, 4.0, 1700, 0, 0, QRect(0, 0, 1600, 1592 / 4 + 40)},
    };
    for (const auto& c : cases) {
        const QRect fitted = CLectorn::fittedRenderWindowRect(screen, c.room, c.aspect, c.width, c.x, c.y);
        EXPECT_EQ(fitted, c.expected) << c.aspect << " " << c.width << " " << c.x;
        EXPECT_TRUE(c.room.contains(fitted)) << c.aspect << " " << c.width << " " << c.x;
    }
}

// On the test's screen (1280 x 800) the window the request asks for (99 % of the screen's
// width, the pad's shape being the screen's own) would be taller than the screen: its button
// bar, Sign and Confirm in the middle of it, is wholly on the screen.
TEST(Lectorn, RenderWindowButtonBarWhollyOnTheScreen)
{
    configure();
    CLectorn& viewer = CLectorn::instance();
    PdfConfiguration request;
    request.pdfDocument = base64Pdf(2);
    request.signatures = {field("Customer", 1, 2)};
    request.viewerWindowWidth = 0.99;
    // Every button of both windows: on one screen the render window's view is the signing view.
    for (int code = OptionCode::LQ_BTN_DISPLAY_ZOOMIN; code <= OptionCode::LQ_BTN_PREVIEW_SHOWSIGNATURE; ++code)
        request.insertOption(code);
    onViewerThread([&] { ASSERT_TRUE(viewer.Open(&request, false)); });
    CSecondWindow* render = viewer.renderWindow();
    ASSERT_NE(render, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(render->windowHandle(), 5000));
    TestEnv::processEventsFor(300);

    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect room = screen->availableGeometry();
    EXPECT_TRUE(room.contains(render->frameGeometry()));
    for (const char* name : {"signButton", "confirmButton", "previousDocumentButton", "fieldLabel"}) {
        QWidget* control = render->findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << name;
        if (!control->isVisible())
            continue;
        const QRect onScreen(control->mapToGlobal(QPoint(0, 0)), control->size());
        EXPECT_TRUE(room.contains(onScreen))
            << name << " at " << onScreen.y() << ", " << onScreen.height() << " high, screen " << room.height();
    }
    EXPECT_TRUE(render->findChild<QWidget*>("signButton")->isVisible());
    EXPECT_TRUE(render->findChild<QWidget*>("confirmButton")->isVisible());
    const QString dir = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/viewer");
    QDir().mkpath(dir);
    EXPECT_TRUE(screen->grabWindow(0).save(dir + "/render-window-button-bar.png"));
    onViewerThread([&] { viewer.Close(); });
}

// Runs work on the GUI thread and waits for it (from the viewer thread).
void onGui(const std::function<void()>& work)
{
    QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
}

// White pages given as pictures: no PDF tools involved.
std::vector<Image> whitePages(int count)
{
    QImage white(600, 800, QImage::Format_RGB32);
    white.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    white.save(&buffer, "PNG");
    Image picture;
    picture.image = bytes.toBase64().toStdString();
    return std::vector<Image>(static_cast<std::size_t>(count), picture);
}

// Drags and glides step at the INI "scroll_interval" only for a request that asks for smooth
// scrolling; otherwise every 50 ms.
TEST(LectornWindows, SmoothScrollingTakesTheIniPeriod)
{
    CLectorn& viewer = CLectorn::instance();
    const struct {
        bool smooth;
        const char* interval;
        int period;
    } cases[] = {{false, "30", 50}, {true, "30", 30}, {true, "0", 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.smooth ? "smooth, " : "") + c.interval);
        configure(QString(), QString(), {{"scroll_interval", c.interval}});
        PdfConfiguration request;
        request.pdfPages = whitePages(1);
        if (c.smooth)
            request.insertOption(OptionCode::LQ_SMOOTH_SCROLL);
        int period = 0;
        onViewerThread([&] {
            ASSERT_TRUE(viewer.Open(&request, false));
            onGui([&] { period = viewer.renderWindow()->view()->scrollPeriod(); });
            viewer.Close();
        });
        EXPECT_EQ(period, c.period);
    }
    configure();
}

// "sigrect_color" is 0xRRGGBB: the frame of the waiting field has that colour, not the one with
// red and blue swapped.
TEST(LectornWindows, FieldFramesTakeTheColourAsRrggbb)
{
    configure();
    CLectorn& viewer = CLectorn::instance();
    const struct {
        std::uint32_t colour;
        QRgb frame;
        QRgb swapped;
        const char* shot;
    } cases[] = {{0xFF0000, qRgb(255, 0, 0), qRgb(0, 0, 255), "one-screen-red-frame"},
                 {0x0000FF, qRgb(0, 0, 255), qRgb(255, 0, 0), "one-screen-blue-frame"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        PdfConfiguration request;
        request.pdfPages = whitePages(1);
        SignatureEntry waiting = field("frame", 1, 2);
        waiting.rectangle = {0.2, 0.2, 0.5, 0.1};
        request.signatures = {waiting};
        request.sigrect_color = c.colour;
        request.sigrect_width = 4;
        QImage shot;
        onViewerThread([&] {
            ASSERT_TRUE(viewer.Open(&request, false));
            onGui([&] {
                // Once the view's drawing thread has drawn what it shows.
                CSecondView* view = viewer.renderWindow()->view();
                view->viewport()->repaint();
                view->waitForDrawingsAhead();
                view->viewport()->repaint();
                shot = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
                const QString dir = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/viewer");
                QDir().mkpath(dir);
                viewer.renderWindow()->grab().save(dir + "/" + c.shot + ".png");
            });
            viewer.Close();
        });
        int frame = 0;
        int swapped = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                frame += shot.pixel(x, y) == c.frame;
                swapped += shot.pixel(x, y) == c.swapped;
            }
        }
        EXPECT_GT(frame, 0);
        EXPECT_EQ(swapped, 0);
    }
}

// One screen: the render window's view is the one that locks. "Unlock tablet" starts its idle
// time over, so the lock comes back only after another full timeout.
TEST(LectornWindows, UnlockOnOneScreenRestartsTheIdleTime)
{
    const int timeoutSeconds = 3;
    configure(QString(), QString(), {{"tablet_lock_timeout", QString::number(timeoutSeconds)}});
    CLectorn& viewer = CLectorn::instance();
    PdfConfiguration request;
    request.pdfPages = whitePages(1);
    request.signatures = {field("one", 1, 2)};
    bool lockedFirst = false;
    qint64 lockedAgainAfter = -1;
    onViewerThread([&] {
        ASSERT_TRUE(viewer.Open(&request, false));
        ASSERT_EQ(viewer.signingWindow(), nullptr);
        std::thread user([&] {
            CUnlockDlg* dialog = nullptr;
            auto shown = [&] {
                bool visible = false;
                onGui([&] {
                    dialog = viewer.unlockDialog();
                    visible = dialog->isVisible();
                });
                return visible;
            };
            auto waitUntil = [&](bool visible, int ms) {
                QElapsedTimer clock;
                clock.start();
                while (clock.elapsed() < ms) {
                    if (shown() == visible)
                        return true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                return false;
            };
            lockedFirst = waitUntil(true, (timeoutSeconds + 3) * 1000);
            if (lockedFirst) {
                onGui([&] { dialog->unlockButton()->click(); });
                QElapsedTimer sinceUnlock;
                sinceUnlock.start();
                // Locked again within the timeout (it was within a second before the idle
                // time started over), or only after it.
                if (waitUntil(true, (timeoutSeconds + 3) * 1000))
                    lockedAgainAfter = sinceUnlock.elapsed();
            }
            viewer.Cancel();
        });
        for (;;) {
            Lectorn::Event* event = viewer.WaitEvent();
            const int type = event->type;
            event->Destroy();
            if (type != Lectorn::ET_PAGE_CHANGED)
                break;
        }
        user.join();
        viewer.Close();
    });
    ASSERT_TRUE(lockedFirst);
    EXPECT_GE(lockedAgainAfter, (timeoutSeconds - 1) * 1000) << "the idle time did not start over";
}

// Processes events until done says so or the time is up; true when done.
bool serveUntil(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// A page picture, as Base64 PNG.
std::string base64Page()
{
    QImage page(300, 400, QImage::Format_RGB32);
    page.fill(Qt::white);
    for (int y = 0; y < page.height(); y += 20)
        page.setPixel(y % page.width(), y, qRgb(0, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    page.save(&buffer, "PNG");
    return png.toBase64().toStdString();
}

// The viewer object of libLectorn.so, loaded into library as the program loads it; null (and the
// test failed) when it cannot be.
ILectornInterface* loadedViewer(QLibrary& library)
{
    if (!library.load()) {
        ADD_FAILURE() << library.errorString().toStdString();
        return nullptr;
    }
    auto entry = reinterpret_cast<ILectornInterface* (*)()>(library.resolve("GetLectorn"));
    if (entry == nullptr) {
        ADD_FAILURE() << "libLectorn.so exports no GetLectorn";
        return nullptr;
    }
    return entry();
}

// The program's pad code taps the confirm button of the viewer that libLectorn.so shows: the
// pen messages are events of the program's type, posted to a handle of the program's table, and
// the library's button takes them as its own (one copy of that state in the process).
TEST(Lectorn, PenTapFromThePadReachesTheLoadedViewer)
{
    QLibrary library(QStringLiteral(ZENTREL_LECTORN_LIBRARY));
    ILectornInterface* viewer = loadedViewer(library);
    ASSERT_NE(viewer, nullptr);
    PdfConfiguration request;
    Image page;
    page.image = base64Page();
    request.pdfPages = {page};
    std::atomic<int> opened{-1};  // 1 opened, 0 failed
    std::atomic<int> answer{-1};  // the event's type
    std::atomic<bool> finished{false};
    std::thread session([&] {
        opened = viewer->Open(&request, false) ? 1 : 0;
        if (opened == 1) {
            Lectorn::Event* event = viewer->WaitEvent();
            answer = event->type;
            event->Destroy();
        }
        viewer->Close();
        finished = true;
    });
    const bool started = serveUntil([&] { return opened != -1; }, 30000);
    QWidget* window = topLevel("LectornRenderWindow");
    QWidget* confirm = window ? window->findChild<QWidget*>(QStringLiteral("confirmButton")) : nullptr;
    const bool shown = confirm && QTest::qWaitForWindowExposed(window) && confirm->isVisible();
    if (shown) {
        const QPoint centre = confirm->mapToGlobal(confirm->rect().center());
        TORVEX::SignPad::PenMouseSimulator pen;
        pen.pen_down({static_cast<float>(centre.x()), static_cast<float>(centre.y())});
        pen.pen_up({static_cast<float>(centre.x()), static_cast<float>(centre.y())});
    }
    const bool arrived = serveUntil([&] { return answer != -1; }, 5000);
    if (!arrived)
        viewer->Cancel();
    // Closing takes the GUI thread too.
    serveUntil([&] { return finished.load(); }, 60000);
    session.join();
    ASSERT_TRUE(started && opened == 1) << "the viewer did not open the page";
    ASSERT_TRUE(shown) << "no confirm button on the render window";
    EXPECT_TRUE(arrived) << "the pen tap did not reach the viewer's button";
    EXPECT_EQ(answer, Lectorn::ET_DONE) << "confirmed with no field waiting";
}

// libLectorn.so: GetLectorn is all it shows; its object answers through the table.
TEST(Lectorn, SharedLibraryExportsOnlyGetLectorn)
{
    QLibrary library(QStringLiteral(ZENTREL_LECTORN_LIBRARY));
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    using Entry = ILectornInterface* (*)();
    auto entry = reinterpret_cast<Entry>(library.resolve("GetLectorn"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(library.resolve("_ZN7Lectorn8CLectorn8instanceEv"), nullptr);
    EXPECT_EQ(library.resolve("_ZN11CLectornApp8instanceEv"), nullptr);
    ILectornInterface* viewer = entry();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer, entry()) << "one object";
    EXPECT_FALSE(viewer->ReservedOperation(0, 0));
    EXPECT_EQ(viewer->Cancel(), 0);
    EXPECT_FALSE(viewer->Open(nullptr, false));
    EXPECT_EQ(viewer->Cancel(), 1) << "this thread is the viewer thread now";
    Lectorn::Event* event = viewer->WaitEvent();
    EXPECT_EQ(event->type, Lectorn::ET_CANCELLED);
    event->Destroy();  // freed inside the library
    EXPECT_TRUE(viewer->Close());
}

// The program's picture decoding, as the program hands it to the library: what the library
// decoded through it, and under which budgets.
class ProgramDecoding : public Lectorn::PictureDecoding {
public:
    std::vector<Result> decode_all(const std::vector<Job>& jobs, TORVEX::SignPad::PictureBudget* budget) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            pictures += jobs.size();
            budgets[budget] = budget != nullptr ? budget->milliseconds() : -1;
        }
        return PictureDecoding::decode_all(jobs, budget);
    }

    std::mutex lock;
    std::size_t pictures = 0;
    // Each budget with its processor time (-1: none).
    std::map<TORVEX::SignPad::PictureBudget*, std::int64_t> budgets;
};

// Loaded by a program, the viewer decodes its pages through the program's decoding and under the
// budget the program's request hands it: the library starts no decoder of its own (the decoders
// this process runs are the program's), and a request whose budget is spent is refused naming it.
TEST(Lectorn, LoadedViewerDecodesWithTheProgramsDecodersUnderItsRequestsBudget)
{
    using TORVEX::SignPad::PictureBudget;
    QLibrary library(QStringLiteral(ZENTREL_LECTORN_LIBRARY));
    ILectornInterface* viewer = loadedViewer(library);
    ASSERT_NE(viewer, nullptr);
    ProgramDecoding decoding;
    viewer->UsePictureDecoding(&decoding);
    PdfConfiguration request;
    Image page;
    page.image = base64Page();
    request.pdfPages = {page, page, page};

    PictureBudget budget(60000);
    std::atomic<int> opened{-1};
    std::atomic<bool> finished{false};
    std::thread session([&] {
        opened = viewer->OpenWithBudget(&request, false, &budget) ? 1 : 0;
        viewer->Close();
        finished = true;
    });
    serveUntil([&] { return finished.load(); }, 60000);
    session.join();
    ASSERT_EQ(opened, 1);
    EXPECT_GE(decoding.pictures, 3u);
    // Measured under the request's budget; the pages shown decoded under one of its size.
    EXPECT_EQ(decoding.budgets.count(&budget), 1u);
    EXPECT_GE(decoding.budgets.size(), 2u);
    for (const auto& used : decoding.budgets)
        EXPECT_EQ(used.second, budget.milliseconds());
    const auto programs = [] {
        std::vector<int> running = TORVEX::SignPad::PictureDecoder::running_decoders();
        std::sort(running.begin(), running.end());
        return std::vector<pid_t>(running.begin(), running.end());
    };
    std::vector<pid_t> children;
    EXPECT_TRUE(TestEnv::waitFor(
        [&] {
            children = HelperProcesses::childrenNamed(::getpid(), "zentrel-picture");
            return !children.empty() && children == programs();
        },
        30000))
        << children.size() << " decoders run, " << programs().size() << " of them the program's";

    PictureBudget spent(60000);
    spent.exhaust();
    EXPECT_FALSE(viewer->OpenWithBudget(&request, false, &spent));
    EXPECT_EQ(std::string(viewer->OpenError()), "page 1: " + spent.refusal());
    EXPECT_TRUE(viewer->Close());
    viewer->UsePictureDecoding(nullptr);
}

}  // namespace
