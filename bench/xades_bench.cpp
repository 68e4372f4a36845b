// XAdES-BES enveloped signatures with an RSA-2048 key and SHA-256, in-process on both sides: our
// signing and verification against libxmlsec1 signing a template with the same two references
// (the whole document, enveloped, and the signed properties) and verifying the document we
// signed. Both read the document from a file and write the signed one to a file. Documents of
// about 7 KB, 1 MB and 15 MB; the run ends with the ratios (ours / libxmlsec1, below 1 is faster).
// Processes are started with posix_spawn, not fork: a fork marks all of this process's memory
// copy-on-write, and the next in-process measurement would pay thousands of page faults for it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "XmlsecKeys.h"
#include "crypto/CertStore.h"
#include "crypto/Certificate.h"
#include "crypto/Platform.h"
#include "platform/certstore/SystemStore.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"
#include "xmlsig/XmlContext.h"

namespace {

// Items of about 78 bytes: 7 KB, 1 MB and 15 MB documents.
const std::vector<int> itemCounts = {90, 13000, 200000};

// The label comes from a rough 80 bytes per item: 90 items give 7200 bytes and "7KB", 13000 give
// "1MB", 200000 give "16MB". It becomes part of the benchmark names, and main builds the same
// label again to look the results up.
std::string sizeLabel(int items)
{
    const double bytes = 80.0 * items;
    char text[32];
    if (bytes < 1e6)
        std::snprintf(text, sizeof text, "%.0fKB", bytes / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0fMB", bytes / 1e6);
    return text;
}

// Runs a program with its output discarded and waits for it. True means it was started, ended by
// itself and returned 0; a program killed by a signal gives false.
bool run(const std::vector<std::string>& args)
{
    // posix_spawnp wants writable char pointers, so the arguments are copied. The pointers in argv
    // point into these copies, which must not be changed or go out of scope before the spawn.
    std::vector<std::string> texts = args;
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    // The argument array has to end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The "p" variant searches PATH, which lets callers pass a bare name such as "openssl".
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The spawn result is tested first, so waitpid never runs with a pid that was not filled in; a
    // pid of 0 would wait for any child in the process group.
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void writeFile(const std::string& path, const std::string& text)
{
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.data(), qint64(text.size()));
}

// Read without text translation, so binary content such as the DER certificate passes through the
// std::string unchanged.
std::string readFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::ReadOnly);
    return file.readAll().toStdString();
}

// Holds what both sides share: one key and certificate, our certificate store, the libxmlsec1 key
// manager and the files of each size. The temporary folder is the first member, so it is destroyed
// last, after everything that may refer to files in it.
struct Fixture {
    QTemporaryDir work;
    std::string dir, key, cert;
    std::unique_ptr<Crypto::CertStore> store;
    Crypto::Certificate* signer = nullptr;
    XmlsecKeys keys;

    Fixture()
    {
        dir = work.path().toStdString();
        key = dir + "/key.pem";
        cert = dir + "/cert.pem";
        // A self-signed certificate with an unencrypted key (-nodes), since the key is later
        // loaded without a password. The subject is also the issuer, and it must match the
        // X509IssuerName written in signatureTemplate().
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-subj",
             "/CN=XML Bench", "-days", "2"});
        const std::string der = dir + "/cert.der";
        // The digests below are taken over the DER bytes, not the PEM text.
        run({"openssl", "x509", "-in", cert, "-outform", "DER", "-out", der});
        const QByteArray certificate = QByteArray::fromStdString(readFile(der));

        // Our side finds the key through the user's MY store.
        auto my = Platform::Certstore::SystemStore::open(Platform::Certstore::Location::CurrentUser, "MY", false);
        my->addCertificate(certificate, Platform::Certstore::AddDisposition::ReplaceExisting);
        // The key reference is attached by the SHA-1 of the same DER bytes that were just added,
        // and names the PEM key file by its path.
        my->setKeyReference(QCryptographicHash::hash(certificate, QCryptographicHash::Sha1),
                            QString::fromStdString("file:" + key));
        BrevantaLib::instance();
        store.reset(BrevantaLib::platform(1)->CreateCertStore());
        store->Open(0);
        store->checkValidity = false;
        signer = store->First();

        // Loaded as trusted, because the certificate is self-signed and libxmlsec1 has no other
        // issuer from which to accept it when it verifies.
        xmlSecCryptoAppKeysMngrCertLoad(keys.get(), cert.c_str(), xmlSecKeyDataFormatPem, xmlSecKeyDataTypeTrusted);
        certificateDigest = QCryptographicHash::hash(certificate, QCryptographicHash::Sha256).toBase64().toStdString();
    }

    // Base64 SHA-256 of the DER certificate, placed in the template's CertDigest. The constructor
    // fills it, so it is ready before files() builds a template.
    std::string certificateDigest;

    // The text depends only on the count, so each run signs the same bytes. Item 2, for example,
    // ends in 15838 (2 * 7919). The product is an int: at 200000 items it reaches about 1.58
    // billion, and it would overflow above roughly 271000 items.
    static std::string items(int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "<item n=\"" + std::to_string(i) + "\">The quick brown fox jumps over the lazy dog " +
                    std::to_string(i * 7919) + "</item>\n";
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc>\n" + text + "</doc>\n";
    }

    // The document, its template for libxmlsec1 and the output names, made once per size.
    struct Files {
        // files() writes only the document and the template. The ours file appears when sign()
        // runs, and theirs when libxmlsec1 signs.
        std::string document, xmlsecTemplate, ours, theirs;
    };
    const Files& files(int count)
    {
        auto found = made.find(count);
        if (found != made.end())
            return found->second;
        Files f;
        const std::string base = dir + "/" + std::to_string(count);
        f.document = base + "-document.xml";
        f.xmlsecTemplate = base + "-template.xml";
        f.ours = base + "-ours.xml";
        f.theirs = base + "-theirs.xml";
        const std::string document = items(count);
        writeFile(f.document, document);
        std::string withTemplate = document;
        // The signature goes in just before the last closing tag and so becomes the last child of
        // the root, inside the document it signs.
        withTemplate.insert(withTemplate.rfind("</doc>"), signatureTemplate());
        writeFile(f.xmlsecTemplate, withTemplate);
        return made.emplace(count, f).first->second;
    }

    // The empty DigestValue, SignatureValue and X509Certificate elements are filled in by
    // libxmlsec1 as it signs. The first reference has an empty URI, meaning the whole document,
    // and its enveloped transform leaves the signature itself out of the digest. The second points
    // at the signed properties by Id, which works only after XmlDocument::signature() has
    // registered the Id attributes.
    std::string signatureTemplate() const
    {
        const std::string ds = "http://www.w3.org/2000/09/xmldsig#";
        const std::string sha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
        return "<ds:Signature xmlns:ds=\"" + ds +
               "\" Id=\"S1\"><ds:SignedInfo><ds:CanonicalizationMethod "
               "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><ds:SignatureMethod "
               "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><ds:Reference URI=\"\">"
               "<ds:Transforms><ds:Transform Algorithm=\"" +
               ds + "enveloped-signature\"/></ds:Transforms><ds:DigestMethod Algorithm=\"" + sha256 +
               "\"/><ds:DigestValue/></ds:Reference><ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" "
               "URI=\"#S1-SignedProperties\"><ds:DigestMethod Algorithm=\"" +
               sha256 +
               "\"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data>"
               "<ds:X509Certificate/></ds:X509Data></ds:KeyInfo><ds:Object><xades:QualifyingProperties "
               "xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#S1\"><xades:SignedProperties "
               "Id=\"S1-SignedProperties\"><xades:SignedSignatureProperties><xades:SigningTime>2026-12-14T12:00:00Z"
               "</xades:SigningTime><xades:SigningCertificate><xades:Cert><xades:CertDigest><ds:DigestMethod "
               "Algorithm=\"" +
               sha256 + "\"/><ds:DigestValue>" + certificateDigest +
               "</ds:DigestValue></xades:CertDigest><xades:IssuerSerial><ds:X509IssuerName>CN=XML Bench"
               "</ds:X509IssuerName><ds:X509SerialNumber>1</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert>"
               "</xades:SigningCertificate></xades:SignedSignatureProperties></xades:SignedProperties>"
               "</xades:QualifyingProperties></ds:Object></ds:Signature>";
    }

    // Our signature of the document, saved as the request tool saves it: written to the file as
    // it is made.
    SigningResult sign(const Files& f) const
    {
        XmlRequest request;
        request.files = {f.document};
        request.xmlNodePaths = {"X;"};
        request.options = {SIG_TYPE_ENVELOPED, VAXEL_OPTION_SHA256, VAXEL_OPTION_INCLUDE_CERT,
                           VAXEL_OPTION_DONT_CERT_CHAIN, VAXEL_OPTION_XADES_BES};
        XmlContext context(request);
        context.outputPath = f.ours;
        SigningResult result = context.signXades(signer);
        // An empty filename means the signed text came back in memory, so it is written here;
        // either way a successful signing leaves its result in f.ours.
        if (result.error == 1 && result.filename.empty())
            writeFile(f.ours, result.result);
        return result;
    }

    // The files of a size with our signed document, which the verifications read. It is made
    // here when no signing of that size ran before in this process (a benchmark filter may
    // leave them out).
    const Files& signedFiles(int count)
    {
        const Files& f = files(count);
        if (!QFile::exists(QString::fromStdString(f.ours)))
            sign(f);
        return f;
    }

    // Keyed by item count. A std::map does not move its entries, so the references handed out by
    // files() stay valid when other sizes are added.
    std::map<int, Files> made;
};

// Built on the first call. main makes that call before running the benchmarks, which keeps key
// generation and store setup out of the timings.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Owns the parsed tree; doc is null when the file can't be parsed. Nodes returned by signature()
// belong to the tree and must not outlive this object. Copying is disabled because two owners
// would free the tree twice.
struct XmlDocument {
    xmlDocPtr doc;
    explicit XmlDocument(const std::string& path) : doc(xmlReadFile(path.c_str(), nullptr, 0)) {}
    ~XmlDocument() { xmlFreeDoc(doc); }
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // The signature element, after registering the Id attributes references point at.
    xmlNodePtr signature() const
    {
        if (!doc)
            return nullptr;
        static const xmlChar* idNames[] = {BAD_CAST "Id", nullptr};
        // No DTD declares "Id" as an identifier, so without this call the reference to
        // "#S1-SignedProperties" could not be resolved.
        xmlSecAddIDs(doc, xmlDocGetRootElement(doc), idNames);
        return xmlSecFindNode(xmlDocGetRootElement(doc), xmlSecNodeSignature, xmlSecDSigNs);
    }
};

// Owns the signature context, and with it any key set as signKey, so callers don't free that key.
// The keys manager passed in stays the caller's.
struct SignatureContext {
    xmlSecDSigCtxPtr context;
    explicit SignatureContext(xmlSecKeysMngrPtr keys) : context(xmlSecDSigCtxCreate(keys)) {}
    ~SignatureContext() { xmlSecDSigCtxDestroy(context); }
    SignatureContext(const SignatureContext&) = delete;
    SignatureContext& operator=(const SignatureContext&) = delete;
};

void BM_SignZentrel(benchmark::State& state)
{
    Fixture& f = fixture();
    const Fixture::Files& files = f.files(int(state.range(0)));
    for (auto _ : state) {
        const SigningResult result = f.sign(files);
        if (result.error != 1) {
            state.SkipWithError(result.errorMessage.c_str());
            return;
        }
    }
}

// Each round parses the template, loads the key and certificate, signs and saves, so the work runs
// from file to file as it does on our side.
void BM_SignLibxmlsec1(benchmark::State& state)
{
    Fixture& f = fixture();
    const Fixture::Files& files = f.files(int(state.range(0)));
    for (auto _ : state) {
        // Parsed afresh each round because signing fills in the tree's empty elements.
        XmlDocument document(files.xmlsecTemplate);
        xmlNodePtr node = document.signature();
        SignatureContext signing(nullptr);
        signing.context->signKey =
            xmlSecCryptoAppKeyLoad(f.key.c_str(), xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr);
        // The order matters: node and key are checked before the calls that use them, and the
        // certificate is attached to the key before signing so that it can be written into
        // X509Certificate.
        if (!node || !signing.context->signKey ||
            xmlSecCryptoAppKeyCertLoad(signing.context->signKey, f.cert.c_str(), xmlSecKeyDataFormatPem) < 0 ||
            xmlSecDSigCtxSign(signing.context, node) < 0 || xmlSaveFile(files.theirs.c_str(), document.doc) < 0) {
            state.SkipWithError("libxmlsec1 did not sign");
            return;
        }
    }
}

// Both verify the document our signing wrote.
void BM_VerifyZentrel(benchmark::State& state)
{
    Fixture& f = fixture();
    // Called before the loop, so a signing needed to produce the file is not timed.
    const Fixture::Files& files = f.signedFiles(int(state.range(0)));
    for (auto _ : state) {
        XmlRequest request;
        request.files = {files.ours};
        request.options = {VAXEL_OPTION_DONT_CERT_CHAIN};
        XmlContext context(request);
        const SigningResult result = context.verifyX(BrevantaLib::defaultPlatform());
        if (result.error != 1) {
            state.SkipWithError(result.errorMessage.c_str());
            return;
        }
    }
}

void BM_VerifyLibxmlsec1(benchmark::State& state)
{
    Fixture& f = fixture();
    const Fixture::Files& files = f.signedFiles(int(state.range(0)));
    for (auto _ : state) {
        XmlDocument document(files.ours);
        xmlNodePtr node = document.signature();
        SignatureContext verifying(f.keys.get());
        // Both checks are needed: a negative return means verification could not be carried out,
        // while a signature that doesn't match returns normally and shows only in the status.
        if (!node || xmlSecDSigCtxVerify(verifying.context, node) < 0 ||
            verifying.context->status != xmlSecDSigStatusSucceeded) {
            state.SkipWithError("libxmlsec1 did not verify our signature");
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // The data folders are redirected to a temporary one before the fixture opens the MY store, so
    // the order of these lines must be kept.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qputenv("ZENTREL_MACHINE_CERTSTORE", (home.path() + "/machine").toLocal8Bit());
    qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    fixture();
    // Each size in turn: ours then libxmlsec1 signing, then both verifying our signature.
    for (int items : itemCounts) {
        const std::string size = sizeLabel(items);
        // Fewer rounds for larger documents: 200 for 90 items, 10 for 13000 and 3 for 200000. The
        // same expression stands in the ratio loop below and must be changed together with this
        // one, because the count is part of each result's name.
        const int rounds = items > 100000 ? 3 : items > 1000 ? 10 : 200;
        benchmark::RegisterBenchmark(("BM_SignZentrel/" + size).c_str(), BM_SignZentrel)
            ->Arg(items)
            ->Iterations(rounds)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_SignLibxmlsec1/" + size).c_str(), BM_SignLibxmlsec1)
            ->Arg(items)
            ->Iterations(rounds)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_VerifyZentrel/" + size).c_str(), BM_VerifyZentrel)
            ->Arg(items)
            ->Iterations(rounds)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_VerifyLibxmlsec1/" + size).c_str(), BM_VerifyLibxmlsec1)
            ->Arg(items)
            ->Iterations(rounds)
            ->Unit(benchmark::kMillisecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int items : itemCounts) {
        const std::string size = sizeLabel(items);
        // Rebuilds the name the library gives a result: label, argument, then iterations, as in
        // "BM_SignZentrel/7KB/90/iterations:200". There is no real_time suffix because these
        // benchmarks don't call UseRealTime.
        const std::string tail = "/" + size + "/" + std::to_string(items) + "/iterations:";
        const int rounds = items > 100000 ? 3 : items > 1000 ? 10 : 200;
        for (const char* operation : {"Sign", "Verify"})
            reporter.printRatio(std::string(operation) + " " + size,
                                std::string("BM_") + operation + "Zentrel" + tail + std::to_string(rounds),
                                std::string("BM_") + operation + "Libxmlsec1" + tail + std::to_string(rounds),
                                "libxmlsec1 in-process");
    }
    reporter.printRatiosLine();
    return 0;
}
