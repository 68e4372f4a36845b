// Enveloped XML signatures over a 1.3 MB document with an RSA-2048 key and SHA-256: our
// signing (and verification) against xmlsec1 --sign (--verify) with the same key and
// document, one run each. xmlsec1 runs as a process, so its time includes its start; ours is
// measured in-process after the library has started. Prints the ratios at the end.
// Processes are started with posix_spawn, not fork: a fork marks all of this process's memory
// copy-on-write, and the next in-process measurement would pay thousands of page faults for it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/Platform.h"
#include "platform/certstore/SystemStore.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"
#include "xmlsig/XmlContext.h"

namespace {

constexpr int itemCount = 13000;  // about 1.3 MB

struct Fixture {
    QTemporaryDir work;
    QString key, cert, document, xmlsecTemplate, ourSigned, theirSigned;
    std::unique_ptr<Crypto::CertStore> store;
    Crypto::Certificate* signer = nullptr;
    std::string documentText;

    static bool run(const QString& program, const QStringList& args)
    {
        std::vector<std::string> texts{program.toStdString()};
        for (const QString& arg : args)
            texts.push_back(arg.toStdString());
        std::vector<char*> argv;
        for (std::string& text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    Fixture()
    {
        const QString dir = work.path();
        key = dir + "/key.pem";
        cert = dir + "/cert.pem";
        run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-subj",
                        "/CN=XML Bench", "-days", "2"});

        std::string items;
        for (int i = 0; i < itemCount; ++i)
            items += "<item n=\"" + std::to_string(i) + "\">The quick brown fox jumps over the lazy dog " +
                     std::to_string(i * 7919) + "</item>\n";
        documentText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc>\n" + items + "</doc>\n";
        document = dir + "/document.xml";
        write(document, documentText);
        const std::string signatureTemplate =
            "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
            "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
            "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><Reference URI=\"\"><Transforms>"
            "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></Transforms>"
            "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
            "</SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature>";
        std::string withTemplate = documentText;
        withTemplate.insert(withTemplate.rfind("</doc>"), signatureTemplate);
        xmlsecTemplate = dir + "/template.xml";
        write(xmlsecTemplate, withTemplate);
        ourSigned = dir + "/ours.xml";
        theirSigned = dir + "/theirs.xml";

        // The certificate with its key in the user's MY store, where the library finds keys.
        QFile pem(cert);
        pem.open(QIODevice::ReadOnly);
        auto my = Platform::Certstore::SystemStore::open(Platform::Certstore::Location::CurrentUser, "MY", false);
        const QString derFile = dir + "/cert.der";
        run("openssl", {"x509", "-in", cert, "-outform", "DER", "-out", derFile});
        QFile derIn(derFile);
        derIn.open(QIODevice::ReadOnly);
        const QByteArray der = derIn.readAll();
        my->addCertificate(der, Platform::Certstore::AddDisposition::ReplaceExisting);
        my->setKeyReference(QCryptographicHash::hash(der, QCryptographicHash::Sha1), "file:" + key);
        BrevantaLib::instance();
        store.reset(BrevantaLib::platform(1)->CreateCertStore());
        store->Open(0);
        store->checkValidity = false;
        signer = store->First();
    }

    static void write(const QString& path, const std::string& text)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text.data(), qint64(text.size()));
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

XmlRequest signingRequest()
{
    XmlRequest request;
    request.files = {fixture().document.toStdString()};
    request.xmlNodePaths = {"X;"};
    request.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_SHA256, VAXEL_OPTION_INCLUDE_CERT,
                       VAXEL_OPTION_DONT_CERT_CHAIN};
    return request;
}

void BM_SignZentrel(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        XmlRequest request = signingRequest();
        XmlContext context(request);
        const SigningResult result = context.signXades(f.signer);
        if (result.error != 1)
            state.SkipWithError(result.errorMessage.c_str());
        else
            Fixture::write(f.ourSigned, result.result);
    }
}

void BM_SignXmlsec1(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!Fixture::run("xmlsec1", {"--sign", "--privkey-pem", f.key + "," + f.cert, "--output", f.theirSigned,
                                      f.xmlsecTemplate}))
            state.SkipWithError("xmlsec1 --sign failed");
    }
}

// Both verify the document our signing wrote (the signing benchmarks run first).
void BM_VerifyZentrel(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        XmlRequest request;
        request.files = {f.ourSigned.toStdString()};
        request.options = {VAXEL_OPTION_DONT_CERT_CHAIN};
        XmlContext context(request);
        const SigningResult result = context.verifyX(BrevantaLib::defaultPlatform());
        if (result.error != 1)
            state.SkipWithError(result.errorMessage.c_str());
    }
}

void BM_VerifyXmlsec1(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!Fixture::run("xmlsec1", {"--verify", "--trusted-pem", f.cert, f.ourSigned}))
            state.SkipWithError("xmlsec1 --verify failed");
    }
}

BENCHMARK(BM_SignZentrel)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignXmlsec1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyZentrel)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyXmlsec1)->Iterations(1)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const
    {
        for (const char* operation : {"Sign", "Verify"}) {
            const auto ours = times.find(std::string("BM_") + operation + "Zentrel/iterations:1");
            const auto theirs = times.find(std::string("BM_") + operation + "Xmlsec1/iterations:1");
            if (ours != times.end() && theirs != times.end() && theirs->second > 0)
                std::printf("ratio %s: %.2f x xmlsec1\n", operation, ours->second / theirs->second);
        }
    }

private:
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qputenv("ZENTREL_MACHINE_CERTSTORE", (home.path() + "/machine").toLocal8Bit());
    qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    fixture();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    return 0;
}
