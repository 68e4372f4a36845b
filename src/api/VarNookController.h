#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <set>
#include <string>

// What the controllers share: the check of required JSON fields.
class VarNookController : public QObject {
    Q_OBJECT
public:
    explicit VarNookController(QObject* parent = nullptr);
    ~VarNookController() override;

    // 1 and "missing required field %1" for the first name of required (in order) that
    // json lacks; 0 when all are there.
    static int checkRequiredFields(const QJsonObject& json, const std::set<QString>& required, std::string& error);
};
