// Verification of PDF signatures made by real signers (pdfsig, podofosign), of their tampered
// copies, and of hand-made dictionaries that no signer would write.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <cstdio>
#include <functional>
#include <tuple>

#include "PdfSigners.h"
#include "TestEnv.h"
#include "TestPdf.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"
#include "signing/pdf/PdfSignature.h"

namespace {

// Everything a verification reports about one signature, for comparing two runs.
std::string describe(const SigningResult& result)
{
    std::string text = std::to_string(result.error) + " " + result.errorMessage + "\n";
    for (const SignatureInfo& s : result.signatures)
        text += s.sigId + " " + std::to_string(s.error) + " " + s.status + " " + std::to_string(s.docRevision) + " " +
                std::to_string(s.signingTime) + " " + s.reason + " " + s.certificate.subject + " " +
                s.certificate.certHash + "\n";
    return text;
}

class VerifyPdf : public ::testing::Test {
protected:
    // A document with two empty signature fields, signed by pdfsig in both (two updates).
    QString signedTwice()
    {
        TestPdf::Spec spec;
        spec.signatureFields = QStringList{"Sig1", "Sig2"};
        const QString in = TestEnv::writeFile(signers.folder + "/fields.pdf", TestPdf::make(spec));
        const QString once = signers.folder + "/once.pdf";
        const QString twice = signers.folder + "/twice.pdf";
        signers.pdfsig(in, once, "Sig1", QString::fromUtf8("Zürich approval"));
        signers.pdfsig(once, twice, "Sig2");
        return twice;
    }
    // A one-page document signed once by the named signer through podofosign.
    QString signedByPodofo(const QString& signer, const QStringList& extra = {}, const TestPdf::Spec& spec = {})
    {
        const QString in = TestEnv::writeFile(signers.folder + "/plain-" + signer + ".pdf", TestPdf::make(spec));
        const QString out = signers.folder + "/podofo-" + signer + ".pdf";
        signers.podofosign(in, out, signer, "PodSig", extra);
        return out;
    }

    PdfSigners signers;
};

TEST_F(VerifyPdf, SignaturesOfRealSignersAreValidAsPdfsigSays)
{
    const QString twice = signedTwice();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const SigningResult result = verifyPdf(twice);
    ASSERT_EQ(result.error, 1) << describe(result);
    ASSERT_EQ(result.signatures.size(), 2u);
    ASSERT_EQ(result.certificates.size(), 2u);
    const SignatureInfo& first = result.signatures[0];
    EXPECT_EQ(first.sigId, "Sig1");
    EXPECT_EQ(first.error, 1);
    EXPECT_EQ(first.status, "111X");
    EXPECT_EQ(first.reason, "Zürich approval");
    EXPECT_EQ(first.certificate.subject, "Alice Signer");
    EXPECT_NEAR(double(first.signingTime), double(now), 120.0);
    // The unsigned document is revision 1; each signature closes the update that added it.
    EXPECT_EQ(first.docRevision, 2);
    EXPECT_EQ(result.signatures[1].sigId, "Sig2");
    EXPECT_EQ(result.signatures[1].docRevision, 3);
    EXPECT_EQ(result.signatures[1].status, "111X");
    EXPECT_EQ(PdfSigners::pdfsigReport(twice).count("Signature is Valid."), 2);

    // The same document sent as Base64 bytes gives the same answer.
    EXPECT_EQ(describe(verifyPdf(twice, {}, true)), describe(result));

    // A signature in a field that pdfsig adds, and one by podofosign.
    TestPdf::Spec plain;
    const QString in = TestEnv::writeFile(signers.folder + "/plain.pdf", TestPdf::make(plain));
    const QString added = signers.folder + "/added.pdf";
    signers.pdfsig(in, added, QString());
    for (const QString& path : {added, signedByPodofo("alice")}) {
        const SigningResult r = verifyPdf(path);
        EXPECT_EQ(r.error, 1) << path.toStdString() << "\n" << describe(r);
        ASSERT_EQ(r.signatures.size(), 1u);
        EXPECT_EQ(r.signatures[0].status, "111X");
        EXPECT_TRUE(PdfSigners::pdfsigReport(path).contains("Signature is Valid."));
    }
}

// One way of spoiling a signed document.
struct Tampering {
    const char* name;
    std::function<QByteArray(const QByteArray&)> apply;
    const char* pdfsigSays;  // pdfsig's verdict, or null where it judges otherwise
};

class TamperedCopy : public VerifyPdf, public ::testing::WithParamInterface<Tampering> {};

TEST_P(TamperedCopy, IsNeverReportedValid)
{
    const QString original = signedByPodofo("alice");
    const QByteArray bytes = TestEnv::readFile(original);
    const QString path = TestEnv::writeFile(signers.folder + "/tampered.pdf", GetParam().apply(bytes));
    if (GetParam().pdfsigSays != nullptr) {
        EXPECT_TRUE(PdfSigners::pdfsigReport(path).contains(GetParam().pdfsigSays))
            << PdfSigners::pdfsigReport(path).toStdString();
    }
    for (bool asBytes : {false, true}) {
        const SigningResult result = verifyPdf(path, {}, asBytes);
        EXPECT_NE(result.error, 1) << describe(result);
        for (const SignatureInfo& signature : result.signatures) {
            EXPECT_NE(signature.error, 1) << describe(result);
            EXPECT_EQ(signature.status[2], '0') << describe(result);
        }
        if (!result.signatures.empty()) {
            EXPECT_EQ(result.error, -12);
        }
    }
}

QByteArray flipped(const QByteArray& pdf)
{
    return TestPdf::replaced(pdf, "(Page 1)", "(Page 7)");
}

QList<qint64> rangeOf(const QByteArray& pdf)
{
    return TestPdf::byteRange(pdf);
}

QByteArray range(const QByteArray& pdf, qint64 a, qint64 b, qint64 c, qint64 d)
{
    return TestPdf::withByteRange(pdf, "[" + QByteArray::number(a) + " " + QByteArray::number(b) + " " +
                                           QByteArray::number(c) + " " + QByteArray::number(d) + "]");
}

INSTANTIATE_TEST_SUITE_P(
    Verify, TamperedCopy,
    ::testing::Values(Tampering{"FlippedByte", flipped, "Digest Mismatch."},
                      Tampering{"Truncated", [](const QByteArray& p) { return p.left(p.size() - 300); }, nullptr},
                      Tampering{"RangeBeyondTheEnd",
                                [](const QByteArray& p) {
                                    const auto r = rangeOf(p);
                                    return range(p, r[0], r[1], r[2], r[3] + 4096);
                                },
                                nullptr},
                      Tampering{"NegativeValue",
                                [](const QByteArray& p) {
                                    const auto r = rangeOf(p);
                                    return range(p, r[0], r[1], -r[2], r[3]);
                                },
                                nullptr},
                      Tampering{"NotFromZero",
                                [](const QByteArray& p) {
                                    const auto r = rangeOf(p);
                                    return range(p, 1, r[1] - 1, r[2], r[3]);
                                },
                                nullptr},
                      Tampering{"GapWiderThanContents",
                                [](const QByteArray& p) {
                                    const auto r = rangeOf(p);
                                    return range(p, r[0], r[1] - 10, r[2], r[3]);
                                },
                                nullptr},
                      Tampering{"ThreeRangeValues",
                                [](const QByteArray& p) {
                                    const auto r = rangeOf(p);
                                    return TestPdf::withByteRange(
                                        p, "[0 " + QByteArray::number(r[1]) + " " + QByteArray::number(r[2]) + "]");
                                },
                                nullptr},
                      Tampering{"NoByteRange",
                                [](const QByteArray& p) { return TestPdf::replaced(p, "/ByteRange", "/ByteRangX"); },
                                nullptr},
                      Tampering{"NoContents",
                                [](const QByteArray& p) { return TestPdf::replaced(p, "/Contents<", "/Contentx<"); },
                                nullptr},
                      Tampering{"UndecodableCms",
                                [](const QByteArray& p) {
                                    const int at = p.indexOf("/Contents<") + 10;
                                    return TestPdf::replaced(p, p.mid(at, 4), "3180", at);
                                },
                                nullptr}),
    [](const ::testing::TestParamInfo<Tampering>& info) { return info.param.name; });

TEST_F(VerifyPdf, LaterUpdatesStayVisibleInTheRevision)
{
    const QString original = signedByPodofo("alice");
    const QString path =
        TestEnv::writeFile(signers.folder + "/updated.pdf", TestPdf::withAppendedUpdate(TestEnv::readFile(original)));
    const QString report = PdfSigners::pdfsigReport(path);
    EXPECT_TRUE(report.contains("Signature is Valid.")) << report.toStdString();
    EXPECT_TRUE(report.contains("Not total document signed")) << report.toStdString();

    // The signature is still good, but it covers revision 2 of a document that has three.
    const SigningResult result = verifyPdf(path);
    ASSERT_EQ(result.signatures.size(), 1u) << describe(result);
    EXPECT_EQ(result.signatures[0].error, 1);
    EXPECT_EQ(result.signatures[0].docRevision, 2);
    EXPECT_EQ(result.signatures[0].revisions, 3);
    EXPECT_EQ(verifyPdf(original).signatures.at(0).docRevision, 2);
    EXPECT_EQ(verifyPdf(original).signatures.at(0).revisions, 2);
}

// MD5 collisions are cheap: a signature over an MD5 digest is refused as pdfsig refuses it;
// SHA-1 stays accepted.
TEST_F(VerifyPdf, Md5DigestsAreRefused)
{
    const std::tuple<const char*, int, const char*> digests[] = {
        {"md5", -166, "The signature uses the MD5 digest, which is not accepted"},
        {"sha1", 1, ""},
    };
    for (const auto& [digest, code, message] : digests) {
        SCOPED_TRACE(digest);
        const QString in = TestEnv::writeFile(signers.folder + "/plain-" + digest + ".pdf", TestPdf::make({}));
        const QString out = signers.folder + "/signed-" + digest + ".pdf";
        signers.podofosign(in, out, "alice", "Sig", {"-digest", digest});
        const QString report = PdfSigners::pdfsigReport(out);
        EXPECT_EQ(report.contains("Signature is Valid."), code == 1) << report.toStdString();
        const SigningResult result = verifyPdf(out);
        ASSERT_EQ(result.signatures.size(), 1u) << describe(result);
        EXPECT_EQ(result.signatures[0].error, code) << describe(result);
        EXPECT_EQ(result.signatures[0].status[2], code == 1 ? '1' : '0');
        EXPECT_EQ(result.error, code == 1 ? 1 : -12);
        EXPECT_EQ(result.errorMessage, message);
    }
}

TEST_F(VerifyPdf, OnlyAcceptedDictionariesAndTheExactFieldAreVerified)
{
    const QString twice = signedTwice();
    const QByteArray bytes = TestEnv::readFile(twice);

    const SigningResult one = verifyPdf(twice, {}, false, "Sig2");
    ASSERT_EQ(one.signatures.size(), 1u);
    EXPECT_EQ(one.signatures[0].sigId, "Sig2");
    EXPECT_EQ(one.error, 1);
    for (const char* name : {"sig2", "Sig", "Nope"}) {
        const SigningResult none = verifyPdf(twice, {}, false, name);
        EXPECT_EQ(none.error, -108) << name;
        EXPECT_EQ(none.errorMessage, "Failed to load PDF Signature field");
        EXPECT_TRUE(none.signatures.empty());
    }

    // Sub-filters and filters other than the two accepted forms are passed over: the first
    // signature is left out, the second still counts.
    const int second = bytes.lastIndexOf("/SubFilter");
    for (const auto& [from, to] : std::vector<std::pair<QByteArray, QByteArray>>{
             {"/SubFilter /adbe.pkcs7.detached", "/SubFilter /adbe.pkcs7.sha1    "},
             {"/SubFilter /adbe.pkcs7.detached", "/SubFilter /ETSI.RFC3161       "},
             {"/Filter /Adobe.PPKLite", "/Filter /Adobe.PPKLitE"}}) {
        const QByteArray changed = TestPdf::replaced(bytes, from, to);
        ASSERT_LT(changed.indexOf(to), second);
        const QString path = TestEnv::writeFile(signers.folder + "/filtered.pdf", changed);
        const SigningResult result = verifyPdf(path);
        ASSERT_EQ(result.signatures.size(), 1u) << to.toStdString() << "\n" << describe(result);
        EXPECT_EQ(result.signatures[0].sigId, "Sig2");
        EXPECT_EQ(verifyPdf(path, {}, false, "Sig1").error, -108);
    }
}

struct StatusCase {
    const char* name;
    const char* signer;  // "alice" signs through pdfsig, the others through podofosign
    QList<int> options;
    int operationError;
    int signatureError;
    const char* status;
};

class SignerStatus : public VerifyPdf, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SignerStatus, ShowsOnlyTheAskedChecksAtTheSigningTime)
{
    const StatusCase& c = GetParam();
    const QString path = signedByPodofo(c.signer);
    const SigningResult result = verifyPdf(path, c.options);
    ASSERT_EQ(result.signatures.size(), 1u) << describe(result);
    EXPECT_EQ(result.error, c.operationError) << describe(result);
    EXPECT_EQ(result.signatures[0].error, c.signatureError) << describe(result);
    EXPECT_EQ(result.signatures[0].status, c.status);
    EXPECT_EQ(result.certificates.at(0).certHash, result.signatures[0].certificate.certHash);
}

INSTANTIATE_TEST_SUITE_P(
    Verify, SignerStatus,
    ::testing::Values(
        StatusCase{"AllDefaultChecks", "alice", {}, 1, 1, "111X"},
        StatusCase{"WithRevocation", "alice", {VAXEL_OPTION_CHECK_CRL}, 1, 1, "1111"},
        StatusCase{"NoTimeCheck", "alice", {VAXEL_OPTION_DONT_CERT_TIME}, 1, 1, "X11X"},
        StatusCase{"NoChainCheck", "alice", {VAXEL_OPTION_DONT_CERT_CHAIN}, 1, 1, "1X1X"},
        StatusCase{
            "NoCertificateCheck", "alice", {VAXEL_OPTION_DONT_CERT_TIME, VAXEL_OPTION_DONT_CERT_CHAIN}, 1, 1, "XX1X"},
        StatusCase{"ExpiredSigner", "old", {}, -12, -16, "011X"},
        StatusCase{"ExpiredSignerTimeNotAsked", "old", {VAXEL_OPTION_DONT_CERT_TIME}, 1, 1, "X11X"},
        StatusCase{"RevokedSigner", "revoked", {VAXEL_OPTION_CHECK_CRL}, -12, -30, "1110"},
        StatusCase{"RevokedSignerRevocationNotAsked", "revoked", {}, 1, 1, "111X"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

TEST_F(VerifyPdf, ImageBiometricDataAndCertificateComeOnlyWhenAsked)
{
    QImage red(40, 20, QImage::Format_RGB888);
    red.fill(QColor(255, 0, 0));
    const QString png = signers.folder + "/red.png";
    ASSERT_TRUE(red.save(png));
    TestPdf::Spec spec;
    spec.info = {{"biometricData__PodSig", "ISO-19794-7 bytes"}};
    const QString path =
        signedByPodofo("alice", {"-annot-position", "1,10,10,40,20", "-annot-image", "0,0,40,20," + png}, spec);

    const SigningResult plain = verifyPdf(path);
    ASSERT_EQ(plain.signatures.size(), 1u) << describe(plain);
    EXPECT_TRUE(plain.signatures[0].image.image.empty());
    EXPECT_TRUE(plain.signatures[0].biometricData.empty());
    EXPECT_TRUE(plain.signatures[0].certificate.certificate.empty());

    const SigningResult full =
        verifyPdf(path, {VAXEL_PDF_GET_IMAGES, VAXEL_PDF_GET_BIOMETRY, VAXEL_OPTION_RETURN_CERT});
    ASSERT_EQ(full.signatures.size(), 1u) << describe(full);
    const SignatureInfo& s = full.signatures[0];
    EXPECT_EQ(s.error, 1);
    EXPECT_EQ(s.biometricData, "ISO-19794-7 bytes");
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(s.certificate.certificate)), signers.pki.der("alice"));
    // One Base64 line closed by a line feed, holding a PNG of the appearance image.
    ASSERT_FALSE(s.image.image.empty());
    EXPECT_EQ(s.image.image.find('\n'), s.image.image.size() - 1);
    const QImage image = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(s.image.image)), "PNG");
    ASSERT_EQ(image.size(), QSize(40, 20));
    EXPECT_EQ(image.pixelColor(5, 5), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(39, 19), QColor(255, 0, 0));
}

// A document written by hand around one signature dictionary of the accepted form, with the
// byte range and /Contents given; its appearance form draws itself through a second form.
QByteArray craftedDocument(const QByteArray& byteRange, const QByteArray& contentsHex)
{
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [5 0 R] >>",
        "<< /Length 0 >>\nstream\n\nendstream",
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Loop) /Rect [0 0 50 50] /F 4 /P 3 0 R /V 6 0 R "
        "/AP << /N 7 0 R >> >>",
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange " + byteRange +
            " /Contents <" + contentsHex + "> /M (D:20240304090501Z) >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /XObject << /Fx 7 0 R /Fy 8 0 R >> >> "
        "/Length 14 >>\nstream\n/Fx Do /Fy Do \nendstream",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources << /XObject << /Fz 7 0 R >> >> "
        "/Length 6 >>\nstream\n/Fz Do\nendstream"};
    return TestPdf::assemble(objects);
}

TEST_F(VerifyPdf, CyclicAppearanceFormsEndTheImageSearch)
{
    const QString path =
        TestEnv::writeFile(signers.folder + "/loop.pdf", craftedDocument("[0 10 20 10]", "3003020100"));
    const SigningResult result = verifyPdf(path, {VAXEL_PDF_GET_IMAGES});
    ASSERT_EQ(result.signatures.size(), 1u) << describe(result);
    EXPECT_EQ(result.error, -12);
    EXPECT_EQ(result.signatures[0].sigId, "Loop");
    EXPECT_EQ(result.signatures[0].status, "XX0X");
    EXPECT_TRUE(result.signatures[0].image.image.empty());
    EXPECT_EQ(result.signatures[0].signingTime, 1709543101);
}

// A real SignedData (its signer certificate loads) under byte ranges that no check may trust:
// none of them may be read past the data, and none verifies.
TEST_F(VerifyPdf, HandMadeRangesAroundARealSignatureAreInvalid)
{
    const QByteArray signedBytes = TestEnv::readFile(signedByPodofo("alice"));
    const int open = signedBytes.indexOf("/Contents<") + 10;
    const QByteArray contents = signedBytes.mid(open, signedBytes.indexOf('>', open) - open);
    const QByteArray probe = craftedDocument("[0 10 20 10]", contents);
    const qint64 gapStart = probe.indexOf("/Contents <") + 10;
    const qint64 gapEnd = gapStart + contents.size() + 2;
    const qint64 size = probe.size();
    const QByteArray ranges[] = {
        "[0 9223372036854775000 9223372036854775000 9223372036854775000]",
        "[0 " + QByteArray::number(gapStart) + " " + QByteArray::number(gapEnd) + " 9223372036854775807]",
        "[0 " + QByteArray::number(gapStart) + " " + QByteArray::number(gapEnd) + " " +
            QByteArray::number(size - gapEnd + 1) + "]",
        "[0 " + QByteArray::number(gapStart + 1) + " " + QByteArray::number(gapEnd - 1) + " 10]",
        "[0 " + QByteArray::number(gapStart) + " -1 10]",
        "[0 0 0 0]",
        "[0 10.5 20 10]",
        "[0 10 20 (x)]",
    };
    for (const QByteArray& range : ranges) {
        const QString path = TestEnv::writeFile(signers.folder + "/crafted.pdf", craftedDocument(range, contents));
        for (bool asBytes : {false, true}) {
            const SigningResult result = verifyPdf(path, {VAXEL_PDF_GET_IMAGES}, asBytes);
            ASSERT_EQ(result.signatures.size(), 1u) << range.toStdString() << "\n" << describe(result);
            EXPECT_EQ(result.error, -12) << range.toStdString();
            EXPECT_EQ(result.signatures[0].error, -12) << range.toStdString();
            EXPECT_EQ(result.signatures[0].status[2], '0') << range.toStdString();
        }
    }
}

// One signature dictionary named as /V by many widgets: every widget is reported, in object
// order, with the dictionary's own verdict, texts and signer, as a widget of its own would be.
TEST_F(VerifyPdf, WidgetsNamingOneSignatureEachReportIt)
{
    constexpr int copies = 300;
    const QByteArray signedBytes = TestEnv::readFile(signedByPodofo("alice"));
    const QString path = TestEnv::writeFile(signers.folder + "/shared.pdf",
                                            TestPdf::withWidgetsNamingTheSignature(signedBytes, copies, "Copy"));

    const QByteArray alice = signers.pki.der("alice");
    for (bool asBytes : {false, true}) {
        const SigningResult result = verifyPdf(path, {VAXEL_OPTION_RETURN_CERT}, asBytes);
        ASSERT_EQ(result.signatures.size(), std::size_t(copies + 1)) << describe(result);
        EXPECT_EQ(result.error, 1);
        ASSERT_EQ(result.certificates.size(), result.signatures.size());
        for (std::size_t i = 0; i < result.signatures.size(); ++i) {
            const SignatureInfo& s = result.signatures[i];
            EXPECT_EQ(s.sigId, i == 0 ? std::string("PodSig") : "Copy" + std::to_string(i - 1));
            EXPECT_EQ(s.error, 1) << s.sigId;
            EXPECT_EQ(s.status, "111X") << s.sigId;
            EXPECT_EQ(s.docRevision, 2) << s.sigId;
            EXPECT_EQ(s.revisions, 3) << s.sigId;
            EXPECT_EQ(s.signingTime, result.signatures[0].signingTime);
            EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(s.certificate.certificate)), alice);
            EXPECT_EQ(result.certificates[i].certHash, s.certificate.certHash);
        }
    }
    // A field name still picks its own widget alone.
    const SigningResult one = verifyPdf(path, {}, false, "Copy7");
    ASSERT_EQ(one.signatures.size(), 1u) << describe(one);
    EXPECT_EQ(one.signatures[0].sigId, "Copy7");
    EXPECT_EQ(one.error, 1);
}

// Hand-made documents around one signature dictionary of the accepted form (its CMS does not
// load) that every widget names, each widget with an appearance of its own.
class AppearanceDocument {
public:
    AppearanceDocument()
        : objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                  "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 10] "
                  "/Contents <3003020100> >>"}
    {
    }

    int add(const QByteArray& object)
    {
        objects << object;
        return int(objects.size());
    }
    // A form whose resources name the objects X0, X1, ..., all of which its content draws;
    // content, when given, is the form's deflated content instead.
    int form(const QList<int>& drawn, const QByteArray& deflatedContent = QByteArray())
    {
        QByteArray names, content;
        for (int i = 0; i < drawn.size(); ++i) {
            names += " /X" + QByteArray::number(i) + " " + QByteArray::number(drawn[i]) + " 0 R";
            content += "/X" + QByteArray::number(i) + " Do ";
        }
        const QByteArray resources = drawn.isEmpty() ? "" : " /Resources << /XObject <<" + names + " >> >>";
        const QByteArray head = "<< /Type /XObject /Subtype /Form /BBox [0 0 50 50]" + resources;
        if (!deflatedContent.isEmpty())
            return add(head + " /Filter /FlateDecode /Length " + QByteArray::number(deflatedContent.size()) +
                       " >>\nstream\n" + deflatedContent + "\nendstream");
        return add(head + " /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    // An 8-bit DeviceGray image of one grey value, deflated.
    int greyImage(int width, int height, char value)
    {
        const QByteArray packed = deflated(QByteArray(width * height, value));
        return add("<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(width) + " /Height " +
                   QByteArray::number(height) +
                   " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                   QByteArray::number(packed.size()) + " >>\nstream\n" + packed + "\nendstream");
    }
    // A widget named name whose normal appearance is a form of its own that draws drawn.
    void widget(const QByteArray& name, int drawn)
    {
        const int appearance = form({drawn});
        add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (" + name + ") /Rect [0 0 50 50] /V 4 0 R /AP << /N " +
            QByteArray::number(appearance) + " 0 R >> >>");
    }
    QByteArray pdf() const { return TestPdf::assemble(objects); }

    static QByteArray deflated(const QByteArray& data) { return qCompress(data, 9).mid(4); }

private:
    QList<QByteArray> objects;
};

QImage imageOf(const SignatureInfo& signature)
{
    return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(signature.image.image)), "PNG");
}

// What widgets share in their appearances is decoded once per document: forms that every
// appearance draws (each inflating to megabytes) and one large image that every widget shows.
// Decoded once per widget, as before, each document took minutes; each widget still gets its
// picture.
TEST_F(VerifyPdf, AppearancesSharedByWidgetsAreDecodedOnce)
{
    const struct {
        const char* what;
        int widgets;
        std::function<int(AppearanceDocument&)> shared;  // what each widget's appearance draws
        QSize size;
        QColor colour;
    } cases[] = {
        {"200 forms of 512 KiB each, drawn by every appearance", 100,
         [](AppearanceDocument& document) {
             const int image = document.greyImage(40, 20, char(0x30));
             // Every form's content names the image; only X99, the last the search visits
             // (names in key order), has it as a resource.
             const QByteArray content = AppearanceDocument::deflated("/X0 Do " + QByteArray(512 << 10, ' '));
             QList<int> forms;
             for (int i = 0; i < 200; ++i)
                 forms << (i == 99 ? document.form({image}, content) : document.form({}, content));
             return document.form(forms);
         },
         QSize(40, 20), QColor(0x30, 0x30, 0x30)},
        {"one image of 4096 x 4096 pixels shown by every widget", 100,
         [](AppearanceDocument& document) { return document.greyImage(4096, 4096, char(0x80)); }, QSize(4096, 4096),
         QColor(0x80, 0x80, 0x80)},
    };
    // A document of a few kilobytes whose appearances draw a hundred megabytes takes longer than
    // the few seconds a small document gets; what is tested here is that each is decoded once.
    const QString ini = TestEnv::makeDir("inidir");
    TestEnv::writeFile(ini + "/zentrel.ini", "[signing]\npdfWorkerFloorSeconds=30\n");
    const QString current = QDir::currentPath();
    QDir::setCurrent(ini);
    const auto back = qScopeGuard([&] { QDir::setCurrent(current); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppearanceDocument document;
        const int shared = c.shared(document);
        for (int i = 0; i < c.widgets; ++i)
            document.widget("W" + QByteArray::number(i), shared);
        const QString path = TestEnv::writeFile(signers.folder + "/appearances.pdf", document.pdf());

        QElapsedTimer timer;
        timer.start();
        const SigningResult result = verifyPdf(path, {VAXEL_PDF_GET_IMAGES});
        const qint64 elapsed = timer.elapsed();
        std::printf("%s: verified in %lld ms\n", c.what, static_cast<long long>(elapsed));
        EXPECT_LT(elapsed, 30000);
        ASSERT_EQ(result.signatures.size(), std::size_t(c.widgets)) << describe(result);
        for (const SignatureInfo& s : result.signatures) {
            EXPECT_EQ(s.error, -12) << s.sigId;
            EXPECT_EQ(s.image.image, result.signatures[0].image.image) << s.sigId;
        }
        const QImage image = imageOf(result.signatures[0]);
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(image.pixelColor(c.size.width() - 1, c.size.height() - 1), c.colour);
    }
}

// What the image search finds below a form is reused for the next widget only where that
// widget's own search would find the same: a widget that reaches the form too deep for the
// search still gets no picture, whichever widget comes first; and widgets naming no form of
// their own get theirs.
TEST_F(VerifyPdf, EachWidgetGetsTheImageItsOwnSearchFinds)
{
    for (bool deepFirst : {false, true}) {
        SCOPED_TRACE(deepFirst ? "the widget beyond the depth first" : "the widget within the depth first");
        AppearanceDocument document;
        const int image = document.greyImage(8, 4, char(0x50));
        // A chain of 14 forms to the image: from a widget's own form the image is 15 forms deep.
        int chain = image;
        QList<int> links;
        for (int i = 0; i < 14; ++i)
            links.prepend(chain = document.form({chain}));
        // Two more forms in front: 17 forms deep, beyond the search's 16.
        const int deep = document.form({document.form({chain})});
        const QList<QPair<QByteArray, int>> widgets = {{"Near", chain}, {"Deep", deep}, {"Middle", links[7]}};
        for (int i = 0; i < widgets.size(); ++i) {
            const auto& [name, drawn] = widgets[deepFirst ? (i + 1) % widgets.size() : i];
            document.widget(name, drawn);
        }
        const QString path = TestEnv::writeFile(signers.folder + "/depths.pdf", document.pdf());
        const SigningResult result = verifyPdf(path, {VAXEL_PDF_GET_IMAGES});
        ASSERT_EQ(result.signatures.size(), 3u) << describe(result);
        for (const SignatureInfo& s : result.signatures) {
            if (s.sigId == "Deep") {
                EXPECT_TRUE(s.image.image.empty());
            } else {
                EXPECT_EQ(imageOf(s).size(), QSize(8, 4)) << s.sigId;
            }
        }
    }
}

TEST(PdfDate, ReadsTheFormsOfSigningTimes)
{
    const struct {
        const char* text;
        std::int64_t expected;
    } cases[] = {
        {"D:20240304090501+01'00'", 1709539501},  // 2024-03-04 08:05:01 UTC
        {"D:20240304090501-02'30'", 1709552101},
        {"D:20240304090501Z", 1709543101},
        {"D:20240304090501", 1709543101},
        {"(D:20240304090501Z)", 1709543101},
        {"D:2024", 1704067200},  // 1 January 2024
        {"D:202403", 1709251200},
        {"D:20240304090501+01'00", 1709539501},
        {"D:20240304090501+01", -1},  // hours without their apostrophe
        {"D:20240304090501 trailing", -1},
        {"D:", -1},
        {"yesterday", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PDF::Signature::parsePdfDate(c.text), c.expected) << c.text;
}

}  // namespace
