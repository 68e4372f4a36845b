// In-process PDF verification: the library's VerifyPDF over the documents named on the
// command line, with the signer certificates checked and without, beside reading and hashing
// the same file with SHA-256 (the least any verification has to do). bench/pdf_verify.sh runs
// it beside zentrel-sign and pdfsig on the same files; this figure leaves the process start out.
//
//   bench_pdf_verify [benchmark options] FILE...
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "signing/BrevantaLib.h"
#include "signing/NameTables.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"

namespace {

void verify(benchmark::State& state, const std::string& path, bool checks)
{
    PdfRequest request;
    request.files.push_back(path);
    if (!checks)
        request.options = {VAXEL_OPTION_DONT_CERT_TIME, VAXEL_OPTION_DONT_CERT_CHAIN};
    for (auto _ : state) {
        const SigningResult result = BrevantaLib::instance().VerifyPDF(request);
        if (result.error != 1) {
            state.SkipWithError(("verification failed: " + result.errorMessage).c_str());
            break;
        }
        benchmark::DoNotOptimize(result.signatures.data());
    }
}

// Reading the file in 1 MiB pieces into SHA-256 by OpenSSL, the digest our verification uses.
void hash(benchmark::State& state, const std::string& path)
{
    std::vector<char> piece(std::size_t(1) << 20);
    for (auto _ : state) {
        QFile file(QString::fromStdString(path));
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (!file.open(QIODevice::ReadOnly) || !EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr)) {
            state.SkipWithError("the document cannot be read");
            break;
        }
        qint64 got = 0;
        while ((got = file.read(piece.data(), qint64(piece.size()))) > 0)
            EVP_DigestUpdate(digest.get(), piece.data(), std::size_t(got));
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(digest.get(), value, &length);
        benchmark::DoNotOptimize(value);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    BrevantaLib::instance();
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const std::string name = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
        benchmark::RegisterBenchmark(("VerifyPDF/" + name + "/certificate").c_str(), verify, path, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("VerifyPDF/" + name + "/none").c_str(), verify, path, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("HashSHA256/" + name).c_str(), hash, path)->Unit(benchmark::kMillisecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int i = 1; i < argc; ++i) {
        const std::string name = QFileInfo(QString::fromStdString(argv[i])).fileName().toStdString();
        // With repetitions the reporter keeps the median's figure under the "_median" name.
        for (const char* suffix : {"", "_median"})
            reporter.printRatio("verify " + name + " / hash", "VerifyPDF/" + name + "/none" + suffix,
                                "HashSHA256/" + name + suffix, "reading and hashing the file");
    }
    benchmark::Shutdown();
    return 0;
}
