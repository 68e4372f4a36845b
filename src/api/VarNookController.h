#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <set>
#include <string>

class HttpRequest;
class HttpResponse;

// Base of the controllers behind the HTTP API: the JSON reply operations. A controller lives for one request.
class VarNookController : public QObject {
    Q_OBJECT
public:
    explicit VarNookController(QObject* parent = nullptr);
    ~VarNookController() override;

    virtual void service(HttpRequest& request, HttpResponse& response);
    virtual void beforeExecute(HttpRequest& request, HttpResponse& response);
    // Status with an empty reason text and the compact JSON as the last part.
    virtual void sendJson(int statusCode, QJsonObject json, HttpResponse& response);
    // The same, kept in the response's body buffer for a later writeBuffer().
    virtual void setJsonBody(int statusCode, QJsonObject json, HttpResponse& response);

    // 1 and "missing required field %1" for the first name of required (in order) that
    // json lacks; 0 when all are there.
    static int checkRequiredFields(const QJsonObject& json, const std::set<QString>& required, std::string& error);
};
