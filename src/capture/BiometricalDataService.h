#pragma once

#include <QJsonObject>

#include "api/WebReply.h"
#include "biometrics/BioDataConversionParameters.h"
#include "biometrics/BioDataConversionResult.h"

struct WebRequest;

// Controller of "/ConvertBiometricSignatureData": decrypts a stored biometric text that a web
// application kept from a capture and returns the signature as an FSS container in Base64
// ("conversion_type" "TO_FSSB64"). Every reply that is written has status 200 and the four
// keys "error", "errorMessage", "data_format" and "biometricalData". Constructed for one
// request.
class BiometricalDataService {
public:
    virtual ~BiometricalDataService() = default;

    // The whole exchange; a request whose client has gone gets no reply.
    WebReply handle(const WebRequest& request);

    // 1 when every key of body is known, else -1 with the failure in result.
    static int parseParameters(const QJsonObject& body, BioDataConversionParameters& params,
                               BioDataConversionResult& result);
    // Fills result from params; returns result.error.
    virtual int execute(BioDataConversionResult& result, const BioDataConversionParameters& params);
    // The four keys of the reply. Always 1.
    static int writeResponse(const BioDataConversionResult& result, QJsonObject& json);
};
