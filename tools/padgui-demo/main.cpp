// padgui-demo: shows the pad windows of a "/captureSignature" body for the mouse, the way a
// capture shows them, and saves a screenshot of every screen.
//
//   padgui-demo [--hold MS] REQUEST.json SHOT.png
//
// The signing window goes to the pen display (a monitor whose name contains "WAC"), else to
// the rightmost screen; on a single screen both windows are one. --hold keeps the windows up
// for that many milliseconds or until Confirm, Cancel or Esc ends the capture (with the mouse
// you can sign on the signing window meanwhile). Prints the screens, the two rectangles, the
// windows' geometry and the action that ended the capture. Run it on an X server, for two
// screens under tools/xdummy-run. Exit status 0 when shown, 1 when the windows could not be
// made, 2 for a usage error.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonObject>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "base/Translator.h"
#include "capture/BackgroundWidget.h"
#include "capture/CaptureRequestReader.h"
#include "capture/SignPadBackground.h"
#include "capture/SignPadGUI.h"
#include "platform/desktop/GuiThread.h"
#include "records/CaptureResult.h"
#include "records/Configuration.h"
#include "signpad/CaptureDevice.h"
#include "signpad/EventAction.h"
#include "signpad/TabletInfo.h"

namespace {

using TORVEX::SignPad::CaptureDevice;
using TORVEX::SignPad::Event;
using TORVEX::SignPad::EventAction;

enum ExitCode { Shown = 0, NotShown = 1, UsageError = 2 };

// Time the windows get to appear before the screenshot.
constexpr int kSettleMs = 800;

int usage()
{
    std::fputs("Usage: padgui-demo [--hold MS] REQUEST.json SHOT.png\n", stderr);
    return UsageError;
}

void quietNotices(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "padgui-demo: %s\n", qPrintable(message));
}

QString text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Every screen in one picture, as they lie on the virtual desktop.
QImage desktopShot()
{
    QRect all;
    for (QScreen* screen : QGuiApplication::screens())
        all |= screen->geometry();
    QImage shot(all.size(), QImage::Format_RGB32);
    shot.fill(Qt::black);
    QPainter painter(&shot);
    for (QScreen* screen : QGuiApplication::screens())
        painter.drawPixmap(screen->geometry().topLeft() - all.topLeft(), screen->grabWindow(0));
    return shot;
}

const char* actionName(int action)
{
    switch (action) {
        case EventAction::CONFIRMSIGNATURE:
            return "confirm";
        case EventAction::CANCEL:
            return "cancel";
        case EventAction::RETRY:
            return "retry";
        case EventAction::ROTATESCREEN:
            return "rotate";
        case EventAction::TIMEOUTTRIGGERED:
            return "timeout";
        default:
            return "other";
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    qInstallMessageHandler(quietNotices);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("Zentrel");
    QCoreApplication::setOrganizationName("TORVEX");
    catalogPath = QStringLiteral(":/varnook.msg");

    QStringList args = QCoreApplication::arguments().mid(1);
    int holdMs = 0;
    if (args.value(0) == "--hold") {
        bool ok = false;
        holdMs = args.value(1).toInt(&ok);
        if (!ok || holdMs < 0)
            return usage();
        args = args.mid(2);
    }
    if (args.size() != 2)
        return usage();

    QFile file(args[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "padgui-demo: cannot read %s: %s\n", qPrintable(args[0]), qPrintable(file.errorString()));
        return UsageError;
    }
    QSettings settings(Setting::iniFilePath(), QSettings::IniFormat);
    CaptureRequestReader reader(settings);
    CaptureResult result;
    QJsonObject body;
    Configuration configuration;
    if (CaptureRequestReader::readBody(file.readAll(), body, result) != 1 ||
        reader.parseConfiguration(body, configuration, result) != 1) {
        std::fprintf(stderr, "padgui-demo: %d %s\n", result.error, result.errorMessage.c_str());
        return UsageError;
    }

    CaptureDevice::global_init();
    // The mouse, chosen in a device box as the tray dialog would.
    SignPadGUI* gui = SignPadGUI::instance();
    QComboBox devices;
    gui->setDevicesComboBox(&devices, -1);
    gui->selectDevice(gui->deviceTexts().indexOf(QStringLiteral("MOUSE")));
    const auto chosen = gui->selectedDevice();
    if (!chosen || chosen->device_type != TORVEX::SignPad::MOUSE) {
        std::fputs("padgui-demo: the mouse is not listed\n", stderr);
        return NotShown;
    }
    const int mouse = chosen->instance_id;

    for (QScreen* screen : QGuiApplication::screens())
        std::printf("screen %s %s\n", qPrintable(screen->name()), qPrintable(text(screen->geometry())));

    const QString shotPath = args[1];
    int exitCode = Shown;
    // The capture's own thread, as a request would run it.
    std::thread capture([&] {
        gui->fixRequestDevice();
        std::shared_ptr<CaptureDevice> device;
        try {
            device = CaptureDevice::connect(mouse, "SIGNING", false, false, "", nullptr);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "padgui-demo: cannot connect the mouse: %s\n", e.what());
        }
        gui->setCaptureDevice(device);
        if (!device || !gui->createWindows(configuration)) {
            std::fprintf(stderr, "padgui-demo: %s\n", qPrintable(gui->lastError()));
            exitCode = NotShown;
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
            return;
        }
        device->create_widgets(gui->widgets());
        gui->showWindows();
        device->start_capturing();
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        gui->processPendingEvents();
        Platform::Desktop::runOnGui([&] {
            std::printf("signRect %s\nrenderRect %s\n", qPrintable(text(gui->signRect())),
                        qPrintable(text(gui->renderRect())));
            for (BackgroundWidget* window : {gui->background()->renderWindow(), gui->background()->signingWindow()}) {
                if (window)
                    std::printf("window %s screen %d %s form %s\n", qPrintable(window->objectName()),
                                window->screenNumber(), qPrintable(text(window->geometry())),
                                qPrintable(window->formFile()));
            }
            const bool saved = desktopShot().save(shotPath);
            std::printf("screenshot %s%s\n", qPrintable(shotPath), saved ? "" : " not saved");
            std::fflush(stdout);
        });
        // Until an action ends the capture (rotate and retry do not) or the time is over.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
        while (holdMs > 0 && std::chrono::steady_clock::now() < end) {
            std::unique_ptr<Event> event = device->get_event(100);
            if (!event || event->type != Event::ACTION)
                continue;
            const int action = static_cast<EventAction*>(event.get())->action;
            std::printf("action %s\n", actionName(action));
            std::fflush(stdout);
            if (action != EventAction::ROTATESCREEN && action != EventAction::RETRY)
                break;
        }
        gui->closeWindows();
        device->stop_capturing();
        gui->setCaptureDevice({});
        device.reset();
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    capture.join();
    gui->shutdown();
    CaptureDevice::global_release();
    return exitCode;
}
