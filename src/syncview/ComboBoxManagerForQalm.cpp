/*
 * Keeps one mirror widget for each shown pop-up of the web views and passes mouse input on to the
 * pop-ups. A child-added event puts an event filter on the widget, its first show decides whether
 * it is a pop-up, and a mirror is created if the preview is a mirror window at that moment. The
 * list of mirrors owns them and is also what mouse input is tested against, so a pop-up without a
 * mirror receives none. Mirrors go when their pop-up is removed or when all are dropped.
 */
#include "syncview/ComboBoxManagerForQalm.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include "signpad/MonitorEnumerator.h"
#include "syncview/MirrorChildWidget.h"
#include "syncview/MirrorWindow.h"
#include "syncview/WebApi.h"

namespace {

// Posts a mouse event at the screen point (x, y) to the pop-up, as the pointer would bring it.
void postMouse(QWidget* popup, QEvent::Type type, int x, int y)
{
    const QPoint global(x, y);
    // Relative to the pop-up's corner: with the pop-up at (2000, 300), the screen point (2010,
    // 320) becomes (10, 20).
    const QPoint local = global - popup->pos();
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    // Qt expects the buttons held after the event, so a release names the left button as its cause
    // but lists none as held.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QCoreApplication::postEvent(popup, new QMouseEvent(type, local, global, button, buttons, Qt::NoModifier));
}

}  // namespace

namespace {

// GUI thread only, as the object itself.
ComboBoxManagerForQalm* manager = nullptr;

}  // namespace

ComboBoxManagerForQalm* ComboBoxManagerForQalm::instance()
{
    if (!manager)
        manager = new ComboBoxManagerForQalm;
    return manager;
}

void ComboBoxManagerForQalm::release()
{
    delete manager;
    // Cleared so that a later instance() builds a new object instead of returning the deleted one.
    manager = nullptr;
}

ComboBoxManagerForQalm::~ComboBoxManagerForQalm()
{
    qDeleteAll(mirrors);
}

void ComboBoxManagerForQalm::childEvent(QEvent* event)
{
    if (event->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (!child || !child->isWidgetType())
            return;
        for (const MirrorChildWidget* mirror : mirrors)
            if (mirror->original() == child)
                return;
        // A child may still be under construction when it is added, so its window type is not
        // tested here but when it is shown.
        child->installEventFilter(this);
    } else if (event->type() == QEvent::ChildRemoved) {
        dropMirrorsOf(static_cast<QChildEvent*>(event)->child());
    }
}

void ComboBoxManagerForQalm::dropMirrorsOf(QObject* child)
{
    // Runs backwards so that removing an entry does not shift those still to be visited. The child
    // is only compared by address, as it may be half destroyed by now.
    for (int i = mirrors.size() - 1; i >= 0; --i) {
        MirrorChildWidget* mirror = mirrors.at(i);
        if (mirror->original() == child || !mirror->popup()) {
            mirrors.removeAt(i);
            delete mirror;
        }
    }
}

bool ComboBoxManagerForQalm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!isPopup(widget)) {
        // An ordinary widget is judged once, at its first show, and not watched any further.
        widget->removeEventFilter(this);
        return false;
    }
    // Keeps a mirror from being mirrored itself.
    if (qobject_cast<MirrorChildWidget*>(widget))
        return false;
    auto* mirrorWindow = dynamic_cast<MirrorWindow*>(WebApi::webapi()->findWindow(QStringLiteral("preview")));
    if (!mirrorWindow)
        return false;
    for (const MirrorChildWidget* mirror : mirrors)
        if (mirror->original() == widget)
            return false;  // shown again: its mirror is there already
    mirrors.append(new MirrorChildWidget(widget, mirrorWindow));
    return false;
}

bool ComboBoxManagerForQalm::isPopup(QWidget* widget)
{
    // Compares the whole type, because Qt::Tool and Qt::ToolTip contain the bits of Qt::Popup and
    // would pass a bit test.
    return widget && widget->isWindow() && widget->windowType() == Qt::Popup;
}

bool ComboBoxManagerForQalm::handleMouseEvent(QMouseEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        // Moves reuse the offset stored here. With the right-most monitor at x = 1920, an event at
        // x = 100 is tested at 2020.
        monitorOffsetX = TORVEX::SignPad::MonitorEnumerator::instance().get_rightmost_monitor().x;
        const int x = event->x() + monitorOffsetX;
        const int y = event->y();
        const QList<QWidget*> hit = popupsAt(x, y);
        for (QWidget* popup : hit) {
            postMouse(popup, QEvent::MouseButtonPress, x, y);
            postMouse(popup, QEvent::MouseButtonRelease, x, y);
            popup->activateWindow();
            // Confirms the entry under the pen.
            QCoreApplication::postEvent(popup, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
        }
        return !hit.isEmpty();
    }
    if (event->type() == QEvent::MouseMove) {
        const int x = event->x() + monitorOffsetX;
        const QList<QWidget*> hit = popupsAt(x, event->y());
        for (QWidget* popup : hit)
            postMouse(popup, QEvent::MouseMove, x, event->y());
        return !hit.isEmpty();
    }
    return false;
}

QList<QWidget*> ComboBoxManagerForQalm::popupsAt(int x, int y) const
{
    QList<QWidget*> found;
    for (const MirrorChildWidget* mirror : mirrors) {
        QWidget* popup = mirror->popup();
        if (!popup)
            continue;
        const QPoint p = popup->pos();
        const QSize s = popup->size();
        // The edges count as inside: a pop-up at x = 100 with width 50 takes 100 to 150.
        if (p.x() <= x && x <= p.x() + s.width() && p.y() <= y && y <= p.y() + s.height())
            found.append(popup);
    }
    return found;
}

void ComboBoxManagerForQalm::removeAll()
{
    while (!mirrors.isEmpty()) {
        MirrorChildWidget* mirror = mirrors.takeLast();
        // Ends the watch on the pop-up along with its mirror.
        if (QWidget* popup = mirror->popup())
            popup->removeEventFilter(this);
        delete mirror;
    }
}

void ComboBoxManagerForQalm::repaintAll()
{
    for (MirrorChildWidget* mirror : mirrors)
        mirror->repaintAll();
}
