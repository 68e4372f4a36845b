#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "HelperProcesses.h"
#include "HostilePictures.h"
#include "PlainPdf.h"
#include "ViewerFixture.h"
#include "platform/toolrun/ToolRun.h"
#include "records/PdfConfiguration.h"
#include "signpad/PictureBudget.h"
#include "signpad/PictureDecoder.h"
#include "viewer/CImageDoc.h"
#include "viewer/PictureDecoding.h"

namespace {

using namespace ViewerTest;

QStringList jpegsOf(const QString& root)
{
    const QFileInfo info(root);
    return QDir(info.absolutePath()).entryList({info.fileName() + "-*.jpg"}, QDir::Files, QDir::Name);
}

// PDFs of 1, 9, 12 and 50 pages through the real poppler tools: the pages, their sizes, the
// renderer's file names, and the first two pages from the whole-document render.
TEST(ImageDoc, RendersPdfPagesThroughTheTools)
{
    configure();
    const struct {
        int pages;
        QString first;
        QString last;
    } cases[] = {{1, "PDF-1.jpg", "PDF-1.jpg"},
                 {9, "PDF-1.jpg", "PDF-9.jpg"},
                 {12, "PDF-01.jpg", "PDF-12.jpg"},
                 {50, "PDF-01.jpg", "PDF-50.jpg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages);
        PdfConfiguration request;
        request.pdfDocument = base64Pdf(c.pages);
        {
            CImageDoc doc(&request);
            ASSERT_TRUE(doc.LoadDocument());
            EXPECT_TRUE(request.pdfDocument.empty()) << "the text is gone once written";
            EXPECT_TRUE(QFileInfo(CImageDoc::rootOf(-1) + ".pdf").isFile());
            ASSERT_EQ(doc.pageCount(), c.pages);
            EXPECT_EQ(doc.currentDocument(), -1);
            // A4 at 150 dpi as the information tool gives it, then as the renderer made it.
            if (c.pages > 2) {
                EXPECT_EQ(doc.GetPageSize(c.pages), QSize(1240, 1754));
            }
            const CImageDoc::PageImage first = doc.GetPage(1);
            ASSERT_TRUE(first);
            EXPECT_EQ(doc.GetPageSize(1), first->size());
            EXPECT_EQ(first->height(), 1754);
            EXPECT_NEAR(first->width(), 1240, 1);
            const CImageDoc::PageImage last = doc.GetPage(c.pages);
            ASSERT_TRUE(last);
            EXPECT_EQ(doc.GetPageTop(c.pages), (c.pages - 1) * (1754 + 20));
            EXPECT_EQ(doc.GetPageSize(0), QSize(first->width(), c.pages * 1754 + (c.pages - 1) * 20));
            EXPECT_FALSE(doc.GetPage(0));
            EXPECT_FALSE(doc.GetPage(c.pages + 1));
            doc.waitIdle();
            const QStringList files = jpegsOf(CImageDoc::rootOf(-1));
            ASSERT_FALSE(files.isEmpty());
            EXPECT_EQ(files.first(), c.first);
            EXPECT_TRUE(files.contains(c.last));
        }
        EXPECT_FALSE(QFileInfo::exists(CImageDoc::temporaryFolder())) << "removed with the document";
    }
}

// A page rendered on its own is written to the same file as the whole-document render's: when
// the whole render starts writing it just as the page's own render ends, the page is read once
// the whole render has written it, not reported missing. The renderer below holds the two runs
// to that order. Its marks lie beside the document: the renderer may write nowhere else.
TEST(ImageDoc, PageRewrittenByTheWholeRenderIsReadOnceWritten)
{
    // The page's own render (-f) ends only once the whole render has begun rewriting its file,
    // which it begins only once the page's own render has written it whole; a second page
    // render writes nothing, so only a wait for the whole render can give the page.
    QByteArray body = R"(
wait_for() { i=0; while [ ! -e "$1" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; }
for pdf; do :; done
root=${pdf%.pdf}
M=$(dirname "$pdf")/collision
case " $* " in
*' -f '*)
  [ -e "$M-single" ] && exit 3
  touch "$M-single"
  pdftoppm "$@" "$root"
  touch "$M-single-written"
  wait_for "$M-truncated" ;;
*)
  wait_for "$M-single-written"
  pdftoppm "$@" "$M-whole"
  head -c 100 "$M-whole-1.jpg" > "$root-1.jpg"
  touch "$M-truncated"
  sleep 0.5
  tail -c +101 "$M-whole-1.jpg" >> "$root-1.jpg" ;;
esac
)";
    const QString pdftool = script("colliding-pdftool", body);
    configure(pdftool);
    PdfConfiguration request;
    request.pdfDocument = base64Pdf(1);
    CImageDoc doc(&request);
    ASSERT_TRUE(doc.LoadDocument());
    const CImageDoc::PageImage page = doc.GetPage(1);
    EXPECT_TRUE(QFileInfo::exists(CImageDoc::temporaryFolder() + "/collision-truncated"))
        << "the runs did not meet as meant";
    ASSERT_TRUE(page);
    EXPECT_EQ(page->height(), 1754);
}

// The folder is the user's private one; a path with a blank reaches the tools whole, and only
// the folder itself is removed, never a neighbour whose name begins the same way.
TEST(ImageDoc, PrivateFolderWithABlankRemovedByItsExactPath)
{
    const QString runtime = testRoot() + "/run time";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    const QString neighbour = runtime + "/NubroZentrelTemp other";
    QDir().mkpath(neighbour);
    configure();
    PdfConfiguration request;
    request.pdfDocument = base64Pdf(3);
    {
        CImageDoc doc(&request);
        ASSERT_TRUE(doc.LoadDocument());
        EXPECT_TRUE(CImageDoc::temporaryFolder().startsWith(runtime));
        EXPECT_EQ(QFileInfo(CImageDoc::temporaryFolder()).permissions() & 0x0077, 0) << "owner only";
        ASSERT_TRUE(doc.GetPage(3));
        EXPECT_EQ(doc.GetPage(3)->height(), 1754);
    }
    EXPECT_FALSE(QFileInfo::exists(runtime + "/NubroZentrelTemp"));
    EXPECT_TRUE(QFileInfo(neighbour).isDir());
}

// A page-information tool that announces more pages than it lists, and a renderer that makes
// no pictures: the pages are the listed ones, every other page number is refused.
TEST(ImageDoc, AnnouncedPagesBeyondTheListedOnesAreNoPages)
{
    const QString pdfinfo = script("fake-pdfinfo",
                                   "echo 'Pages:          20'\n"
                                   "for n in 1 2 3; do echo \"Page    $n size: 595.28 x 841.89 pts\"; done\n");
    const QString pdftool = script("no-pictures", "exit 0\n");
    configure(pdftool, pdfinfo);
    PdfConfiguration request;
    request.pdfDocument = base64Pdf(1);
    CImageDoc doc(&request);
    ASSERT_TRUE(doc.LoadDocument());
    EXPECT_EQ(doc.pageCount(), 3);
    for (int page = 1; page <= 20; ++page)
        EXPECT_FALSE(doc.GetPage(page)) << page;
    EXPECT_EQ(doc.GetPageSize(3), QSize(1240, 1754));
    EXPECT_EQ(doc.GetPageSize(4), QSize(0, 0));
    EXPECT_EQ(doc.GetPageTop(20), 0);
}

// A renderer that never ends is stopped after the time limit; the page stays empty, and no
// run of it is left once the document has gone. It notes its runs beside the document, where
// it may write.
TEST(ImageDoc, ToolRunsHaveATimeLimit)
{
    const QString started = CImageDoc::temporaryFolder() + "/started";
    const QString pdftool = script("hanging", "echo $$ >> '" + started.toUtf8() + "'\nexec sleep 60\n");
    // Long enough for the real pdfinfo on a loaded machine under the sanitizers, far below the hang.
    configure(pdftool, QString(), {{"tool_timeout", "3000"}});
    PdfConfiguration request;
    request.pdfDocument = base64Pdf(4);
    QList<QByteArray> pids;
    {
        CImageDoc doc(&request);
        ASSERT_TRUE(doc.LoadDocument());
        EXPECT_EQ(doc.pageCount(), 4);
        EXPECT_FALSE(doc.GetPage(4));
        // On a loaded machine the hanging tool may not have started yet: the document must
        // be gone while one runs, or there is nothing to stop.
        for (int waited = 0; waited < 30000 && QFileInfo(started).size() == 0; waited += 20)
            QThread::msleep(20);
        ASSERT_GT(QFileInfo(started).size(), 0) << "the tool never started";
        QFile list(started);
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        pids = list.readAll().split('\n');
    }
    EXPECT_GE(pids.size(), 2);
    for (const QByteArray& pid : pids) {
        if (!pid.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists("/proc/" + pid + "/cmdline")) << "still running: " << pid.constData();
        }
    }
}

// A page of 12,000 x 12,000 points in a PDF of a few hundred bytes: the renderer would need
// gigabytes for it, and is held to the address space it is given: the page is not rendered at
// its size, and no run of the tools took more than that.
TEST(ImageDoc, PagePastTheRenderersAddressSpaceIsNotShown)
{
    if (!Platform::ToolRun::addressSpaceIsBounded())
        GTEST_SKIP() << "a sanitized build bounds resident memory, which a program without the sanitizer ignores";
    configure(QString(), QString(), {{"signing/pdfWorkerAddressSpace", QString::number(256 << 20)}});
    const QByteArray content = "0 0 1 rg 0 0 12000 12000 re f";
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 12000 12000] /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    PdfConfiguration request;
    request.pdfDocument = plainPdf(objects).toBase64().toStdString();
    CImageDoc doc(&request);
    ASSERT_TRUE(doc.LoadDocument());
    ASSERT_EQ(doc.pageCount(), 1);
    const CImageDoc::PageImage page = doc.GetPage(1);
    EXPECT_TRUE(!page || page->size() != QSize(25000, 25000));
    doc.waitIdle();
    // The largest of the programs this test ran and has reaped: the tools among them.
    rusage children{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 256 * 1024) << "KiB";
}

// At most mru_max pictures stay loaded, never evicting the current page; a cache below one
// page still ends its eviction.
TEST(ImageDoc, PageCacheKeepsTheCurrentPage)
{
    for (const char* cache : {"2", "0"}) {
        SCOPED_TRACE(cache);
        configure(QString(), QString(), {{"mru_max", cache}});
        PdfConfiguration request;
        request.pdfDocument = base64Pdf(6);
        CImageDoc doc(&request);
        ASSERT_TRUE(doc.LoadDocument());
        doc.setCurrentPage(1);
        for (int page = 1; page <= 6; ++page) {
            ASSERT_TRUE(doc.GetPage(page)) << page;
            doc.waitIdle();
        }
        EXPECT_TRUE(doc.isPageLoaded(1)) << "the current page is never evicted";
        int loaded = 0;
        for (int page = 1; page <= 6; ++page)
            loaded += doc.isPageLoaded(page) ? 1 : 0;
        EXPECT_LE(loaded, 3);
    }
}

// Pictures instead of PDFs: no tools and no files; short picture texts get no page.
TEST(ImageDoc, PicturePagesNeedNoTools)
{
    configure(QStringLiteral("/nonexistent/pdftool"), QString(""));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    PdfConfiguration request;
    request.pdfPages.resize(3);
    request.pdfPages[0].image = png.toBase64().toStdString();
    request.pdfPages[1].image = "QUJD";  // too short to be a picture
    request.pdfPages[2].image = png.toBase64().toStdString();
    CImageDoc doc(&request);
    ASSERT_TRUE(doc.LoadDocument());
    EXPECT_EQ(doc.pageCount(), 2);
    ASSERT_TRUE(doc.GetPage(2));
    EXPECT_EQ(doc.GetPage(2)->pixel(5, 5), QColor(Qt::red).rgb());
    EXPECT_EQ(doc.GetPageTop(2), 30 + 20);
    EXPECT_FALSE(QFileInfo::exists(CImageDoc::temporaryFolder()));

    // PDFs without tools: refused.
    PdfConfiguration pdf;
    pdf.pdfDocument = base64Pdf(1);
    CImageDoc refused(&pdf);
    EXPECT_FALSE(refused.LoadDocument());
}

// Pictures as pages are bounded in total: each is only measured at load, the first one decoded
// then, the others when they are shown; at most mru_max_bytes of them stay decoded (the current
// page whatever its size), and a page let go is decoded again when it is shown. A page picture
// refused for a bound stays an empty page, as one that is no picture, and the other pages are
// shown.
TEST(ImageDoc, PicturePagesAreBoundedInTotal)
{
    // Twelve pages of 1 MiB each (512 x 512 pixels of four bytes), three of which fit.
    configure(QString(), QString(), {{"mru_max", "10"}, {"mru_max_bytes", "3500000"}});
    const std::string page = HostilePictures::uniformPng(512, 512).toBase64().toStdString();
    PdfConfiguration request;
    request.pdfPages.resize(12);
    for (Image& picture : request.pdfPages)
        picture.image = page;
    request.pdfPages[7].image = QByteArray("no picture here, only text").toBase64().toStdString();
    CImageDoc doc(&request);
    ASSERT_TRUE(doc.LoadDocument());
    ASSERT_EQ(doc.pageCount(), 12);
    const auto loaded = [&] {
        int count = 0;
        for (int p = 1; p <= 12; ++p)
            count += doc.isPageLoaded(p) ? 1 : 0;
        return count;
    };
    EXPECT_TRUE(doc.isPageLoaded(1)) << "the first page is decoded at load";
    doc.waitIdle();
    EXPECT_EQ(loaded(), 2) << "and the next one ahead of the reader";
    EXPECT_EQ(doc.GetPageSize(12), QSize(512, 512)) << "every size is known at load";
    EXPECT_EQ(doc.GetPageSize(8), QSize(0, 0));
    for (int p = 1; p <= 12; ++p) {
        SCOPED_TRACE(p);
        doc.setCurrentPage(p);
        EXPECT_EQ(bool(doc.GetPage(p)), p != 8);
        doc.waitIdle();
        EXPECT_LE(loaded(), 3);
    }

    const struct {
        const char* what;
        QByteArray picture;
        QSize slot;  // the page's size: what its header names, empty when even that is refused
    } refused[] = {
        // Past the side bound at little cost: the request's budget is not what refuses it. Its
        // directory names 256 x 256: that slot stays empty once its picture is refused.
        {"an icon hiding a picture past the bounds", HostilePictures::lyingIco(HostilePictures::uniformPng(16385, 1)),
         QSize(256, 256)},
        {"an SVG naming a file", HostilePictures::svgNaming("/proc/self/fd/0"), QSize(0, 0)},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        PdfConfiguration hostile;
        hostile.pdfPages.resize(3);
        for (Image& picture : hostile.pdfPages)
            picture.image = page;
        hostile.pdfPages[1].image = r.picture.toBase64().toStdString();
        CImageDoc refusing(&hostile);
        ASSERT_TRUE(refusing.LoadDocument());
        ASSERT_EQ(refusing.pageCount(), 3);
        EXPECT_EQ(refusing.lastError(), "");
        EXPECT_EQ(refusing.GetPageSize(2), r.slot);
        EXPECT_FALSE(refusing.GetPage(2));
        EXPECT_FALSE(refusing.GetPage(2)) << "and stays so";
        EXPECT_TRUE(refusing.GetPage(3));
    }
}

// A request's page pictures are measured under the budget given with it as they load; the pages
// shown (the first at load too) are decoded under a budget of the request's size that is their
// own, so that a long document never ends the session, even once the request's budget is spent.
// A PDF's pages are the renderer's own and never draw on it.
TEST(ImageDoc, OnlyMeasuringPagesDrawsOnTheRequestsBudget)
{
    using TORVEX::SignPad::PictureBudget;
    // The budgets the document decodes under, in turn, with their processor time (-1: none).
    struct Recording : Lectorn::PictureDecoding {
        std::vector<Result> decode_all(const std::vector<Job>& jobs, PictureBudget* under) override
        {
            {
                std::lock_guard<std::mutex> guard(lock);
                for (const Job& job : jobs)
                    budgets.push_back({under, under != nullptr ? under->milliseconds() : -1, job.measure});
            }
            return PictureDecoding::decode_all(jobs, under);
        }
        struct Used {
            PictureBudget* budget;
            std::int64_t milliseconds;
            bool measure;
        };
        std::vector<Used> taken()
        {
            std::lock_guard<std::mutex> guard(lock);
            return std::exchange(budgets, {});
        }
        std::mutex lock;
        std::vector<Used> budgets;
    } decoding;
    // Pages of 1 MiB, one of which stays decoded.
    configure(QString(), QString(), {{"mru_max", "10"}, {"mru_max_bytes", "1100000"}});
    PdfConfiguration request;
    request.pdfPages.resize(3);
    for (Image& picture : request.pdfPages)
        picture.image = HostilePictures::uniformPng(512, 512).toBase64().toStdString();
    PictureBudget budget(60000);
    {
        CImageDoc doc(&request, &decoding, &budget);
        ASSERT_TRUE(doc.LoadDocument());
        doc.waitIdle();
        // All measured under the budget; the first page and the one after it decoded under one
        // of its size.
        const std::vector<Recording::Used> loaded = decoding.taken();
        ASSERT_EQ(loaded.size(), 5u);
        for (std::size_t i = 0; i < loaded.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(loaded[i].measure, i < 3);
            EXPECT_EQ(loaded[i].budget == &budget, i < 3);
            EXPECT_EQ(loaded[i].milliseconds, budget.milliseconds());
        }

        budget.exhaust();
        EXPECT_TRUE(doc.GetPage(3)) << "shown under a budget of its own";
        EXPECT_TRUE(doc.GetPage(1));
        EXPECT_EQ(doc.lastError(), "");
        doc.waitIdle();
        const std::vector<Recording::Used> shown = decoding.taken();
        EXPECT_FALSE(shown.empty());
        for (const Recording::Used& used : shown) {
            EXPECT_NE(used.budget, &budget);
            EXPECT_EQ(used.milliseconds, budget.milliseconds());
        }
    }

    PdfConfiguration pdf;
    pdf.pdfDocument = base64Pdf(3);
    PictureBudget untouched(5000);
    CImageDoc doc(&pdf, &decoding, &untouched);
    ASSERT_TRUE(doc.LoadDocument()) << doc.lastError();
    for (int page = 1; page <= 3; ++page)
        EXPECT_TRUE(doc.GetPage(page)) << page;
    doc.waitIdle();
    const std::vector<Recording::Used> rendered = decoding.taken();
    EXPECT_FALSE(rendered.empty());
    for (const Recording::Used& used : rendered)
        EXPECT_EQ(used.budget, nullptr);
}

// Sixteen pages shown at once (the view at its least zoom), more than the cache's count: they are
// decoded side by side under one budget of the request's size, all stay decoded while they are
// shown, and none is decoded twice. Pages that come into view get a budget of their own. A page
// the budget of the pages shown leaves empty stays so while it is shown (it is not decoded again
// and again), and is tried again once it has left the view and comes back.
TEST(ImageDoc, PagesShownTogetherAreDecodedOnceUnderTheirBudget)
{
    using TORVEX::SignPad::PictureBudget;
    // Every page picture decoded (not measured), with its budget; the page of `refused` is
    // answered as if the budget were spent while refusing is set.
    struct Counting : Lectorn::PictureDecoding {
        std::vector<Result> decode_all(const std::vector<Job>& jobs, PictureBudget* under) override
        {
            std::vector<Result> results = PictureDecoding::decode_all(jobs, under);
            std::lock_guard<std::mutex> guard(lock);
            if (!jobs.empty() && !jobs.front().measure)
                calls.push_back(jobs.size());
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                if (jobs[i].measure)
                    continue;
                decoded.push_back(under);
                if (refusing && jobs[i].encoded == refused) {
                    results[i] = Result{QImage(), "the budget of the pages shown is spent", true, true};
                    ++refusals;
                }
            }
            return results;
        }
        std::mutex lock;
        std::vector<PictureBudget*> decoded;
        std::vector<std::size_t> calls;
        QByteArray refused;
        bool refusing = false;
        int refusals = 0;
        std::size_t decodedCount()
        {
            std::lock_guard<std::mutex> guard(lock);
            return decoded.size();
        }
    } decoding;
    constexpr int pageCount = 20;
    configure(QString(), QString(), {{"mru_max", "10"}});
    PdfConfiguration request;
    request.pdfPages.resize(pageCount);
    for (int i = 0; i < pageCount; ++i) {
        QImage picture(64, 32, QImage::Format_RGB32);
        picture.fill(QColor(i * 10, 0, 255 - i * 10));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        request.pdfPages[std::size_t(i)].image = png.toBase64().toStdString();
    }
    decoding.refused = QByteArray::fromBase64(QByteArray::fromStdString(request.pdfPages[11].image.str()));
    PictureBudget budget(60000);
    CImageDoc doc(&request, &decoding, &budget);
    ASSERT_TRUE(doc.LoadDocument());
    doc.waitIdle();
    const std::size_t atLoad = decoding.decodedCount();  // the first page and the one after it
    const auto loaded = [&](int first, int last) {
        int count = 0;
        for (int page = first; page <= last; ++page)
            count += doc.isPageLoaded(page) ? 1 : 0;
        return count;
    };

    int view = 0;
    int partner = 0;
    decoding.refusing = true;
    doc.showPages(&view, 1, 16);
    doc.waitIdle();
    EXPECT_EQ(loaded(1, 16), 15) << "all shown but the one its budget left empty";
    EXPECT_FALSE(doc.isPageLoaded(12));
    std::vector<PictureBudget*> shown;
    std::size_t mostAtOnce = 0;
    {
        std::lock_guard<std::mutex> guard(decoding.lock);
        shown.assign(decoding.decoded.begin() + std::ptrdiff_t(atLoad), decoding.decoded.end());
        for (std::size_t calls : decoding.calls)
            mostAtOnce = std::max(mostAtOnce, calls);
    }
    // Pages 3 to 16, and 17 beside them: the two decoded at load are not decoded again.
    EXPECT_EQ(shown.size(), 15u) << "each page shown decoded once";
    EXPECT_EQ(std::set<PictureBudget*>(shown.begin(), shown.end()).size(), 1u) << "under one budget";
    EXPECT_NE(shown.front(), &budget);
    if (TORVEX::SignPad::PictureDecoder::most_decoders() > 1) {
        EXPECT_GT(mostAtOnce, 1u) << "side by side";
    }

    // Shown again, by this view and by its partner, asked for one by one: nothing is decoded.
    decoding.refusing = false;
    doc.showPages(&partner, 2, 4);
    for (int page = 1; page <= 16; ++page)
        EXPECT_EQ(bool(doc.peekPage(page)), page != 12) << page;
    doc.waitIdle();
    EXPECT_EQ(decoding.decodedCount(), atLoad + 15) << "nothing decoded twice while shown";

    // Further on: the pages that came into view are decoded under a budget of their own; the page
    // left empty is tried again once it left the view and came back.
    doc.showPages(&view, 13, 20);
    doc.showPages(&partner, 13, 14);
    doc.waitIdle();
    EXPECT_EQ(loaded(13, 20), 8);
    doc.showPages(&view, 5, 16);
    doc.waitIdle();
    EXPECT_TRUE(doc.isPageLoaded(12));
    EXPECT_EQ(decoding.refusals, 1);
    doc.forgetView(&view);
    doc.forgetView(&partner);
}

// A long document opens in the time of its first page: its pages' sizes are read from their
// headers with the decoders kept started throughout, never stopped and started again between
// batches (which cost a program's start each time); three hundred pages take no more decoders
// than thirty.
TEST(ImageDoc, ALongDocumentIsMeasuredWithTheDecodersKeptStarted)
{
    configure();
    const std::string picture = HostilePictures::uniformPng(64, 64).toBase64().toStdString();
    for (int pageCount : {30, 300}) {
        SCOPED_TRACE(pageCount);
        PdfConfiguration request;
        request.pdfPages.resize(std::size_t(pageCount));
        for (Image& page : request.pdfPages)
            page.image = picture;
        std::set<pid_t> decoders;
        std::atomic<bool> loading{true};
        std::thread sampler([&] {
            while (loading) {
                for (pid_t pid : HelperProcesses::childrenNamed(::getpid(), "zentrel-picture"))
                    decoders.insert(pid);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        QElapsedTimer timer;
        timer.start();
        CImageDoc doc(&request);
        const bool loaded = doc.LoadDocument();
        const qint64 firstPage = timer.elapsed();
        loading = false;
        sampler.join();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(doc.pageCount(), pageCount);
        EXPECT_TRUE(doc.isPageLoaded(1));
        EXPECT_LE(decoders.size(), std::size_t(TORVEX::SignPad::PictureDecoder::most_decoders()))
            << "decoders stopped and started again while the pages were measured";
        std::printf("%d pages: the first shown after %lld ms, %zu decoders\n", pageCount, firstPage, decoders.size());
    }
}

// The request's own PDF and two documents: all three written and emptied, documents rendered
// whole, the entries going back to the lists they came from whatever was shown meanwhile.
TEST(ImageDoc, DocumentsAndTheirEntries)
{
    configure();
    PdfConfiguration request;
    request.pdfDocument = base64Pdf(2);
    request.signatures.push_back(field("own", 1, 2));  // not shown when there are documents
    request.documents.resize(2);
    request.documents[0].pdfDocument = base64Pdf(3);
    request.documents[0].signatures = {field("a", 1, 1)};
    request.documents[1].pdfDocument = base64Pdf(12);
    request.documents[1].signatures = {field("b", 2, 2), field("c", 5, 0)};
    {
        CImageDoc doc(&request);
        ASSERT_TRUE(doc.LoadDocument());
        EXPECT_TRUE(request.pdfDocument.empty());
        EXPECT_TRUE(request.documents[0].pdfDocument.empty());
        EXPECT_TRUE(request.documents[1].pdfDocument.empty());
        EXPECT_EQ(doc.currentDocument(), -1);
        EXPECT_EQ(doc.pageCount(), 2);
        ASSERT_EQ(doc.entries().size(), 3u);
        EXPECT_EQ(doc.FirstUnsignedEntry()->id, "b");

        for (int index : {1, 0, 1}) {
            doc.SelectDocument(index);
            EXPECT_EQ(doc.pageCount(), index == 0 ? 3 : 12);
            EXPECT_TRUE(doc.GetPage(2));
        }
        doc.waitIdle();
        EXPECT_TRUE(doc.isPageLoaded(2)) << "the page of the waiting field was queued";
        doc.FirstUnsignedEntry()->status = 1;
        EXPECT_EQ(doc.FirstUnsignedEntry(), nullptr);
        doc.StoreSignatureEntries();
    }
    EXPECT_TRUE(request.signatures.empty());
    ASSERT_EQ(request.documents[0].signatures.size(), 1u);
    EXPECT_EQ(request.documents[0].signatures[0].id, "a");
    ASSERT_EQ(request.documents[1].signatures.size(), 2u);
    EXPECT_EQ(request.documents[1].signatures[0].id, "b");
    EXPECT_EQ(request.documents[1].signatures[0].status, 1);
    EXPECT_EQ(request.documents[1].signatures[0].documentIndex, 1);
    EXPECT_EQ(request.documents[1].signatures[1].id, "c");
}

}  // namespace
