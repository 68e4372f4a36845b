// Stored biometric text of a 2,000-sample signature: our encode + encrypt (ISO/IEC 19794-7
// record, Triple DES CBC content, RSA PKCS#1 v1.5 key for a 2048-bit certificate) beside
// libxmlsec1 encrypting the same plaintext in-process with the same algorithms and
// certificate. Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmlenc.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "BenchSignature.h"
#include "RatioReporter.h"
#include "XmlsecKeys.h"
#include "base/Translator.h"
#include "biometrics/BiometricalDataCrypto.h"
#include "biometrics/iso19794/Iso19794Encoder.h"
#include "signing/BrevantaLib.h"

using namespace TORVEX::SignPad;

namespace {

// Used for the fixture's plaintext and for our own benchmark, so both contenders handle the same
// signature.
constexpr std::size_t sampleCount = 2000;
const std::string programVersion = "2.6.14.469";

// The certificate, named in a zentrel.ini of the current folder, and libxmlsec1 set up with it.
struct Fixture {
    // Declared first and so destroyed last: the folder with the certificate outlives the other
    // members.
    QTemporaryDir work;
    QString certificate;
    std::string plaintext;
    // As a member it is constructed before the constructor body runs, which needs libxmlsec1
    // started to load the certificate.
    XmlsecKeys keys;

    Fixture()
    {
        certificate = work.path() + "/bio.pem";
        QProcess openssl;
        // With -nodes the private key is written without a passphrase, so openssl does not stop to
        // ask for one.
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", work.path() + "/key.pem",
                                  "-out", certificate, "-subj", "/CN=Bio Bench", "-days", "2"});
        openssl.waitForFinished(120000);
        QFile ini(work.path() + "/zentrel.ini");
        ini.open(QIODevice::WriteOnly);
        ini.write("[nubro]\nbiometricCertificate=" + certificate.toUtf8() + "\n");
        ini.close();
        // This changes the folder for the whole process: relative paths used after the first
        // fixture() call resolve here.
        QDir::setCurrent(work.path());

        // Encoded once, outside the timed loops: libxmlsec1's time holds no encoding, while ours
        // does.
        const auto encoded = encode_iso19794_7(benchSignature(sampleCount));
        plaintext = "<B>" + std::string(encoded->data.begin(), encoded->data.end()) + "</B>";

        xmlSecKeyPtr key = xmlSecCryptoAppKeyLoad(certificate.toLocal8Bit().constData(), xmlSecKeyDataFormatCertPem,
                                                  nullptr, nullptr, nullptr);
        xmlSecKeySetName(key, BAD_CAST "bio");
        // The manager takes ownership of the key and frees it when XmlsecKeys destroys the
        // manager, so it is not freed here.
        xmlSecCryptoAppDefaultKeysMngrAdoptKey(keys.get(), key);
    }
};

Fixture& fixture()
{
    // Built on the first call and then shared, so openssl runs once however often the library
    // repeats a benchmark to settle its iteration count.
    static Fixture f;
    return f;
}

void BM_OurEncodeAndEncrypt(benchmark::State& state)
{
    // Called for its side effects, and before the crypto object exists: it writes zentrel.ini and
    // makes its folder current.
    Fixture& f = fixture();
    const BiometricalSignatureData data = benchSignature(sampleCount);
    BiometricalDataCrypto crypto;
    for (auto _ : state) {
        std::string error, out;
        if (!crypto.encrypt(data, error, programVersion, out)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    (void)f;
}
BENCHMARK(BM_OurEncodeAndEncrypt)->Unit(benchmark::kMicrosecond);

// The same element encrypted by libxmlsec1: Triple DES CBC, a fresh 192-bit session key, the
// key under RSA PKCS#1 v1.5, the document written out as text.
void BM_Xmlsec1Encrypt(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // Parsed anew in each iteration, because the encryption replaces the root element with the
        // EncryptedData node; the parsing is therefore part of the measured time.
        xmlDocPtr doc = xmlReadMemory(f.plaintext.data(), static_cast<int>(f.plaintext.size()), nullptr, nullptr, 0);
        xmlNodePtr encData =
            xmlSecTmplEncDataCreate(doc, xmlSecTransformDes3CbcId, nullptr, xmlSecTypeEncElement, nullptr, nullptr);
        xmlSecTmplEncDataEnsureCipherValue(encData);
        xmlNodePtr keyInfo = xmlSecTmplEncDataEnsureKeyInfo(encData, nullptr);
        xmlNodePtr encKey =
            xmlSecTmplKeyInfoAddEncryptedKey(keyInfo, xmlSecTransformRsaPkcs1Id, nullptr, nullptr, nullptr);
        xmlSecTmplEncDataEnsureCipherValue(encKey);
        // The name is left empty in the template; libxmlsec1 fills it in from the key it uses.
        xmlSecTmplKeyInfoAddKeyName(xmlSecTmplEncDataEnsureKeyInfo(encKey, nullptr), nullptr);
        xmlSecEncCtxPtr ctx = xmlSecEncCtxCreate(f.keys.get());
        // The context owns this session key and frees it in xmlSecEncCtxDestroy.
        ctx->encKey = xmlSecKeyGenerate(xmlSecKeyDataDesId, 192, xmlSecKeyDataTypeSession);
        const int rc = xmlSecEncCtxXmlEncrypt(ctx, encData, xmlDocGetRootElement(doc));
        xmlChar* text = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &text, &size);
        benchmark::DoNotOptimize(text);
        xmlFree(text);
        xmlSecEncCtxDestroy(ctx);
        xmlFreeDoc(doc);
        // Checked only after everything is released, so the early return leaks nothing.
        if (rc < 0) {
            state.SkipWithError("xmlSecEncCtxXmlEncrypt failed");
            return;
        }
    }
}
// Keep the time unit equal to the other benchmark's: RatioReporter stores times scaled to each
// one's unit, so milliseconds against microseconds would put the ratio off by 1000.
BENCHMARK(BM_Xmlsec1Encrypt)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    catalogPath = QStringLiteral(":/varnook.msg");
    BrevantaLib::instance();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The two names must match the registered ones exactly, including any suffix an option such as
    // UseRealTime adds; otherwise, or when a filter leaves one out, no ratio is printed.
    reporter.printRatio("encode + encrypt of 2000 samples", "BM_OurEncodeAndEncrypt", "BM_Xmlsec1Encrypt",
                        "libxmlsec1 encrypting the same plaintext");
    return 0;
}
