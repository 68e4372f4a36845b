#pragma once

#include "api/SignXMLController.h"

// Encrypts the inputs for a certificate the user chooses.
class EncryptController : public SignXMLController {
    Q_OBJECT
public:
    explicit EncryptController(QObject* parent = nullptr);
    int execute(const QJsonObject& json, std::vector<SigningResult>& results, ApiRequest& request) override;
};
