// mirror-demo: builds the synchronized windows of a desktop session with the mirror option on:
// the display window full screen on the right-most screen and, as the preview, the mirror of
// it on the first screen. The display page's list box is opened with a pen tap, so the
// mirrored list shows over the mirror; then every screen is saved in one picture.
//
//   mirror-demo OUTPUT.png
//
// Run it on an X server with two screens (tools/xdummy-run). Exit status 0 when the picture
// was saved with the list mirrored, 1 when something did not come up in time, 2 for a usage
// error.
#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QScreen>
#include <QTimer>
#include <QWebEnginePage>
#include <cstdio>
#include <functional>
#include <thread>

#include "base/PadWindowSettings.h"
#include "signpad/MonitorEnumerator.h"
#include "syncview/ComboBoxManagerForQalm.h"
#include "syncview/ContentView.h"
#include "syncview/CustomMouseSimulator.h"
#include "syncview/DisplayManger.h"
#include "syncview/LocalWindowFactory.h"
#include "syncview/MirrorWindow.h"
#include "syncview/SlaveWindow.h"
#include "syncview/WebApi.h"

namespace {

enum ExitCode { Saved = 0, NotReady = 1, UsageError = 2 };

const char* const pageUrl =
    "data:text/html,<!doctype html><body style='margin:0;height:100vh;overflow:hidden;font:24px sans-serif'>"
    "<div style='position:absolute;left:0;top:0;width:50%;height:50%;background:red'></div>"
    "<div style='position:absolute;left:50%;top:50%;width:50%;height:50%;background:blue'></div>"
    "<select id='s' style='position:absolute;left:40%;top:30%;font-size:24px'><option>zero</option>"
    "<option>one</option><option>two</option><option>three</option></select></body>";

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()>& ready, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        pause(50);
    }
    return true;
}

QVariant evaluate(ContentView* view, const QString& script)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    waitFor([&] { return done; }, 5000);
    return result;
}

int finish(int code)
{
    // Pages and pop-ups that are closing go first.
    pause(500);
    WebApi::destroyInstance();
    // The web API's deletion schedules the toolbox's in turn.
    for (int round = 0; round < 2; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QUICK_BACKEND", "software");
    ContentView::prepareApplication();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (app.arguments().size() != 2) {
        std::fputs("Usage: mirror-demo OUTPUT.png\n", stderr);
        return UsageError;
    }
    const QString output = app.arguments().at(1);

    PadWindowSettings::instance().refreshInterval = 200;
    PadWindowSettings::instance().mouseBan = false;
    TORVEX::SignPad::MonitorEnumerator::instance().refresh();
    // Any right-most screen stands for the pen display here.
    DisplayManger::slaveWindowDisplayManger()->displayDTUOverride = true;
    DisplayManger::slaveWindowDisplayManger()->dtuDetected = true;

    WebApi* api = WebApi::webapi();
    api->useMirror = true;
    api->setWindowFactory(std::make_unique<LocalWindowFactory>());
    api->changeMode(serverapi::DesktopMode);
    if (!waitFor([api] { return api->findWindow("display") != nullptr; }, 5000))
        return finish(NotReady);
    api->openWindow("preview");
    auto* display = dynamic_cast<SlaveWindow*>(api->findWindow("display"));
    auto* mirror = dynamic_cast<MirrorWindow*>(api->findWindow("preview"));
    if (!display || !mirror)
        return finish(NotReady);
    // The page straight into the display's view: the window itself takes only addresses of the
    // program's own service.
    display->view()->load(QUrl(pageUrl));
    api->setWindowState(WebApi::Visible, WebApi::Visible, "display");
    api->setWindowState(WebApi::Visible | WebApi::Normal, WebApi::Visible | WebApi::Normal, "preview");
    if (!waitFor(
            [&] {
                return display->isFullScreen() && evaluate(display->view(), "!!document.getElementById('s')").toBool();
            },
            20000)) {
        std::puts("The display window did not come up.");
        return finish(NotReady);
    }
    pause(800);
    std::printf("display %dx%d at %d,%d; mirror %dx%d, ratio %.4f\n", display->width(), display->height(), display->x(),
                display->y(), mirror->width(), mirror->height(), mirror->ratio());

    // A pen tap on the list box, from a thread of its own as the pad library makes it.
    const double zoom = display->view()->zoomFactor();
    const QVariantMap box = evaluate(display->view(),
                                     "(function(){var r=document.getElementById('s').getBoundingClientRect();"
                                     "return {x:r.left+r.width/2, y:r.top+r.height/2};})()")
                                .toMap();
    const QPoint at = display->view()->mapToGlobal(
        QPoint(int(box.value("x").toDouble() * zoom), int(box.value("y").toDouble() * zoom)));
    TORVEX::SignPad::CustomMouseSimulator pen;
    std::thread pad([&pen, at] {
        pen.pen_down({float(at.x()), float(at.y())});
        pen.pen_up({float(at.x()), float(at.y())});
    });
    pad.join();
    const bool mirrored = waitFor([] { return ComboBoxManagerForQalm::instance()->hasMirrors(); }, 5000);
    pause(600);
    std::printf("list box %s\n", mirrored ? "opened and mirrored over the preview" : "not mirrored");

    const QRect all = QGuiApplication::primaryScreen()->virtualGeometry();
    const bool saved =
        QGuiApplication::primaryScreen()->grabWindow(0, all.x(), all.y(), all.width(), all.height()).save(output);
    std::printf("Screenshot: %s\n", qPrintable(output));

    // A pen tap on the third entry closes the list; the web engine must not lose the page
    // while its list is open.
    if (mirrored) {
        const QWidget* list = ComboBoxManagerForQalm::instance()->popupsAt(at.x(), at.y() + 60).value(0);
        const QRect g = list ? list->geometry() : QRect();
        const QPoint entry(g.x() + g.width() / 2, g.y() + g.height() * 5 / 8);
        std::thread tap([&pen, entry] {
            pen.pen_down({float(entry.x()), float(entry.y())});
            pen.pen_up({float(entry.x()), float(entry.y())});
        });
        tap.join();
        waitFor([] { return !ComboBoxManagerForQalm::instance()->hasMirrors(); }, 5000);
        std::printf("chosen: %s\n",
                    qPrintable(evaluate(display->view(), "document.getElementById('s').value").toString()));
    }
    return finish(saved && mirrored ? Saved : NotReady);
}
