#pragma once

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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
    // Shows document index (-1 the request's own PDF, 0.. its documents); always true. It waits
    // for the tools and decoders of its first page: never on the GUI thread, which asks for it
    // with SelectDocumentAside.
    bool SelectDocument(int index);
    // SelectDocument on a thread of the document's, then done there; a switch asked while another
    // runs follows it. Waits for nothing.
    void SelectDocumentAside(int index, std::function<void()> done);

    // The page's image (1-based), loaded now if needed, with its neighbour queued for the
    // worker; null outside 1..page count or when the page could not be had. It waits for the
    // page's decoder: never on the GUI thread, which takes what peekPage gives.
    PageImage GetPage(int page);
    // The page's image when it is loaded; otherwise null, and the page is asked of the worker
    // (unless it cannot be had, or cannot while it is shown). Waits for nothing.
    PageImage peekPage(int page);

    // The pages a view shows now, first..last (none when first > last). They stay loaded while
    // any view shows them, whatever the page cache's count (its bytes still bound them: a page
    // that does not fit beside the others shown stays empty while it is shown), and are loaded
    // before the others, side by side, under a budget of the request's size for the pages shown
    // together: a budget that starts anew when a page comes into view. A page the budget or the
    // cache's bytes left empty is not decoded again while it stays shown. Waits for nothing.
    void showPages(const void* view, int first, int last);
    // The view shows nothing any more and is told nothing more.
    void forgetView(const void* view);
    // Called, on the thread that loaded it, whenever a page's image has been loaded (with its
    // number); the view's until forgetView. Called without the document's lock held.
    using PageArrived = std::function<void(int page)>;
    void setPageArrived(const void* view, PageArrived arrived);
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

    // A Base64 picture decoded within the bounds every decoded picture keeps; null otherwise.
    // It waits for a decoder: never on the GUI thread.
    QImage decodeBase64Picture(const PictureText& base64);
    // Decodes the entries' pictures (of every document) that are not decoded yet, under budget
    // (null: the limits of each picture alone), so that the views draw them without decoding.
    // It waits for decoders: never on the GUI thread.
    void prepareFieldPictures(TORVEX::SignPad::PictureBudget* budget);
    // The picture of entries()[index] as prepareFieldPictures decoded it; null when it was not
    // decoded or the entry's picture changed since. Waits for nothing; the lock may be held.
    QImage fieldPicture(std::size_t index) const;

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
    // Loads the page unless it is loaded or being loaded (false: this call made no attempt).
    bool loadPage(int page);
    // Decodes the pages given as pictures among pages side by side, under the budget of the
    // pages shown.
    void loadPicturePages(const std::vector<int>& pages);
    bool loadPictures();
    // The sizes of the pictures of pdfPages at the indices given, read from their headers.
    std::vector<TORVEX::SignPad::PictureDecoder::Result> measurePictures(const std::vector<std::size_t>& given,
                                                                         TORVEX::SignPad::PictureBudget* loading);
    // The rendered page's picture, when its file is whole; why the decoder refused it in refusal.
    bool loadJpeg(int page, const QString& root, int digits, std::string& refusal);
    // loadJpeg after the page's own render, which writes the same file as the whole-document
    // render of document `shown`.
    bool loadRenderedJpeg(int page, const QString& root, int digits, int shown, std::string& refusal);
    // Keeps a page's picture and its own size (the picture may be scaled), letting older pages
    // go to make room for it. False when a page shown does not fit beside the others shown: it
    // stays empty while it is shown.
    bool storePageLocked(int page, PageImage picture, QSize own);
    bool shownLocked(int page) const { return shownPages.count(page) != 0; }
    // Tells the views that these pages arrived.
    void tellArrived(const std::vector<int>& pages);
    // The budget the pages shown now are decoded under.
    std::shared_ptr<TORVEX::SignPad::PictureBudget> shownBudgetLocked();
    // queuePage, at the queue's front when urgent.
    bool queuePage(int page, bool urgent);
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
    // The pages each view shows, and all of them together.
    std::map<const void*, std::pair<int, int>> showing;
    std::set<int> shownPages;
    // Pages left empty while they are shown (the budget of the pages shown, or no room).
    std::set<int> emptyWhileShown;
    std::shared_ptr<TORVEX::SignPad::PictureBudget> shownBudget;
    // Width a page's picture is scaled to when it is wider: the widest screen it can be shown on.
    const int shownWidth;
    // The entries' pictures, decoded; each with the text it was decoded from. Their own lock:
    // the views read them while they hold the document's.
    mutable std::mutex fieldLock;
    std::map<std::size_t, std::pair<PictureText, QImage>> fieldPictures;
    // Its own lock: views register and go on the GUI thread while pages arrive on others.
    mutable std::mutex arrivedLock;
    std::map<const void*, PageArrived> arrivedListeners;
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
    // The pages are a PDF's, rendered by the tools (not pictures of the request).
    std::atomic<bool> renderedPages{false};
    std::thread worker;
    std::thread wholeRender;
    std::thread switcher;  // the last SelectDocumentAside
    // The document whose pages the whole-document render is writing now.
    static constexpr int noWholeRender = -2;
    std::atomic<int> wholeRenderDocument{noWholeRender};

    class ToolSet;
    std::unique_ptr<ToolSet> tools;
};
