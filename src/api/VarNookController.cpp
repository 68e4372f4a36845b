#include "api/VarNookController.h"

#include <QJsonDocument>

#include "base/Settings.h"
#include "httpserver/HttpResponse.h"

VarNookController::VarNookController(QObject* parent) : QObject(parent) {}

VarNookController::~VarNookController() = default;

void VarNookController::service(HttpRequest&, HttpResponse&) {}

void VarNookController::beforeExecute(HttpRequest&, HttpResponse&) {}

void VarNookController::sendJson(int statusCode, QJsonObject json, HttpResponse& response)
{
    response.setStatus(statusCode, QByteArray());
    response.write(QJsonDocument(json).toJson(QJsonDocument::Compact), true);
}

void VarNookController::setJsonBody(int statusCode, QJsonObject json, HttpResponse& response)
{
    response.setStatus(statusCode, QByteArray());
    response.setBody(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

int VarNookController::checkRequiredFields(const QJsonObject& json, const std::set<QString>& required,
                                           std::string& error)
{
    for (const QString& name : required) {
        if (!json.contains(name)) {
            error = QStringLiteral("missing required field %1").arg(name).toStdString();
            return 1;
        }
    }
    return 0;
}
