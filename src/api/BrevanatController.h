#pragma once

#include "api/VarNookController.h"

#include <vector>

struct ApiRequest;
struct CertificateInfo;
struct ImageInfo;
struct SignatureInfo;
struct SigningResult;
struct TimestampRecord;

// The life of one signing request: parse and validate the JSON body into a request
// record, run the operation, answer with the result JSON (always HTTP 200; the reply's
// "error" tells success from failure). Operation controllers override parseRequest and
// execute.
class BrevanatController : public VarNookController {
    Q_OBJECT
public:
    explicit BrevanatController(QObject* parent = nullptr);

    // 1 when valid; otherwise -300 with the failure's error and message set.
    virtual int parseRequest(const QJsonObject& json, SigningResult& failure, ApiRequest& request);
    // Appends the operation's result(s); returns the first result's error. The base
    // answers that the operation is not implemented.
    virtual int execute(const QJsonObject& json, std::vector<SigningResult>& results, ApiRequest& request);
    // The desktop status dialog for a result (kinds 1004..1008); 1 accepted, -1 otherwise.
    virtual int showResult(SigningResult& result, int kind);

    void handleRequest(HttpRequest& request, HttpResponse& response, ApiRequest& apiRequest, bool batch);

    bool showsResultDialog() const { return showResultDialog; }

    int certificateToJson(const CertificateInfo& info, QJsonObject& json);
    int imageToJson(const ImageInfo& image, QJsonObject& json);
    int signatureToJson(const SignatureInfo& signature, QJsonObject& json);
    int timestampToJson(const TimestampRecord& timestamp, QJsonObject& json);
    int resultToJson(const SigningResult& result, QJsonObject& json);
    int batchToJson(int error, const std::string& errorMessage, const std::vector<SigningResult>& results,
                    QJsonObject& json);

protected:
    // Steps after the library call: the status dialog of kind for a successful first
    // result (for any result with always) when the request asked for it; returns the
    // first result's error.
    int finish(std::vector<SigningResult>& results, int kind, bool always = false);

    bool showResultDialog = true;
};
