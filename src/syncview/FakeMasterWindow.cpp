/*
 * Builds the placeholder hidden and gives it a first size from PreviewSize; later calls through
 * the BrowserWindowApi interface rescale it and change its state. The width worked out in the
 * constructor is the target that the later rescaling reads. Clicks and requests to show the window
 * both end in raisePreview(), while moves by the window system go on to the toolbox, in each case
 * through the shared WebApi object.
 */
#include "syncview/FakeMasterWindow.h"

#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QMoveEvent>

#include "base/LogFormat.h"
#include "base/PadWindowSettings.h"
#include "base/Translator.h"
#include "syncview/PreviewSize.h"
#include "syncview/WebApi.h"
#include "syncview/WindowStateBits.h"
#include "syncview/WindowStateText.h"

namespace {

constexpr int LogDebug = 3;
constexpr int kPreviewTitleText = 600;

// Sized as the preview, 25 pixels narrower.
constexpr int NarrowerBy = 25;

}  // namespace

FakeMasterWindow::FakeMasterWindow(QWidget* parent) : QMainWindow(parent)
{
    logMessage(LogDebug, "Creating FakeMasterWindow");
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->setSpacing(0);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    QPalette palette = central->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::white, Qt::SolidPattern));
    central->setPalette(palette);
    central->setAutoFillBackground(true);
    auto* grid = new QGridLayout(central);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Click to continue preview."), central);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setStyleSheet(QStringLiteral("font: 24pt;"));
    grid->addWidget(label, 0, 0);
    setCentralWidget(central);

    hide();
    // CustomizeWindowHint turns off the default title bar hints, so the caption stays without a
    // close button.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setWindowTitle(Translator::translate(kPreviewTitleText, QStringLiteral("Preview")));

    const QSize preview = PreviewSize::onScreen0();
    if (preview.width() > 0) {
        // A preview of 800 x 480 gives 775 x 480; with a height of 0 the full width stands in,
        // giving 775 x 800. Without a positive width both fields stay 0. These fields hide
        // QWidget's width() and height() within this class.
        height = preview.height() > 0 ? preview.height() : preview.width();
        width = preview.width() - NarrowerBy;
    }
    resize(width, height);
}

void FakeMasterWindow::api_adaptSize(QSize size)
{
    const int w = size.width();
    const int h = size.height();
    QSize mine;
    // The target is the width field, not the window's current width, so an earlier fixed size does
    // not influence the next one.
    if (PreviewSize::scaledToWidth(size, width, mine, scale)) {
        logMessage(LogDebug, makeString("FakeMasterWindow::api_adaptSize: size/mySize: ", w, ",", h, " / ",
                                        mine.width(), ",", mine.height()));
        setFixedSize(mine);
        return;
    }
    setFixedSize(PreviewSize::DefaultSide, PreviewSize::DefaultSide);
    logMessage(LogDebug,
               makeString("FakeMasterWindow::api_adaptSize: size probably wrong, setting to default: size/mySize: ", w,
                          ",", h, " / ", PreviewSize::DefaultSide, ",", PreviewSize::DefaultSide));
}

void FakeMasterWindow::api_setWindowState(int mask, int state)
{
    logMessage(LogDebug, "FakeMasterWindow::api_setWindowState(): " + windowStateFlagsText(mask, state));
    // A bit counts only when mask selects it and state sets it: Minimized in mask but not in state
    // changes nothing here, and Minimized wins when Normal is set as well.
    const auto both = [mask, state](int bit) { return (mask & bit) && (state & bit); };
    if (both(WebApi::Minimized))
        setWindowState(Qt::WindowMinimized);
    else if (both(WebApi::Normal))
        setWindowState(Qt::WindowNoState);
    if (mask & WebApi::Visible) {
        // With topmostOff the placeholder stays hidden even when asked to show, yet the preview is
        // still raised below.
        if (PadWindowSettings::instance().topmostOff)
            hide();
        else
            setVisible(state & WebApi::Visible);
        if (state & WebApi::Visible)
            raisePreview();
    }
    applyActivatedBit(*this, mask, state);
}

void FakeMasterWindow::raisePreview()
{
    WebApi::webapi()->raisePreviewWindow();
}

bool FakeMasterWindow::event(QEvent* event)
{
    // Neither the label nor the central widget accepts a press, so Qt passes it up to this window.
    // It is not consumed here and goes on to the base class.
    if (event->type() == QEvent::MouseButtonPress)
        raisePreview();
    return QMainWindow::event(event);
}

void FakeMasterWindow::moveEvent(QMoveEvent* event)
{
    // Only events from the window system count, so moves that the application itself makes do not
    // drag the toolbox along. The frame's corner is used because the event's own position leaves
    // out the title bar.
    if (event->spontaneous() && isVisible()) {
        if (BrowserWindowApi* toolbox = WebApi::webapi()->findWindow(QStringLiteral("toolbox")))
            toolbox->api_move(frameGeometry().x(), frameGeometry().y());
    }
    QMainWindow::moveEvent(event);
}
