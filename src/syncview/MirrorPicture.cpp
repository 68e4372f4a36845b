#include "syncview/MirrorPicture.h"

#include <QPaintEvent>
#include <QPainter>

MirrorPicture::MirrorPicture(const QImage* image, QWidget* parent) : QWidget(parent), image(image)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void MirrorPicture::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    // Outside the picture (before the first copy, or while the window grows) stays white.
    if (!image->rect().contains(area))
        painter.fillRect(area, Qt::white);
    painter.drawImage(area.topLeft(), *image, area);
}
