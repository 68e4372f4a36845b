// The document viewer's pages of a 50-page PDF beside pdftoppm in the same run: the first
// page of a newly opened document against `pdftoppm -r 150 -jpeg -f 1 -l 1` (both start the
// tools; the viewer also asks pdfinfo for the page sizes and decodes the picture), and a page
// the worker has prefetched (the next page after the one shown) against rendering that page
// alone with pdftoppm. Aim: first page at most 1.5 × pdftoppm, a prefetched page under 50 ms.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <string>

#include "RatioReporter.h"
#include "records/PdfConfiguration.h"
#include "viewer/CImageDoc.h"
#include "viewer/CLectornApp.h"

namespace {

const int pageCount = 50;
QString folder;
QString pdfFile;
std::string pdfBase64;

void pdftoppmPage(benchmark::State& state)
{
    const QString page = QString::number(state.range(0));
    for (auto _ : state) {
        const int code =
            QProcess::execute("pdftoppm", {"-r", "150", "-jpeg", "-f", page, "-l", page, pdfFile, folder + "/peer"});
        if (code != 0)
            state.SkipWithError("pdftoppm failed");
    }
}

void viewerFirstPage(benchmark::State& state)
{
    for (auto _ : state) {
        PdfConfiguration request;
        request.pdfDocument = pdfBase64;
        auto doc = std::make_unique<CImageDoc>(&request);
        if (!doc->LoadDocument() || !doc->GetPage(1))
            state.SkipWithError("no first page");
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
}

void viewerPrefetchedPage(benchmark::State& state)
{
    PdfConfiguration request;
    request.pdfDocument = pdfBase64;
    CImageDoc doc(&request);
    if (!doc.LoadDocument()) {
        state.SkipWithError("not loaded");
        return;
    }
    int page = 1;
    for (auto _ : state) {
        state.PauseTiming();
        // The user looks at a page; meanwhile the worker prepares the next one.
        doc.setCurrentPage(page);
        doc.GetPage(page);
        doc.waitIdle();
        state.ResumeTiming();
        if (!doc.GetPage(page + 1))
            state.SkipWithError("no page");
        page = page + 1 < pageCount ? page + 1 : 1;
    }
}

}  // namespace

BENCHMARK(pdftoppmPage)->Arg(1)->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(viewerFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(viewerPrefetchedPage)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    folder = work.path();
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder + "/run"));
    QDir().mkpath(folder + "/run");
    QFile::setPermissions(folder + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    pdfFile = folder + "/fifty.pdf";
    if (QProcess::execute("python3", {ZENTREL_SOURCE_DIR "/tests/fixtures/viewer/make_pdf.py", "pdf",
                                      QString::number(pageCount), pdfFile}) != 0)
        return 1;
    QFile pdf(pdfFile);
    pdf.open(QIODevice::ReadOnly);
    pdfBase64 = pdf.readAll().toBase64().toStdString();
    {
        QSettings ini(folder + "/lectorn.ini", QSettings::IniFormat);
        ini.setValue("lectorn/pdftool", ZENTREL_SOURCE_DIR "/tools/pdftool");
        ini.setValue("lectorn/pdfinfo", "/usr/bin/pdfinfo");
    }
    CLectornApp::instance().configure(QSettings(folder + "/lectorn.ini", QSettings::IniFormat), folder);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("first page", "viewerFirstPage/real_time", "pdftoppmPage/1/real_time", "pdftoppm");
    reporter.printRatio("prefetched page", "viewerPrefetchedPage/real_time", "pdftoppmPage/25/real_time", "pdftoppm");
    return 0;
}
