#pragma once

#include "api/SignXMLController.h"

// Decrypts the inputs; the library asks for the key when it needs one.
class DecryptController : public SignXMLController {
    Q_OBJECT
public:
    explicit DecryptController(QObject* parent = nullptr);
    int execute(const QJsonObject& json, std::vector<SigningResult>& results, ApiRequest& request) override;
};
