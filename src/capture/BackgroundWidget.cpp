/*
 * Builds and runs one dimmed full-screen window whose graphics view shows a Designer form, with a
 * separate signing window floating over the form's frame. The constructor picks and loads the
 * form, then connects its buttons to the pad GUI. Sizing or placing the form puts it into the
 * scene through a proxy, and placement moves the signing window to match. Turning the form rotates
 * the view and places it again, so the rotation flag and the view's transform must change
 * together. Closing reports a cancel unless the owner is already closing.
 */
#include "capture/BackgroundWidget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QUiLoader>
#include <QVBoxLayout>

#include "base/LogFormat.h"
#include "capture/SignPadBackground.h"
#include "capture/SignPadGUI.h"
#include "capture/SignWidget.h"
#include "signpad/EventAction.h"

namespace {

using TORVEX::SignPad::EventAction;

// Frameless tool-tip windows that stay on top of everything else.
constexpr Qt::WindowFlags kWindowFlags = Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

// Screens narrower than this show the document-view form with the small buttons.
constexpr int kBigFormMinWidth = 1901;

// Rounds of event processing a closing window waits for its Cancel button to disappear.
constexpr int kCloseRounds = 20;

// How dark the window makes its screen.
constexpr double kDocViewOpacity = 0.1;
constexpr double kPrimaryOpacity = 0.85;
constexpr double kSecondaryOpacity = 1.0;

const char* const kSignForm = ":/src/app/nubro/signwidget.ui";
const char* const kDocViewForm = ":/src/app/nubro/docviewsignwidget.ui";
const char* const kDocViewBigForm = ":/src/app/nubro/docviewsignwidget_big.ui";

// Gives -1 when there is no primary screen, since the null pointer is not in the list.
int primaryScreenNumber()
{
    return QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen());
}

// A number outside the screen list falls back to the primary screen's geometry, and to an empty
// rectangle when there is no screen at all.
QRect screenGeometry(int screen)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screen >= 0 && screen < screens.size())
        return screens.at(screen)->geometry();
    return QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect();
}

}  // namespace

// The order matters: the view and scene must exist before they are configured, the screen's size
// is needed to choose the form, and the form must be loaded before its frame and buttons are
// checked.
BackgroundWidget::BackgroundWidget(SignPadBackground* owner, bool docView, int screen)
    : QWidget(nullptr), owner(owner), docView_(docView), screen(screen)
{
    hide();
    setupHolder();
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(kWindowFlags);

    primary = screen == primaryScreenNumber();
    screenRect_ = screenGeometry(screen);

    // In document view the primary screen gets the small form whatever its width. A secondary
    // screen 1900 pixels wide gets it too, while one of 1920 gets the big form.
    if (!docView)
        formFile_ = kSignForm;
    else if (primary || screenRect_.width() < kBigFormMinWidth)
        formFile_ = kDocViewForm;
    else
        formFile_ = kDocViewBigForm;
    loadForm();

    signWidget_ = new SignWidget(docView, this);
    signWidget_->setAttribute(Qt::WA_NativeWindow, true);
    signWidget_->setAttribute(Qt::WA_TranslucentBackground, false);
    // These flags make the signing widget a top-level window although this widget is its parent,
    // which is why placeForm() moves it in global coordinates.
    signWidget_->setWindowFlags(kWindowFlags);

    graphicsView_->setScene(scene);
    // Without scroll bars the viewport keeps the view's full area, so the mapping between scene
    // and screen is not narrowed or scrolled by them.
    graphicsView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    graphicsView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setGeometry(screenRect_);

    if (!signFrame)
        qWarning("Sign frame not found in form design");
    if (!cancelButton)
        qWarning("Cancel button not found in form design");
    if (!confirmButton)
        qWarning("Confirm button not found in form design");
    if (!retryButton)
        qWarning("Retry button not found in form design");
    if (!rotateButton)
        qWarning("Rotate button not found in form design");

    // The buttons act on the pad GUI that owns the windows; windows made without it (as in a
    // test of their layout) only show.
    if (auto* gui = qobject_cast<SignPadGUI*>(owner ? owner->parent() : nullptr)) {
        if (cancelButton)
            connect(cancelButton, &QPushButton::clicked, gui, &SignPadGUI::cancelClicked);
        if (confirmButton)
            connect(confirmButton, &QPushButton::clicked, gui, &SignPadGUI::confirmClicked);
        if (retryButton)
            connect(retryButton, &QPushButton::clicked, gui, &SignPadGUI::retryClicked);
        if (rotateButton)
            connect(rotateButton, &QPushButton::clicked, gui, &SignPadGUI::rotateClicked);
        connect(signWidget_, &SignWidget::renderRepaint, gui, &SignPadGUI::renderRepaint);
        // Escape in the signing window takes the same path as a click on Cancel.
        connect(signWidget_, &SignWidget::EscPressSignal, gui, &SignPadGUI::cancelClicked);
    }
    logDebugFormat("BackgroundWidget() called");
}

// Once embedded, the form belongs to the proxy; before that it has no parent and must be deleted
// directly. Deleting both would free the form twice.
BackgroundWidget::~BackgroundWidget()
{
    logDebugFormat("~BackgroundWidget() called");
    if (proxy)
        delete proxy;  // deletes the form with it
    else
        delete form_;
    // Deleting a child takes it off its parent's list, so the QWidget destructor does not delete
    // it again.
    delete signWidget_;
}

void BackgroundWidget::setupHolder()
{
    setObjectName(QStringLiteral("SignpadBackground"));
    resize(908, 621);
    setWindowTitle(QStringLiteral("Form"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    graphicsView_ = new QGraphicsView(this);
    graphicsView_->setObjectName(QStringLiteral("graphicsView"));
    graphicsView_->setStyleSheet(QStringLiteral("background-color: transparent;\nborder-style:none;\n"));
    layout->addWidget(graphicsView_);
    scene = new QGraphicsScene(this);
}

void BackgroundWidget::loadForm()
{
    QFile file(formFile_);
    if (file.open(QIODevice::ReadOnly)) {
        QUiLoader loader;
        // Loaded without a parent because a graphics scene can embed top-level widgets only.
        form_ = loader.load(&file, nullptr);
    }
    if (!form_) {
        logFormat(QtCriticalMsg, "BackgroundWidget: cannot load the form %s", qUtf8Printable(formFile_));
        // An empty widget takes the form's place so that the other methods can use form_ without a
        // null test. Its lookups below find nothing, and the frame and button pointers stay null.
        form_ = new QWidget;
    }
    form_->setAttribute(Qt::WA_TranslucentBackground);
    signFrame = form_->findChild<QWidget*>(QStringLiteral("signFrame"));
    confirmButton = form_->findChild<QPushButton*>(QStringLiteral("confirmButton"));
    cancelButton = form_->findChild<QPushButton*>(QStringLiteral("cancelButton"));
    retryButton = form_->findChild<QPushButton*>(QStringLiteral("retryButton"));
    rotateButton = form_->findChild<QPushButton*>(QStringLiteral("rotateButton"));
    signLabel = form_->findChild<QLabel*>(QStringLiteral("signLabel"));
    hideButtons();
}

void BackgroundWidget::hideButtons()
{
    for (QPushButton* button : {confirmButton.data(), cancelButton.data(), retryButton.data(), rotateButton.data()}) {
        if (button) {
            // Clearing the hover flag keeps a button that vanished under the cursor from being
            // drawn as hovered when it is shown again.
            button->setAttribute(Qt::WA_UnderMouse, false);
            button->hide();
        }
    }
}

QPushButton* BackgroundWidget::buttonOf(int action) const
{
    switch (action) {
        case EventAction::CONFIRMSIGNATURE:
            return confirmButton;
        case EventAction::CANCEL:
            return cancelButton;
        case EventAction::RETRY:
            return retryButton;
        case EventAction::ROTATESCREEN:
            return rotateButton;
        default:
            return nullptr;
    }
}

// An action without a button, or one whose button the form lacks, is logged and otherwise ignored.
void BackgroundWidget::setButtonVisible(int action, bool visible)
{
    QPushButton* button = buttonOf(action);
    if (!button) {
        qWarning("Button of action type %d not found", action);
        return;
    }
    button->setVisible(visible);
    button->setAttribute(Qt::WA_UnderMouse, false);
}

void BackgroundWidget::setFormSize(int width, int height)
{
    // The form enters the scene here or in placeForm(), whichever runs first, and this happens
    // before the size check so that an unchanged size still leaves a proxy.
    if (!proxy)
        proxy = scene->addWidget(form_);
    if (width == formWidth && height == formHeight)
        return;
    // With this constraint the form takes its layout's size hint, so fixing the size of the
    // signing frame determines the size of the whole form.
    if (form_->layout())
        form_->layout()->setSizeConstraint(QLayout::SetFixedSize);
    if (signFrame)
        signFrame->setFixedSize(width, height);
    signWidget_->setFixedSize(width, height);
    form_->adjustSize();
    if (form_->layout())
        form_->layout()->update();
    formWidth = width;
    formHeight = height;
}

void BackgroundWidget::showWindow()
{
    // The form stays hidden while the window first appears, so the dimmed background is painted
    // before placeForm() shows the form.
    form_->hide();
    show();
    raise();
    repaint();
}

void BackgroundWidget::placeForm(QPoint pos)
{
    // The cursor position is saved here and restored at the end, so showing and activating windows
    // leaves the pointer where it was.
    const QPoint cursor = QCursor::pos();
    signWidget_->docView = docView_;
    setGeometry(screenRect_);
    // A fixed scene rectangle keeps a form that reaches past the screen from enlarging the scene
    // and shifting the mapping.
    scene->setSceneRect(screenRect_);

    if (!proxy)
        proxy = scene->addWidget(form_);
    proxy->setPos(pos);
    if (!isVisible())
        showWindow();
    form_->show();

    // The SignWidget covers the signing frame, on screen.
    const QRectF bounds = proxy->boundingRect();
    // Turned by 180 degrees, the form's bottom-right corner is the one seen at the top left, so
    // that corner is mapped instead.
    const QPointF corner = proxy->mapToScene(rotated_ ? bounds.bottomRight() : bounds.topLeft());
    QPoint global = graphicsView_->viewport()->mapToGlobal(graphicsView_->mapFromScene(corner));
    if (signFrame) {
        // Turned half round, the frame's bottom-right pixel shows at its top-left on screen.
        const QRect frame = signFrame->geometry();
        // Example: a form of 800 x 600 with a 600 x 300 frame at (100, 50) has frame.right() 699
        // and frame.bottom() 349, so the rotated offset is (100, 250).
        global += rotated_ ? QPoint(form_->width() - 1 - frame.right(), form_->height() - 1 - frame.bottom())
                           : frame.topLeft();
    }
    signWidget_->move(global);

    update();
    QCursor::setPos(cursor);
}

// The view turns the scene about the screen's centre, so a form centred in the scene stays
// centred on screen when turned.
void BackgroundWidget::centerForm()
{
    // On a 1920 x 1080 screen at the origin the centre is (959, 539), so an 800 x 600 form goes to
    // (559, 239).
    const QPoint c = screenRect_.center();
    placeForm(QPoint(static_cast<int>(c.x() - form_->width() * 0.5), static_cast<int>(c.y() - form_->height() * 0.5)));
}

QPoint BackgroundWidget::signFrameOffset() const
{
    if (!signFrame)
        return QPoint(0, 0);
    const QRect frame = signFrame->geometry();
    return rotated_ ? frame.bottomRight() : frame.topLeft();
}

void BackgroundWidget::releaseSystemWindow()
{
    // A visible window is left alone, and so is one whose system window does not exist.
    if (!isVisible() && testAttribute(Qt::WA_WState_Created))
        destroy();
}

void BackgroundWidget::rotate()
{
    form_->hide();
    rotated_ = !rotated_;
    // The view's transform accumulates: a second call makes a full turn and brings the form
    // upright again, in step with rotated_.
    graphicsView_->rotate(180);
    centerForm();
}

// QWidget::update() is not virtual, so a call through a QWidget pointer reaches Qt's version
// instead. The signing window is raised last to end up above this window, and the signal then asks
// the GUI to redraw.
void BackgroundWidget::update()
{
    raise();
    activateWindow();
    repaint();
    scene->update();
    form_->raise();
    form_->repaint();
    signWidget_->show();
    signWidget_->raise();
    signWidget_->activateWindow();
    signWidget_->repaint();
    emit signWidget_->renderRepaint();
}

bool BackgroundWidget::clickAt(int x, int y)
{
    if (rotated_ || !proxy)
        return false;
    // Scene and screen coordinates agree, so subtracting the form's corner gives the point inside
    // the form. childAt() passes over hidden widgets, so a hidden button cannot be hit.
    const QRect geometry = proxy->sceneBoundingRect().toRect();
    if (!geometry.contains(x, y))
        return false;
    auto* button = qobject_cast<QPushButton*>(form_->childAt(QPoint(x, y) - geometry.topLeft()));
    if (!button)
        return false;
    button->click();
    return true;
}

void BackgroundWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Document view comes first and keeps its light shade on whichever screen it is; otherwise the
    // secondary screen is painted fully black.
    painter.setOpacity(docView_ ? kDocViewOpacity : primary ? kPrimaryOpacity : kSecondaryOpacity);
    painter.fillRect(rect(), Qt::black);
    event->accept();
    signWidget_->raise();
}

void BackgroundWidget::closeEvent(QCloseEvent* event)
{
    // The cancel is reported before the form is hidden. Emitting clicked() directly works on a
    // disabled button as well, where click() would do nothing; a form without Cancel calls the GUI
    // itself.
    logDebugFormat("BackgroundWidget::closeEvent()");
    // Closed by the user or the system, not by the program: the capture is cancelled.
    if (owner && owner->isOpen() && !owner->isClosing()) {
        if (cancelButton)
            emit cancelButton->clicked();
        else if (auto* gui = qobject_cast<SignPadGUI*>(owner->parent()))
            gui->cancelClicked();
    }
    hideButtons();
    // The hidden buttons must be painted away before the window goes; a form without Cancel
    // has nothing to wait for.
    for (int round = 0; cancelButton && cancelButton->isVisible() && round < kCloseRounds; ++round) {
        graphicsView_->update();
        QCoreApplication::processEvents();
    }
    form_->hide();
    signWidget_->hide();
    event->accept();
}

void BackgroundWidget::keyPressEvent(QKeyEvent*) {}

void BackgroundWidget::keyReleaseEvent(QKeyEvent*) {}

void BackgroundWidget::mousePressEvent(QMouseEvent*) {}
