// PDF verification as the service runs it: the library's VerifyPDF, which loads and verifies
// the document in the verifying process (kept started between documents), for a path and for
// Base64 bytes; beside the same verification in this process (as it ran before it had a process
// of its own) and beside reading and hashing the same file with SHA-256 (the least any
// verification has to do). With the signer certificates checked and without. bench/pdf_verify.sh
// runs it beside zentrel-sign and pdfsig on the same files; this figure leaves the start of
// zentrel-sign out.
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
#include "signing/PdfVerifierWorker.h"
#include "signing/SigningResult.h"

namespace {

enum class Where { Process, ProcessBytes, InProcess, InProcessBytes };

void verify(benchmark::State& state, const std::string& path, bool checks, Where where)
{
    PdfRequest request;
    if (where == Where::ProcessBytes || where == Where::InProcessBytes) {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("the document cannot be read");
            return;
        }
        request.contentType = ApiRequest::Bytes;
        request.bytes.push_back(file.readAll().toBase64().toStdString());
    } else {
        request.files.push_back(path);
    }
    if (!checks)
        request.options = {VAXEL_OPTION_DONT_CERT_TIME, VAXEL_OPTION_DONT_CERT_CHAIN};
    for (auto _ : state) {
        const bool here = where == Where::InProcess || where == Where::InProcessBytes;
        const SigningResult result =
            here ? BrevantaLib::instance().VerifyPDFInProcess(request) : BrevantaLib::instance().VerifyPDF(request);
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
    // The verifying process is started before anything is timed, as the service starts it.
    PdfVerifierWorker::instance().prestart();
    const struct {
        const char* name;
        Where where;
    } ways[] = {{"Process", Where::Process},
                {"ProcessBytes", Where::ProcessBytes},
                {"InProcess", Where::InProcess},
                {"InProcessBytes", Where::InProcessBytes}};
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const std::string name = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
        for (const auto& way : ways) {
            for (bool checks : {true, false})
                benchmark::RegisterBenchmark(
                    (std::string(way.name) + "/" + name + (checks ? "/certificate" : "/none")).c_str(), verify, path,
                    checks, way.where)
                    ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("HashSHA256/" + name).c_str(), hash, path)->Unit(benchmark::kMillisecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int i = 1; i < argc; ++i) {
        const std::string name = QFileInfo(QString::fromStdString(argv[i])).fileName().toStdString();
        // With repetitions the reporter keeps the median's figure under the "_median" name.
        for (const char* suffix : {"", "_median"}) {
            for (const auto& way : ways)
                reporter.printRatio(std::string(way.name) + " " + name + " / hash",
                                    std::string(way.name) + "/" + name + "/none" + suffix,
                                    "HashSHA256/" + name + suffix, "reading and hashing the file");
        }
    }
    benchmark::Shutdown();
    return 0;
}
