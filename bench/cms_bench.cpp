// Detached CMS signing and verification over 1 MB and 32 MB of content: the store
// platform's CMS and the Botan builder against OpenSSL's CMS_sign/CMS_verify in the same run.
// Prints, after the figures, each implementation's time as a ratio of OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/CMSignatureBotan.h"
#include "crypto/CMSignatureCAPI.h"
#include "crypto/CertStoreCAPI.h"
#include "crypto/CertificateCAPI.h"
#include "crypto/PlatformCAPI.h"
#include "platform/certstore/SystemStore.h"
#include "signing/BrevantaLib.h"

namespace {

// One instance is shared by all the benchmarks through fixture(). The OpenSSL side uses key and
// cert directly, while the other implementations reach the same pair through signer, so every
// figure rests on one RSA key.
struct Fixture {
    Crypto::PlatformCAPI platform;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::unique_ptr<Crypto::CertificateCAPI> signer;
    std::map<long, std::string> content;

    // Runs on the first call of fixture(), from inside a benchmark and so after main has set the
    // environment variables. The order matters: the certificate must be finished and signed before
    // it is encoded, and stored with its key reference before signer is looked up.
    Fixture()
    {
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1001);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        // The offsets are seconds from now, so the certificate is valid for one day from the start
        // of the run.
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Bench"), -1, -1,
                                   0);
        // Issuer equals subject and the signing key is its own, which makes the certificate
        // self-signed.
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        // The signature covers every field set above, so this has to stay the last change to the
        // certificate.
        X509_sign(cert, key, EVP_sha256());

        // The certificate with its key in the user's MY store, as the platform finds keys.
        unsigned char* der = nullptr;
        // Given a null pointer, i2d_X509 allocates the output itself; the bytes are therefore
        // copied into certDer and the buffer is released with OPENSSL_free.
        const int len = i2d_X509(cert, &der);
        const QByteArray certDer(reinterpret_cast<const char*>(der), len);
        OPENSSL_free(der);
        auto my = Platform::Certstore::SystemStore::open(Platform::Certstore::Location::CurrentUser, "MY", false);
        my->addCertificate(certDer, Platform::Certstore::AddDisposition::ReplaceExisting);
        const QString keyPath = my->folder() + "/bench.key";
        FILE* f = std::fopen(keyPath.toLocal8Bit().constData(), "w");
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        // Closing flushes the PEM text to disk before the store is told where the key lies.
        std::fclose(f);
        // The key reference is filed under the SHA-1 hash of the DER bytes, so it must be computed
        // from exactly the bytes added above.
        my->setKeyReference(QCryptographicHash::hash(certDer, QCryptographicHash::Sha1), "file:" + keyPath);
        BrevantaLib::instance().registerPlatform(1, &platform);

        Crypto::CertStoreCAPI store(&platform);
        store.OpenByName("MY", true);
        // The signer is copy-constructed into the fixture, because store is a local that ends with
        // this constructor.
        signer = std::make_unique<Crypto::CertificateCAPI>(*static_cast<Crypto::CertificateCAPI*>(store.First()));
        // These sizes must match the Arg values of the benchmarks. They look content up with
        // operator[], which would quietly add an empty string for any other size.
        for (long size : {1L << 20, 32L << 20}) {
            std::string& data = content[size];
            data.resize(size_t(size));
            // The multiplication comes before the shift, and the cast keeps the low eight bits: i
            // = 0 gives 0, and i = 1 gives 2654435761 >> 13 = 324027, whose low byte is 187. The
            // content is thus varied but the same in every run.
            for (size_t i = 0; i < data.size(); i++)
                data[i] = char(i * 2654435761u >> 13);
        }
    }
};

// The benchmarks first call this ahead of their timing loop, so key generation and content filling
// stay out of the figures.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Signs data through the common CMSignature interface, so both implementations go through the same
// sequence of calls. The result keeps the full allocated length and is not cut to the size of the
// signature; it serves only to keep the work from being optimised away.
std::vector<unsigned char> signOurs(Crypto::CMSignature& cms, const std::string& data)
{
    cms.SetSigner(fixture().signer.get());
    std::vector<unsigned char> buffer(size_t(cms.GetSignatureSize(0, int(data.size())) + 4096));
    cms.InitSign();
    // Feeds 4096 bytes at a time, 256 calls for 1 MB and 8192 for 32 MB; the min shortens the last
    // piece when the size is no multiple of 4096.
    for (size_t offset = 0; offset < data.size(); offset += 4096)
        cms.FeedContent(reinterpret_cast<const unsigned char*>(data.data()) + offset,
                        int(std::min<size_t>(4096, data.size() - offset)), false);
    // The pieces above all pass false; the end is marked by this separate empty call, so the loop
    // need not know which piece is last.
    cms.FeedContent(nullptr, 0, true);
    unsigned int size = unsigned(buffer.size());
    cms.Sign(buffer.data(), &size);
    return buffer;
}

std::vector<unsigned char> signOpenssl(const std::string& data)
{
    // A memory BIO made this way reads data in place without copying it, so data must outlive the
    // BIO.
    BIO* in = BIO_new_mem_buf(data.data(), int(data.size()));
    // CMS_DETACHED leaves the content out of the message. CMS_BINARY stops OpenSSL from
    // translating line endings, which would change what is hashed; verification has to pass it
    // too.
    CMS_ContentInfo* cms = CMS_sign(fixture().cert, fixture().key, nullptr, in, CMS_DETACHED | CMS_BINARY);
    unsigned char* der = nullptr;
    const int len = i2d_CMS_ContentInfo(cms, &der);
    std::vector<unsigned char> out(der, der + len);
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    return out;
}

void BM_SignOpenSSL(benchmark::State& state)
{
    const std::string& data = fixture().content[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(signOpenssl(data));
}

void BM_SignStorePlatform(benchmark::State& state)
{
    const std::string& data = fixture().content[state.range(0)];
    for (auto _ : state) {
        // A new object per pass: its construction is part of the measured time.
        Crypto::CMSignatureCAPI cms(&fixture().platform, 4, true);
        benchmark::DoNotOptimize(signOurs(cms, data));
    }
}

void BM_SignBotan(benchmark::State& state)
{
    const std::string& data = fixture().content[state.range(0)];
    for (auto _ : state) {
        Crypto::CMSignatureBotan cms(&fixture().platform, 4, true);
        benchmark::DoNotOptimize(signOurs(cms, data));
    }
}

void BM_VerifyOpenSSL(benchmark::State& state)
{
    const std::string& data = fixture().content[state.range(0)];
    // Signed once, before the loop, so that only parsing and verification are timed.
    const std::vector<unsigned char> der = signOpenssl(data);
    X509_STORE* trusted = X509_STORE_new();
    X509_STORE_add_cert(trusted, fixture().cert);
    for (auto _ : state) {
        // d2i_CMS_ContentInfo moves p past what it has read, so it is set back to the start in
        // each pass. The BIO is likewise made anew, since verification reads it to its end.
        const unsigned char* p = der.data();
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, long(der.size()));
        BIO* in = BIO_new_mem_buf(data.data(), int(data.size()));
        // The detached content comes in through the BIO. CMS_NO_SIGNER_CERT_VERIFY leaves out the
        // certificate chain check, so the time goes into the content digest and the signature.
        const int ok = CMS_verify(cms, nullptr, trusted, in, nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
        if (ok != 1)
            state.SkipWithError("OpenSSL verification failed");
        BIO_free(in);
        CMS_ContentInfo_free(cms);
    }
    X509_STORE_free(trusted);
}

// Reader is the implementation under test. It reads a signature made by OpenSSL, so both readers
// face the same kind of message as the baseline, and none depends on its own signing code.
template <typename Reader>
void verifyOurs(benchmark::State& state)
{
    const std::string& data = fixture().content[state.range(0)];
    const std::vector<unsigned char> der = signOpenssl(data);
    for (auto _ : state) {
        Reader cms(&fixture().platform, 1, false);
        cms.Load(der.data(), int(der.size()), false);
        for (size_t offset = 0; offset < data.size(); offset += 4096)
            cms.FeedContent(reinterpret_cast<const unsigned char*>(data.data()) + offset,
                            int(std::min<size_t>(4096, data.size() - offset)), false);
        // Zero means success here, unlike CMS_verify, which returns 1. The content is fed without
        // the closing call that signOurs makes.
        if (cms.Verify() != 0)
            state.SkipWithError("verification failed");
    }
}

void BM_VerifyStorePlatform(benchmark::State& state)
{
    verifyOurs<Crypto::CMSignatureCAPI>(state);
}

void BM_VerifyBotan(benchmark::State& state)
{
    verifyOurs<Crypto::CMSignatureBotan>(state);
}

BENCHMARK(BM_SignOpenSSL)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignStorePlatform)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignBotan)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyOpenSSL)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyStorePlatform)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyBotan)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

// Collects the times to print the ratios against OpenSSL at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps the time of each run under its full name, then passes the runs on so that the usual
    // table still appears. A later run of the same name replaces the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const
    {
        for (const char* op : {"Sign", "Verify"})
            for (const char* size : {"1048576", "33554432"})
                for (const char* impl : {"StorePlatform", "Botan"}) {
                    // Rebuilds the registered names, such as BM_SignBotan/1048576 against
                    // BM_SignOpenSSL/1048576, so renaming a benchmark or changing its Arg must be
                    // followed here. Times of 6 ms and 3 ms print as 2.00; all benchmarks use
                    // milliseconds, so the unit cancels out.
                    const auto ours = times.find(std::string("BM_") + op + impl + "/" + size);
                    const auto theirs = times.find(std::string("BM_") + op + "OpenSSL/" + size);
                    // A pair with a missing half, for instance after --benchmark_filter, is left
                    // out without a message.
                    if (ours != times.end() && theirs != times.end() && theirs->second > 0)
                        std::printf("ratio %s %s %s bytes: %.2f x OpenSSL\n", op, impl, size,
                                    ours->second / theirs->second);
                }
    }

private:
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // Both variables must be set before the first benchmark builds the fixture, which opens the
    // user's store. They point into the temporary directory, which is deleted when home goes out
    // of scope.
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qputenv("ZENTREL_MACHINE_CERTSTORE", (home.path() + "/machine").toLocal8Bit());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    return 0;
}
