#include "platform/eventloop/DirectSocketNotifier.h"

#include <QEvent>

namespace Platform {

DirectSocketNotifier::DirectSocketNotifier(qintptr socket, Type type, std::function<void()> onReady, QObject* parent)
    : QSocketNotifier(socket, type, parent), onReady(std::move(onReady))
{
    // The base registered itself with the dispatcher before this object was complete, so
    // the dispatcher took it for a plain notifier; registered again, it is seen as direct.
    if (isEnabled()) {
        setEnabled(false);
        setEnabled(true);
    }
}

bool DirectSocketNotifier::event(QEvent* e)
{
    if (e->type() == QEvent::SockAct) {
        activate();
        return true;
    }
    return QSocketNotifier::event(e);
}

}  // namespace Platform
