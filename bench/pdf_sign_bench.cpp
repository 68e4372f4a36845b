// In-process PDF signing: the library's SignPDF (an invisible SHA-256 signature saved to a
// file) over the documents named on the command line, with the certificate of the given
// thumbprint. bench/pdf_sign.sh runs it beside zentrel-sign and podofosign on the same files;
// this figure leaves the process start out.
//
//   bench_pdf_sign [benchmark options] THUMBPRINT OUTPUT-FOLDER FILE...
// THUMBPRINT: the signer certificate's SHA-1 as lowercase byte pairs separated by blanks.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <string>

#include "signing/BrevantaLib.h"
#include "signing/CertificateInfo.h"
#include "signing/NameTables.h"
#include "signing/PdfRequest.h"
#include "signing/SigningResult.h"

namespace {

void sign(benchmark::State& state, const std::string& thumbprint, const std::string& in, const std::string& out)
{
    for (auto _ : state) {
        PdfRequest request;
        request.files.push_back(in);
        request.saveFileNames.push_back(out);
        request.options = {VAXEL_OPTION_SHA256};
        CertificateInfo filter;
        filter.certHash = thumbprint;
        request.certificates.push_back(filter);
        const SigningResult result = BrevantaLib::instance().SignPDF(request);
        if (result.error != 1) {
            state.SkipWithError(("signing failed: " + result.errorMessage).c_str());
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_pdf_sign [benchmark options] THUMBPRINT OUTPUT-FOLDER FILE...\n");
        return 2;
    }
    BrevantaLib::instance();
    const std::string thumbprint = argv[1];
    const std::string folder = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string path = argv[i];
        const std::string name = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
        benchmark::RegisterBenchmark(("SignPDF/" + name).c_str(), sign, thumbprint, path, folder + "/signed-" + name)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
