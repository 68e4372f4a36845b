#pragma once

#include "api/SignXMLController.h"

// Signs every input XML document with one chosen certificate; one result per input.
class BatchSignXMLController : public SignXMLController {
    Q_OBJECT
public:
    explicit BatchSignXMLController(QObject* parent = nullptr);
    int execute(const QJsonObject& json, std::vector<SigningResult>& results, ApiRequest& request) override;
};
