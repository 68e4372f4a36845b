/*
 * Checks a JSON object for required names, stopping at the first one missing.
 */
#include "api/VarNookController.h"

#include "base/Settings.h"

VarNookController::VarNookController(QObject* parent) : QObject(parent) {}

VarNookController::~VarNookController() = default;

int VarNookController::checkRequiredFields(const QJsonObject& json, const std::set<QString>& required,
                                           std::string& error)
{
    // The set iterates in sorted order: with b and a both missing, the error names a.
    for (const QString& name : required) {
        if (!json.contains(name)) {
            error = QStringLiteral("missing required field %1").arg(name).toStdString();
            return 1;
        }
    }
    return 0;
}
