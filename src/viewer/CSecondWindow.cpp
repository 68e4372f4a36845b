/*
 * Builds the viewer's window out of tables: they say which buttons exist, which pictures and codes
 * they have and where they stand, and the constructor creates the controls before ApplyLayout
 * sizes and groups them. A click goes to command, which acts on the document and on both linked
 * views, then brings the counters up to date. Resizing leads through relayout, which fits the view
 * between the bars and moves the groups. Changing the document runs in two halves: SwitchDocument
 * blocks painting and commands, and documentSwitched, back on the GUI thread, reloads the views
 * and lifts the block. Confirm only pushes an event; the window does not close itself.
 */
#include "viewer/CSecondWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <algorithm>

#include "platform/desktop/GuiThread.h"
#include "records/CaptureNames.h"
#include "records/PdfConfiguration.h"
#include "viewer/CHoverButton.h"
#include "viewer/CImageDoc.h"
#include "viewer/CLectornApp.h"
#include "viewer/LectornTexts.h"

namespace {

// Colours of the windows: background and edit text.
const QColor backgroundColour(0x2C, 0x2C, 0x2C);
const QColor editTextColour(0xC0, 0xC0, 0xC0);

// Picture numbers of the buttons: normal and large.
struct Pictures {
    int control;
    int normal;
    int large;
};
// makeControls creates one button per row, so a control without a row here has no button, and
// button() returns null for it.
const Pictures buttonPictures[] = {
    {CSecondWindow::ConfirmButton, 353, 354},      {CSecondWindow::ResetZoomButton, 345, 346},
    {CSecondWindow::ZoomInButton, 333, 337},       {CSecondWindow::ZoomOutButton, 334, 338},
    {CSecondWindow::PreviousPageButton, 335, 339}, {CSecondWindow::NextPageButton, 336, 340},
    {CSecondWindow::MarkButton, 351, 352},         {CSecondWindow::SignButton, 347, 348},
    {CSecondWindow::NextDocumentButton, 341, 343}, {CSecondWindow::PreviousDocumentButton, 342, 344},
};
// Confirm with nothing left to sign, and next document on the last document.
const int confirmAllSigned = 349;
const int confirmAllSignedLarge = 350;
const int nextDocumentWraps = 355;
const int nextDocumentWrapsLarge = 356;
const int iconPicture = 317;

// The signing window's codes of the controls; the render window's are 13 higher.
struct Code {
    int control;
    int code;
};
// ApplyLayout walks this table to decide what is visible at first, and codeOf searches it. A
// control that is not listed gets code 0.
const Code signingCodes[] = {
    {CSecondWindow::ZoomInButton, OptionCode::LQ_BTN_DISPLAY_ZOOMIN},
    {CSecondWindow::ZoomOutButton, OptionCode::LQ_BTN_DISPLAY_ZOOMOUT},
    {CSecondWindow::ResetZoomButton, OptionCode::LQ_BTN_DISPLAY_ZOOMRESET},
    {CSecondWindow::PreviousPageButton, OptionCode::LQ_BTN_DISPLAY_PREVPAGE},
    {CSecondWindow::NextPageButton, OptionCode::LQ_BTN_DISPLAY_NEXTPAGE},
    {CSecondWindow::PageCounter, OptionCode::LQ_BTN_DISPLAY_NUMPAGE},
    {CSecondWindow::PreviousDocumentButton, OptionCode::LQ_BTN_DISPLAY_PREVDOC},
    {CSecondWindow::NextDocumentButton, OptionCode::LQ_BTN_DISPLAY_NEXTDOC},
    {CSecondWindow::DocumentCounter, OptionCode::LQ_BTN_DISPLAY_NUMDOC},
    {CSecondWindow::SignButton, OptionCode::LQ_BTN_DISPLAY_SIGN},
    {CSecondWindow::ConfirmButton, OptionCode::LQ_BTN_DISPLAY_CONFIRM},
    {CSecondWindow::MarkButton, OptionCode::LQ_BTN_DISPLAY_MARK},
    {CSecondWindow::FieldLabel, OptionCode::LQ_BTN_DISPLAY_SHOWSIGNATURE},
};
// One offset serves the whole table, so both sets of codes must keep the same order without holes:
// a signing code of 17 becomes 30 in the render window.
const int renderCodeOffset = OptionCode::LQ_BTN_PREVIEW_ZOOMIN - OptionCode::LQ_BTN_DISPLAY_ZOOMIN;

// Object names, by which tests and tools find the controls.
struct Name {
    int control;
    const char* name;
};
const Name controlNames[] = {
    {CSecondWindow::ConfirmButton, "confirmButton"},
    {CSecondWindow::ResetZoomButton, "resetZoomButton"},
    {CSecondWindow::ZoomInButton, "zoomInButton"},
    {CSecondWindow::ZoomOutButton, "zoomOutButton"},
    {CSecondWindow::PreviousPageButton, "previousPageButton"},
    {CSecondWindow::NextPageButton, "nextPageButton"},
    {CSecondWindow::MarkButton, "markButton"},
    {CSecondWindow::SignButton, "signButton"},
    {CSecondWindow::NextDocumentButton, "nextDocumentButton"},
    {CSecondWindow::PreviousDocumentButton, "previousDocumentButton"},
    {CSecondWindow::PageCounter, "pageCounter"},
    {CSecondWindow::DocumentCounter, "documentCounter"},
    {CSecondWindow::FieldLabel, "fieldLabel"},
};

// Dialog units of the templates ("MS Shell Dlg" 8 point: 6 × 13 pixel base units).
int dluX(int units)
{
    // Multiplies before dividing, so that only the final result is cut to a whole pixel: 81 units
    // give 486 / 4 = 121, whereas 81 / 4 * 6 would give 120.
    return units * 6 / 4;
}
int dluY(int units)
{
    return units * 13 / 8;
}

// Edit widths in dialog units: page counter, document counter, field label.
struct EditWidths {
    int page;
    int document;
    int label;
};
// In pixels the signing window's edits become 162, 90 and 189 wide, the render window's 121, 79
// and 198.
const EditWidths signingEditWidths{108, 60, 126};
const EditWidths renderEditWidths{81, 53, 132};
// The groups of each window: group number (0 top-left … 5 bottom-right), control and the gap
// before it, in their order.
struct Placement {
    // Groups 0 to 2 form the top row and 3 to 5 the bottom row, each as left, centre and right.
    // gapBefore is in pixels, unlike the edit widths, which are in dialog units.
    int group;
    int control;
    int gapBefore;
};
// Uses the bottom row only, which is why the signing window's view can start at the very top.
// Within a group the rows run from left to right.
const std::vector<Placement> signingLayout{
    {3, CSecondWindow::ZoomOutButton, 0},
    {3, CSecondWindow::ZoomInButton, 2},
    {3, CSecondWindow::ResetZoomButton, 2},
    {3, CSecondWindow::PreviousPageButton, 8},
    {3, CSecondWindow::PageCounter, 2},
    {3, CSecondWindow::NextPageButton, 2},
    {4, CSecondWindow::SignButton, 0},
    {4, CSecondWindow::FieldLabel, 2},
    {4, CSecondWindow::ConfirmButton, 2},
    {5, CSecondWindow::MarkButton, 0},
    {5, CSecondWindow::PreviousDocumentButton, 4},
    {5, CSecondWindow::DocumentCounter, 2},
    {5, CSecondWindow::NextDocumentButton, 2},
};
// Groups 0 to 2 stand above the view here, so this layout depends on the space that renderViewTop
// reserves: 20 units, or 32 pixels.
const std::vector<Placement> renderLayout{
    {0, CSecondWindow::ZoomOutButton, 0},
    {0, CSecondWindow::ZoomInButton, 2},
    {0, CSecondWindow::ResetZoomButton, 2},
    {0, CSecondWindow::MarkButton, 30},
    {1, CSecondWindow::FieldLabel, 0},
    {2, CSecondWindow::PreviousPageButton, 0},
    {2, CSecondWindow::PageCounter, 2},
    {2, CSecondWindow::NextPageButton, 2},
    {4, CSecondWindow::SignButton, 0},
    {4, CSecondWindow::ConfirmButton, 2},
    {5, CSecondWindow::PreviousDocumentButton, 0},
    {5, CSecondWindow::DocumentCounter, 2},
    {5, CSecondWindow::NextDocumentButton, 2},
};

// Where the view starts in the render window (the bar of the top groups above it).
const int renderViewTop = 20;

const int smallEditHeight = 28;
const int largeEditHeight = 42;
const int smallFontPoints = 18;
const int largeFontPoints = 24;
const char editFontFamily[] = "Arial";

const char* const markText = "Mark";
const char* const stopText = "Stop";

const char* const counterFormat = "%1/%2";

}  // namespace

// Both windows are top-level widgets without a parent. The view is a child of the window, so Qt
// deletes it together with the window. request may be null; then only the settings choose the
// buttons.
CSecondWindow::CSecondWindow(Kind kind, CImageDoc* document, const PdfConfiguration* request,
                             const CImageView::Settings& settings, const CSecondView::FieldSettings& fields)
    : QWidget(nullptr, kind == Kind::Signing
                           ? Qt::Window | Qt::FramelessWindowHint
                           : Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint),
      windowKind(kind),
      document(document),
      request(request),
      pageView(new CSecondView(document, settings, fields, this))
{
    setObjectName(kind == Kind::Signing ? QStringLiteral("LectornSigningWindow")
                                        : QStringLiteral("LectornRenderWindow"));
    if (kind == Kind::Render) {
        // No close button: the session ends by Confirm (a close that reaches it all the same
        // counts as Confirm).
        setWindowTitle(QString::fromUtf8("TORVEX Quorvane\u00AEZENTREL Lectorn"));
        setMinimumSize(minimumWidth, minimumHeight);
    } else {
        // Covers the pad's display and has no taskbar entry.
        setWindowFlag(Qt::Tool, true);
    }
    const QImage icon = LectornTexts::picture(iconPicture);
    if (!icon.isNull())
        setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    // Child widgets inherit this palette. With Base equal to Window, the frameless edits blend
    // into the bar and only their text stands out.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, backgroundColour);
    colours.setColor(QPalette::Base, backgroundColour);
    colours.setColor(QPalette::Text, editTextColour);
    setPalette(colours);
    setAutoFillBackground(true);
    pageView->setObjectName(QStringLiteral("LectornPageView"));

    enabledCodes = CLectornApp::instance().settings().enabledButtons;
    // The request can only add to the buttons enabled by the settings, never take one away. All
    // its option numbers go into the set, not just button codes, since codeEnabled merely asks
    // whether a number is present.
    if (request) {
        for (const std::int32_t option : request->options)
            enabledCodes.insert(option);
    }
    // The order matters: ApplyLayout uses the controls without checking for null and reads
    // enabledCodes, so both must be complete before it runs. Only the signing window can start
    // with the large layout.
    makeControls();
    viewTop = isSigningWindow() ? 0 : dluY(renderViewTop);
    ApplyLayout(isSigningWindow() && CLectornApp::instance().largePadDisplay());
}

void CSecondWindow::makeControls()
{
    for (const Pictures& picture : buttonPictures) {
        auto* made = new CHoverButton(isSigningWindow(), this);
        made->setProperty("controlId", picture.control);
        buttons.emplace_back(picture.control, made);
        // A copy for the lambda, which outlives the loop and so must not refer to the table row
        // through the loop variable.
        const int control = picture.control;
        connect(made, &QAbstractButton::clicked, this, [this, control] { command(control); });
    }
    for (int control : {PageCounter, DocumentCounter, FieldLabel}) {
        auto* made = new QLineEdit(this);
        made->setReadOnly(true);
        made->setAlignment(Qt::AlignCenter);
        made->setFrame(false);
        // A click on a counter must not take the keyboard focus from the page view.
        made->setFocusPolicy(Qt::NoFocus);
        made->setProperty("controlId", control);
        edits.emplace_back(control, made);
    }
    // The result of control() is used unchecked, so each name in the table needs a button or an
    // edit created above.
    for (const Name& name : controlNames)
        control(name.control)->setObjectName(QString::fromLatin1(name.name));
    button(ResetZoomButton)->setText(LectornTexts::text(LectornTexts::ResetText));
    button(SignButton)->setText(LectornTexts::text(LectornTexts::SignText));
    button(ConfirmButton)->setText(LectornTexts::text(LectornTexts::ConfirmText));
    button(MarkButton)->setText(LectornTexts::text(LectornTexts::MarkText));
    button(ZoomInButton)->setText(QStringLiteral("+"));
    button(ZoomOutButton)->setText(QStringLiteral("-"));
    button(PreviousPageButton)->setText(QStringLiteral("<"));
    button(NextPageButton)->setText(QStringLiteral(">"));
    button(NextDocumentButton)->setText(QStringLiteral(">>"));
    button(PreviousDocumentButton)->setText(QStringLiteral("<<"));
}

CHoverButton* CSecondWindow::button(int control) const
{
    for (const auto& item : buttons) {
        if (item.first == control)
            return item.second;
    }
    return nullptr;
}

// Like button(), returns null for a number that is not in its list; the callers here pass only the
// three edits made in makeControls.
QLineEdit* CSecondWindow::edit(int control) const
{
    for (const auto& item : edits) {
        if (item.first == control)
            return item.second;
    }
    return nullptr;
}

// Sets this window's pointer only. The other window's own pointer is untouched, so linking or
// unlinking a pair takes a call on each of them.
void CSecondWindow::setPartner(CSecondWindow* window)
{
    partner = window;
    pageView->setPartner(window ? window->view() : nullptr);
}

// ---- Layout

void CSecondWindow::Group::add(QWidget* window)
{
    // Copies the widget's present size; a later resize of the widget does not reach the group
    // until ApplyLayout fills it again. The item starts where the last one ends: after a control
    // 40 wide and a gap of 2, the next x is 42.
    Item item;
    item.window = window;
    item.width = window->width();
    item.height = window->height();
    item.x = width();
    items.push_back(item);
    height = std::max(height, item.height);
}

void CSecondWindow::Group::gap(int gapWidth)
{
    // A gap has no widget and height 0, so it moves the following items to the right without
    // affecting the height of the group.
    Item item;
    item.width = gapWidth;
    item.x = width();
    items.push_back(item);
}

void CSecondWindow::ApplyLayout(bool isLarge)
{
    // Pictures and edit sizes are set first because Group::add records the sizes as it finds them.
    // The method may run again with the other size, so the groups are emptied before they are
    // refilled.
    large = isLarge;
    for (const Pictures& picture : buttonPictures)
        button(picture.control)->SetBitmap(large ? picture.large : picture.normal);

    const EditWidths widths = isSigningWindow() ? signingEditWidths : renderEditWidths;
    const int editHeight = large ? largeEditHeight : smallEditHeight;
    bar = large ? largeBarHeight : barHeight;
    edit(PageCounter)->resize(dluX(widths.page), editHeight);
    edit(DocumentCounter)->resize(dluX(widths.document), editHeight);
    edit(FieldLabel)->resize(dluX(widths.label), editHeight);
    editFont = QFont(QString::fromLatin1(editFontFamily), large ? largeFontPoints : smallFontPoints);
    for (const auto& item : edits) {
        item.second->setEnabled(true);
        item.second->setFont(editFont);
    }

    for (Group& group : groups)
        group.clear();
    for (const Placement& place : isSigningWindow() ? signingLayout : renderLayout) {
        Group& group = groups[static_cast<std::size_t>(place.group)];
        if (place.gapBefore > 0)
            group.gap(place.gapBefore);
        group.add(control(place.control));
    }

    // Starts from the enabled codes alone, by the kind of window. UpdateCounters later narrows
    // this by page, document and signing state.
    for (const Code& code : signingCodes)
        setControlVisible(code.control, codeEnabled(codeOf(code.control, isSigningWindow())));
    placeGroups();
}

int CSecondWindow::codeOf(int control, bool asSigningView) const
{
    for (const Code& code : signingCodes) {
        if (code.control == control)
            return asSigningView ? code.code : code.code + renderCodeOffset;
    }
    return 0;
}

bool CSecondWindow::follows(int control, bool asSigningView) const
{
    // A control without a code asks for code 0, so it counts as enabled only if 0 itself is in the
    // set.
    return codeEnabled(codeOf(control, asSigningView));
}

QWidget* CSecondWindow::control(int id) const
{
    // Buttons are searched before edits. A number in neither list, such as ViewControl, gives
    // null.
    if (CHoverButton* found = button(id))
        return found;
    return edit(id);
}

void CSecondWindow::setControlVisible(int id, bool visible)
{
    if (QWidget* widget = control(id))
        widget->setVisible(visible);
}

void CSecondWindow::placeGroups()
{
    // Works from the recorded widths and ignores visibility, so a hidden button keeps its place
    // and its neighbours do not jump. In a window 700 wide, a group 200 wide starts at 0, 250 or
    // 500 for left, centre and right.
    const int cw = width();
    const int ch = height();
    for (std::size_t index = 0; index < groups.size(); ++index) {
        const Group& group = groups[index];
        int x = 0;
        if (index == 1 || index == 4)
            x = cw / 2 - group.width() / 2;
        else if (index == 2 || index == 5)
            x = cw - group.width();
        const int y = index <= 2 ? 0 : ch - group.height;
        for (const Item& item : group.items) {
            if (!item.window)
                continue;
            // Centres lower items in their group: an edit 28 high in a group 36 high sits 4 pixels
            // below the group's top.
            item.window->move(x + item.x, y + (group.height - item.height) / 2);
            item.window->update();
        }
    }
}

void CSecondWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void CSecondWindow::relayout()
{
    if (!pageView)
        return;
    pageView->ResetActivity();
    // While the view is locked its geometry must stay as it is, so a resize in that time changes
    // neither the view nor the groups.
    if (pageView->isLocked())
        return;
    const int cw = width();
    const int ch = height();
    // geometry().bottom() is the last row inside the view, hence the + 1. If the width matches and
    // the view ends exactly one bar above the lower edge, nothing needs to move, and the zoom and
    // scroll position are kept.
    if (pageView->width() == cw && ch == pageView->geometry().bottom() + 1 + bar)
        return;
    int viewHeight = ch - bar - viewTop;
    // The aspect ratio is width by height and applies to the view with both bars. At 700 × 600 and
    // a ratio of 1.6, the free height is 600 - 36 - 32 = 532, but 700 / 1.6 gives 437, less 68
    // leaves 369, so the view is 369 high.
    if (!isSigningWindow())
        viewHeight = std::min(viewHeight, static_cast<int>(cw / padAspectRatio) - bar - viewTop);
    // A very low window would give zero or a negative height; the view keeps at least one pixel.
    pageView->setGeometry(0, viewTop, cw, std::max(1, viewHeight));
    placeGroups();
    ResetZoom();
    UpdateCounters();
}

// ---- Counters

void CSecondWindow::UpdateCounters()
{
    if (!document)
        return;
    // Takes the role from the view and not from windowKind as ApplyLayout does, so a render window
    // whose view is the signing view follows the signing codes here.
    const bool asSigning = pageView->isSigningView();
    // Before a page is current the counter shows page 1. The document counter below does the same
    // for a negative index and for an empty list.
    const int page = document->currentPage() > 0 ? document->currentPage() : 1;
    const int pages = document->pageCount();
    edit(PageCounter)->setText(QString::fromLatin1(counterFormat).arg(page).arg(pages));

    CHoverButton* previous = button(PreviousPageButton);
    CHoverButton* next = button(NextPageButton);
    if (pages < 2) {
        previous->hide();
        next->hide();
    } else {
        // Each button needs both a page to go to and its enabled code: on page 1 of 3 only the
        // next button can appear.
        previous->setVisible(page > 1 && follows(PreviousPageButton, asSigning));
        next->setVisible(page < pages && follows(NextPageButton, asSigning));
    }

    QString label;
    CHoverButton* signButton = button(SignButton);
    CHoverButton* confirmButton = button(ConfirmButton);
    // Sets the ordinary Confirm picture again, since an earlier call may have put the all-signed
    // one there.
    if (pageView->firstWaitingEntry()) {
        // Each byte of the id is one character, shown as plain text.
        label = QString::fromLatin1(pageView->firstWaitingId().c_str());
        signButton->Enable();
        signButton->setVisible(follows(SignButton, asSigning));
        confirmButton->SetBitmap(large ? 354 : 353);
    } else if (pageView->hasEntries()) {
        label = LectornTexts::text(LectornTexts::AllSignedText);
        // Shown whether or not the label's code is enabled, so that the user sees that nothing is
        // left to sign.
        edit(FieldLabel)->show();
        signButton->hide();
        confirmButton->SetBitmap(large ? confirmAllSignedLarge : confirmAllSigned);
    }
    edit(FieldLabel)->setText(label);

    const int shown = document->currentDocument();
    const int documents = document->documentCount();
    edit(DocumentCounter)
        ->setText(QString::fromLatin1(counterFormat).arg(shown < 0 ? 1 : shown + 1).arg(documents > 0 ? documents : 1));
    CHoverButton* previousDocument = button(PreviousDocumentButton);
    CHoverButton* nextDocument = button(NextDocumentButton);
    if (documents < 2) {
        previousDocument->hide();
        nextDocument->hide();
    } else {
        previousDocument->setVisible(follows(PreviousDocumentButton, asSigning));
        nextDocument->setVisible(follows(NextDocumentButton, asSigning));
        // On the last document the button leads back to the first, and its picture says so. With
        // three documents this is index 2.
        const bool last = shown == documents - 1;
        nextDocument->SetBitmap(last ? (large ? nextDocumentWrapsLarge : nextDocumentWraps) : (large ? 343 : 341));
    }
    placeGroups();
}

// ---- Commands

void CSecondWindow::command(int control)
{
    // While another document is loaded, only Confirm (which may end the session) is taken.
    if (switching && control != ConfirmButton)
        return;
    // Confirm and Sign return from this first switch, so neither goes through the ResetActivity
    // call below.
    switch (control) {
        case ConfirmButton:
            confirm();
            pageView->setFocus();
            return;
        case SignButton:
            sign();
            return;
        default:
            break;
    }
    pageView->ResetActivity();
    // The view can have a partner even when this window has no partner window, so the view's own
    // link is the fallback.
    CSecondView* other = partner ? partner->view() : pageView->partnerView();
    switch (control) {
        case ResetZoomButton:
            ResetZoom();
            break;
        case ZoomInButton:
        case ZoomOutButton:
            // Zooms both views by the same step, then gives the focus to the one that acts as the
            // signing view.
            for (CSecondView* view : {pageView, other}) {
                if (!view)
                    continue;
                if (control == ZoomInButton)
                    view->ZoomIn();
                else
                    view->ZoomOut();
            }
            (pageView->isSigningView() || !other ? pageView : other)->setFocus();
            break;
        case PreviousPageButton:
            if (document->currentPage() >= 2)
                goToPage(document->currentPage() - 1);
            break;
        case NextPageButton:
            if (document->currentPage() < document->pageCount())
                goToPage(document->currentPage() + 1);
            break;
        case MarkButton: {
            // Switches only this window's view. The button names what the next press does: Stop
            // while marking is on.
            const bool on = !pageView->isMarkMode();
            pageView->setMarkMode(on);
            button(MarkButton)->setText(QString::fromLatin1(on ? stopText : markText));
            break;
        }
        case NextDocumentButton: {
            // Wraps round: from index 2 of 3, next is 3, which is out of range, so document 0
            // follows. The previous button does not wrap.
            const int next = document->currentDocument() + 1;
            SwitchDocument(next < document->documentCount() ? next : 0);
            break;
        }
        case PreviousDocumentButton:
            if (document->currentDocument() > 0)
                SwitchDocument(document->currentDocument() - 1);
            break;
        default:
            break;
    }
}

void CSecondWindow::goToPage(int page)
{
    // The page is set first because the counters of both windows read it from the document.
    document->setCurrentPage(page);
    UpdateCounters();
    if (partner)
        partner->UpdateCounters();
    // Page tops are in document units, so they are scaled to the view: a top of 1000 at scale 0.5
    // scrolls to 500.
    pageView->ScrollToPageTop(static_cast<int>(document->GetPageTop(page) * pageView->displayedScale()));
    pageView->viewport()->repaint();
    if (CSecondView* other = pageView->partnerView())
        other->viewport()->repaint();
    pageView->setFocus();
}

void CSecondWindow::confirm()
{
    // Judged by the view's snapshot, which covers all documents, so a field waiting in a document
    // not shown still makes this ET_CANCELLED.
    const bool waiting = pageView->firstWaitingEntry() != nullptr;
    CLectornApp::instance().PushEvent(new Lectorn::Event(waiting ? Lectorn::ET_CANCELLED : Lectorn::ET_DONE));
}

void CSecondWindow::sign()
{
    SignatureEntry* entry = pageView->firstWaitingEntry();
    if (!entry)
        return;
    const bool positionOnly = request && request->hasOption(OptionCode::SIGN_BUTTON_POSITION_ONLY);
    // show may run only after a document has loaded, and the view may be gone by then; the
    // QPointer turns null in that case.
    QPointer<CSecondView> view(pageView);
    const auto show = [view, entry, positionOnly] {
        if (!view)
            return;
        view->setFocus();
        if (positionOnly)
            view->ShowField(entry);
        else
            view->RequestSign(entry);
    };
    // A field in another document needs that document shown first, so the action is handed over as
    // the last step of the switch.
    if (pageView->firstWaitingDocument() != document->currentDocument())
        SwitchDocument(pageView->firstWaitingDocument(), show);
    else
        show();
}

void CSecondWindow::ResetZoom()
{
    // Fits both views, so that they stay alike, and leaves the focus with the signing view, or
    // with this view if it has no partner.
    pageView->Fit();
    if (CSecondView* other = pageView->partnerView())
        other->Fit();
    CSecondView* signingView =
        pageView->isSigningView() || !pageView->partnerView() ? pageView : pageView->partnerView();
    signingView->setFocus();
}

void CSecondWindow::SwitchDocument(int index, std::function<void()> then)
{
    CSecondView* other = pageView->partnerView();
    for (CSecondView* view : {pageView, other}) {
        if (!view)
            continue;
        // Stops a scroll still running and keeps both views from painting pages while the document
        // is being exchanged under them.
        view->stopInertia();
        view->setPaintingSuppressed(true);
        view->viewport()->update();
    }
    // Set in both windows, because the partner's buttons act on the same document. The flag is
    // tested in command, not here.
    switching = true;
    if (partner)
        partner->switching = true;
    QPointer<CSecondWindow> self(this);
    // The callback only posts on to the GUI thread, as widgets may be used only there. The window
    // is checked in the posted part; if it has been deleted, then does not run.
    document->SelectDocumentAside(index, [self, then = std::move(then)] {
        Platform::Desktop::postToGui([self, then] {
            if (self)
                self->documentSwitched(then);
        });
    });
}

void CSecondWindow::documentSwitched(const std::function<void()>& then)
{
    switching = false;
    if (partner)
        partner->switching = false;
    CSecondView* other = pageView->partnerView();
    // The snapshot of the fields follows the shown document.
    for (CSecondView* view : {pageView, other}) {
        if (!view)
            continue;
        // The new fields are loaded before the view is fitted and scrolled to its start, all while
        // painting is still suppressed, so no half-changed state appears.
        view->LoadSignatureImages();
        view->Fit();
        view->scrollTo(0, 0);
    }
    pageView->setFocus();
    UpdateCounters();
    // repaint draws at once, whereas update would only queue a paint event. Suppression must end
    // first or the new page would not be drawn.
    pageView->setPaintingSuppressed(false);
    pageView->viewport()->repaint();
    if (partner) {
        partner->view()->setPaintingSuppressed(false);
        partner->UpdateCounters();
        partner->view()->viewport()->repaint();
    } else if (other) {
        other->setPaintingSuppressed(false);
        other->viewport()->repaint();
    }
    // Runs last, because Fit and scrollTo above would undo the position that a pending sign action
    // sets.
    if (then)
        then();
}

// ---- Window

void CSecondWindow::setTopmost(bool on, bool restore)
{
    // Read before the flag changes, since Qt hides a window when its flags are set. A window that
    // was hidden stays hidden unless restore is set.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (restore && isMinimized())
        showNormal();
    if (visible || restore)
        show();
    raise();
}

void CSecondWindow::closeEvent(QCloseEvent* event)
{
    // The window stays; the viewer thread ends the session and removes it.
    event->ignore();
    confirm();
}
