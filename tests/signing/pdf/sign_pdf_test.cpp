// Signing PDF documents through the library's entry points, checked by real verifiers:
// pdfsig's text, qpdf --check, openssl cms -verify on the dumped signature, and our own
// verification.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/x509.h>
#include <sys/resource.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <functional>
#include <regex>

#include "PdfSigners.h"
#include "PlainPdf.h"
#include "TestEnv.h"
#include "TestPdf.h"
#include "TsaSimulator.h"
#include "base/GuiBridge.h"
#include "base/Translator.h"
#include "crypto/NSSManager.h"
#include "crypto/PlatformCAPI.h"
#include "platform/certstore/SystemStore.h"
#include "signing/BrevantaLib.h"
#include "signing/LocalInputFile.h"
#include "signing/NameTables.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"

namespace {

// Signs PDFs one by one and in batches, and lets outside programs judge the outcome beside the
// library's own verification. The fixture installs a signer, writes a small document and builds a
// basic request; a test then changes options, names or visuals, signs into the signers' folder and
// reads the file back. For the cryptographic checks pdfsig extracts the CMS, the bytes under its
// /ByteRange are joined, and openssl verifies one over the other; time-stamp tokens come out of
// the same CMS. Dialog and PIN handlers are installed through free functions and stay until
// cleared, which the fixture does after each test.
std::string describe(const SigningResult& r)
{
    std::string text = std::to_string(r.error) + " " + r.errorMessage;
    for (const SignatureInfo& s : r.signatures)
        text += "\n  " + s.sigId + " " + std::to_string(s.error) + " " + s.status;
    return text;
}

// What openssl says of the signature that pdfsig dumps from the document.
struct Dumped {
    // Stays empty when pdfsig wrote no dump with the wanted number, and the verification that
    // follows then fails.
    QByteArray cms;
    QByteArray signedBytes;  // the two ranges, joined
};

Dumped dumpSignature(const QString& path, int index)
{
    // pdfsig -dump writes into its working directory, so it is started in a separate folder and
    // not among the documents.
    const QString folder = TestEnv::makeDir("dump");
    QProcess pdfsig;
    pdfsig.setWorkingDirectory(folder);
    pdfsig.start("pdfsig", {"-dump", path});
    pdfsig.waitForFinished(60000);
    Dumped dumped;
    // Only the ending of the dump's name is relied on: ".sig0" for index 0.
    for (const QString& name : QDir(folder).entryList({"*.sig" + QString::number(index)}))
        dumped.cms = TestEnv::readFile(folder + "/" + name);
    const QByteArray pdf = TestEnv::readFile(path);
    // The index-th /ByteRange of the file.
    int at = -1;
    // Starting from -1 makes the first search begin at offset 0; each further round moves on to
    // the next entry. This counts by position in the file, while the dump above is numbered by
    // pdfsig, so the two orders have to agree. The callers here use index 0 on documents with one
    // signature.
    for (int i = 0; i <= index; ++i)
        at = pdf.indexOf("/ByteRange", at + 1);
    // The text is cut just after the bracket that closes the wanted range, so no later /ByteRange
    // is in what is parsed.
    const QList<qint64> range = TestPdf::byteRange(pdf.left(pdf.indexOf(']', at) + 1));
    // The four numbers are offset and length, twice. With [0 840 960 240] the signed bytes are 0
    // to 839 and 960 to 1199; the gap between them is the /Contents value, which cannot cover
    // itself. The first offset is taken to be 0.
    dumped.signedBytes = pdf.mid(0, int(range[1])) + pdf.mid(int(range[2]), int(range[3]));
    return dumped;
}

bool opensslVerifies(const Dumped& dumped, const QString& caFile, QByteArray* report)
{
    const QString folder = TestEnv::makeDir("cms");
    const QString cms = TestEnv::writeFile(folder + "/sig.der", dumped.cms);
    const QString content = TestEnv::writeFile(folder + "/content.bin", dumped.signedBytes);
    QByteArray out, err;
    // The signature is detached, so the signed bytes go in through -content. "-purpose any" keeps
    // openssl from asking for an e-mail certificate.
    const int rc = TestEnv::run("openssl",
                                {"cms", "-verify", "-binary", "-inform", "DER", "-in", cms, "-content", content,
                                 "-CAfile", caFile, "-purpose", "any", "-out", folder + "/out.bin"},
                                &out, 60000, &err);
    // The report is optional; a caller that wants no text passes null.
    if (report)
        *report = out + err;
    return rc == 0 && err.contains("Verification successful");
}

class SignPdf : public ::testing::Test {
protected:
    void SetUp() override
    {
        catalogPath = QStringLiteral(":/varnook.msg");
        signers.installInMy("alice");
        in = TestEnv::writeFile(signers.folder + "/in.pdf", TestPdf::make({}));
    }
    // Handlers set by the tests capture local variables by reference. TearDown also runs after a
    // fatal assertion, so no later test can call a handler whose variables are gone.
    void TearDown() override
    {
        setGuiSaveFileAsHandler(nullptr);
        setGuiEnterPinHandler(nullptr);
    }

    // A request signing file with the named signer's certificate into out (when given).
    PdfRequest request(const QString& file, const QString& signer = "alice", const QString& out = QString())
    {
        // The thumbprint filter names one certificate, which spares the request any choice between
        // signers. Without an output name nothing is saved, and the signed document comes back as
        // Base64 in the result.
        PdfRequest r;
        r.files.push_back(file.toStdString());
        CertificateInfo filter;
        filter.certHash = thumbprint(signers.pki.der(signer));
        r.certificates.push_back(filter);
        if (!out.isEmpty())
            r.saveFileNames.push_back(out.toStdString());
        return r;
    }
    QString output(const QString& name) const { return signers.folder + "/" + name; }

    PdfSigners signers;
    QString in;
};

TEST_F(SignPdf, AnInvisibleSignaturePassesEveryVerifier)
{
    PdfRequest r = request(in, "alice", output("signed.pdf"));
    // The ü lies outside ASCII, so the reason also tests how text is encoded into the signature
    // dictionary and read back from it further down.
    r.reason = "Zürich approval";
    r.location = "Ljubljana";
    r.contact = "alice@example.test";
    const SigningResult result = BrevantaLib::instance().SignPDF(r);
    ASSERT_EQ(result.error, 1) << describe(result);
    EXPECT_EQ(result.filename, output("signed.pdf").toStdString());
    EXPECT_TRUE(result.result.empty()) << "saved only";
    ASSERT_EQ(result.signatures.size(), 1u);
    // The request names no field, so the library makes up the name from a count that starts at 1.
    EXPECT_EQ(result.signatures[0].sigId, "Signature 1");
    EXPECT_EQ(result.certificates.at(0).subject, "Alice Signer");

    const QString report = PdfSigners::pdfsigReport(output("signed.pdf"));
    EXPECT_TRUE(report.contains("Signature is Valid.")) << report.toStdString();
    // pdfsig prints this only if the signed ranges reach the end of the file, so nothing was
    // appended after the signature.
    EXPECT_TRUE(report.contains("Total document signed"));
    EXPECT_TRUE(report.contains("Signature Type: adbe.pkcs7.detached"));
    QByteArray check;
    EXPECT_EQ(TestEnv::run("qpdf", {"--check", output("signed.pdf")}, &check), 0) << check.toStdString();
    QByteArray opensslReport;
    EXPECT_TRUE(opensslVerifies(dumpSignature(output("signed.pdf"), 0), signers.pki.certPath("root"), &opensslReport))
        << opensslReport.toStdString();

    // The dictionary's texts come back from our own verification.
    const SigningResult verified = verifyPdf(output("signed.pdf"));
    ASSERT_EQ(verified.error, 1) << describe(verified);
    EXPECT_EQ(verified.signatures.at(0).reason, "Zürich approval");
    EXPECT_EQ(verified.signatures[0].location, "Ljubljana");
    EXPECT_EQ(verified.signatures[0].contact, "alice@example.test");
    // The unsigned document is revision 1, and the signature is appended to it as an incremental
    // update, revision 2.
    EXPECT_EQ(verified.signatures[0].docRevision, 2);
    const QByteArray pdf = TestEnv::readFile(output("signed.pdf"));
    // Both spellings are valid PDF, with and without the space after the key, and the test does
    // not depend on which one the writer uses.
    EXPECT_TRUE(pdf.contains("/Name (Alice Signer)") || pdf.contains("/Name(Alice Signer)"));
    // 3 is the sum of the two flags SignaturesExist (1) and AppendOnly (2).
    EXPECT_TRUE(std::regex_search(pdf.toStdString(), std::regex("/SigFlags\\s+3")));
    // The unsigned document is still the first part of the signed one.
    EXPECT_TRUE(pdf.startsWith(TestEnv::readFile(in)));
}

struct HashCase {
    // Becomes the last part of the GoogleTest name, so it must be unique and made of letters and
    // digits.
    const char* name;
    QList<int> options;
    const char* pdfsigHash;
    const char* subFilter;
};

class SignPdfOptions : public SignPdf, public ::testing::WithParamInterface<HashCase> {};

TEST_P(SignPdfOptions, ChooseTheDigestAndTheSubFilter)
{
    PdfRequest r = request(in, "alice", output("options.pdf"));
    for (int option : GetParam().options)
        r.options.insert(option);
    ASSERT_EQ(BrevantaLib::instance().SignPDF(r).error, 1);
    const QString report = PdfSigners::pdfsigReport(output("options.pdf"));
    EXPECT_TRUE(report.contains(QString("Signing Hash Algorithm: ") + GetParam().pdfsigHash)) << report.toStdString();
    EXPECT_TRUE(report.contains(QString("Signature Type: ") + GetParam().subFilter)) << report.toStdString();
    EXPECT_TRUE(report.contains("Signature is Valid.")) << report.toStdString();
    const SigningResult verified = verifyPdf(output("options.pdf"));
    EXPECT_EQ(verified.error, 1) << describe(verified);
}

// Without a digest option the signature uses SHA-1. If two digest options are given, the stronger
// one is taken. The PAdES option changes the sub-filter, while the digest still follows its own
// option, so that row asks for SHA-256 as well.
INSTANTIATE_TEST_SUITE_P(
    Sign, SignPdfOptions,
    ::testing::Values(HashCase{"Default", {}, "SHA1", "adbe.pkcs7.detached"},
                      HashCase{"Sha256", {VAXEL_OPTION_SHA256}, "SHA-256", "adbe.pkcs7.detached"},
                      HashCase{"Sha384", {VAXEL_OPTION_SHA384}, "SHA-384", "adbe.pkcs7.detached"},
                      HashCase{
                          "HighestWins", {VAXEL_OPTION_SHA256, VAXEL_OPTION_SHA512}, "SHA-512", "adbe.pkcs7.detached"},
                      HashCase{"Pades", {VAXEL_OPTION_PADES, VAXEL_OPTION_SHA256}, "SHA-256", "ETSI.CAdES.detached"}),
    [](const ::testing::TestParamInfo<HashCase>& info) { return info.param.name; });

TEST_F(SignPdf, AVisibleSignatureGoesOnTheAskedPage)
{
    TestPdf::Spec spec;
    spec.pages = 5;
    const QString pages = TestEnv::writeFile(signers.folder + "/pages.pdf", TestPdf::make(spec));
    PdfRequest r = request(pages, "alice", output("visible.pdf"));
    VisualRepresentation visual;
    // Negative pages count from the end: -1 is the last page, page 5 of this document.
    visual.page = -1;
    visual.posX = 300;
    visual.posY = 2000;
    visual.width = 800;
    visual.height = 300;
    // Red is in the highest byte, so this is cyan. Read in the opposite order it would be yellow,
    // and the pixel check below would fail.
    visual.rgb = 0x00FFFF;
    TextInfo text;
    text.text = "Signed by $Subject";
    text.fontFace = "Arial";
    text.fontSize = 50;
    text.posX = 50;
    text.posY = 50;
    visual.texts = {text};
    r.visuals = {visual};
    const SigningResult result = BrevantaLib::instance().SignPDF(r);
    ASSERT_EQ(result.error, 1) << describe(result);
    EXPECT_TRUE(PdfSigners::pdfsigReport(output("visible.pdf")).contains("Signature is Valid."));
    QByteArray check;
    EXPECT_EQ(TestEnv::run("qpdf", {"--check", output("visible.pdf")}, &check), 0) << check.toStdString();

    // Page 5 shows the cyan box with the signer's name; page 1 shows nothing of it.
    const QString prefix = TestEnv::makeDir("render") + "/page";
    // At 72 dpi one pixel is one point, so page coordinates can be used as pixels directly. With
    // five pages pdftoppm writes one-digit numbers; from ten pages on it pads them, and the names
    // below would change.
    ASSERT_EQ(TestEnv::run("pdftoppm", {"-r", "72", "-png", output("visible.pdf"), prefix}), 0);
    const QImage last(prefix + "-5.png"), first(prefix + "-1.png");
    ASSERT_FALSE(last.isNull());
    // The factor converts the request's units to points, and 842 turns the y axis from bottom-up
    // to top-down. x is 85 + 200 = 285, inside a box that spans about 85 to 311. The upper edge is
    // at 842 - 566 = 276, and 70 pixels lower gives y = 346, still above the lower edge at about
    // 361.
    const QPoint inside(int(300 * 0.2834) + 200, 842 - int(2000 * 0.2834) + 70);
    EXPECT_EQ(last.pixelColor(inside), QColor(0, 255, 255));
    // The same spot on the first page must still be white, which catches a box drawn on the wrong
    // page or on several pages.
    EXPECT_EQ(first.pixelColor(inside), QColor(255, 255, 255));

    // A page outside the document is refused, nothing is signed.
    for (int page : {6, -6}) {
        PdfRequest outside = request(pages, "alice", output("outside.pdf"));
        // In a document of five pages -5 is page 1, so -6 falls just before the start, as 6 falls
        // just after the end. The page has to be set before the next line, which copies the visual
        // into the request.
        visual.page = page;
        outside.visuals = {visual};
        const SigningResult refused = BrevantaLib::instance().SignPDF(outside);
        EXPECT_EQ(refused.error, 0) << page;
        EXPECT_NE(refused.errorMessage.find("is not in the document"), std::string::npos) << refused.errorMessage;
        EXPECT_FALSE(QFile::exists(output("outside.pdf")));
    }
}

TEST_F(SignPdf, EarlierSignaturesStayValidAndCountForTheName)
{
    TestPdf::Spec spec;
    spec.signatureFields = QStringList{"Sig1", "Sig2", "Sig3"};
    const QString fields = TestEnv::writeFile(signers.folder + "/fields.pdf", TestPdf::make(spec));
    // Each run fills one prepared field and works on the file from the run before, so the three
    // signatures lie in successive revisions.
    signers.pdfsig(fields, output("one.pdf"), "Sig1");
    signers.pdfsig(output("one.pdf"), output("two.pdf"), "Sig2");
    signers.pdfsig(output("two.pdf"), output("three.pdf"), "Sig3");
    // The first of them no longer has an accepted sub-filter: it does not count.
    const QString counted =
        TestEnv::writeFile(signers.folder + "/counted.pdf",
                           TestPdf::replaced(TestEnv::readFile(output("three.pdf")), "/SubFilter /adbe.pkcs7.detached",
                                             "/SubFilter /adbe.pkcs7.sha1    "));
    // The changed sub-filter is padded with four spaces to the length of the old one, so no offset
    // in the file moves and the document still loads.
    PdfRequest third = request(counted, "alice", output("ours.pdf"));
    const SigningResult result = BrevantaLib::instance().SignPDF(third);
    ASSERT_EQ(result.error, 1) << describe(result);
    // Two of the three signatures still count, and the new one comes after them: 2 + 1 = 3.
    // Counting all the filled fields would have given "Signature 4".
    EXPECT_EQ(result.signatures.at(0).sigId, "Signature 3");

    // pdfsig's own signature made with -add-signature stays valid beside ours.
    signers.pdfsig(in, output("pdfsig.pdf"), QString());
    PdfRequest both = request(output("pdfsig.pdf"), "alice", output("both.pdf"));
    ASSERT_EQ(BrevantaLib::instance().SignPDF(both).error, 1);
    const QString report = PdfSigners::pdfsigReport(output("both.pdf"));
    EXPECT_EQ(report.count("Signature is Valid."), 2) << report.toStdString();
    const SigningResult verified = verifyPdf(output("both.pdf"));
    EXPECT_EQ(verified.error, 1) << describe(verified);
    ASSERT_EQ(verified.signatures.size(), 2u);
    // Ours comes second, and pdfsig's own signature was counted for its name.
    EXPECT_EQ(verified.signatures[1].sigId, "Signature 2");

    // A field name that the document has already is refused.
    PdfRequest taken = request(output("both.pdf"), "alice", output("taken.pdf"));
    taken.sigId = {"Signature 2"};
    const SigningResult refused = BrevantaLib::instance().SignPDF(taken);
    EXPECT_EQ(refused.error, 0);
    EXPECT_NE(refused.errorMessage.find("Signature 2"), std::string::npos) << refused.errorMessage;
    EXPECT_FALSE(QFile::exists(output("taken.pdf")));

    // A new name, also beyond ASCII, is the field's name.
    taken.sigId = {"Podpis Žiga"};
    // Only the name differs from the refused request, which shows that the name alone was the
    // cause of the refusal.
    ASSERT_EQ(BrevantaLib::instance().SignPDF(taken).error, 1);
    // The document now holds three signatures. Asking the verification for this one name must
    // return just the one, so the non-ASCII name survived the way into the file and back.
    EXPECT_EQ(verifyPdf(output("taken.pdf"), {}, false, "Podpis Žiga").signatures.size(), 1u);
}

struct CheckCase {
    const char* name;
    const char* signer;
    bool untrusted;
    QList<int> options;
    // 1 means that the document must be signed; any other value is the code expected both for the
    // whole operation and for the certificate.
    int error;
    const char* message;  // the refusal's text, as XML signing gives it for the same check
};

class SignerChecks : public SignPdf, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(SignerChecks, DecideWhetherADocumentIsSigned)
{
    const CheckCase& c = GetParam();
    // A certificate with an untrusted chain needs a different installation from those issued in
    // the usual way, so the case says which is used.
    if (c.untrusted)
        signers.installUntrusted(c.signer);
    else
        signers.installInMy(c.signer);
    PdfRequest r = request(in, c.signer, output("checked.pdf"));
    for (int option : c.options)
        r.options.insert(option);
    const SigningResult result = BrevantaLib::instance().SignPDF(r);
    // The signer's certificate is reported whether or not it passes, so this is checked ahead of
    // the two branches. It is an ASSERT because the refusal branch indexes the list.
    ASSERT_EQ(result.certificates.size(), 1u) << describe(result);
    if (c.error == 1) {
        EXPECT_EQ(result.error, 1) << describe(result);
        EXPECT_TRUE(PdfSigners::pdfsigReport(output("checked.pdf")).contains("Signature is Valid."));
    } else {
        EXPECT_EQ(result.error, c.error) << describe(result);
        EXPECT_EQ(result.errorMessage, c.message);
        EXPECT_EQ(result.certificates[0].error, c.error);
        EXPECT_TRUE(result.signatures.empty());
        EXPECT_FALSE(QFile::exists(output("checked.pdf")));
    }
}

// Each refusal is paired with a case in which the same signer passes because that check is off.
// Time and chain are checked unless an option turns them off; revocation works the other way round
// and is checked only when VAXEL_OPTION_CHECK_CRL asks for it.
INSTANTIATE_TEST_SUITE_P(
    Sign, SignerChecks,
    ::testing::Values(CheckCase{"Expired", "old", false, {}, -16, "Certificate is not time valid"},
                      CheckCase{"ExpiredWithoutTimeCheck", "old", false, {VAXEL_OPTION_DONT_CERT_TIME}, 1, ""},
                      CheckCase{"UntrustedChain",
                                "stranger",
                                true,
                                {},
                                -22,
                                "The certificate or certificate chain is based on an untrusted root"},
                      CheckCase{"UntrustedChainNotChecked", "stranger", true, {VAXEL_OPTION_DONT_CERT_CHAIN}, 1, ""},
                      CheckCase{
                          "Revoked", "revoked", false, {VAXEL_OPTION_CHECK_CRL}, -30, "Certificate has been revoked"},
                      CheckCase{"RevokedNotChecked", "revoked", false, {}, 1, ""}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// A plain document of some tens of megabytes that holds one array of 30 million integers: the
// PDF library needs gigabytes to load it. It is loaded first in the verifying process, whose
// limits stop it, and refused before the signing code loads it here: this process does not grow.
TEST_F(SignPdf, ADocumentWhoseLoadPassesTheLimitsIsRefusedBeforeItIsLoadedHere)
{
    constexpr int integers = 30000000;
    QByteArray array;
    // Each element is written as two characters, a zero and a space, so the array takes 60 million
    // bytes plus its brackets. Reserving them at once avoids repeated growth, whose copies would
    // raise this process's peak memory before it is measured.
    array.reserve(2 * integers + 16);
    array += "[";
    for (int i = 0; i < integers; ++i)
        array += "0 ";
    array += "]";
    const QString file =
        TestEnv::writeFile(output("array.pdf"),
                           plainPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Numbers 4 0 R >>", array}));
    // clear alone may keep the allocation; squeeze gives it back. The file on disk is all that is
    // needed from here on.
    array.clear();
    array.squeeze();

    // ru_maxrss is a high-water mark that never falls, so the first reading is taken after the
    // document has been built. The difference then shows only how far signing pushed the peak up.
    // RUSAGE_SELF leaves out child processes, so what the verifying process uses is not counted.
    rusage before{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &before), 0);
    PdfRequest r = request(file, "alice", output("array-signed.pdf"));
    const SigningResult result = BrevantaLib::instance().SignPDF(r);
    rusage after{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &after), 0);
    EXPECT_NE(result.error, 1);
#ifdef ZENTREL_SANITIZED_BUILD
    // There the memory bound is the sanitizer's limit on resident memory, which aborts the process.
    const std::regex stopped(
        "could not be loaded(: its process ended by signal 6 \\(Aborted\\) within the limits of "
        "1024 MiB| within the (memory limit of 1024 MiB|time limit of))");
#else
    // Which limit is hit first depends on the speed of the machine, so either one is accepted.
    const std::regex stopped("could not be loaded within the (memory limit of 1024 MiB|time limit of)");
#endif
    EXPECT_TRUE(std::regex_search(result.errorMessage, stopped)) << result.errorMessage;
    EXPECT_FALSE(QFile::exists(output("array-signed.pdf")));
    // The file's bytes, read once, and nothing of what loading them takes.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "KiB";
}

TEST_F(SignPdf, SavedReturnedOrBothAsTheRequestAsks)
{
    // fromBase64 skips characters outside its alphabet by default, so the same helper decodes
    // results with and without line breaks.
    const auto base64Pdf = [](const SigningResult& r) {
        return QByteArray::fromBase64(QByteArray::fromStdString(r.result));
    };
    {
        PdfRequest r = request(in);
        const SigningResult result = BrevantaLib::instance().SignPDF(r);
        ASSERT_EQ(result.error, 1) << describe(result);
        EXPECT_TRUE(base64Pdf(result).startsWith("%PDF-1.4"));
        EXPECT_EQ(result.result.back(), '\n');
        // The result ends with a line break in any case; an earlier one shows that the text is
        // also broken into lines.
        EXPECT_NE(result.result.find('\n'), result.result.size() - 1) << "72-character lines";
        const QString returned = TestEnv::writeFile(output("returned.pdf"), base64Pdf(result));
        EXPECT_TRUE(PdfSigners::pdfsigReport(returned).contains("Signature is Valid."));
    }
    {
        PdfRequest r = request(in, "alice", output("both.pdf"));
        r.options = {VAXEL_OPTION_RETURN_BYTES, VAXEL_OPTION_B64_NONEWLINES};
        const SigningResult result = BrevantaLib::instance().SignPDF(r);
        ASSERT_EQ(result.error, 1) << describe(result);
        // With RETURN_BYTES the document is both saved and returned, and the two copies must be
        // the same byte for byte.
        EXPECT_EQ(base64Pdf(result), TestEnv::readFile(output("both.pdf")));
        // B64_NONEWLINES removes the breaks inside the text but leaves the one at its end, so the
        // first line break found is also the last character.
        EXPECT_EQ(result.result.find('\n'), result.result.size() - 1);
    }
    {
        // The save dialog proposes the first name (none here) and saves where it is told.
        std::string proposed = "unset";
        // The handler receives the proposed name and overwrites it with the chosen path. Returning
        // 1 accepts the choice; a negative value, as further down, becomes the error of the whole
        // operation.
        setGuiSaveFileAsHandler([&](std::string& name, const std::string& filter) {
            proposed = name + "|" + filter;
            name = output("chosen.pdf").toStdString();
            return 1;
        });
        PdfRequest r = request(in);
        r.options = {VAXEL_OPTION_SAVE_DIALOG};
        const SigningResult result = BrevantaLib::instance().SignPDF(r);
        ASSERT_EQ(result.error, 1) << describe(result);
        // Nothing stands before the bar because the request brought no file name to propose.
        EXPECT_EQ(proposed, "|*.pdf");
        EXPECT_EQ(result.filename, output("chosen.pdf").toStdString());
        EXPECT_TRUE(result.result.empty());
        // SignPDF writes the chosen path back into the caller's request, so the request is changed
        // by the call.
        EXPECT_EQ(r.saveFileNames, std::vector<std::string>{output("chosen.pdf").toStdString()});
        EXPECT_TRUE(PdfSigners::pdfsigReport(output("chosen.pdf")).contains("Signature is Valid."));

        setGuiSaveFileAsHandler([](std::string&, const std::string&) { return -103; });
        PdfRequest cancelled = request(in);
        cancelled.options = {VAXEL_OPTION_SAVE_DIALOG};
        EXPECT_EQ(BrevantaLib::instance().SignPDF(cancelled).error, -103);
    }
}

TEST_F(SignPdf, KeysOnATokenAndInTheNssDatabaseSign)
{
    // softhsm2 holds the token signer's key; its certificate in MY names it by a PKCS#11 URI.
    signers.ensure("token");
    const QString tokens = TestEnv::makeDir("tokens");
    // SOFTHSM2_CONF names the configuration file, and it has to be in place before either the tool
    // or the module loaded by the library looks for a token.
    TestEnv::writeFile(
        qEnvironmentVariable("SOFTHSM2_CONF"),
        ("directories.tokendir = " + tokens + "\nobjectstore.backend = file\nlog.level = ERROR\n").toUtf8());
    QByteArray out, err;
    // --free takes whichever slot is not yet initialised, so the token is addressed by its label
    // from here on, not by a slot number.
    ASSERT_EQ(TestEnv::run("softhsm2-util",
                           {"--init-token", "--free", "--label", "pdftoken", "--pin", "4321", "--so-pin", "987654"},
                           &out, 60000, &err),
              0)
        << err.toStdString();
    ASSERT_EQ(TestEnv::run("softhsm2-util",
                           {"--import", signers.pki.keyPath("token"), "--token", "pdftoken", "--label", "token", "--id",
                            "01", "--pin", "4321"},
                           &out, 60000, &err),
              0)
        << err.toStdString();
    using namespace Platform::Certstore;
    auto my = SystemStore::open(Location::CurrentUser, "MY", false);
    const QByteArray der = signers.pki.der("token");
    // The certificate goes in first; the key reference is then attached to it by the SHA-1 hash of
    // its DER.
    my->addCertificate(der, AddDisposition::New);
    my->setKeyReference(QCryptographicHash::hash(der, QCryptographicHash::Sha1),
                        "pkcs11:token=pdftoken;object=token?module-path=/usr/lib/softhsm/libsofthsm2.so");
    int pins = 0;
    // The PKCS#11 URI above carries no PIN, so signing has to ask for it here. The counter proves
    // that the question was really put.
    setGuiEnterPinHandler([&](std::string& pin, const std::string&) {
        ++pins;
        pin = "4321";
        return 1;
    });

    // The NSS database of the library holds the NSS signer's key.
    signers.ensure("nss");
    // The bundle is protected with an empty password, and the -W argument of pk12util below has to
    // match it.
    const QString p12 = signers.pki.folder() + "/nss.p12";
    ASSERT_EQ(TestEnv::run("openssl", {"pkcs12", "-export", "-in", signers.pki.certPath("nss"), "-inkey",
                                       signers.pki.keyPath("nss"), "-name", "nss", "-passout", "pass:", "-out", p12}),
              0);
    const QString nssFolder = QString::fromStdString(NSSManager::DatabaseFolder());
    QDir().mkpath(nssFolder);
    ASSERT_EQ(TestEnv::run("certutil", {"-N", "-d", "sql:" + nssFolder, "--empty-password"}), 0);
    ASSERT_EQ(TestEnv::run("pk12util", {"-i", p12, "-d", "sql:" + nssFolder, "-W", ""}), 0);
    // The PKCS#12 bundle holds only the signer's certificate and key, so the root is added
    // separately, marked as a trusted CA by "C,,".
    ASSERT_EQ(TestEnv::run("certutil", {"-A", "-d", "sql:" + nssFolder, "-n", "root", "-t", "C,,", "-i",
                                        signers.pki.certPath("root")}),
              0);

    BrevantaLib::instance();
    // platform returns a more general pointer, and the cast checks that store 1 really is the
    // platform store before its policy is changed.
    auto* store = dynamic_cast<Crypto::PlatformCAPI*>(BrevantaLib::platform(1));
    ASSERT_NE(store, nullptr);
    // The store is not created by this test and may be used after it, so the policy is reset at
    // the end. Only EXPECT checks lie in between; an ASSERT there would return early and leave the
    // policy set.
    store->applyCngPolicy("yes");

    PdfRequest onToken = request(in, "token", output("token.pdf"));
    onToken.options = {VAXEL_OPTION_SHA256};
    const SigningResult tokenResult = BrevantaLib::instance().SignPDF(onToken);
    EXPECT_EQ(tokenResult.error, 1) << describe(tokenResult);
    // At least one prompt is required, but the exact number is left open.
    EXPECT_GE(pins, 1);
    EXPECT_TRUE(PdfSigners::pdfsigReport(output("token.pdf")).contains("Signature is Valid."));

    PdfRequest inNss = request(in, "nss", output("nss.pdf"));
    // The signer's key was imported only into the NSS database, so the filter has to point to that
    // store and not to the default one used by the other requests.
    inNss.certificates[0].certStore = 3;
    inNss.options = {VAXEL_OPTION_SHA256};
    const SigningResult nssResult = BrevantaLib::instance().SignPDF(inNss);
    EXPECT_EQ(nssResult.error, 1) << describe(nssResult);
    EXPECT_TRUE(PdfSigners::pdfsigReport(output("nss.pdf")).contains("Signature is Valid."));
    QByteArray report;
    EXPECT_TRUE(opensslVerifies(dumpSignature(output("nss.pdf"), 0), signers.pki.certPath("root"), &report))
        << report.toStdString();
    store->applyCngPolicy("");
}

// The RFC 3161 token inside a signature's CMS, or nothing.
QByteArray tokenOf(const QByteArray& cmsDer)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(cmsDer.constData());
    // d2i moves the pointer it is given past the object it has read, so it works on p and not on
    // the array's own pointer. Only one object is read; bytes after it are ignored.
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, cmsDer.size());
    QByteArray token;
    if (cms == nullptr)
        return token;
    // The first signer is enough, as a PDF signature's CMS has one SignerInfo.
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    // -1 starts the search at the first attribute. A negative result means that there is no token,
    // and the function then returns an empty array.
    const int at = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1);
    if (at >= 0) {
        X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(signer, at);
        ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
        // For a SEQUENCE, OpenSSL keeps the complete encoding with tag and length, so the copied
        // bytes are a token that "openssl ts -token_in" reads as it is. The attribute and its
        // value belong to the CMS, so the copy must be made before the CMS is freed.
        if (value && value->type == V_ASN1_SEQUENCE)
            token =
                QByteArray(reinterpret_cast<const char*>(value->value.sequence->data), value->value.sequence->length);
    }
    CMS_ContentInfo_free(cms);
    return token;
}

// Expects a CMS that parses and has a signer; its caller has already obtained a token from the
// same bytes. The value is copied out before the CMS that owns it is freed.
QByteArray signatureValueOf(const QByteArray& cmsDer)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(cmsDer.constData());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, cmsDer.size());
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
    const QByteArray bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value));
    CMS_ContentInfo_free(cms);
    return bytes;
}

TEST_F(SignPdf, TimeStampedSignaturesCarryAVerifiedToken)
{
    TsaSimulator tsa;
    ASSERT_TRUE(tsa.running());
    PdfRequest r = request(in, "alice", output("stamped.pdf"));
    r.options = {VAXEL_OPTION_RFC3161_TIMESTAMP, VAXEL_OPTION_SHA256};
    r.TSAServer = tsa.url("granted").toStdString();
    const SigningResult result = BrevantaLib::instance().SignPDF(r);
    ASSERT_EQ(result.error, 1) << describe(result);
    EXPECT_TRUE(PdfSigners::pdfsigReport(output("stamped.pdf")).contains("Signature is Valid."));
    const QByteArray pdf = TestEnv::readFile(output("stamped.pdf"));
    const int open = pdf.lastIndexOf("/Contents <");
    // "/Contents <" is 11 characters long, so the difference counts only the hex digits, two for
    // each byte: (4096 + 10000) * 2 = 28192.
    EXPECT_EQ(pdf.indexOf('>', open) - open - 11, 28192) << "4096 + 10000 bytes reserved";

    const Dumped dumped = dumpSignature(output("stamped.pdf"), 0);
    QByteArray report;
    EXPECT_TRUE(opensslVerifies(dumped, signers.pki.certPath("root"), &report)) << report.toStdString();
    const QByteArray token = tokenOf(dumped.cms);
    ASSERT_FALSE(token.isEmpty());
    const QString tokenFile = TestEnv::writeFile(TestEnv::makeDir("ts") + "/token.der", token);
    QByteArray out, err;
    // A signature time stamp covers the signature's value and not the document, so the digest
    // given to openssl is the SHA-256 of the signature bytes taken from the CMS.
    EXPECT_EQ(TestEnv::run("openssl",
                           {"ts", "-verify", "-in", tokenFile, "-token_in", "-digest",
                            QCryptographicHash::hash(signatureValueOf(dumped.cms), QCryptographicHash::Sha256).toHex(),
                            "-CAfile", tsa.rootPath},
                           &out, 60000, &err),
              0)
        << out.toStdString() << err.toStdString();

    // A refusing authority's failure is the operation's; nothing is signed or saved.
    PdfRequest refused = request(in, "alice", output("refused.pdf"));
    refused.options = {VAXEL_OPTION_RFC3161_TIMESTAMP};
    refused.TSAServer = tsa.url("rejected").toStdString();
    const SigningResult failed = BrevantaLib::instance().SignPDF(refused);
    // The authority's own failure code and text come through unchanged, as the client reports
    // them.
    EXPECT_EQ(failed.error, -1);
    EXPECT_EQ(failed.errorMessage.rfind("TSA response is error : 2", 0), 0u) << failed.errorMessage;
    // Unlike a refusal by the certificate checks, which names the signer, a failed time stamp
    // reports no certificate at all.
    EXPECT_TRUE(failed.certificates.empty());
    EXPECT_TRUE(failed.signatures.empty());
    EXPECT_FALSE(QFile::exists(output("refused.pdf")));

    // The simulator has served this test already, so the counter is compared with its present
    // value and not with zero.
    const int before = tsa.queries();
    refused.TSAServer = "http://localhost:1/granted";
    const SigningResult unlisted = BrevantaLib::instance().SignPDF(refused);
    EXPECT_EQ(unlisted.error, -204);
    EXPECT_EQ(unlisted.errorMessage, "Error : unauthorized TSA localhost");
    EXPECT_EQ(tsa.queries(), before);
}

TEST_F(SignPdf, LargeKeysWithTokensFitOrFailCleanly)
{
    // The authority also gets a 4096-bit key, so that a large signature and a large token have to
    // fit into the same document.
    TsaSimulator tsa("rsa4096");
    ASSERT_TRUE(tsa.running());
    // An RSA-4096 signer under two intermediate CAs.
    TestPki& pki = signers.pki;
    // The order matters: ca2 is issued by ca1, and the steps below use the configuration,
    // certificate and key of ca2.
    pki.issue("root", "ca1", "/CN=Intermediate One", "rsa", "v3_ca");
    pki.issue("ca1", "ca2", "/CN=Intermediate Two", "rsa", "v3_ca");
    // The signer's key is generated, requested and certified step by step because it needs 4096
    // bits and an issuer other than the root.
    pki.openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:4096", "-out", pki.keyPath("big")});
    const QString csr = pki.folder() + "/big.csr";
    pki.openssl({"req", "-new", "-key", pki.keyPath("big"), "-subj", "/CN=Big Key Signer/O=Zentrel Test", "-config",
                 pki.folder() + "/ca-ca2/ca.cnf", "-out", csr});
    pki.openssl({"ca", "-batch", "-config", pki.folder() + "/ca-ca2/ca.cnf", "-cert", pki.certPath("ca2"), "-keyfile",
                 pki.keyPath("ca2"), "-extensions", "v3_leaf", "-notext", "-in", csr, "-out", pki.certPath("big")});
    using namespace Platform::Certstore;
    // Both intermediate certificates are placed in the user's CA store, so the chain from the
    // signer over ca2 and ca1 can be completed up to the root.
    const QString ca = locationRoot(Location::CurrentUser) + "/CurrentUser/CA";
    QFile::copy(pki.certPath("ca1"), ca + "/ca1.cer");
    QFile::copy(pki.certPath("ca2"), ca + "/ca2.cer");
    signers.installInMy("big");

    PdfRequest r = request(in, "big", output("big.pdf"));
    r.options = {VAXEL_OPTION_RFC3161_TIMESTAMP, VAXEL_OPTION_SHA512};
    r.TSAServer = tsa.url("granted").toStdString();
    const SigningResult result = BrevantaLib::instance().SignPDF(r);
    ASSERT_EQ(result.error, 1) << describe(result);
    EXPECT_TRUE(PdfSigners::pdfsigReport(output("big.pdf")).contains("Signature is Valid."));
    // A valid signature alone would not show that the token was put in, so the CMS is searched for
    // it.
    EXPECT_FALSE(tokenOf(dumpSignature(output("big.pdf"), 0).cms).isEmpty());

    // A token that brings more certificates than the space kept for it: refused, nothing
    // written past the reserve, no document delivered.
    TsaSimulator bulky("rsa", 5);
    ASSERT_TRUE(bulky.running());
    PdfRequest tooLarge = request(in, "big", output("toolarge.pdf"));
    tooLarge.options = r.options;
    tooLarge.TSAServer = bulky.url("granted").toStdString();
    const SigningResult refused = BrevantaLib::instance().SignPDF(tooLarge);
    // The code is 0 and not the authority's -1: the answer was granted, and the failure lies in
    // fitting the token into the document.
    EXPECT_EQ(refused.error, 0) << describe(refused);
    EXPECT_NE(refused.errorMessage.find("reserved in the document"), std::string::npos) << refused.errorMessage;
    EXPECT_FALSE(QFile::exists(output("toolarge.pdf")));
}

TEST_F(SignPdf, RequestsWithoutWhatTheyNeedAreRefused)
{
    // Sparse: larger than a document to sign may be without taking the disk space; never read.
    // Its bound is signing's own: its load is bounded by the verifying process's limits.
    const std::string large = (signers.folder + "/large.pdf").toStdString();
    // The limit is 2147483647 bytes and the file gets one more, 2147483648, so this tests the
    // exact boundary.
    const std::int64_t limit = std::int64_t(INT32_MAX);
    ASSERT_EQ(TestEnv::run("truncate", {"-s", QString::number(limit + 1), QString::fromStdString(large)}), 0);
    // Each entry spoils one aspect of a request that would otherwise succeed. Texts are compared
    // only up to the length given here, so an entry can leave out the varying end of a message.
    const struct {
        const char* name;
        std::function<void(PdfRequest&)> change;
        int error;
        std::string message;
    } cases[] = {
        {"NoFilter", [](PdfRequest& r) { r.certificates.clear(); }, -3, "User did not choose certificate"},
        {"NoMatch", [](PdfRequest& r) { r.certificates[0].certHash = "00 11 22"; }, -27,
         "The ROOT store could not be opened"},
        {"NoFiles", [](PdfRequest& r) { r.files.clear(); }, -99, "Signing of files requested, but no files received."},
        {"NoBytes",
         [](PdfRequest& r) {
             r.contentType = ApiRequest::Bytes;
             // The files are removed too, so the request has neither kind of input, and the text
             // must follow the content type and speak of bytes.
             r.files.clear();
         },
         -99, "Signing of bytes requested, but no data received."},
        {"SignByHash",
         [](PdfRequest& r) {
             r.options = {VAXEL_OPTION_ONLY_HASH_VALUES};
             r.contentType = ApiRequest::Bytes;
             // The input has the right form, three parts and a known hash name, so it passes the
             // checks of its form and fails only when the last part is read as a certificate.
             r.bytes = {"sha256:AAAA;BBBB;CCCC"};
         },
         -64, "SignHash: Could not load signature certificate"},
        {"HashesAsFiles", [](PdfRequest& r) { r.options = {VAXEL_OPTION_ONLY_HASH_VALUES}; }, 0,
         "Signing by precalculated hash takes the hashes as bytes, not files."},
        {"MissingDocument", [](PdfRequest& r) { r.files = {"/nonexistent/in.pdf"}; }, 0, "PoDoFo error "},
        {"DocumentLargerThanTheLimit", [&large](PdfRequest& r) { r.files = {large}; }, 0,
         large + " is larger than the limit of " + std::to_string(limit) + " bytes"},
    };
    for (const auto& c : cases) {
        // A new request for each case keeps one change from leaking into the next.
        PdfRequest r = request(in);
        c.change(r);
        const SigningResult result = BrevantaLib::instance().SignPDF(r);
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(result.errorMessage.substr(0, c.message.size()), c.message) << c.name << ": " << result.errorMessage;
    }
}

TEST_F(SignPdf, BatchesSignEveryDocumentOrRefuseTheRequest)
{
    const QString second = TestEnv::writeFile(signers.folder + "/second.pdf", TestPdf::make({}));
    PdfRequest batch = request(in);
    // The third input is the first file again; repeating a document is allowed, and each
    // occurrence gives its own result and its own output.
    batch.files.push_back(second.toStdString());
    batch.files.push_back(in.toStdString());
    // Names and field names are matched to the inputs by position: the second file goes to b2.pdf
    // with the field "Second".
    batch.saveFileNames = {output("b1.pdf").toStdString(), output("b2.pdf").toStdString(),
                           output("b3.pdf").toStdString()};
    batch.sigId = {"First", "Second", "Third"};
    const std::vector<SigningResult> results = BrevantaLib::instance().BatchSignPDF(batch);
    ASSERT_EQ(results.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i].error, 1) << describe(results[i]);
        const QString path = output("b" + QString::number(i + 1) + ".pdf");
        EXPECT_EQ(results[i].filename, path.toStdString());
        EXPECT_TRUE(PdfSigners::pdfsigReport(path).contains("Signature is Valid.")) << i;
        EXPECT_EQ(verifyPdf(path).signatures.at(0).sigId, batch.sigId[i]);
    }

    // Every array is empty or as long as the inputs; an empty batch is refused.
    PdfRequest uneven = request(in);
    uneven.files.push_back(second.toStdString());
    // One name for two files. The other arrays are empty, which is allowed, so this one causes the
    // refusal. A refused batch gives a single result for the whole request, not one for each
    // document.
    uneven.sigId = {"Only one"};
    std::vector<SigningResult> refused = BrevantaLib::instance().BatchSignPDF(uneven);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].error, -300);
    EXPECT_NE(refused[0].errorMessage.find("sigId, visuals, saveFileNames"), std::string::npos);
    PdfRequest empty = request(in);
    empty.files.clear();
    refused = BrevantaLib::instance().BatchSignPDF(empty);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].errorMessage, "Empty input files/bytes array!");
    PdfRequest hashes = request(in);
    // Precalculated hashes cannot be signed in a batch of files. The check wants some explanation
    // but does not fix its wording.
    hashes.options = {VAXEL_OPTION_ONLY_HASH_VALUES};
    refused = BrevantaLib::instance().BatchSignPDF(hashes);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].error, 0);
    EXPECT_FALSE(refused[0].errorMessage.empty());

    // A cancelled save dialog ends the batch; the document signed before stays reported.
    int asked = 0;
    // The first question is answered with a path and the second is cancelled; a third would be
    // answered again, so the counter at the end can show whether it was ever asked.
    setGuiSaveFileAsHandler([&](std::string& name, const std::string&) {
        if (++asked == 2)
            return -103;
        name = output("dialog" + QString::number(asked) + ".pdf").toStdString();
        return 1;
    });
    PdfRequest dialog = request(in);
    dialog.contentType = ApiRequest::Bytes;
    dialog.files.clear();
    // In a request of type Bytes each document is passed as the Base64 text of the whole file.
    dialog.bytes = {TestEnv::readFile(in).toBase64().toStdString(), TestEnv::readFile(second).toBase64().toStdString(),
                    TestEnv::readFile(in).toBase64().toStdString()};
    dialog.options = {VAXEL_OPTION_SAVE_DIALOG};
    const std::vector<SigningResult> partial = BrevantaLib::instance().BatchSignPDF(dialog);
    // Three inputs give two results: the signed first document and the cancelled second one. The
    // third was not started and has no entry, so the list can be shorter than the input.
    ASSERT_EQ(partial.size(), 2u);
    EXPECT_EQ(partial[0].error, 1);
    EXPECT_EQ(partial[0].filename, output("dialog1.pdf").toStdString());
    EXPECT_EQ(partial[1].error, -103);
    // The cancellation does not undo earlier work: the first file remains on disk with a valid
    // signature.
    EXPECT_TRUE(PdfSigners::pdfsigReport(output("dialog1.pdf")).contains("Signature is Valid."));
    EXPECT_EQ(asked, 2);
}

}  // namespace
