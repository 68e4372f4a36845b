// The zip extractor of print requests beside `unzip -q` in the same run: a 200 MB archive of
// 50 PDFs (made by python3's zipfile: half of each PDF a stream of random bytes, the other
// half page text, so the archive mixes stored-like and well-compressed data) unpacked into a
// fresh folder each time. Aim: at least 0.8 × unzip's throughput (a time ratio of at most 1.25).
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "RatioReporter.h"
#include "capture/unzipper.h"

namespace {

const int documentCount = 50;
const qint64 documentSize = 4000000;
QString folder;
QString archive;
qint64 unpackedBytes = 0;

// A new empty folder for one run; the one before is removed first (outside the timing).
QString freshFolder(const char* name)
{
    const QString path = folder + "/" + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

void unzipQuiet(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString out = freshFolder("unzip");
        state.ResumeTiming();
        if (QProcess::execute("unzip", {"-q", archive, "-d", out}) != 0)
            state.SkipWithError("unzip failed");
    }
    state.SetBytesProcessed(state.iterations() * unpackedBytes);
}

void unzipperExtract(benchmark::State& state)
{
    unzipper::Limits limits;
    limits.maxEntrySize = documentSize * 2;
    limits.maxTotalSize = unpackedBytes * 2;
    for (auto _ : state) {
        state.PauseTiming();
        const QString out = freshFolder("unzipper");
        state.ResumeTiming();
        const unzipper::Extraction result = unzipper::extract(archive, out, {"pdf"}, limits);
        if (result.outcome != unzipper::Outcome::Complete || result.files.size() != documentCount)
            state.SkipWithError("not extracted");
    }
    state.SetBytesProcessed(state.iterations() * unpackedBytes);
}

const char* const makeArchive = R"(
import os, random, sys, zipfile
out, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(68)
text = b"".join(b"BT /F1 11 Tf 72 %d Td (Line %d of the printed report, with its figures) Tj ET\n" % (800 - i % 60 * 12, i)
                for i in range(200000))
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for n in range(count):
        head = b"%%PDF-1.4\n1 0 obj\n<< /Length %d >>\nstream\n" % size
        tail = b"\nendstream\nendobj\n%%EOF\n"
        payload = size - len(head) - len(tail)
        noise = random.randbytes(payload // 2)
        z.writestr("reports/%02d/report-%02d.pdf" % (n // 10, n), head + noise + text[: payload - len(noise)] + tail)
)";

}  // namespace

BENCHMARK(unzipQuiet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(unzipperExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    folder = work.path();
    archive = folder + "/reports.zip";
    if (QProcess::execute("python3", {"-c", makeArchive, archive, QString::number(documentCount),
                                      QString::number(documentSize)}) != 0)
        return 1;
    unpackedBytes = documentCount * documentSize;
    std::printf("archive: %lld bytes packed, %lld unpacked\n", static_cast<long long>(QFileInfo(archive).size()),
                static_cast<long long>(unpackedBytes));

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("200 MB of PDFs", "unzipperExtract/iterations:5/real_time", "unzipQuiet/iterations:5/real_time",
                        "unzip -q");
    return 0;
}
