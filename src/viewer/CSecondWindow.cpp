#include "viewer/CSecondWindow.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "viewer/CImageDoc.h"
#include "viewer/CLectornApp.h"

CSecondWindow::CSecondWindow(Kind kind, CImageDoc* document, const CImageView::Settings& settings,
                             const CSecondView::FieldSettings& fields)
    : QWidget(nullptr, kind == Kind::Signing ? Qt::Window | Qt::FramelessWindowHint
                                             : Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      windowKind(kind),
      document(document),
      pageView(new CSecondView(document, settings, fields, this))
{
    setObjectName(kind == Kind::Signing ? QStringLiteral("LectornSigningWindow")
                                        : QStringLiteral("LectornRenderWindow"));
    if (kind == Kind::Render)
        setWindowTitle(QString::fromUtf8("TORVEX Quorvane\u00AEZENTREL Lectorn"));
    pageView->setObjectName(QStringLiteral("LectornPageView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pageView);
}

void CSecondWindow::setPartner(CSecondWindow* window)
{
    partner = window;
    pageView->setPartner(window ? window->view() : nullptr);
}

void CSecondWindow::showPageNumber(int pageNumber, int pageCount)
{
    setProperty("pageCounter", QStringLiteral("%1/%2").arg(pageNumber).arg(pageCount));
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

void CSecondWindow::closeEvent(QCloseEvent* event)
{
    // The window stays; the viewer thread ends the session and removes it.
    event->ignore();
    const bool waiting = document && document->FirstUnsignedEntry() != nullptr;
    CLectornApp::instance().PushEvent(new Lectorn::Event(waiting ? Lectorn::ET_CANCELLED : Lectorn::ET_DONE));
}
