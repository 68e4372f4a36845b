#include "viewer/CImageDoc.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/confine/Confine.h"
#include "platform/toolrun/ToolRun.h"
#include "records/Image.h"
#include "records/PdfConfiguration.h"
#include "signpad/Base64Text.h"
#include "signpad/PictureBudget.h"
#include "signpad/PictureDecoder.h"
#include "viewer/CLectorn.h"
#include "viewer/CLectornApp.h"
#include "viewer/LectornBase64.h"
#include "viewer/PageInfo.h"
#include "viewer/PictureDecoding.h"

namespace {

const int pageGap = 20;
// Pages 1 and 2 come from the whole-document render, which is started first: how often and
// how long to look for its files before rendering the page on its own.
const int firstPagesTries = 20;
const std::chrono::milliseconds firstPagesInterval(10);

// Picture text up to this length is no picture.
const std::size_t shortestPicture = 10;
// A page's size is read from this much of the start of its picture (a picture's header, with the
// usual segments a scan or a photograph carries before it); a picture whose size lies further in
// is measured again whole.
const std::size_t measuredBytes = std::size_t(64) << 10;
// Pages measured in one batch, in decoders' worth.
const std::size_t measuredPerDecoder = 4;

using TORVEX::SignPad::PictureBudget;
using TORVEX::SignPad::PictureDecoder;

// The bytes of Base64 text (the viewer's own decoder: characters outside the alphabet skipped).
QByteArray base64Bytes(const PictureText& base64)
{
    std::size_t length = base64.size();
    QByteArray bytes(static_cast<int>(length), Qt::Uninitialized);
    Lectorn::Base64Decode(base64.data(), base64.size(), reinterpret_cast<unsigned char*>(bytes.data()), length);
    bytes.truncate(static_cast<int>(length));
    return bytes;
}

// The first bytes of Base64 text, decoded as the whole text would begin (characters outside the
// alphabet skipped): at most `bytes` of them, decoded at memory speed.
QByteArray base64Prefix(const PictureText& base64, std::size_t bytes)
{
    // Four characters of the alphabet give three bytes; what is skipped makes it fewer.
    constexpr std::size_t groupCharacters = 4;
    constexpr std::size_t groupBytes = 3;
    const std::size_t characters = std::min(base64.size(), (bytes + groupBytes - 1) / groupBytes * groupCharacters);
    QByteArray prefix(static_cast<int>(TORVEX::SignPad::base64_decoded_bound(characters)), Qt::Uninitialized);
    const std::size_t length = TORVEX::SignPad::base64_decode_into(base64.data(), characters, prefix.data());
    prefix.truncate(static_cast<int>(std::min(length, bytes)));
    return prefix;
}

// Digits of the page number in the renderer's file names.
int digitsFor(int pageCount)
{
    if (pageCount < 10)
        return 1;
    if (pageCount < 100)
        return 2;
    if (pageCount < 1000)
        return 3;
    return 4;
}

std::string text(int number)
{
    return std::to_string(number);
}

}  // namespace

// The tool runs under way, so that the end of the document can stop them all.
class CImageDoc::ToolSet {
public:
    bool add(Platform::ToolRun::Tool* tool)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopped)
            return false;
        running.insert(tool);
        return true;
    }
    void remove(Platform::ToolRun::Tool* tool)
    {
        std::lock_guard<std::mutex> guard(lock);
        running.erase(tool);
    }
    void stopAll()
    {
        std::lock_guard<std::mutex> guard(lock);
        stopped = true;
        for (Platform::ToolRun::Tool* tool : running)
            tool->stop();
    }

private:
    std::mutex lock;
    bool stopped = false;
    std::set<Platform::ToolRun::Tool*> running;
};

CImageDoc::CImageDoc(PdfConfiguration* request, Lectorn::PictureDecoding* decoding, PictureBudget* budget)
    : request(request),
      decoding(decoding ? *decoding : Lectorn::PictureDecoding::here()),
      budget(budget),
      dpi(CLectornApp::instance().settings().pdfDpi),
      pageCacheSize(CLectornApp::instance().settings().pageCacheSize),
      pageCacheBytes(CLectornApp::instance().settings().pageCacheBytes),
      toolTimeoutMs(CLectornApp::instance().settings().toolTimeoutMs),
      toolAddressSpace(CLectornApp::instance().settings().toolAddressSpace),
      pdftool(CLectornApp::instance().settings().pdftool),
      pdfinfo(CLectornApp::instance().settings().pdfinfo),
      shownWidth(PictureDecoder::shown_within().width()),
      tools(std::make_unique<ToolSet>())
{
    worker = std::thread([this] { workerLoop(); });
}

CImageDoc::~CImageDoc()
{
    stopping = true;
    tools->stopAll();
    {
        std::lock_guard<std::mutex> guard(queueLock);
        renderQueue.clear();
    }
    queueChanged.notify_all();
    // A document switch under way ends quickly now that no tool runs.
    if (switcher.joinable())
        switcher.join();
    if (worker.joinable())
        worker.join();
    // The whole-document render reads the document between its tool runs: it ends before
    // the document goes.
    if (wholeRender.joinable())
        wholeRender.join();
    reset();
    if (request && (!request->pdfDocument.empty() || !request->documents.empty() || !root.isEmpty()))
        removeTemporaryFolder();
}

QString CImageDoc::temporaryFolder()
{
    // The user's own runtime folder (mode 0700), not the shared temporary folder: the PDFs
    // come from web pages and their pages are the user's documents.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/NubroZentrelTemp");
}

QString CImageDoc::rootOf(int index)
{
    if (index < 0)
        return temporaryFolder() + QStringLiteral("/PDF");
    return temporaryFolder() + QLatin1Char('/') + QString::number(index) + QStringLiteral("/PDF");
}

void CImageDoc::removeTemporaryFolder()
{
    // By its exact path; a symbolic link in its place is removed, never followed.
    const QString folder = temporaryFolder();
    const QFileInfo info(folder);
    if (info.isSymLink())
        QFile::remove(folder);
    else if (info.exists())
        QDir(folder).removeRecursively();
}

bool CImageDoc::LoadDocument()
{
    {
        std::lock_guard<std::mutex> guard(docLock);
        documents = static_cast<int>(request->documents.size());
        current = 1;
    }
    CollectSignatureEntries();
    const bool pdfs = !request->pdfDocument.empty() || !request->documents.empty();
    if (pdfs && !CLectorn::instance().HasPdfTools()) {
        std::fprintf(stderr, "Lectorn : cannot display PDF, pdf tools not configured properly.\n");
        return false;
    }
    if (!request->pdfDocument.empty()) {
        writePdfFiles();
        wholeRender = std::thread([this] { renderWholeDocuments(request->documents.empty() ? -1 : 0); });
        SelectDocument(-1);
    } else if (request->documents.empty()) {
        if (!loadPictures())
            return false;
    } else {
        writePdfFiles();
        wholeRender = std::thread([this] { renderWholeDocuments(0); });
        SelectDocument(0);
    }
    computeLayout();
    return true;
}

bool CImageDoc::writePdfFiles()
{
    removeTemporaryFolder();
    QDir().mkpath(temporaryFolder());
    QFile::setPermissions(temporaryFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    bool ok = true;
    if (!request->pdfDocument.empty())
        ok = writePdfFile(request->pdfDocument, rootOf(-1)) && ok;
    for (std::size_t i = 0; i < request->documents.size(); ++i) {
        QDir().mkpath(QFileInfo(rootOf(static_cast<int>(i))).absolutePath());
        ok = writePdfFile(request->documents[i].pdfDocument, rootOf(static_cast<int>(i))) && ok;
    }
    return ok;
}

bool CImageDoc::writePdfFile(std::string& base64, const QString& pdfRoot)
{
    std::size_t length = base64.size();
    QByteArray bytes(static_cast<int>(length), Qt::Uninitialized);
    Lectorn::Base64Decode(base64.data(), base64.size(), reinterpret_cast<unsigned char*>(bytes.data()), length);
    bytes.truncate(static_cast<int>(length));
    // The text is not needed any more; the file stands for it.
    std::string().swap(base64);
    QFile file(pdfRoot + QStringLiteral(".pdf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.write(bytes) == bytes.size();
}

bool CImageDoc::runTool(const QString& program, const std::vector<std::string>& arguments, const QString& outputFile,
                        const QString& pdf, bool writesBeside)
{
    // The document comes from a web page: the tool reads it and writes its pages, nothing else
    // of the user's, and connects nowhere.
    Platform::Confine::ExecRules rules;
    rules.allowRun(program.toStdString());
    if (writesBeside)
        rules.allowWrite(QFileInfo(pdf).absolutePath().toStdString());
    else
        rules.allowRead(pdf.toStdString());
    std::string refused;
    if (!rules.prepare(refused)) {
        std::fprintf(stderr, "Lectorn : %s not started: %s\n", program.toLocal8Bit().constData(), refused.c_str());
        return false;
    }
    Platform::ToolRun::Limits limits;
    limits.addressSpaceBytes = toolAddressSpace > 0 ? std::uint64_t(toolAddressSpace) : 0;
    Platform::ToolRun::Tool tool;
    if (!tools->add(&tool))
        return true;
    const auto outcome = tool.run(program.toStdString(), arguments, outputFile.toStdString(), toolTimeoutMs, limits,
                                  std::string(), rules.descriptor());
    tools->remove(&tool);
    if (outcome == Platform::ToolRun::Outcome::NotStarted) {
        std::string line;
        for (const std::string& argument : arguments)
            line += " " + argument;
        std::fprintf(stderr, "Error starting %s%s\n", program.toLocal8Bit().constData(), line.c_str());
        return false;
    }
    if (outcome == Platform::ToolRun::Outcome::TimedOut)
        std::fprintf(stderr, "Lectorn : %s stopped: %s\n", program.toLocal8Bit().constData(), tool.error().c_str());
    return true;
}

void CImageDoc::renderWholeDocuments(int first)
{
    for (int i = first; i < documents && !stopping; ++i) {
        const QString pdf = rootOf(i) + QStringLiteral(".pdf");
        wholeRenderDocument = i;
        if (!runTool(pdftool, {"-r", text(dpi), "-jpeg", pdf.toStdString()}, QString(), pdf, true))
            std::fprintf(stderr, "Error starting external tool for PDF rendering, check settings in INI file.\n");
        wholeRenderDocument = noWholeRender;
    }
}

bool CImageDoc::SelectDocument(int index)
{
    reset();
    {
        std::lock_guard<std::mutex> guard(docLock);
        document = index;
        root = rootOf(index);
    }
    renderedPages = true;
    readPageInfo();
    GetPage(1);
    const SignatureEntry* waiting = FirstUnsignedEntry();
    if (waiting && waiting->documentIndex == index)
        queuePage(waiting->page);
    computeLayout();
    std::lock_guard<std::mutex> guard(docLock);
    current = 1;
    return true;
}

void CImageDoc::SelectDocumentAside(int index, std::function<void()> done)
{
    std::thread previous = std::move(switcher);
    switcher = std::thread([this, index, done = std::move(done), previous = std::move(previous)]() mutable {
        if (previous.joinable())
            previous.join();
        SelectDocument(index);
        if (done)
            done();
    });
}

void CImageDoc::readPageInfo()
{
    QString pdfRoot;
    {
        std::lock_guard<std::mutex> guard(docLock);
        pdfRoot = root;
    }
    const QString infoFile = pdfRoot + QStringLiteral("info.txt");
    const QString pdf = pdfRoot + QStringLiteral(".pdf");
    runTool(pdfinfo, {"-f", "1", "-l", "10000", pdf.toStdString()}, infoFile, pdf, false);
    QFile file(infoFile);
    QByteArray info;
    if (file.open(QIODevice::ReadOnly))
        info = file.readAll();
    const PageInfo parsed = PageInfo::parse(info, dpi);
    std::lock_guard<std::mutex> guard(docLock);
    // The pages are those with a size line; an announced count beyond them has no pages.
    sizes = parsed.sizes;
    pages.assign(sizes.size(), nullptr);
}

void CImageDoc::computeLayout()
{
    std::lock_guard<std::mutex> guard(docLock);
    tops.clear();
    bottoms.clear();
    int y = 0;
    for (const QSize& size : sizes) {
        tops.push_back(y);
        y += size.height() + pageGap;
        bottoms.push_back(y - 1);
    }
}

void CImageDoc::reset()
{
    {
        std::unique_lock<std::mutex> lock(queueLock);
        renderQueue.clear();
        queueChanged.wait(lock, [this] { return !workerBusy; });
    }
    std::unique_lock<std::mutex> lock(docLock);
    pagesChanged.wait(lock, [this] { return pendingRenders == 0; });
    pages.clear();
    sizes.clear();
    tops.clear();
    bottoms.clear();
    recentlyUsed.clear();
    inProgress.clear();
    pictureSources.clear();
    blankPages.clear();
    // What the views show is of the document that goes: they tell it again.
    showing.clear();
    shownPages.clear();
    emptyWhileShown.clear();
    shownBudget.reset();
    current = 0;
    marks.clear();
    pageChanges.clear();
    ++layoutChanges;
}

void CImageDoc::addStrokePoint(int page, QPointF point, bool startStroke)
{
    std::lock_guard<std::mutex> guard(docLock);
    std::vector<Stroke>& strokes = marks[page];
    if (startStroke || strokes.empty())
        strokes.emplace_back();
    strokes.back().push_back(point);
}

bool CImageDoc::removeLastStroke(int page)
{
    std::lock_guard<std::mutex> guard(docLock);
    const auto found = marks.find(page);
    if (found == marks.end() || found->second.empty())
        return false;
    found->second.pop_back();
    return true;
}

std::vector<CImageDoc::Stroke> CImageDoc::strokesOf(int page) const
{
    std::lock_guard<std::mutex> guard(docLock);
    const auto found = marks.find(page);
    return found == marks.end() ? std::vector<Stroke>() : found->second;
}

void CImageDoc::MarkPageDirty(int page)
{
    std::lock_guard<std::mutex> guard(docLock);
    ++pageChanges[page];
}

void CImageDoc::MarkAllPagesDirty()
{
    std::lock_guard<std::mutex> guard(docLock);
    ++layoutChanges;
}

std::uint64_t CImageDoc::pageGeneration(int page) const
{
    std::lock_guard<std::mutex> guard(docLock);
    const auto found = pageChanges.find(page);
    const std::uint32_t changes = found == pageChanges.end() ? 0 : found->second;
    return (static_cast<std::uint64_t>(layoutChanges) << 32) | changes;
}

void CImageDoc::ResetActivity(std::uint32_t now)
{
    activityTick.store(now);
}

QImage CImageDoc::decodeBase64Picture(const PictureText& base64)
{
    return decodeShown({base64Bytes(base64), std::string()}).picture;
}

void CImageDoc::prepareFieldPictures(PictureBudget* under)
{
    // The texts to decode: those of entries whose picture is new or changed.
    std::vector<std::pair<std::size_t, PictureText>> texts;
    {
        std::lock_guard<std::mutex> guard(docLock);
        std::lock_guard<std::mutex> fields(fieldLock);
        for (std::size_t i = 0; i < signatureEntries.size(); ++i) {
            const PictureText& text = signatureEntries[i].image.image;
            const auto known = fieldPictures.find(i);
            // A text kept here keeps its bytes: another text at the same place is the same text.
            if (known != fieldPictures.end() && known->second.first.data() == text.data() &&
                known->second.first.size() == text.size())
                continue;
            if (text.size() <= shortestPicture) {
                fieldPictures.erase(i);
                continue;
            }
            texts.emplace_back(i, text);
        }
    }
    if (texts.empty())
        return;
    std::vector<PictureDecoder::Job> jobs;
    for (const auto& text : texts)
        jobs.push_back({base64Bytes(text.second), std::string()});
    std::vector<PictureDecoder::Result> results = decoding.decode_all(jobs, under);
    std::lock_guard<std::mutex> fields(fieldLock);
    for (std::size_t j = 0; j < texts.size(); ++j)
        fieldPictures[texts[j].first] = {texts[j].second, std::move(results[j].picture)};
}

QImage CImageDoc::fieldPicture(std::size_t index) const
{
    std::lock_guard<std::mutex> fields(fieldLock);
    const auto known = fieldPictures.find(index);
    if (known == fieldPictures.end() || index >= signatureEntries.size())
        return QImage();
    const PictureText& text = signatureEntries[index].image.image;
    if (known->second.first.data() != text.data() || known->second.first.size() != text.size())
        return QImage();
    return known->second.second;
}

PictureDecoder::Result CImageDoc::decodeShown(const PictureDecoder::Job& job)
{
    // Held to the limits of one picture, not to the request's budget: a page's picture counted
    // against it once when the request came, a rendered page is the renderer's own, and a
    // picture decoded again because the user went back to it must not end a long session.
    return decoding.decode(job, nullptr);
}

std::vector<PictureDecoder::Result> CImageDoc::measurePictures(const std::vector<std::size_t>& given,
                                                               PictureBudget* loading)
{
    // From the start of each picture, where its header lies; a picture that tells no size from
    // it (its header lies further in, or it is no picture) is measured again whole.
    std::vector<PictureDecoder::Job> jobs;
    std::vector<std::size_t> cut;  // of jobs, those of only a start of their picture
    for (std::size_t index : given) {
        const PictureText& text = request->pdfPages[index].image;
        PictureDecoder::Job job{base64Prefix(text, measuredBytes), std::string()};
        job.measure = true;
        if (job.encoded.size() >= static_cast<int>(measuredBytes))
            cut.push_back(jobs.size());
        jobs.push_back(std::move(job));
    }
    std::vector<PictureDecoder::Result> results = decoding.decode_all(jobs, loading);
    std::vector<std::size_t> again;
    std::vector<PictureDecoder::Job> whole;
    for (std::size_t i : cut) {
        const PictureDecoder::Result& measured = results[i];
        if (measured.size.isValid() || measured.bounded || measured.budget_spent)
            continue;
        PictureDecoder::Job job{base64Bytes(request->pdfPages[given[i]].image), std::string()};
        job.measure = true;
        again.push_back(i);
        whole.push_back(std::move(job));
    }
    if (whole.empty())
        return results;
    std::vector<PictureDecoder::Result> measuredWhole = decoding.decode_all(whole, loading);
    for (std::size_t j = 0; j < again.size(); ++j)
        results[again[j]] = std::move(measuredWhole[j]);
    return results;
}

bool CImageDoc::loadPictures()
{
    // Loading needs the size of each page (the layout), not its pixels: each picture is only
    // measured here (from its header, by the decoder), side by side as many at a time as there
    // are decoders, under the request's budget (or one of their own). A page's pixels are decoded
    // when it is shown, held to the limits of one picture: the first one now, the next ones ahead
    // of the reader by the worker, so that a long document costs what the reader looks at. The
    // decoders measuring started stay started for the pages that come next: a long document
    // takes the time its first page takes, not that of starting decoders again and again.
    const Lectorn::PictureDecoding::Hold held(decoding);
    PictureBudget own;
    PictureBudget* const loading = budget ? budget : &own;
    std::vector<std::size_t> given;
    for (std::size_t i = 0; i < request->pdfPages.size(); ++i) {
        if (request->pdfPages[i].image.size() > shortestPicture)
            given.push_back(i);
    }
    std::vector<QSize> imageSizes;
    std::set<int> blank;
    const std::size_t group = std::size_t(PictureDecoder::most_decoders()) * measuredPerDecoder;
    for (std::size_t first = 0; first < given.size(); first += group) {
        const std::vector<std::size_t> batch(given.begin() + std::ptrdiff_t(first),
                                             given.begin() + std::ptrdiff_t(std::min(given.size(), first + group)));
        const std::vector<PictureDecoder::Result> results = measurePictures(batch, loading);
        for (const PictureDecoder::Result& measured : results) {
            const int page = static_cast<int>(imageSizes.size()) + 1;
            if (measured.budget_spent) {
                // The request's budget ends the request: nothing more of it is decoded.
                const std::string why = "page " + std::to_string(page) + ": " + measured.refusal;
                std::fprintf(stderr, "Lectorn : page picture refused, %s\n", why.c_str());
                std::lock_guard<std::mutex> guard(errorLock);
                loadError = why;
                return false;
            }
            // A page refused for a bound is an empty page, as one whose bytes are no picture.
            const bool valid = measured.size.isValid() && !measured.size.isEmpty();
            if (!valid && measured.bounded)
                std::fprintf(stderr, "Lectorn : page %d left empty, %s\n", page, measured.refusal.c_str());
            if (!valid)
                blank.insert(page);
            imageSizes.push_back(valid ? measured.size : QSize(0, 0));
        }
    }
    {
        std::lock_guard<std::mutex> guard(docLock);
        // One page per slot made: a skipped picture leaves no page behind.
        pages.assign(imageSizes.size(), nullptr);
        sizes = std::move(imageSizes);
        pictureSources = std::move(given);
        blankPages = std::move(blank);
        recentlyUsed.clear();
    }
    // The first page is what the viewer shows first: decoded now (the next one ahead of it).
    GetPage(1);
    return true;
}

void CImageDoc::loadPicturePages(const std::vector<int>& wantedPages)
{
    std::vector<int> taken;
    std::vector<QSize> measured;
    std::vector<PictureDecoder::Job> jobs;
    std::shared_ptr<PictureBudget> under;
    {
        std::lock_guard<std::mutex> guard(docLock);
        for (int page : wantedPages) {
            // A picture that is no picture stays a blank page: it is not decoded again and again.
            if (!inRangeLocked(page) || pages[page - 1] || inProgress.count(page) || !root.isEmpty() ||
                static_cast<std::size_t>(page) > pictureSources.size() || blankPages.count(page) ||
                emptyWhileShown.count(page) || std::find(taken.begin(), taken.end(), page) != taken.end())
                continue;
            inProgress.insert(page);
            ++pendingRenders;
            taken.push_back(page);
            measured.push_back(sizes[static_cast<std::size_t>(page - 1)]);
            // Scaled to the widest screen when it is wider: it is never shown wider than its view.
            PictureDecoder::Job job{QByteArray(), std::string()};
            job.fit = QSize(shownWidth, 1);
            jobs.push_back(std::move(job));
        }
        under = shownBudgetLocked();
    }
    if (taken.empty())
        return;
    for (std::size_t j = 0; j < taken.size(); ++j) {
        PictureText text;
        {
            std::lock_guard<std::mutex> guard(docLock);
            text = request->pdfPages[pictureSources[static_cast<std::size_t>(taken[j] - 1)]].image;
        }
        jobs[j].encoded = base64Bytes(text);
    }
    std::vector<PictureDecoder::Result> decoded = decoding.decode_all(jobs, under.get());
    jobs.clear();
    std::vector<int> arrived;
    {
        std::lock_guard<std::mutex> guard(docLock);
        for (std::size_t j = 0; j < taken.size(); ++j) {
            const int page = taken[j];
            PictureDecoder::Result& result = decoded[j];
            inProgress.erase(page);
            --pendingRenders;
            if (!inRangeLocked(page) || !root.isEmpty())
                continue;
            if (result.picture.isNull() && result.budget_spent) {
                // The pages shown together spent what they may take: this one stays empty while it
                // is shown, and is tried again when it comes into view again.
                std::fprintf(stderr, "Lectorn : page %d left empty while shown, %s\n", page, result.refusal.c_str());
                if (shownLocked(page))
                    emptyWhileShown.insert(page);
                continue;
            }
            // A page that cannot be decoded, or that is not the size its header told (a
            // container's picture), keeps its empty slot, and is not decoded again.
            if (result.picture.isNull() || result.size != measured[j]) {
                std::fprintf(stderr, "Lectorn : page %d left empty, %s\n", page,
                             result.picture.isNull() ? result.refusal.c_str() : "its picture is not the size it named");
                blankPages.insert(page);
                continue;
            }
            if (storePageLocked(page, std::make_shared<const QImage>(std::move(result.picture)), measured[j]))
                arrived.push_back(page);
        }
    }
    pagesChanged.notify_all();
    tellArrived(arrived);
}

std::string CImageDoc::lastError() const
{
    std::lock_guard<std::mutex> guard(errorLock);
    return loadError;
}

std::uint32_t CImageDoc::tickNow()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

CImageDoc::PageImage CImageDoc::GetPage(int page)
{
    bool loaded = false;
    {
        std::lock_guard<std::mutex> guard(docLock);
        if (!inRangeLocked(page))
            return nullptr;
        loaded = pages[page - 1] != nullptr;
        // Not evicted by a neighbour's load before it is handed out.
        wanted.insert(page);
    }
    if (!queuePage(page + 1))
        queuePage(page - 1);
    // A load under way on another thread (the worker reading ahead) is waited for; when that one
    // came to nothing, the page is loaded here, so that it is missing only when a load of this
    // caller's own failed.
    while (!loaded) {
        const bool ownTry = loadPage(page);
        std::unique_lock<std::mutex> lock(docLock);
        pagesChanged.wait(lock, [&] { return inProgress.count(page) == 0; });
        loaded = ownTry || !inRangeLocked(page) || pages[page - 1] != nullptr;
    }
    std::lock_guard<std::mutex> lock(docLock);
    wanted.erase(wanted.find(page));
    if (!inRangeLocked(page))
        return nullptr;
    markRecentlyUsedLocked(page);
    return pages[page - 1];
}

CImageDoc::PageImage CImageDoc::peekPage(int page)
{
    {
        std::lock_guard<std::mutex> guard(docLock);
        if (!inRangeLocked(page))
            return nullptr;
        if (pages[page - 1]) {
            markRecentlyUsedLocked(page);
            return pages[page - 1];
        }
    }
    queuePage(page, shownLocked(page));
    return nullptr;
}

void CImageDoc::showPages(const void* view, int first, int last)
{
    std::vector<int> missing;
    std::vector<int> beside;
    {
        std::lock_guard<std::mutex> guard(docLock);
        const auto known = showing.find(view);
        const std::pair<int, int> range(first, last);
        if (known != showing.end() && known->second == range)
            return;
        if (first <= last)
            showing[view] = range;
        else
            showing.erase(view);
        std::set<int> now;
        for (const auto& shown : showing) {
            for (int page = std::max(1, shown.second.first);
                 page <= std::min(shown.second.second, static_cast<int>(pages.size())); ++page)
                now.insert(page);
        }
        bool entered = false;
        for (int page : now)
            entered = entered || shownPages.count(page) == 0;
        // A page out of view may be tried again when it comes back.
        for (auto it = emptyWhileShown.begin(); it != emptyWhileShown.end();)
            it = now.count(*it) ? std::next(it) : emptyWhileShown.erase(it);
        shownPages = std::move(now);
        if (entered)
            shownBudget.reset();
        for (int page : shownPages) {
            if (!pages[page - 1])
                missing.push_back(page);
        }
        for (int page : {first - 1, last + 1}) {
            if (first <= last && inRangeLocked(page) && !pages[page - 1])
                beside.push_back(page);
        }
    }
    // The pages shown first, in order; then those beside them.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        queuePage(*it, true);
    for (int page : beside)
        queuePage(page, false);
}

void CImageDoc::forgetView(const void* view)
{
    {
        std::lock_guard<std::mutex> guard(arrivedLock);
        arrivedListeners.erase(view);
    }
    showPages(view, 1, 0);
}

void CImageDoc::setPageArrived(const void* view, PageArrived arrived)
{
    std::lock_guard<std::mutex> guard(arrivedLock);
    arrivedListeners[view] = std::move(arrived);
}

void CImageDoc::tellArrived(const std::vector<int>& arrived)
{
    if (arrived.empty())
        return;
    // Under its lock: a view that goes waits until it has been told.
    std::lock_guard<std::mutex> guard(arrivedLock);
    for (const auto& listener : arrivedListeners) {
        for (int page : arrived)
            listener.second(page);
    }
}

std::shared_ptr<PictureBudget> CImageDoc::shownBudgetLocked()
{
    // Of the request's size: the time and memory the request's pictures may take, for the pages
    // shown together.
    if (!shownBudget)
        shownBudget = budget ? std::make_shared<PictureBudget>(budget->milliseconds(), budget->memory_bytes())
                             : std::make_shared<PictureBudget>();
    return shownBudget;
}

bool CImageDoc::queuePage(int page)
{
    return queuePage(page, false);
}

bool CImageDoc::queuePage(int page, bool urgent)
{
    {
        std::lock_guard<std::mutex> guard(docLock);
        if (!inRangeLocked(page) || pages[page - 1] || inProgress.count(page) || blankPages.count(page) ||
            emptyWhileShown.count(page))
            return false;
        markRecentlyUsedLocked(page);
    }
    {
        std::lock_guard<std::mutex> guard(queueLock);
        if (stopping)
            return false;
        const auto queued = std::find(renderQueue.begin(), renderQueue.end(), page);
        if (queued != renderQueue.end()) {
            if (!urgent)
                return true;
            renderQueue.erase(queued);
        }
        if (urgent)
            renderQueue.push_front(page);
        else
            renderQueue.push_back(page);
    }
    queueChanged.notify_all();
    return true;
}

void CImageDoc::workerLoop()
{
    std::unique_lock<std::mutex> lock(queueLock);
    for (;;) {
        queueChanged.wait(lock, [this] { return stopping || !renderQueue.empty(); });
        if (stopping)
            break;
        // Pages given as pictures go to the decoders side by side; a PDF's pages one by one, each
        // rendered by its own tool run.
        std::vector<int> batch;
        const std::size_t most = renderedPages ? 1 : std::size_t(PictureDecoder::most_decoders());
        while (!renderQueue.empty() && batch.size() < most) {
            batch.push_back(renderQueue.front());
            renderQueue.pop_front();
        }
        workerBusy = true;
        lock.unlock();
        {
            // The decoders this takes stay started while pages follow one batch after another.
            const Lectorn::PictureDecoding::Hold held(decoding);
            if (batch.size() > 1)
                loadPicturePages(batch);
            else
                loadPage(batch.front());
        }
        lock.lock();
        workerBusy = false;
        queueChanged.notify_all();
    }
    workerBusy = false;
    queueChanged.notify_all();
}

bool CImageDoc::loadPage(int page)
{
    QString pageRoot;
    int digits = 1;
    int shown = -1;
    {
        std::unique_lock<std::mutex> guard(docLock);
        if (!inRangeLocked(page) || pages[page - 1] || inProgress.count(page))
            return false;
        if (root.isEmpty()) {
            guard.unlock();
            loadPicturePages({page});
            return true;
        }
        inProgress.insert(page);
        ++pendingRenders;
        pageRoot = root;
        digits = digitsFor(static_cast<int>(pages.size()));
        shown = document;
    }
    std::string refusal;
    bool loaded = loadJpeg(page, pageRoot, digits, refusal);
    if (!loaded) {
        if (page > 2 || shown > 0) {
            renderPage(page, pageRoot);
            loaded = loadRenderedJpeg(page, pageRoot, digits, shown, refusal);
        } else {
            for (int tries = 0; tries < firstPagesTries && !loaded && !stopping; ++tries) {
                std::this_thread::sleep_for(firstPagesInterval);
                loaded = loadJpeg(page, pageRoot, digits, refusal);
            }
            if (!loaded && !stopping) {
                renderPage(page, pageRoot);
                loaded = loadRenderedJpeg(page, pageRoot, digits, shown, refusal);
            }
        }
    }
    if (!loaded && !stopping)
        std::fprintf(stderr, "Lectorn : page %d not rendered%s%s\n", page, refusal.empty() ? "" : ": ",
                     refusal.c_str());
    {
        std::lock_guard<std::mutex> guard(docLock);
        inProgress.erase(page);
        --pendingRenders;
        loaded = loaded && inRangeLocked(page) && pages[page - 1] != nullptr;
    }
    pagesChanged.notify_all();
    if (loaded)
        tellArrived({page});
    return true;
}

void CImageDoc::renderPage(int page, const QString& pageRoot)
{
    if (stopping)
        return;
    const QString pdf = pageRoot + QStringLiteral(".pdf");
    runTool(pdftool, {"-r", text(dpi), "-jpeg", "-f", text(page), "-l", text(page), pdf.toStdString()}, QString(), pdf,
            true);
}

bool CImageDoc::loadJpeg(int page, const QString& pageRoot, int digits, std::string& refusal)
{
    if (pageRoot.isEmpty())
        return false;
    const QString name = pageRoot + QLatin1Char('-') + QStringLiteral("%1").arg(page, digits, 10, QLatin1Char('0')) +
                         QStringLiteral(".jpg");
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The renderer may still be writing it: a JPEG is complete once it ends with its end
    // marker.
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[bytes.size() - 2]) != 0xFF ||
        static_cast<unsigned char>(bytes[bytes.size() - 1]) != 0xD9)
        return false;
    PictureDecoder::Result decoded = decodeShown({bytes, "jpeg"});
    if (decoded.picture.isNull()) {
        refusal = decoded.refusal;
        return false;
    }
    std::lock_guard<std::mutex> guard(docLock);
    if (!inRangeLocked(page) || root != pageRoot)
        return true;
    // The rendered page's own size replaces the announced one.
    const QSize own = decoded.picture.size();
    storePageLocked(page, std::make_shared<const QImage>(std::move(decoded.picture)), own);
    return true;
}

bool CImageDoc::loadRenderedJpeg(int page, const QString& pageRoot, int digits, int shown, std::string& refusal)
{
    // The whole-document render may have begun rewriting the file just as the page's own render
    // ended: the page is read again until that render has moved past this document (its tool
    // run has a time limit), then once more.
    for (;;) {
        const bool rewriting = wholeRenderDocument == shown;
        if (loadJpeg(page, pageRoot, digits, refusal))
            return true;
        if (!rewriting || stopping)
            return false;
        std::this_thread::sleep_for(firstPagesInterval);
    }
}

bool CImageDoc::storePageLocked(int page, PageImage picture, QSize own)
{
    const std::int64_t bytes = picture->sizeInBytes();
    evictLocked(page, bytes);
    std::int64_t shownHeld = 0;
    for (int other : shownPages) {
        if (other != page && inRangeLocked(other) && pages[other - 1])
            shownHeld += pages[other - 1]->sizeInBytes();
    }
    if (shownLocked(page) && shownHeld > 0 && shownHeld + bytes > pageCacheBytes) {
        // The pages shown beside it fill the cache: it stays empty while it is shown rather than
        // pushing out one shown, which would then be decoded again.
        std::fprintf(stderr,
                     "Lectorn : page %d left empty while shown, no room beside the pages shown ([lectorn] "
                     "mru_max_bytes)\n",
                     page);
        emptyWhileShown.insert(page);
        return false;
    }
    sizes[page - 1] = own;
    pages[page - 1] = std::move(picture);
    // Buffers drawn while it was empty are drawn again.
    ++pageChanges[page];
    markRecentlyUsedLocked(page);
    return true;
}

void CImageDoc::evictLocked(int incoming, std::int64_t incomingBytes)
{
    // Room for the incoming page, in pages and in bytes. A cache below one page still keeps
    // the current page, the pages shown and those being handed out, whatever their size.
    const int keep = std::max(1, pageCacheSize);
    int count = 0;
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i] && static_cast<int>(i) + 1 != incoming) {
            ++count;
            bytes += pages[i]->sizeInBytes();
        }
    }
    std::size_t visits = recentlyUsed.size();
    while ((count + 1 > keep || bytes + incomingBytes > pageCacheBytes) && visits-- > 0) {
        const int page = recentlyUsed.front();
        recentlyUsed.pop_front();
        if (page == current || page == incoming || wanted.count(page) || shownLocked(page)) {
            recentlyUsed.push_back(page);
            continue;
        }
        if (inRangeLocked(page) && pages[page - 1]) {
            --count;
            bytes -= pages[page - 1]->sizeInBytes();
            pages[page - 1].reset();
        }
    }
}

void CImageDoc::markRecentlyUsedLocked(int page)
{
    if (!recentlyUsed.empty() && recentlyUsed.back() == page)
        return;
    recentlyUsed.remove(page);
    recentlyUsed.push_back(page);
}

QSize CImageDoc::GetPageSize(int page) const
{
    std::lock_guard<std::mutex> guard(docLock);
    if (page == 0) {
        if (sizes.empty() || tops.size() != sizes.size())
            return QSize(0, 0);
        int width = 0;
        for (const QSize& size : sizes)
            width = std::max(width, size.width());
        return QSize(width, tops.back() + sizes.back().height());
    }
    if (page < 1 || page > static_cast<int>(sizes.size()))
        return QSize(0, 0);
    return sizes[page - 1];
}

int CImageDoc::GetPageTop(int page) const
{
    std::lock_guard<std::mutex> guard(docLock);
    if (page < 1 || page > static_cast<int>(tops.size()))
        return 0;
    return tops[page - 1];
}

int CImageDoc::GetPageBottom(int page) const
{
    std::lock_guard<std::mutex> guard(docLock);
    if (page < 1 || page > static_cast<int>(bottoms.size()))
        return 0;
    return bottoms[page - 1];
}

int CImageDoc::pageCount() const
{
    std::lock_guard<std::mutex> guard(docLock);
    return static_cast<int>(pages.size());
}

int CImageDoc::currentPage() const
{
    std::lock_guard<std::mutex> guard(docLock);
    return current;
}

void CImageDoc::setCurrentPage(int page)
{
    std::lock_guard<std::mutex> guard(docLock);
    current = page;
}

int CImageDoc::currentDocument() const
{
    std::lock_guard<std::mutex> guard(docLock);
    return document;
}

int CImageDoc::documentCount() const
{
    std::lock_guard<std::mutex> guard(docLock);
    return documents;
}

bool CImageDoc::isPageLoaded(int page) const
{
    std::lock_guard<std::mutex> guard(docLock);
    return inRangeLocked(page) && pages[page - 1] != nullptr;
}

void CImageDoc::waitIdle()
{
    {
        std::unique_lock<std::mutex> lock(queueLock);
        queueChanged.wait(lock, [this] { return !workerBusy && renderQueue.empty(); });
    }
    std::unique_lock<std::mutex> lock(docLock);
    pagesChanged.wait(lock, [this] { return pendingRenders == 0; });
}

SignatureEntry* CImageDoc::FirstUnsignedEntry()
{
    std::lock_guard<std::mutex> guard(docLock);
    for (SignatureEntry& entry : signatureEntries) {
        if (entry.status == 2)
            return &entry;
    }
    return nullptr;
}

void CImageDoc::CollectSignatureEntries()
{
    std::lock_guard<std::mutex> guard(docLock);
    signatureEntries.clear();
    if (!request->documents.empty()) {
        for (std::size_t i = 0; i < request->documents.size(); ++i) {
            for (SignatureEntry& entry : request->documents[i].signatures) {
                entry.documentIndex = static_cast<std::int32_t>(i);
                signatureEntries.push_back(entry);
            }
        }
    } else {
        for (SignatureEntry& entry : request->signatures) {
            entry.documentIndex = -1;
            signatureEntries.push_back(entry);
        }
    }
}

void CImageDoc::StoreSignatureEntries()
{
    std::lock_guard<std::mutex> guard(docLock);
    request->signatures.clear();
    for (DocumentEntry& entry : request->documents)
        entry.signatures.clear();
    for (const SignatureEntry& entry : signatureEntries) {
        const int index = entry.documentIndex;
        if (index >= 0 && index < static_cast<int>(request->documents.size()))
            request->documents[static_cast<std::size_t>(index)].signatures.push_back(entry);
        else
            request->signatures.push_back(entry);
    }
}
