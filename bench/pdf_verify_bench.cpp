// In-process PDF verification: the library's VerifyPDF over the documents named on the
// command line, with the signer certificates checked and without. bench/pdf_verify.sh runs it
// beside zentrel-sign and pdfsig on the same files; this figure leaves the process start out.
//
//   bench_pdf_verify [benchmark options] FILE...
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <string>
#include <vector>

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
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
