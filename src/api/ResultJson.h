#pragma once

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

struct CertificateInfo;
struct ImageInfo;
struct SignatureInfo;
struct SigningResult;
struct TimestampRecord;

// Writers of the signing-request replies: the single form for one result, the batch form
// for a list of results. QJsonObject keeps its keys in ascending order, which is the order
// the compact reply text carries them in.
class ResultJson {
public:
    static int certificateToJson(const CertificateInfo& info, QJsonObject& json);
    static int imageToJson(const ImageInfo& image, QJsonObject& json);
    static int signatureToJson(const SignatureInfo& signature, QJsonObject& json);
    static int timestampToJson(const TimestampRecord& timestamp, QJsonObject& json);
    // A result with signatures left out of its list (a PDF verification past its listing's
    // bounds) adds "signaturesNotListed", their count.
    static int resultToJson(const SigningResult& result, QJsonObject& json);
    static int batchToJson(int error, const std::string& errorMessage, const std::vector<SigningResult>& results,
                           QJsonObject& json);

    // Local time of the low 32 bits of seconds since 1970 (UTC), "yyyy-MM-ddThh:mm:ss".
    static QString signingTimeText(std::int64_t seconds);
};
