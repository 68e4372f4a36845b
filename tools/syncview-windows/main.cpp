// Opens a page synchronized in the preview and the display window, as a desktop session of
// zentrel does, waits for both to show it and saves preview.png and display.png (each window
// as the X server shows it) into a folder.
//
//   syncview-windows URL OUTPUT-FOLDER [--no-pen-display]
// The display is placed only where the right-most monitor is a pen display (a RandR monitor whose
// name contains "WAC"); tools/xdummy-run --pen-monitor WAC-Pen gives one.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QWebEnginePage>
#include <cstdio>
#include <memory>

#include "base/PadWindowSettings.h"
#include "signpad/MonitorEnumerator.h"
#include "syncview/ContentView.h"
#include "syncview/DisplayManger.h"
#include "syncview/LocalWindowFactory.h"
#include "syncview/MasterWindow.h"
#include "syncview/SlaveWindow.h"
#include "syncview/WebApi.h"

namespace {

template <typename Pred>
bool spin(Pred pred, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

// The window's area of the whole X screen.
bool saveWindow(QWidget* window, const QString& path)
{
    const QRect area = window->frameGeometry();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return shot.save(path);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: syncview-windows URL OUTPUT-FOLDER\n");
        return 2;
    }
    const QString url = args[1];
    const QString out = args[2];
    QDir().mkpath(out);

    // A pen display is taken as detected, as the pad GUI reports one when its pad is attached.
    TORVEX::SignPad::MonitorEnumerator::instance().refresh();
    DisplayManger::slaveWindowDisplayManger()->dtuDetected = true;
    // The demo's pointer may go anywhere.
    PadWindowSettings::instance().mouseBan = false;
    WebApi* api = WebApi::webapi();
    api->setWindowFactory(std::make_unique<LocalWindowFactory>());
    api->changeMode(serverapi::DesktopMode);
    auto preview = [&] { return dynamic_cast<MasterWindow*>(api->findWindow("preview")); };
    auto display = [&] { return dynamic_cast<SlaveWindow*>(api->findWindow("display")); };
    if (!spin([&] { return preview() && display(); }, 5000)) {
        std::fprintf(stderr, "syncview-windows: the windows were not built\n");
        return 1;
    }
    bool previewLoaded = false;
    bool displayLoaded = false;
    api->openUrl(url, true, "preview");
    QObject::connect(preview()->view(), &QWebEngineView::loadFinished, [&](bool ok) { previewLoaded = ok; });
    QObject::connect(display()->view(), &QWebEngineView::loadFinished, [&](bool ok) {
        displayLoaded = ok && display()->view()->url().toString() != QLatin1String("about:blank");
    });
    api->setWindowState(WebApi::Visible | WebApi::Normal, WebApi::Visible | WebApi::Normal, "preview");
    const bool loaded = spin([&] { return previewLoaded && displayLoaded; }, 30000);
    // The page zoom follows 100 ms after loading; give the pages time to paint.
    spin([] { return false; }, 1500);

    std::printf("preview: %s, %dx%d at %d,%d, scale %.4f, zoom %.4f\n", qPrintable(preview()->view()->url().toString()),
                preview()->width(), preview()->height(), preview()->x(), preview()->y(), preview()->pixelScale(),
                preview()->api_getZoomFactor());
    std::printf("display: %s, %dx%d at %d,%d, %s, zoom %.4f\n", qPrintable(display()->view()->url().toString()),
                display()->width(), display()->height(), display()->x(), display()->y(),
                display()->isFullScreen() ? "full screen" : "not placed", display()->api_getZoomFactor());
    const bool saved = saveWindow(preview(), out + "/preview.png") && saveWindow(display(), out + "/display.png");
    std::printf("pictures: %s/preview.png %s/display.png\n", qPrintable(out), qPrintable(out));

    WebApi::destroyInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!loaded)
        std::fprintf(stderr, "syncview-windows: the page did not load in both windows\n");
    return loaded && saved ? 0 : 1;
}
