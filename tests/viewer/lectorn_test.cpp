#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLibrary>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <thread>

#include "ViewerFixture.h"
#include "records/PdfConfiguration.h"
#include "signpad/PenMouseSimulator.h"
#include "viewer/CImageDoc.h"
#include "viewer/CLectorn.h"
#include "viewer/CSecondWindow.h"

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

// The program's pad code taps the confirm button of the viewer that libLectorn.so shows: the
// pen messages are events of the program's type, posted to a handle of the program's table, and
// the library's button takes them as its own (one copy of that state in the process).
TEST(Lectorn, PenTapFromThePadReachesTheLoadedViewer)
{
    QLibrary library(QStringLiteral(ZENTREL_LECTORN_LIBRARY));
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    auto entry = reinterpret_cast<ILectornInterface* (*)()>(library.resolve("GetLectorn"));
    ASSERT_NE(entry, nullptr);
    ILectornInterface* viewer = entry();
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

}  // namespace
