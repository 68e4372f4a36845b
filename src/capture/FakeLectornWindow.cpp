/*
 * Answers events of an invisible window: a state change minimizes it again, and a hide queues one
 * call of the registered function for when the event loop turns. That function is shared by all
 * instances and guarded by a mutex.
 */
#include "capture/FakeLectornWindow.h"

#include <QEvent>
#include <QTimer>
#include <mutex>

#include "base/LogFormat.h"

namespace {

constexpr int kSide = 100;

std::mutex bringLock;
std::function<void()>& bringFunction()
{
    static std::function<void()> bring;
    return bring;
}

}  // namespace

FakeLectornWindow::FakeLectornWindow(QWidget* parent) : QWidget(parent)
{
    resize(kSide, kSide);
    setWindowOpacity(0);
    setWindowTitle(QString::fromUtf8("TORVEX Quorvane\u00aeZentrel \u2013 Lectorn"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FakeLectornWindow::setBringViewerToFront(std::function<void()> bring)
{
    std::lock_guard<std::mutex> lock(bringLock);
    bringFunction() = std::move(bring);
}

bool FakeLectornWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        // Setting the state the window already has sends no new event, so this does not loop.
        setWindowState(Qt::WindowMinimized);
    } else if (event->type() == QEvent::Hide && !bringPending) {
        // One restore may hide the window more than once before the event loop turns: the
        // other side is asked once.
        bringPending = true;
        // With the window as context, the call is dropped if the window is destroyed first.
        QTimer::singleShot(0, this, [this] {
            bringPending = false;
            std::function<void()> bring;
            {
                // Only the copy is made under the lock, so the function may itself register
                // another without deadlock.
                std::lock_guard<std::mutex> lock(bringLock);
                bring = bringFunction();
            }
            if (bring)
                bring();
            else
                logFormat(QtWarningMsg, "FakeLectornWindow: no way to bring the viewer to the front");
        });
    }
    return QWidget::event(event);
}
