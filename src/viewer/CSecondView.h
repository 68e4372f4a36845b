#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "records/SignatureEntry.h"
#include "viewer/CImageView.h"

namespace Platform {
namespace Desktop {
class MessageEvent;
}
}  // namespace Platform

// The page view of a viewer window that knows the signature fields: it frames the fields that
// wait for a signature, draws the captured signatures into signed fields, lets the user choose
// a field, brings it into view magnified (zoom to sign) and raises ET_SIGN_REQUEST with the
// field's screen rectangles. It also lets the user draw marks over the pages.
//
// The view draws from a snapshot of the entries and the decoded signature images, both taken
// by LoadSignatureImages while the viewer thread waits for it; nothing the viewer thread or
// the main program changes afterwards is read while it may be changing. The overlay that the
// threads drawing buffers ahead read is a snapshot of its own, replaced whole.
class CSecondView : public CImageView {
public:
    struct FieldSettings {
        bool freeMode = false;
        bool freeModeMarked = false;
        double ztsLimit = 1.4;   // largest zoom to sign
        int ztsDurationMs = 40;  // animation time, 0 none
        QColor fieldColour = QColor(0x64, 0xFF, 0x64);
        int fieldWidth = 2;
        double markPenWidth = 10.0;
    };

    CSecondView(CImageDoc* document, const Settings& settings, const FieldSettings& fields, QWidget* parent = nullptr);
    ~CSecondView() override;

    CSecondView* partnerView() const;

    // The first waiting entry of the shown document whose client rectangle holds the point;
    // null when none. rect receives that rectangle.
    SignatureEntry* FieldAtPoint(QPoint client, QRectF* rect = nullptr) const;
    void RequestSign(SignatureEntry* entry);
    void ShowField(SignatureEntry* entry);
    double ZoomToSign(SignatureEntry* entry, bool animate);
    // Takes the snapshot of the entries and of their signature images, decoded before (viewer
    // thread waiting; CImageDoc::prepareFieldPictures); keeps x in range.
    void LoadSignatureImages();

    void setMarkMode(bool on) { markMode = on; }
    bool isMarkMode() const { return markMode; }
    // Ends the magnified picture and the lock (the refresh after a sign request).
    void endSignRequest();

    // The picture zoom to sign left on the window (null when none).
    bool isMagnified() const { return magnification > 0.0; }

    void ScrollToRelative(double x, double y, bool withPartner) override;
    void DrawOverlay(QPainter& painter, const QRect& target, double scale, int page) override;
    bool IsFreeMode() const override { return fields.freeMode; }
    bool IsFreeModeMarked() const override { return fields.freeModeMarked; }

    static const QColor markColour;
    static const QColor liveStrokeColour;
    static const QColor focusColour;

    // From the snapshot: the first entry of all documents that waits for a signature (null when
    // none), its id and document index, and whether the session has entries at all.
    SignatureEntry* firstWaitingEntry() const { return entryAt(firstWaiting); }
    const std::string& firstWaitingId() const { return waitingId; }
    int firstWaitingDocument() const { return waitingDocument; }
    bool hasEntries() const { return entryCount > 0; }

    // The field framed under the pointer in free mode (null when none).
    const SignatureEntry* hoveredField() const { return hovered; }

protected:
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct ShownEntry {
        std::size_t index = 0;  // in the document's list
        SignatureEntry entry;   // without its picture text
    };
    // What DrawOverlay draws, on the GUI thread and on the thread drawing buffers.
    struct Overlay {
        std::vector<ShownEntry> shown;
        std::size_t firstWaiting = 0;
        std::map<std::string, QImage> signatureImages;
    };

    bool penMessage(const Platform::Desktop::MessageEvent& message);
    void pointerDown(QPoint point);
    void pointerMove(QPoint point, bool leftHeld, bool rightHeld);
    void pointerUp(QPoint point);
    void hoverAt(QPoint point);
    void drawFocus();
    void selectAt(QPoint point);
    void strokePoint(QPoint point);
    void endStroke();
    void removeLastStroke(QPoint point);
    bool goToPage(int page);
    // The zoom to sign of the field: the field at 90 % of the client's width or 80 % of its
    // height, at most the limit.
    double signZoom(const ShownEntry& item) const;
    void scrollToSign(SignatureEntry* entry, double z, bool animate);
    void magnify(const QRectF& field, double ratio, bool animate);
    void drawMagnified(double ratio);
    const ShownEntry* shownOf(const SignatureEntry* entry) const;
    SignatureEntry* entryAt(std::size_t index) const;
    bool isTheSigningView() const;

    const FieldSettings fields;
    bool markMode = false;
    bool stroking = false;
    int strokePage = 0;
    QPoint lastMarkPoint;
    const SignatureEntry* hovered = nullptr;
    std::vector<ShownEntry> shown;
    // The first entry of all documents waiting for a signature, at the snapshot; none: size.
    std::size_t firstWaiting = 0;
    std::string waitingId;
    int waitingDocument = -1;
    std::size_t entryCount = 0;
    std::shared_ptr<const Overlay> overlay = std::make_shared<Overlay>();
    mutable std::mutex overlayLock;  // guards the pointer; the snapshot itself never changes
    // Zoom to sign: the picture at this ratio about this centre until the next refresh.
    double magnification = 0.0;
    QPointF magnifiedCentre;
    QRectF magnifiedClip;
};
