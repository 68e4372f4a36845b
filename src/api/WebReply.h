#pragma once

#include <QByteArray>
#include <functional>

class QJsonObject;

// A controller's answer as a value; the router turns it into the HTTP response.
struct WebReply {
    int status = 200;
    // The status line's text. The JSON replies of the API send none.
    QByteArray reason = QByteArrayLiteral("OK");
    // No "Content-Type" header when empty.
    QByteArray contentType;
    QByteArray body;
    // Nothing is written: the client has gone and nobody would read it.
    bool unanswered = false;
    // Called once the body has been handed to the client's connection (not for an unanswered
    // reply, and not when the caller keeps the reply instead of sending it).
    std::function<void()> afterWrite;

    // Status 200 without a text and the compact JSON of json as the body.
    static WebReply json(const QJsonObject& json, const QByteArray& contentType = QByteArray());
    // The reply to a request whose client has gone.
    static WebReply none();
};
