#include "syncview/FakeMasterWindow.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMoveEvent>
#include <QScreen>
#include <limits>

#include "base/LogFormat.h"
#include "base/PadWindowSettings.h"
#include "base/Translator.h"
#include "syncview/WebApi.h"
#include "syncview/WindowStateBits.h"
#include "syncview/WindowStateText.h"

namespace {

constexpr int LogDebug = 3;
constexpr int kPreviewTitleText = 600;

// Sized as the preview: a share of screen 0, the preview width limit, at least 200 pixels;
// the placeholder is 25 pixels narrower.
constexpr double ScreenShare = 0.7;
constexpr unsigned MinimumPreviewWidth = 200;
constexpr int NarrowerBy = 25;
constexpr int DefaultSide = 400;
constexpr unsigned UnusableSide = 199;

int truncated(double x)
{
    if (!(x > double(std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min();
    if (!(x < double(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    return int(x);
}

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
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setWindowTitle(Translator::translate(kPreviewTitleText, QStringLiteral("Preview")));

    if (QScreen* screen = QGuiApplication::screens().value(0)) {
        const QRect g = screen->geometry();
        const int w0 = int(ScreenShare * g.width());
        const int h0 = int(ScreenShare * g.height());
        const unsigned limit = PadWindowSettings::instance().previewWidthLimit;
        const int c = int(qMax(qMin(unsigned(w0), limit), MinimumPreviewWidth));
        height = (w0 > 0 && h0 > 0) ? qRound(c / (double(w0) / h0)) : c;
        width = c - NarrowerBy;
    }
    resize(width, height);
}

void FakeMasterWindow::api_adaptSize(QSize size)
{
    const int w = size.width();
    const int h = size.height();
    // A zero width cannot give a scale; it counts as a size that cannot be right.
    if ((unsigned(w) > UnusableSide || unsigned(h) > UnusableSide) && w != 0) {
        scale = double(width) / w;
        const QSize mine(width, truncated(scale * h));
        logMessage(LogDebug, makeString("FakeMasterWindow::api_adaptSize: size/mySize: ", w, ",", h, " / ",
                                        mine.width(), ",", mine.height()));
        setFixedSize(mine);
        return;
    }
    setFixedSize(DefaultSide, DefaultSide);
    logMessage(LogDebug,
               makeString("FakeMasterWindow::api_adaptSize: size probably wrong, setting to default: size/mySize: ", w,
                          ",", h, " / ", DefaultSide, ",", DefaultSide));
}

void FakeMasterWindow::api_setWindowState(int mask, int state)
{
    logMessage(LogDebug, "FakeMasterWindow::api_setWindowState(): " + windowStateFlagsText(mask, state));
    const auto both = [mask, state](int bit) { return (mask & bit) && (state & bit); };
    if (both(WebApi::Minimized))
        setWindowState(Qt::WindowMinimized);
    else if (both(WebApi::Normal))
        setWindowState(Qt::WindowNoState);
    if (mask & WebApi::Visible) {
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
    if (event->type() == QEvent::MouseButtonPress)
        raisePreview();
    return QMainWindow::event(event);
}

void FakeMasterWindow::moveEvent(QMoveEvent* event)
{
    if (event->spontaneous() && isVisible()) {
        if (BrowserWindowApi* toolbox = WebApi::webapi()->findWindow(QStringLiteral("toolbox")))
            toolbox->api_move(frameGeometry().x(), frameGeometry().y());
    }
    QMainWindow::moveEvent(event);
}
