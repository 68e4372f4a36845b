/*
 * Hands the application object's single-instance calls to one QtLocalPeer and passes the peer's
 * messageReceived signal on as its own.
 */
#include "shared/QtSingleApplication.h"

#include "shared/QtLocalPeer.h"

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv, bool allSessions)
    : QApplication(argc, argv), peer(new QtLocalPeer(nullptr, id, allSessions, 0))
{
    connect(peer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::messageReceived);
}

QtSingleApplication::~QtSingleApplication()
{
    // The peer was created without a parent, so nothing else deletes it.
    delete peer;
}

bool QtSingleApplication::isRunning()
{
    return peer->isClient();
}

void QtSingleApplication::receivePendingMessages()
{
    peer->receivePending();
}

bool QtSingleApplication::sendMessage(const QString& message, int timeout)
{
    return peer->sendMessage(message, timeout);
}
