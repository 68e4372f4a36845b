#include "viewer/CSecondWindow.h"

#include <QCloseEvent>
#include <QPainter>

#include "viewer/CImageDoc.h"
#include "viewer/CLectornApp.h"

namespace {

const QColor background(0x2C, 0x2C, 0x2C);

}  // namespace

CSecondWindow::CSecondWindow(Kind kind, CImageDoc* document)
    : QWidget(nullptr, kind == Kind::Signing ? Qt::Window | Qt::FramelessWindowHint
                                             : Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      windowKind(kind),
      document(document)
{
    setObjectName(kind == Kind::Signing ? QStringLiteral("LectornSigningWindow")
                                        : QStringLiteral("LectornRenderWindow"));
    if (kind == Kind::Render)
        setWindowTitle(QString::fromUtf8("TORVEX Quorvane\u00AEZENTREL Lectorn"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CSecondWindow::showPage(const QImage& shown, int pageNumber, int pageCount)
{
    page = shown;
    setProperty("pageCounter", QStringLiteral("%1/%2").arg(pageNumber).arg(pageCount));
    update();
}

void CSecondWindow::setTopmost(bool on, bool restore)
{
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (restore && isMinimized())
        showNormal();
    if (visible || restore)
        show();
    raise();
}

void CSecondWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), background);
    if (page.isNull() || page.width() <= 0)
        return;
    const double scale = static_cast<double>(width()) / page.width();
    const QSize shown(width(), static_cast<int>(page.height() * scale));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), shown), page);
}

void CSecondWindow::closeEvent(QCloseEvent* event)
{
    // The window stays; the viewer thread ends the session and removes it.
    event->ignore();
    const bool waiting = document && document->FirstUnsignedEntry() != nullptr;
    CLectornApp::instance().PushEvent(new Lectorn::Event(waiting ? Lectorn::ET_CANCELLED : Lectorn::ET_DONE));
}
