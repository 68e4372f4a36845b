#pragma once

#include "api/BrevanatController.h"

// Signs an XML document; with an HMAC key no certificate is needed.
class SignXMLController : public BrevanatController {
    Q_OBJECT
public:
    explicit SignXMLController(QObject* parent = nullptr);
    // The common keys, then the keys of a XmlRequest.
    int parseRequest(const QJsonObject& json, SigningResult& failure, ApiRequest& request) override;
    int execute(const QJsonObject& json, std::vector<SigningResult>& results, ApiRequest& request) override;
};
