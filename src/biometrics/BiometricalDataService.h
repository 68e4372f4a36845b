#pragma once

#include "api/VarNookController.h"

// Controller of "/ConvertBiometricSignatureData": converts stored, encrypted biometric
// signature data. Constructed for one request.
class BiometricalDataService : public VarNookController {
    Q_OBJECT
public:
    explicit BiometricalDataService(QObject* parent = nullptr);

    // Writes the whole JSON reply. The conversion is not part of this build, so the reply
    // says that the operation is not available.
    void service(HttpRequest& request, HttpResponse& response) override;
};
