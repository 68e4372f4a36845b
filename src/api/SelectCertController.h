#pragma once

#include "api/BrevanatController.h"

// Lets the user choose a signing certificate and answers it.
class SelectCertController : public BrevanatController {
    Q_OBJECT
public:
    explicit SelectCertController(QObject* parent = nullptr);
    int execute(const QJsonObject& json, std::vector<SigningResult>& results, ApiRequest& request) override;
};
