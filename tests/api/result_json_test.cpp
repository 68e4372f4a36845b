// Records' initial state and the reply JSON written from them.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "api/ResultJson.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"
#include "signing/TimestampRequest.h"
#include "signing/XmlRequest.h"

namespace {

// Without white space and with the keys in QJsonObject's sorted order the text is fully
// determined, so whole replies can be compared as strings.
std::string compact(const QJsonObject& json)
{
    return QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

TEST(Records, InitialStateAndCopies)
{
    SigningResult result;
    // 1 is the success code, so an untouched result counts as success and code that fails has to
    // set the error itself.
    EXPECT_EQ(result.error, 1);
    EXPECT_TRUE(result.errorMessage.empty() && result.certificates.empty() && result.signatures.empty() &&
                result.timestamps.empty());

    SignatureInfo signature;
    // The status starts as four X characters, not as an empty text, and is written to the reply
    // unchanged, as the full result below shows.
    EXPECT_EQ(signature.status, "XXXX");
    // Scales start at 100 instead of 0, so an image without a given scale keeps its size. The
    // request parser's tests rely on the same value.
    EXPECT_EQ(signature.image.scaleX, 100);
    EXPECT_EQ(signature.image.scaleY, 100);
    EXPECT_EQ(signature.signingTime, 0);

    TextInfo text;
    EXPECT_EQ(text.fontSize, 1);
    VisualRepresentation visual;
    EXPECT_EQ(visual.page, 0);
    EXPECT_TRUE(visual.images.empty() && visual.texts.empty());

    CertificateInfo info;
    EXPECT_EQ(info.certStore, 0);
    EXPECT_EQ(info.hashBase64(), "");

    PdfRequest pdf;
    pdf.files = {"a.pdf"};
    pdf.options = {44, 10};
    pdf.visuals.push_back(visual);
    pdf.visuals[0].texts.push_back(text);
    // The copy must be deep through two levels of vectors: changing a text in the copy may not
    // reach the original, so requests can be altered independently.
    PdfRequest copy = pdf;
    copy.visuals[0].texts[0].text = "changed";
    EXPECT_EQ(pdf.visuals[0].texts[0].text, "");
    EXPECT_TRUE(copy.hasOption(44));
    EXPECT_FALSE(copy.hasOption(45));
    // The common fields live in the base record, so code that knows only ApiRequest reads the same
    // files as code holding the PdfRequest.
    const ApiRequest& head = copy;
    EXPECT_EQ(head.files.front(), "a.pdf");

    EXPECT_TRUE(XmlRequest::empty().URIId.empty());
    EXPECT_TRUE(TimestampRequest::empty().TSPFile.empty());
}

TEST(Records, CertificateHashBase64RoundTrip)
{
    CertificateInfo info;
    info.setHashFromBase64("ChuqAQ==");  // 0a 1b aa 01
    EXPECT_EQ(info.certHash, "0a 1b aa 01");
    EXPECT_EQ(info.hashBase64(), "ChuqAQ==");
    info.setHashFromBase64("");
    EXPECT_EQ(info.certHash, "0a 1b aa 01");  // an empty text changes nothing
    info.certHash = "0A1BAA01";               // compact and upper case read the same
    // Reading the hash ignores letter case and the spaces between bytes; "0A1BAA01" and "0a 1b aa
    // 01" both give the bytes 0a 1b aa 01.
    EXPECT_EQ(info.hashBase64(), "ChuqAQ==");
}

TEST(ResultJson, DefaultResultAndBatchForms)
{
    QJsonObject json;
    ResultJson::resultToJson(SigningResult(), json);
    // Empty lists are written as empty arrays and empty texts as "", so a client finds the same
    // seven keys in each of these results.
    EXPECT_EQ(compact(json),
              R"({"certificates":[],"error":1,"errorMessage":"","filename":"","result":"","signatures":[],)"
              R"("timestamps":[]})");

    QJsonObject batch;
    ResultJson::batchToJson(-300, "Unknown contentType: ", {}, batch);
    EXPECT_EQ(compact(batch), R"({"batchResults":[],"error":-300,"errorMessage":"Unknown contentType: "})");

    SigningResult failed;
    failed.error = -300;
    failed.errorMessage = "Empty input files/bytes array!";
    QJsonObject two;
    // The outer error and message come from the first two arguments, not from the list. A failed
    // and a successful result can therefore stand side by side, each with its own code.
    ResultJson::batchToJson(failed.error, failed.errorMessage, {failed, SigningResult()}, two);
    EXPECT_EQ(two.value("batchResults").toArray().size(), 2);
    EXPECT_EQ(two.value("batchResults").toArray().at(0).toObject().value("error").toInt(), -300);
}

TEST(ResultJson, FullResultWithSignatureCertificateAndTimestamp)
{
    // Local time of the signing time: fix the zone so the expected text is known.
    qputenv("TZ", "UTC");
    // Must follow the change of TZ, because the C library may otherwise go on using the zone it
    // read earlier. The zone stays set for the rest of the process.
    tzset();

    SigningResult result;
    result.result = "UEsD";
    result.filename = "/tmp/out.pdf";
    result.error = -12;
    result.errorMessage = "Signature INVALID";

    SignatureInfo signature;
    signature.sigId = "Sig1";
    signature.reason = "ok";
    signature.docRevision = -1;
    signature.error = -12;
    signature.signingTime = 1700000000;  // 2023-11-14 22:13:20 UTC
    signature.certificate.certHash = "0a 1b";
    signature.certificate.certStore = 3;
    signature.certificate.certificate = "MIIB";
    signature.certificate.error = -16;
    signature.certificate.expirationDate = "01.01.2030 00:00";  // not written
    signature.image.image = "iVBO";
    signature.biometricData = "bio";
    result.signatures.push_back(signature);

    CertificateInfo plain;
    plain.certStore = 7;  // a number without a name
    plain.subject = "Čedomir Š";
    result.certificates.push_back(plain);

    // The initializer goes by position: policy, digest, digest algorithm, creation time, serial
    // number, nonce. Swapping "12" and "99" would still compile but exchange serialNumber and
    // nonce in the expected text.
    TimestampRecord stamp{"1.2.3", "aa bb", "sha256", "2024-01-01 10:00:00 UTC", "12", "99"};
    result.timestamps.push_back(stamp);

    QJsonObject json;
    ResultJson::resultToJson(result, json);
    // Keys are in sorted order, not in the order the fields were set. Store 3 becomes
    // "VAXEL_STORE_NSS" while 7 becomes an empty text, and the hash 0a 1b appears a second time as
    // "Chs=". The non-ASCII subject is written as plain UTF-8, so this source must be saved in
    // that encoding.
    const std::string expected =
        R"({"certificates":[{"certHash":"","certHashB64":"","certStore":"","error":0,"issuer":"","issuerDN":"",)"
        R"("serialNumber":"","status":"","subject":"Čedomir Š","subjectDN":""}],"error":-12,)"
        R"("errorMessage":"Signature INVALID","filename":"/tmp/out.pdf","result":"UEsD","signatures":[{)"
        R"("biometricData":"bio","certificate":{"certHash":"0a 1b","certHashB64":"Chs=","certStore":)"
        R"("VAXEL_STORE_NSS","certificate":"MIIB","error":-16,"issuer":"","issuerDN":"","serialNumber":"",)"
        R"("status":"","subject":"","subjectDN":""},"contact":"","docRevision":-1,"error":-12,"image":{)"
        R"("image":"iVBO","posX":0,"posY":0,"scaleX":100,"scaleY":100},"location":"","reason":"ok","sigId":"Sig1",)"
        R"("signingTime":"2023-11-14T22:13:20","status":"XXXX"}],"timestamps":[{"creationTime":)"
        R"("2024-01-01 10:00:00 UTC","digest":"aa bb","digestAlg":"sha256","nonce":"99","policy":"1.2.3",)"
        R"("serialNumber":"12"}]})";
    EXPECT_EQ(compact(json), expected);

    // Without time, image and biometric data those keys are left out.
    QJsonObject bare;
    ResultJson::signatureToJson(SignatureInfo(), bare);
    EXPECT_FALSE(bare.contains("signingTime"));
    EXPECT_FALSE(bare.contains("image"));
    EXPECT_FALSE(bare.contains("biometricData"));
    // The signature's certificate object itself is still written; only the encoded certificate
    // inside it is dropped when empty.
    EXPECT_FALSE(bare.value("certificate").toObject().contains("certificate"));
}

// A time that is unknown (0, or -1: a PDF signature without a readable /M) is left out;
// revision counts beyond 16 bits are written whole, so that a change after signing shows.
TEST(ResultJson, UnknownTimeLeftOutAndRevisionsWhole)
{
    SignatureInfo undated;
    undated.signingTime = -1;
    // Above 32767, the largest signed 16-bit value. Narrowed to 16 bits, 40000 would come out as
    // -25536.
    undated.docRevision = 40000;
    undated.revisions = 40001;
    QJsonObject json;
    ResultJson::signatureToJson(undated, json);
    EXPECT_FALSE(json.contains("signingTime"));
    EXPECT_EQ(json.value("docRevision").toInt(), 40000);
    EXPECT_EQ(json.value("revisions").toInt(), 40001);
}

TEST(ResultJson, SigningTimeUsesLow32BitsUnsigned)
{
    qputenv("TZ", "UTC");
    tzset();
    // 2^32 + 1 reads as 1 second after the epoch; a negative value as a large unsigned one.
    EXPECT_EQ(ResultJson::signingTimeText((std::int64_t(1) << 32) + 1).toStdString(), "1970-01-01T00:00:01");
    // The low 32 bits of -1 are 4294967295 seconds, which falls in 2106. signatureToJson leaves -1
    // out before it comes to this, so the value shows only when the function is called directly.
    EXPECT_EQ(ResultJson::signingTimeText(-1).toStdString(), "2106-02-07T06:28:15");
}
