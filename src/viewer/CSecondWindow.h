#pragma once

#include <QImage>
#include <QWidget>

class CImageDoc;

// A window of the viewer on the GUI thread: the render window on the PC's main screen or the
// signing window on the pad's display. It shows the current page of the document, scaled to
// its width. Closing it ends the session: ET_DONE when no field waits for a signature,
// ET_CANCELLED otherwise.
class CSecondWindow : public QWidget {
public:
    enum class Kind { Signing, Render };

    CSecondWindow(Kind kind, CImageDoc* document);

    Kind kind() const { return windowKind; }
    void setPadAspectRatio(double ratio) { padAspectRatio = ratio; }
    double aspectRatio() const { return padAspectRatio; }
    void setPartner(CSecondWindow* window) { partner = window; }
    // The page to show and the counters.
    void showPage(const QImage& page, int pageNumber, int pageCount);
    // Makes the window topmost (or not); restore also brings it back from being minimised.
    void setTopmost(bool on, bool restore = false);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    const Kind windowKind;
    CImageDoc* document;
    CSecondWindow* partner = nullptr;
    double padAspectRatio = 1.0;
    QImage page;
};
