#pragma once

#include <cstdint>

#include "viewer/LectornEvent.h"

struct PdfConfiguration;
namespace Lectorn {
class PictureDecoding;
}
namespace TORVEX {
namespace SignPad {
class PictureBudget;
}
}  // namespace TORVEX

// The document viewer as the main program sees it: the one object that the library
// libLectorn.so hands out through its only export, GetLectorn. The order of the operations is
// the order of the table both sides are built against; it never changes.
class ILectornInterface {
public:
    virtual ~ILectornInterface() = default;

    // Starts a viewing session on the calling thread (the viewer thread). The request stays the
    // caller's; it must live until Close returns, and the viewer rewrites its signature lists
    // and empties its PDF texts meanwhile. False: the documents could not be loaded.
    virtual bool Open(PdfConfiguration* request, bool stayOnTop) = 0;
    // Writes the viewer's entries back into the request, removes the windows and the document.
    virtual bool Close() = 0;
    // Waits for the next event for the caller (never null); the caller frees it with Destroy.
    virtual Lectorn::Event* WaitEvent() = 0;
    // After a field was signed through Event::entry: repaints the windows and gives input back.
    virtual bool Refresh() = 0;
    // Keeps its place in the table; does nothing.
    virtual bool ReservedOperation(std::int32_t first, std::int32_t second) = 0;
    // From any thread: asks the viewer thread to bring a window to the front, or to end the
    // waiting (WaitEvent answers ET_CANCELLED, also when it is entered later). 0 when there
    // has been no viewer thread to ask.
    virtual int BringRenderWindowToFront() = 0;
    virtual int BringSigningWindowToFront() = 0;
    virtual int Cancel() = 0;
    // True when the INI file names a page-information tool and a PDF-to-image renderer
    // (group "lectorn", keys "pdfinfo" and "pdftool") and both files exist. Any thread.
    virtual bool HasPdfTools() = 0;
    // True when no entry of the open session waits for a signature.
    virtual bool IsAllSigned() = 0;
    // Why the last Open returned false when the viewer refused the request's documents (a page
    // picture beyond a bound or limit): text valid until the next Open, empty otherwise.
    virtual const char* OpenError() { return ""; }
    // Called once right after GetLectorn, before any session: the program's picture decoding (see
    // Lectorn::PictureDecoding), which stays for the process. Null: the library's own.
    virtual void UsePictureDecoding(Lectorn::PictureDecoding* decoding) { (void)decoding; }
    // Open, with the pages given as pictures decoded under budget as they load: the budget of the
    // caller's request, which must live until Close returns (a page decoded again when shown is
    // held to the limits of one picture). Null: as Open, where those pages get a budget of their
    // own.
    virtual bool OpenWithBudget(PdfConfiguration* request, bool stayOnTop, TORVEX::SignPad::PictureBudget* budget)
    {
        (void)budget;
        return Open(request, stayOnTop);
    }
};
