// The content view on a real X server with Qt WebEngine: page functions called from other
// threads, drag and relative scrolling, which input it reports, and the page's bootstrap.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>
#include <atomic>
#include <thread>

#include "WebTestSupport.h"

namespace {

const QUrl builtInPage("qrc:///web/page.html");

// Runs work on a thread of its own while this thread keeps serving the page.
void onOtherThread(const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work();
        done = true;
    });
    TestEnv::waitFor([&] { return done.load(); }, 60000);
    thread.join();
}

struct LoadedView : ViewHost {
    explicit LoadedView(const QUrl& url = builtInPage, QObject* published = nullptr) : ViewHost(published)
    {
        view->load(url);
        waitForPage(view->page(), false);
    }
    QVariant js(const QString& script) { return evalJs(view->page(), script); }
};

}  // namespace

// The body reaches the function as one string whatever it holds, and only dotted names are
// called: a body or a name that would end the script's literal runs nothing of its own.
TEST(ContentView, CallApiHandsTheBodyOverAsOneString)
{
    LoadedView host;
    const struct {
        QString function;
        QString body;
        QString result;  // empty: refused
    } cases[] = {
        {"onData", "[1,2]", "got:[1,2]"},
        {"onData", "');alert(1);//", "got:');alert(1);//"},
        {"onData", "\");alert(1);//", "got:\");alert(1);//"},
        {"onData", "line\nbreak \\ back \u2028 \u00fc </script>", "got:line\nbreak \\ back \u2028 \u00fc </script>"},
        {"ns.inner.onData", "{\"a\":1}", "ns:{\"a\":1}"},
        {"onData('x');alert", "x", ""},
        {"alert(1)//", "x", ""},
        {"", "x", ""},
        {"1onData", "x", ""},
        {"ns..onData", "x", ""},
        {"onData ", "x", ""},
    };
    QStringList accepted;
    for (const auto& c : cases) {
        QString result = "<none>";
        onOtherThread([&] { result = host.view->callAPI(c.function, c.body); });
        EXPECT_EQ(result, c.result) << c.function.toStdString() << " / " << c.body.toStdString();
        if (!c.result.isEmpty())
            accepted << c.body;
    }
    EXPECT_FALSE(host.js("window.alerted").toBool());
    EXPECT_EQ(host.js("window.received").toStringList(), accepted);
    // From the view's own thread the call waits for the page too.
    EXPECT_EQ(host.view->callAPI("echo", "same thread"), "same thread");
}

// Two threads calling at once each get the answer to their own call.
TEST(ContentView, ConcurrentCallersGetTheirOwnResults)
{
    LoadedView host;
    constexpr int callsPerThread = 150;
    std::atomic<int> wrong{0};
    std::atomic<int> finished{0};
    auto caller = [&](const QString& tag) {
        for (int i = 0; i < callsPerThread; ++i) {
            const QString sent = tag + QString::number(i);
            if (host.view->callAPI("echo", sent) != sent)
                ++wrong;
        }
        ++finished;
    };
    std::thread first(caller, QString("A"));
    std::thread second(caller, QString("B"));
    TestEnv::waitFor([&] { return finished.load() == 2; }, 60000);
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Drags scroll by whole CSS pixels towards zero and keep the rest for the next drag; a PDF
// viewer page is scrolled inside its container. Relative scrolling pairs the horizontal
// fraction with the body's height (3000) and the vertical with its width (4000).
TEST(ContentView, DragAndRelativeScrolling)
{
    LoadedView host;
    const struct {
        double dx, dy;
        int scrollX, scrollY;
        double remainderX, remainderY;
    } steps[] = {
        {1.5, 0, 0, 0, 1.5, 0},         {1.5, 0, 3, 0, 0, 0},          {0, 2.5, 3, 2, 0, 0.5},
        {-2.5, 1.25, 1, 2, -0.5, 1.75}, {0.5, 0.25, 1, 4, 0, 0},       {10.25, -3.75, 11, 1, 0.25, -0.75},
        {0.5, 0.5, 11, 1, 0.75, -0.25}, {-1.25, 2.25, 11, 3, -0.5, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(QString("drag %1,%2").arg(s.dx).arg(s.dy).toStdString());
        host.view->drag(s.dx, s.dy);
        const QString expected = QString("%1,%2").arg(s.scrollX).arg(s.scrollY);
        TestEnv::waitFor([&] { return host.js("window.scrollX + ',' + window.scrollY").toString() == expected; });
        EXPECT_EQ(host.js("window.scrollX + ',' + window.scrollY").toString(), expected);
        EXPECT_DOUBLE_EQ(host.view->remainderX(), s.remainderX);
        EXPECT_DOUBLE_EQ(host.view->remainderY(), s.remainderY);
    }

    host.view->scrollTo(0.5, 0.25);
    TestEnv::waitFor([&] { return host.js("window.scrollX + ',' + window.scrollY").toString() == "1500,1000"; });
    EXPECT_EQ(host.js("window.scrollX + ',' + window.scrollY").toString(), "1500,1000");

    LoadedView viewer(QUrl("qrc:///web/viewer.html"));
    viewer.view->drag(5.5, 7.25);
    const QString inside =
        "var c = document.getElementById('viewerContainer'); c.scrollLeft + ',' + c.scrollTop + "
        "',' + window.scrollX + ',' + window.scrollY";
    TestEnv::waitFor([&] { return viewer.js(inside).toString() == "5,7,0,0"; });
    EXPECT_EQ(viewer.js(inside).toString(), "5,7,0,0");
}

// Real input from the X server (xdotool) is reported once per event; the same events replayed
// into the render widget by a window are not, so they are never mirrored back. Drag-and-drop
// never reaches the page.
TEST(ContentView, OnlyRealInputIsReported)
{
    QObject published;
    LoadedView host(builtInPage, &published);
    host.top.move(0, 0);
    host.top.activateWindow();
    host.top.raise();
    host.view->setFocus();
    ASSERT_TRUE(TestEnv::waitFor([&] { return host.view->focusProxy() && host.top.isActiveWindow(); }));
    QWidget* render = host.view->focusProxy();
    EXPECT_EQ(render->parent(), host.view);

    int mice = 0, wheels = 0, keys = 0;
    QObject::connect(host.view, &ContentView::mouseEvent, [&](QMouseEvent*) { ++mice; });
    QObject::connect(host.view, &ContentView::wheelEvent, [&](QWheelEvent*) { ++wheels; });
    QObject::connect(host.view, &ContentView::keyEvent, [&](QKeyEvent*) { ++keys; });
    const QPoint centre = host.view->mapToGlobal(host.view->rect().center());

    const struct {
        QStringList xdotool;
        int mice, wheels, keys;  // at least this many mice, exactly this many wheels, at least keys
    } actions[] = {
        {{"mousemove", QString::number(centre.x()), QString::number(centre.y())}, 1, 0, 0},
        {{"click", "1"}, 2, 0, 0},
        {{"click", "5"}, 0, 1, 0},
        {{"click", "4"}, 0, 1, 0},
        {{"key", "a"}, 0, 0, 2},
    };
    for (const auto& a : actions) {
        SCOPED_TRACE(a.xdotool.join(' ').toStdString());
        mice = wheels = keys = 0;
        ASSERT_EQ(TestEnv::run("xdotool", a.xdotool), 0);
        TestEnv::waitFor([&] { return mice >= a.mice && wheels >= a.wheels && keys >= a.keys; }, 3000);
        TestEnv::processEventsFor(100);
        EXPECT_GE(mice, a.mice);
        EXPECT_EQ(wheels, a.wheels);
        EXPECT_GE(keys, a.keys);
        if (a.mice == 0) {
            EXPECT_LE(mice, 1);  // at most a stray move
        }
        if (a.keys == 0) {
            EXPECT_EQ(keys, 0);
        }
    }
    QDir().mkpath(ZENTREL_BINARY_DIR "/test-artifacts");
    host.top.grab().save(ZENTREL_BINARY_DIR "/test-artifacts/content_view_input.png");

    // Replayed by a window: delivered, not reported.
    mice = wheels = keys = 0;
    const QPointF local(500, 400);  // beside the page's link
    QMouseEvent press(QEvent::MouseButtonPress, local, render->mapToGlobal(local.toPoint()), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, local, render->mapToGlobal(local.toPoint()), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QWheelEvent wheel(local, render->mapToGlobal(local.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
    QCoreApplication::sendEvent(render, &press);
    QCoreApplication::sendEvent(render, &release);
    QCoreApplication::sendEvent(render, &wheel);
    QCoreApplication::sendEvent(render, &key);
    TestEnv::processEventsFor(100);
    EXPECT_EQ(mice + wheels + keys, 0);

    // Drag-and-drop: consumed before the page, which refuses drags of its own as well.
    QMimeData data;
    data.setUrls({QUrl("file:///etc/hostname")});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(QCoreApplication::sendEvent(render, &enter));
    QCoreApplication::sendEvent(render, &drop);
    EXPECT_EQ(host.js("String(window.ondragstart()) + ',' + String(window.ondrop())").toString(), "false,false");
    EXPECT_EQ(host.view->page()->url(), builtInPage);
}

// Without an object the page gets no channel and no sQalmapi; the bootstrap still runs to its end
// (its channel client is there, the binding finds no transport and the page still refuses drags).
TEST(ContentView, WithoutAnObjectThePageGetsNoChannel)
{
    LoadedView host;
    EXPECT_EQ(host.view->page()->webChannel(), nullptr);
    EXPECT_EQ(host.js("typeof QWebChannel + ',' + typeof sQalmapi").toString(), "function,undefined");
    EXPECT_EQ(host.js("String(window.ondragstart && window.ondragstart()) + ',' + String(window.ondrop && "
                      "window.ondrop())")
                  .toString(),
              "false,false");
}
