#pragma once

#include <QWidget>

#include "viewer/CSecondView.h"

class CImageDoc;

// A window of the viewer on the GUI thread: the render window on the PC's main screen or the
// signing window on the pad's display. It shows the current page of the document, scaled to
// its width, zoomed and scrolled by the user, in its page view. Closing it ends the session: ET_DONE when no field
// waits for a signature, ET_CANCELLED otherwise.
class CSecondWindow : public QWidget {
public:
    enum class Kind { Signing, Render };

    CSecondWindow(Kind kind, CImageDoc* document, const CImageView::Settings& settings,
                  const CSecondView::FieldSettings& fields);

    Kind kind() const { return windowKind; }
    void setPadAspectRatio(double ratio) { padAspectRatio = ratio; }
    double aspectRatio() const { return padAspectRatio; }
    void setPartner(CSecondWindow* window);
    CSecondView* view() const { return pageView; }
    // The page counter.
    void showPageNumber(int pageNumber, int pageCount);
    // Makes the window topmost (or not); restore also brings it back from being minimised.
    void setTopmost(bool on, bool restore = false);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    const Kind windowKind;
    CImageDoc* document;
    CSecondWindow* partner = nullptr;
    double padAspectRatio = 1.0;
    CSecondView* pageView;
};
