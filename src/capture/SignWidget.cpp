#include "capture/SignWidget.h"

#include <QKeyEvent>
#include <QPainter>

namespace {
// How dark the frame behind the signature is: the document view lets the page show through.
constexpr double kDocViewOpacity = 0.1;
constexpr double kOpacity = 0.9;
}  // namespace

SignWidget::SignWidget(bool docView, QWidget* parent) : QWidget(parent), docView(docView) {}

void SignWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(docView ? kDocViewOpacity : kOpacity);
    painter.fillRect(rect(), Qt::black);
}

void SignWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        emit EscPressSignal();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The window must stay above the pad window it belongs to, also when another one was clicked.
void SignWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) {
        qDebug("SignWidget::changeEvent: SignWidget lost focus, regain");
        raise();
    }
}
