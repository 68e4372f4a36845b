/*
 * Builds two ready-made replies, JSON and unanswered, on the struct's defaults.
 */
#include "api/WebReply.h"

#include <QJsonDocument>
#include <QJsonObject>

WebReply WebReply::json(const QJsonObject& json, const QByteArray& contentType)
{
    WebReply reply;
    // The default is OK, so the text must be cleared here.
    reply.reason = QByteArray();
    reply.contentType = contentType;
    reply.body = QJsonDocument(json).toJson(QJsonDocument::Compact);
    return reply;
}

WebReply WebReply::none()
{
    WebReply reply;
    reply.unanswered = true;
    return reply;
}
