/*
 * Writes result records as JSON. The writers nest: a batch holds results, a result holds
 * signatures, certificates and timestamps, and a signature holds its certificate and perhaps an
 * image. Each nested object is filled in a local variable and inserted only when finished, since
 * inserting takes a copy that later changes would not reach. Keys are added to the object the
 * caller passes, without clearing it first.
 */
#include "api/ResultJson.h"

#include <QDateTime>
#include <QJsonArray>

#include "signing/NameTables.h"
#include "signing/SigningResult.h"

namespace {

QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), int(s.size()));
}

}  // namespace

// The certificate key is left out when there is no text for it, while the other fields are written
// even if empty, so a reader can count on those keys.
int ResultJson::certificateToJson(const CertificateInfo& info, QJsonObject& json)
{
    json.insert("certHash", text(info.certHash));
    json.insert("certHashB64", text(info.hashBase64()));
    json.insert("certStore", text(storeName(info.certStore)));
    if (!info.certificate.empty())
        json.insert("certificate", text(info.certificate));
    json.insert("error", int(info.error));
    json.insert("issuer", text(info.issuer));
    json.insert("issuerDN", text(info.issuerDN));
    json.insert("serialNumber", text(info.serialNumber));
    json.insert("status", text(info.status));
    json.insert("subject", text(info.subject));
    json.insert("subjectDN", text(info.subjectDN));
    return 1;
}

int ResultJson::imageToJson(const ImageInfo& image, QJsonObject& json)
{
    json.insert("image", text(image.image));
    json.insert("posX", int(image.posX));
    json.insert("posY", int(image.posY));
    json.insert("scaleX", int(image.scaleX));
    json.insert("scaleY", int(image.scaleY));
    return 1;
}

// Only the low 32 bits count, so 4294967301 is shown like 5. The text carries no zone, so the same
// seconds read differently on machines in different time zones.
QString ResultJson::signingTimeText(std::int64_t seconds)
{
    // Masking turns a negative value into a late date: -1 would become 4294967295, in the year
    // 2106.
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds) & 0xffffffffu);
    return QDateTime::fromSecsSinceEpoch(qint64(low), Qt::UTC).toLocalTime().toString("yyyy-MM-dd'T'hh:mm:ss");
}

int ResultJson::signatureToJson(const SignatureInfo& signature, QJsonObject& json)
{
    if (!signature.biometricData.empty())
        json.insert("biometricData", text(signature.biometricData));
    QJsonObject certificate;
    const int rc = certificateToJson(signature.certificate, certificate);
    json.insert("certificate", certificate);
    json.insert("contact", text(signature.contact));
    json.insert("docRevision", signature.docRevision);
    json.insert("error", int(signature.error));
    // The image is judged by its data alone; positions or scales without it add no image object.
    if (!signature.image.image.empty()) {
        QJsonObject image;
        imageToJson(signature.image, image);
        json.insert("image", image);
    }
    json.insert("location", text(signature.location));
    json.insert("reason", text(signature.reason));
    // A count of 0 or less is left out, while docRevision is written whatever its value.
    if (signature.revisions > 0)
        json.insert("revisions", signature.revisions);
    json.insert("sigId", text(signature.sigId));
    // -1 is what a signature without a readable /M date keeps: as unknown as 0.
    if (signature.signingTime != 0 && signature.signingTime != -1)
        json.insert("signingTime", signingTimeText(signature.signingTime));
    json.insert("status", text(signature.status));
    return rc;
}

int ResultJson::timestampToJson(const TimestampRecord& timestamp, QJsonObject& json)
{
    json.insert("policy", text(timestamp.policy));
    json.insert("digest", text(timestamp.digest));
    json.insert("digestAlg", text(timestamp.digestAlg));
    json.insert("creationTime", text(timestamp.creationTime));
    json.insert("serialNumber", text(timestamp.serialNumber));
    json.insert("nonce", text(timestamp.nonce));
    return 1;
}

// The three lists are written even when empty, as [], so a reader need not test for their keys.
int ResultJson::resultToJson(const SigningResult& result, QJsonObject& json)
{
    json.insert("result", text(result.result));
    json.insert("filename", text(result.filename));
    json.insert("error", int(result.error));
    json.insert("errorMessage", text(result.errorMessage));
    QJsonArray signatures;
    for (const SignatureInfo& signature : result.signatures) {
        QJsonObject object;
        signatureToJson(signature, object);
        signatures.append(object);
    }
    json.insert("signatures", signatures);
    // Signatures found past what the reply lists: counted, so that no caller takes the list for all.
    if (result.signaturesNotListed > 0)
        json.insert("signaturesNotListed", qint64(result.signaturesNotListed));
    QJsonArray certificates;
    for (const CertificateInfo& certificate : result.certificates) {
        QJsonObject object;
        certificateToJson(certificate, object);
        certificates.append(object);
    }
    json.insert("certificates", certificates);
    QJsonArray timestamps;
    for (const TimestampRecord& timestamp : result.timestamps) {
        QJsonObject object;
        timestampToJson(timestamp, object);
        timestamps.append(object);
    }
    json.insert("timestamps", timestamps);
    return 1;
}

// error and errorMessage describe the batch as a whole and come from the caller; they are not
// derived from the results, each of which carries its own pair.
int ResultJson::batchToJson(int error, const std::string& errorMessage, const std::vector<SigningResult>& results,
                            QJsonObject& json)
{
    json.insert("error", error);
    json.insert("errorMessage", text(errorMessage));
    QJsonArray batch;
    for (const SigningResult& result : results) {
        QJsonObject object;
        resultToJson(result, object);
        batch.append(object);
    }
    json.insert("batchResults", batch);
    return 1;
}
