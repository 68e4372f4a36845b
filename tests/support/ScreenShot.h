#pragma once

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QString>

// The whole X screen in one picture (each Qt screen grabs its own part of it; one screen on
// Xvfb, one per output on Xorg's dummy driver), also saved as build/test-artifacts/<name>.
inline QImage wholeScreenShot(const QString& name)
{
    QRect all;
    for (QScreen* screen : QGuiApplication::screens())
        all |= screen->geometry();
    QImage shot(all.size(), QImage::Format_RGB32);
    shot.fill(Qt::black);
    QPainter painter(&shot);
    for (QScreen* screen : QGuiApplication::screens())
        painter.drawPixmap(screen->geometry().topLeft() - all.topLeft(), screen->grabWindow(0));
    painter.end();
    const QString dir = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts");
    QDir().mkpath(dir);
    shot.save(dir + "/" + name);
    return shot;
}
