/*
 * Manages up to two windows, one for rendering and one for signing, and decides which of them
 * exist from the split mode, the screens and the requested rectangles. createSignWidget() makes
 * that choice; when signing falls on the primary screen, signingWindow_ points to the same widget
 * as renderWindow_, so code that closes, deletes or moves both must compare the pointers first.
 * centerForms() or placeForms() then marks the windows open, which close() needs to act and which
 * keeps release() from acting. Pen clicks are routed to the window whose view they hit.
 */
#include "capture/SignPadBackground.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "base/LogFormat.h"
#include "capture/BackgroundWidget.h"
#include "capture/GlobalEventFilter.h"
#include "channels/serverapi.h"

namespace {

// Screens are known by their index in the application's list, which can shift when a screen is
// added or removed; -1 when there is no primary screen.
int primaryScreenNumber()
{
    return QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen());
}

// The screen that holds point; the primary one for a point outside every screen.
int screenNumberAt(const QPoint& point)
{
    QScreen* screen = QGuiApplication::screenAt(point);
    return screen ? QGuiApplication::screens().indexOf(screen) : primaryScreenNumber();
}

}  // namespace

// The forms and pictures of the pad windows are resources of this static library.
static void initPadWindowResources()
{
    // Resources in a static library can be left out by the linker unless they are initialised
    // explicitly. The macro does not work inside a namespace, hence a static function outside the
    // unnamed one.
    Q_INIT_RESOURCE(padwindows);
}

SignPadBackground::SignPadBackground(QObject* parent)
    : QObject(parent), screenCount(QGuiApplication::screens().size()), filter(new GlobalEventFilter(this))
{
    initPadWindowResources();
    // Without a GUI application the cast gives null, and neither the screen signals nor the event
    // filter are set up.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app) {
        auto recount = [this] { screenCountChanged(QGuiApplication::screens().size()); };
        connect(app, &QGuiApplication::screenAdded, this, recount);
        connect(app, &QGuiApplication::screenRemoved, this, recount);
        app->installEventFilter(filter.get());
    }
}

SignPadBackground::~SignPadBackground()
{
    // The filter goes first, so that events sent while the windows are torn down no longer reach
    // it. A window that serves both roles is deleted once, through renderWindow_.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(filter.get());
    if (signingWindow_ != renderWindow_)
        delete signingWindow_.data();
    delete renderWindow_.data();
}

BackgroundWidget* SignPadBackground::renderWindow() const
{
    return renderWindow_.data();
}

BackgroundWidget* SignPadBackground::signingWindow() const
{
    return signingWindow_.data();
}

void SignPadBackground::createSignWidget(QRect renderRect, QRect signRect, bool wantsSign, bool docViewForms)
{
    const int primary = primaryScreenNumber();
    wantsSignWindow = wantsSign;
    const serverapi::SplitMode split = serverapi::instance().getSplitMode();

    if (docViewForms != docView) {
        // The other kind of form must be loaded: both windows go.
        QPointer<BackgroundWidget> render = renderWindow_;
        QPointer<BackgroundWidget> sign = signingWindow_;
        // The members are cleared at once because deleteLater() leaves the old widgets alive until
        // the event loop runs; the code below then sees no windows and creates new ones. The saved
        // copies are needed for the comparison.
        renderWindow_ = nullptr;
        signingWindow_ = nullptr;
        if (sign && sign != render)
            sign->deleteLater();
        if (render)
            render->deleteLater();
    }
    docView = docViewForms;

    if (!renderWindow_ && (split == serverapi::SplitMode::Both || split == serverapi::SplitMode::Server)) {
        renderWindow_ = new BackgroundWidget(this, docView, primary);
        renderWindow_->setObjectName(QStringLiteral("renderScreen"));
    }

    bool sameScreen = false;
    if (wantsSignWindow) {
        // The top left corner of the rectangle alone decides the screen, even when the rectangle
        // spans two.
        signScreen_ = screenNumberAt(signRect.topLeft());
        sameScreen = signScreen_ == primary;
    }
    if (sameScreen) {
        if (signingWindow_ && signingWindow_ != renderWindow_) {
            signingWindow_->close();
            signingWindow_->deleteLater();
        }
        // One widget takes both roles; a separate signing window from an earlier call has been
        // closed above.
        signingWindow_ = renderWindow_;
        signScreen_ = primary;
    } else {
        // The roles part again: only the second reference is dropped, as the widget lives on as
        // the render window.
        if (signingWindow_ && signingWindow_ == renderWindow_)
            signingWindow_ = nullptr;
        if (wantsSignWindow && !signingWindow_ && QGuiApplication::screens().size() >= 2 &&
            (split == serverapi::SplitMode::Both || split == serverapi::SplitMode::Client)) {
            signingWindow_ = new BackgroundWidget(this, docView, signScreen_);
            signingWindow_->setObjectName(QStringLiteral("signingScreen"));
        } else if (wantsSignWindow && split == serverapi::SplitMode::Server) {
            logDebugFormat("Cannot create signingWidget because in server mode!");
        }
    }
    qDebug() << "SignPadBackground::createSignWidget(): Screen chosen for sign: " << signScreen_;

    if (renderWindow_)
        renderWindow_->setFormSize(renderRect.width(), renderRect.height());
    // A shared window keeps the size of renderRect set just above; signRect must not overwrite it.
    if (signingWindow_ && !sameScreen)
        signingWindow_->setFormSize(signRect.width(), signRect.height());
}

void SignPadBackground::centerForms()
{
    if (renderWindow_)
        renderWindow_->centerForm();
    if (wantsSignWindow && signingWindow_ && signingWindow_ != renderWindow_)
        signingWindow_->centerForm();
    open = true;
}

void SignPadBackground::placeForms(int renderX, int renderY, int signX, int signY)
{
    // The offset is subtracted so that the given point is where the sign frame lands, not the
    // form's corner: a point of (300, 200) with an offset of (20, 50) places the form at (280,
    // 150).
    if (renderWindow_)
        renderWindow_->placeForm(QPoint(renderX, renderY) - renderWindow_->signFrameOffset());
    if (wantsSignWindow && signingWindow_ && signingWindow_ != renderWindow_)
        signingWindow_->placeForm(QPoint(signX, signY) - signingWindow_->signFrameOffset());
    open = true;
}

void SignPadBackground::close()
{
    // Lets one call through at a time: a nested call made while the windows close finds the
    // counter above zero and returns. The order of the tests matters, since a call while nothing
    // is open must not raise a counter that only the end of this method resets.
    if (!open || closing.fetch_add(1) != 0)
        return;
    try {
        logDebugFormat("SignPadBackground::close(): Closing... render");
        if (renderWindow_)
            renderWindow_->close();
        logDebugFormat("SignPadBackground::close(): Closing... sign");
        if (signingWindow_ && signingWindow_ != renderWindow_)
            signingWindow_->close();
    } catch (...) {
        // Exceptions end here so that the two resets below still run; otherwise later calls would
        // be turned away for good.
        logFormat(QtCriticalMsg, "SignPadBackground::close(): Unknow exception was thrown!");
    }
    open = false;
    closing = 0;
}

void SignPadBackground::release()
{
    // Does nothing while the windows are open, so close() has to come first.
    if (open)
        return;
    if (signingWindow_ && signingWindow_ != renderWindow_)
        signingWindow_->releaseSystemWindow();
    if (renderWindow_)
        renderWindow_->releaseSystemWindow();
}

void SignPadBackground::setButtonVisible(int action, int window, bool visible)
{
    // An unknown window number gives null and is ignored. With a shared window both numbers reach
    // the same widget.
    BackgroundWidget* target = window == RenderWindow    ? renderWindow_.data()
                               : window == SigningWindow ? signingWindow_.data()
                                                         : nullptr;
    if (target)
        target->setButtonVisible(action, visible);
}

void SignPadBackground::setLabelText(const QString& text)
{
    // A shared window gets the same text twice, which changes nothing, so no comparison is needed
    // here.
    for (BackgroundWidget* window : {renderWindow_.data(), signingWindow_.data()}) {
        if (window && window->signLabel)
            window->signLabel->setText(text);
    }
}

void SignPadBackground::rotate()
{
    // A shared window is left alone, as turning it would turn the render form too.
    if (signingWindow_ && signingWindow_ != renderWindow_)
        signingWindow_->rotate();
}

void SignPadBackground::updateAll()
{
    if (renderWindow_)
        renderWindow_->update();
    if (wantsSignWindow && signingWindow_ && signingWindow_ != renderWindow_)
        signingWindow_->update();
}

bool SignPadBackground::handlePenClick(QObject* target, int x, int y)
{
    // A shared window matches here, before the render branch. False for any other target tells the
    // caller that the click was not taken.
    if (signingWindow_ && target == signingWindow_->graphicsView()) {
        qDebug("Click on sign screen");
        return signingWindow_->clickAt(x, y);
    }
    if (renderWindow_ && target == renderWindow_->graphicsView()) {
        qDebug("Click on render screen");
        return renderWindow_->clickAt(x, y);
    }
    return false;
}

void SignPadBackground::screenCountChanged(int newScreenCount)
{
    // With one screen left there is no place for a separate signing window. The pointer is cleared
    // at once, so that a later createSignWidget() can make a new one; a shared window stays.
    if (newScreenCount == 1 && signingWindow_ && signingWindow_ != renderWindow_) {
        signingWindow_->close();
        signingWindow_->deleteLater();
        signingWindow_ = nullptr;
    }
    screenCount = newScreenCount;
}
