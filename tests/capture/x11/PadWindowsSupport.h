#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGraphicsProxyWidget>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "PictureWorker.h"
#include "RequestThread.h"
#include "ScreenShot.h"
#include "TestEnv.h"
#include "capture/BackgroundWidget.h"
#include "capture/SignPadBackground.h"
#include "capture/SignPadGUI.h"
#include "capture/SignWidget.h"
#include "records/CaptureNames.h"
#include "records/Configuration.h"
#include "signpad/CaptureDevice.h"
#include "signpad/DeviceDetector.h"
#include "signpad/EventAction.h"
#include "signpad/TabletInfo.h"

namespace PadWindows {

using namespace TORVEX::SignPad;

// Every screen in one picture, also saved as build/test-artifacts/<name>.
inline QImage screenshot(const QString& name)
{
    return wholeScreenShot(name);
}

// Runs xdotool with args; our windows get their events meanwhile. Its standard output.
inline QString xdotool(const QStringList& args)
{
    QProcess p;
    p.start("xdotool", args);
    if (!p.waitForStarted())
        return QString();
    TestEnv::waitFor([&p] { return p.state() == QProcess::NotRunning; }, 20000);
    TestEnv::processEventsFor(300);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The screen rectangle of a window as xdotool reports it ("Position: x,y" and "Geometry: wxh").
inline QRect xdotoolGeometry(WId window)
{
    const QString out = xdotool({"getwindowgeometry", QString::number(window)});
    QRegularExpressionMatch position = QRegularExpression("Position: (-?\\d+),(-?\\d+)").match(out);
    QRegularExpressionMatch size = QRegularExpression("Geometry: (\\d+)x(\\d+)").match(out);
    if (!position.hasMatch() || !size.hasMatch())
        return QRect();
    return QRect(position.captured(1).toInt(), position.captured(2).toInt(), size.captured(1).toInt(),
                 size.captured(2).toInt());
}

// Where a button of a pad window's form shows on screen (the scene is the screen; a turned
// view shows the scene point mirrored about the screen's centre).
inline QPoint buttonCentre(BackgroundWidget* window, const char* name)
{
    auto* button = window->form()->findChild<QPushButton*>(name);
    if (!button || !window->form()->graphicsProxyWidget())
        return QPoint();
    const QPointF scene = window->form()->graphicsProxyWidget()->mapToScene(
        QPointF(button->mapTo(window->form(), button->rect().center())));
    return window->graphicsView()->viewport()->mapToGlobal(window->graphicsView()->mapFromScene(scene));
}

inline void click(const QPoint& point)
{
    xdotool({"mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1"});
}

// The action of the next action event of the device within ms; -1 when none came.
inline int nextAction(CaptureDevice& device, int ms = 3000)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (std::unique_ptr<Event> event = device.get_event(20)) {
            if (event->type == Event::ACTION)
                return static_cast<EventAction*>(event.get())->action;
        }
        TestEnv::processEventsFor(30);
    }
    return -1;
}

// A capture request with a white width × height background and the four buttons on the
// signing window, Cancel also on the render window.
inline Configuration request(int width, int height)
{
    Configuration c;
    c.signingType = SignTypeCode::WithButtons;
    c.backgroundImage.format = "PNG";
    c.backgroundImage.assignCachePath();
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    c.backgroundImage.savePixmap(picture, 0, 0);
    c.idleImage = c.postSignImage = c.backgroundImage;
    for (int action : {ButtonActionCode::Confirm, ButtonActionCode::Retry, ButtonActionCode::Cancel,
                       ButtonActionCode::RotateScreen}) {
        Button button;
        button.action = action;
        button.position = SignPadWindowCode::SigningWindow;
        c.buttons.push_back(button);
    }
    Button cancel;
    cancel.action = ButtonActionCode::Cancel;
    cancel.position = SignPadWindowCode::RenderWindow;
    c.buttons.push_back(cancel);
    c.penWidth = 2;
    c.windowTitle = "Example Ltd | Contract 17";
    return c;
}

// The mouse chosen in the pad GUI, connected, with the windows of a request shown.
class MouseCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        gui = SignPadGUI::instance();
        gui->setDeviceLister({});  // the pad library's own detection: only the mouse here
        gui->setDevicesComboBox(&box, -1);
        ASSERT_TRUE(gui->selectedDevice());
        ASSERT_EQ(gui->selectedDevice()->device_type, MOUSE);
        mouseId = gui->selectedDevice()->instance_id;
    }
    void TearDown() override
    {
        if (device) {
            onRequestThread([this] {
                gui->closeWindows();
                device->stop_capturing();
            });
            gui->setCaptureDevice({});
            device.reset();
        }
    }

    // The request thread's part of a capture up to the shown windows.
    void start(const Configuration& configuration)
    {
        bool created = false;
        onRequestThread([&] {
            gui->fixRequestDevice();
            if (!device)
                device = CaptureDevice::connect(mouseId, "SIGNING", false, false, "", nullptr);
            gui->setCaptureDevice(device);
            created = gui->createWindows(configuration);
            if (!created)
                return;
            device->create_widgets(gui->widgets());
            gui->showWindows();
            device->start_capturing();
            gui->processPendingEvents();
        });
        ASSERT_TRUE(created) << gui->lastError().toStdString();
        TestEnv::processEventsFor(500);
    }

    SignPadGUI* gui = nullptr;
    QComboBox box;
    int mouseId = 0;
    std::shared_ptr<CaptureDevice> device;
};

}  // namespace PadWindows
