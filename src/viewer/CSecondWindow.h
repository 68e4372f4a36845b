#pragma once

#include <QFont>
#include <QWidget>
#include <array>
#include <functional>
#include <set>
#include <vector>

#include "viewer/CSecondView.h"

class CHoverButton;
class CImageDoc;
class QLineEdit;
struct PdfConfiguration;

// A window of the viewer on the GUI thread: the render window on the PC's main screen or the
// signing window on the pad's display. It carries a page view and a bar of buttons in six
// groups (zoom, paging, the field label with Sign and Confirm, marking, documents), shows the
// page and document counters and the label of the next field to sign, and keeps its view
// sized to the window (in the render window to the pad's aspect ratio as well). Confirm, like
// closing the window, ends the session: ET_DONE when no field waits for a signature,
// ET_CANCELLED otherwise.
class CSecondWindow : public QWidget {
public:
    enum class Kind { Signing, Render };

    // The controls, by their numbers.
    enum Control : int {
        ViewControl = 1000,
        ConfirmButton = 1001,
        ResetZoomButton = 1002,
        ZoomInButton = 1003,
        ZoomOutButton = 1004,
        PreviousPageButton = 1005,
        NextPageButton = 1006,
        MarkButton = 1009,
        PageCounter = 1011,
        DocumentCounter = 1012,
        FieldLabel = 1013,
        SignButton = 1014,
        NextDocumentButton = 1016,
        PreviousDocumentButton = 1017,
    };

    // The bar below the view (and, in the render window, its height above it too).
    static constexpr int barHeight = 36;
    static constexpr int largeBarHeight = 60;
    // The smallest size of the render window.
    static constexpr int minimumWidth = 700;
    static constexpr int minimumHeight = 400;

    // request: whose options choose the buttons shown (with the INI "buttons"); it stays the
    // caller's.
    CSecondWindow(Kind kind, CImageDoc* document, const PdfConfiguration* request, const CImageView::Settings& settings,
                  const CSecondView::FieldSettings& fields);

    Kind kind() const { return windowKind; }
    bool isSigningWindow() const { return windowKind == Kind::Signing; }
    void setPadAspectRatio(double ratio) { padAspectRatio = ratio > 0.0 ? ratio : 1.0; }
    double aspectRatio() const { return padAspectRatio; }
    // Links the two windows of a session (and their views); null unlinks.
    void setPartner(CSecondWindow* window);
    CSecondWindow* partnerWindow() const { return partner; }
    CSecondView* view() const { return pageView; }
    int currentBarHeight() const { return bar; }

    // Counters, page and document buttons and the field label, from the view's snapshot.
    void UpdateCounters();
    // Shows another document in both windows. The document is loaded off the GUI thread (its
    // tools and decoders are waited for there); meanwhile both views paint nothing and the
    // controls but Confirm do nothing. then runs once it is shown.
    void SwitchDocument(int index, std::function<void()> then = std::function<void()>());
    // Whether a document switch is under way.
    bool isSwitching() const { return switching; }
    void ResetZoom();
    void ApplyLayout(bool large);
    // Makes the window topmost (or not); restore also brings it back from being minimised.
    void setTopmost(bool on, bool restore = false);

    // Runs a control's command as its button would (the numbers above).
    void command(int control);
    // Whether the button code (17..42) of a control of this window is enabled.
    bool codeEnabled(int code) const { return enabledCodes.count(code) != 0; }
    CHoverButton* button(int control) const;
    QLineEdit* edit(int control) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Item {
        QWidget* window = nullptr;  // null: a gap
        int width = 0;
        int height = 0;
        int x = 0;
    };
    struct Group {
        std::vector<Item> items;
        int height = 0;
        void clear()
        {
            items.clear();
            height = 0;
        }
        void add(QWidget* window);
        void gap(int width);
        int width() const { return items.empty() ? 0 : items.back().x + items.back().width; }
    };

    void makeControls();
    void placeGroups();
    void relayout();
    void confirm();
    void sign();
    // The end of SwitchDocument, once the document is loaded.
    void documentSwitched(const std::function<void()>& then);
    void goToPage(int page);
    // The code of a control in this window's set (signing 17..29, render 30..42); 0 none.
    int codeOf(int control, bool asSigningView) const;
    bool follows(int control, bool asSigningView) const;
    QWidget* control(int id) const;
    void setControlVisible(int id, bool visible);

    const Kind windowKind;
    CImageDoc* document;
    const PdfConfiguration* request;
    CSecondWindow* partner = nullptr;
    double padAspectRatio = 1.0;
    bool large = false;
    int bar = barHeight;
    int viewTop = 0;
    QFont editFont;
    std::set<int> enabledCodes;
    std::array<Group, 6> groups;
    CSecondView* pageView;
    std::vector<std::pair<int, CHoverButton*>> buttons;
    std::vector<std::pair<int, QLineEdit*>> edits;
    bool switching = false;
};
