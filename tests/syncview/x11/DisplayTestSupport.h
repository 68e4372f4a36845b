#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <vector>

#include "ScreenShot.h"
#include "TestEnv.h"
#include "channels/serverapi.h"
#include "signpad/MonitorEnumerator.h"
#include "syncview/DisplayManger.h"
#include "syncview/QWarningWidget.h"

namespace DisplayTest {

inline void xrandr(const QStringList& args)
{
    QByteArray err;
    ASSERT_EQ(TestEnv::run("xrandr", args, nullptr, 10000, &err), 0)
        << args.join(' ').toStdString() << ": " << err.toStdString();
}

// The warning windows on screen.
inline std::vector<QWarningWidget*> shownWarnings()
{
    std::vector<QWarningWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* warning = qobject_cast<QWarningWidget*>(w); warning && warning->isVisible())
            out.push_back(warning);
    }
    return out;
}

inline QString messageOf(QWarningWidget* warning)
{
    return warning->findChild<QLabel*>("msgLabel")->text();
}
inline bool buttonShown(QWarningWidget* warning, const char* name)
{
    return warning->findChild<QPushButton*>(name)->isVisible();
}

// The whole X screen (every output), also saved as build/test-artifacts/<name>.
inline QImage screenshot(const QString& name)
{
    TestEnv::processEventsFor(300);  // let the window manager-less server map and paint
    return wholeScreenShot(name);
}

// Sets the session protocol for the lifetime of the object.
class SessionProtocol {
public:
    explicit SessionProtocol(int protocol) : saved(serverapi::instance().sessionProtocol)
    {
        serverapi::instance().sessionProtocol = protocol;
    }
    ~SessionProtocol() { serverapi::instance().sessionProtocol = saved; }

private:
    int saved;
};

// The manager with the given pen-display report and override, for one decision.
inline DisplayManger* manager(bool dtu, bool override = false)
{
    DisplayManger* m = DisplayManger::slaveWindowDisplayManger();
    m->dtuDetected = dtu;
    m->displayDTUOverride = override;
    return m;
}

}  // namespace DisplayTest
