#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "viewer/ILectornInterface.h"

class CImageDoc;
class CSecondWindow;
class CUnlockDlg;

namespace Lectorn {

// The viewer: one static object in the library for the whole process. A session runs on the
// thread that called Open (the viewer thread); the windows live on the GUI thread, where the
// viewer thread has their work done. Events of the windows and the requests of other threads
// reach the viewer thread through the application object's queue.
class CLectorn : public ILectornInterface {
public:
    static CLectorn& instance();

    bool Open(PdfConfiguration* request, bool stayOnTop) override;
    bool OpenWithBudget(PdfConfiguration* request, bool stayOnTop, TORVEX::SignPad::PictureBudget* budget) override;
    void UsePictureDecoding(PictureDecoding* decoding) override;
    bool Close() override;
    Event* WaitEvent() override;
    bool Refresh() override;
    bool ReservedOperation(std::int32_t first, std::int32_t second) override;
    int BringRenderWindowToFront() override;
    int BringSigningWindowToFront() override;
    int Cancel() override;
    // The tool check; its complaints go to standard error when they differ from those of
    // the previous check (so a caller that asks again and again does not fill the log).
    bool HasPdfTools() override;
    bool IsAllSigned() override;
    const char* OpenError() override;

    // The check itself, for given tool paths: true when both are named and exist. The
    // complaints, one line each, are appended to complaints.
    static bool toolsPresent(const QString& pdftool, const QString& pdfinfo, QByteArray& complaints);

    // Where the render window goes on a primary screen: width, x and y as a request gives
    // them (a fraction of the screen below 1, pixels from 1 on; width 0 or less: two thirds
    // of the screen; x below 0: centred), for a pad of the given aspect ratio (width ÷ height).
    static QRect renderWindowRect(const QRect& primary, double aspectRatio, double width, double x, double y);
    // The same made to fit room, the part of the screen the window's client area may take (the
    // screen's available area less the window manager's frame): a window that would not fit
    // gets the largest width whose height fits too, and the window is moved inside room, so
    // that its button bars are wholly on the screen.
    static QRect fittedRenderWindowRect(const QRect& primary, const QRect& room, double aspectRatio, double width,
                                        double x, double y);

    // The session's document and windows (viewer thread; null without a session).
    CImageDoc* document() const { return doc.get(); }
    CSecondWindow* renderWindow() const { return render; }
    CSecondWindow* signingWindow() const { return signing; }
    // The tablet-lock dialog (GUI thread; made on first use, then kept for the process).
    CUnlockDlg* unlockDialog();

private:
    CLectorn() = default;
    void updateWindows();
    // Fits the views, sets their zoom limits and starts the tablet lock (GUI thread).
    void startViews();
    void destroyWindows();

    bool stayOnTop = false;
    std::mutex threadLock;
    bool haveViewerThread = false;
    PdfConfiguration* request = nullptr;
    std::atomic<PictureDecoding*> decoding{nullptr};
    std::unique_ptr<CImageDoc> doc;
    std::string openError;
    CSecondWindow* render = nullptr;
    CSecondWindow* signing = nullptr;
    CUnlockDlg* unlockDlg = nullptr;

    std::mutex reportLock;
    QByteArray reported;  // the complaints last written
};

}  // namespace Lectorn

using Lectorn::CLectorn;
