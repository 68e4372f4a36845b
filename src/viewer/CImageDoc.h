#pragma once

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "records/SignatureEntry.h"
#include "signpad/PictureDecoder.h"

struct PdfConfiguration;
namespace Lectorn {
class PictureDecoding;
}

// The document of one viewing session: the pages of the request's documents as images, laid
// out one below the other with a 20-pixel gap. Pages come from the request's Base64 images or
// from its Base64 PDFs, which are written to a private temporary folder and rendered to JPEG
// files by the two PDF tools of the INI file. Every picture is decoded by the pad library's
// PictureDecoder, within its bounds and limits, through the decoding given (the program's, when
// the program loaded the viewer). The pages given as pictures are only measured at load, under the
// budget given, the request's; a picture decoded to be shown (every page, the first at once, a
// rendered page, a field's picture) is held to the limits of one picture. A worker thread loads the page after
// (or before) the one asked for, a whole-document render runs ahead of the user, and at most
// "mru_max" page images of at most "mru_max_bytes" in all stay loaded (the current page and
// those being handed out whatever their size); a page let go is decoded again when it is shown.
// The document also keeps
// the viewer's own copy of the signature entries, written back into the request at the end.
//
// The document's lock guards the pages, their sizes and layout, the entries' list and the
// page bookkeeping; the views take it (through lock()) to read what workers may change.
class CImageDoc {
public:
    using PageImage = std::shared_ptr<const QImage>;

    // Starts the worker; the request stays the caller's and must outlive the document, as do
    // decoding and budget. Null decoding: the viewer's own; null budget: the pages loaded get a
    // budget of their own, the others the limits of each picture alone.
    explicit CImageDoc(PdfConfiguration* request, Lectorn::PictureDecoding* decoding = nullptr,
                       TORVEX::SignPad::PictureBudget* budget = nullptr);
    // Stops the workers and any running tool, waits for them, and removes the temporary folder.
    ~CImageDoc();
    CImageDoc(const CImageDoc&) = delete;
    CImageDoc& operator=(const CImageDoc&) = delete;

    // Loads the request. False: it carries PDFs but the PDF tools are not configured, or the
    // request's budget was spent measuring its pages (lastError() says which and why).
    bool LoadDocument();
    // Why LoadDocument refused the request's pictures; empty otherwise.
    std::string lastError() const;
    // Shows document index (-1 the request's own PDF, 0.. its documents); always true.
    bool SelectDocument(int index);

    // The page's image (1-based), loaded now if needed, with its neighbour queued for the
    // worker; null outside 1..page count or when the page could not be had.
    PageImage GetPage(int page);
    // Size of the page in pixels; page 0: the whole document. Empty outside the range.
    QSize GetPageSize(int page) const;
    // Top edge of the page in the layout; 0 outside the range.
    int GetPageTop(int page) const;
    // Last row of the page's band, the gap below it included; 0 outside the range.
    int GetPageBottom(int page) const;

    int pageCount() const;
    int currentPage() const;
    void setCurrentPage(int page);
    int currentDocument() const;
    // The same, for a caller that holds lock().
    int currentDocumentLocked() const { return document; }
    int documentCount() const;
    // Whether the page's image is loaded (no loading).
    bool isPageLoaded(int page) const;
    // Waits until no page is loading and the worker is idle.
    void waitIdle();

    // The first entry waiting for a signature (status 2), or null. Its address stays valid
    // for the session.
    SignatureEntry* FirstUnsignedEntry();
    std::vector<SignatureEntry>& entries() { return signatureEntries; }
    // Copies the request's entries in (each gets its document index) and back out again, each
    // to the list its document index names.
    void CollectSignatureEntries();
    void StoreSignatureEntries();

    // Queues the page for the worker; false when it is out of range, loaded or loading.
    bool queuePage(int page);

    std::mutex& lock() const { return docLock; }

    // Marks: free-hand strokes drawn over a page, in page pixels at scale 1 with y from the
    // page's top. They belong to the shown document and go with it.
    using Stroke = std::vector<QPointF>;
    // Adds the point to the page's last stroke, or to a new one when startStroke is set or the
    // page has none yet.
    void addStrokePoint(int page, QPointF point, bool startStroke);
    // False when the page has no stroke.
    bool removeLastStroke(int page);
    std::vector<Stroke> strokesOf(int page) const;

    // Page buffers drawn before the page last changed (a mark, a signature image, another
    // document) are drawn again: a buffer remembers the generation it was drawn at.
    void MarkPageDirty(int page);
    void MarkAllPagesDirty();
    std::uint64_t pageGeneration(int page) const;

    // The user's last input, in milliseconds of the steady clock; the tablet lock watches it.
    void ResetActivity(std::uint32_t now);
    std::uint32_t lastActivity() const { return activityTick.load(); }
    static std::uint32_t tickNow();

    // A Base64 picture decoded within the bounds every decoded picture keeps, under the
    // session's budget; null otherwise. The document's lock may be held.
    QImage decodeBase64Picture(const PictureText& base64);

    // Set when a sign request is handed out; selections are ignored until the refresh clears it.
    std::atomic<bool> signRequestPending{false};

    // The private folder the PDFs and page images go to, and the root of document index
    // (<root>.pdf, <root>info.txt, <root>-<n>.jpg).
    static QString temporaryFolder();
    static QString rootOf(int index);

private:
    bool writePdfFiles();
    bool writePdfFile(std::string& base64, const QString& root);
    void readPageInfo();
    void computeLayout();
    void reset();
    void loadPage(int page);
    bool loadPictures();
    bool loadPicture(int page);
    bool loadJpeg(int page, const QString& root, int digits);
    // loadJpeg after the page's own render, which writes the same file as the whole-document
    // render of document `shown`.
    bool loadRenderedJpeg(int page, const QString& root, int digits, int shown);
    // Keeps a page's picture (and its size), letting older pages go to make room for it.
    void storePageLocked(int page, PageImage picture);
    void renderPage(int page, const QString& root);
    // Lets the least recently used pages go until the incoming page fits the cache.
    void evictLocked(int incoming, std::int64_t incomingBytes);
    void markRecentlyUsedLocked(int page);
    bool inRangeLocked(int page) const { return page >= 1 && page <= static_cast<int>(pages.size()); }
    void workerLoop();
    void renderWholeDocuments(int first);
    // Runs a tool that stop() can end; false when it could not be started. It runs on the
    // document pdf under the renderer's address space, held to reading pdf and, when it writes
    // pages beside it (writesBeside), to writing in pdf's folder.
    bool runTool(const QString& program, const std::vector<std::string>& arguments, const QString& outputFile,
                 const QString& pdf, bool writesBeside);
    void stopTools();
    static void removeTemporaryFolder();
    // A picture decoded to be shown (a page again, a rendered page, a field's picture).
    TORVEX::SignPad::PictureDecoder::Result decodeShown(const TORVEX::SignPad::PictureDecoder::Job& job);

    PdfConfiguration* request;
    Lectorn::PictureDecoding& decoding;
    TORVEX::SignPad::PictureBudget* const budget;
    const int dpi;
    const int pageCacheSize;
    const std::int64_t pageCacheBytes;
    const int toolTimeoutMs;
    const qint64 toolAddressSpace;
    const QString pdftool;
    const QString pdfinfo;

    mutable std::mutex docLock;
    std::condition_variable pagesChanged;  // a load ended
    int documents = 0;
    int document = -1;
    int current = 1;
    QString root;
    std::vector<PageImage> pages;
    std::vector<QSize> sizes;
    std::vector<std::size_t> pictureSources;  // of each page of pictures: its index in pdfPages
    std::set<int> blankPages;                 // pages whose picture is no picture
    // Its own lock: a field's picture is decoded while the document's lock is held.
    mutable std::mutex errorLock;
    std::string loadError;
    std::vector<int> tops;
    std::vector<int> bottoms;
    std::list<int> recentlyUsed;  // most recent last
    std::set<int> inProgress;
    std::multiset<int> wanted;  // pages a GetPage waits for
    int pendingRenders = 0;
    std::vector<SignatureEntry> signatureEntries;
    std::map<int, std::vector<Stroke>> marks;
    std::map<int, std::uint32_t> pageChanges;
    std::uint32_t layoutChanges = 0;
    std::atomic<std::uint32_t> activityTick{0};

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<int> renderQueue;
    bool workerBusy = false;
    std::atomic<bool> stopping{false};
    std::thread worker;
    std::thread wholeRender;
    // The document whose pages the whole-document render is writing now.
    static constexpr int noWholeRender = -2;
    std::atomic<int> wholeRenderDocument{noWholeRender};

    class ToolSet;
    std::unique_ptr<ToolSet> tools;
};
