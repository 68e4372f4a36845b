#pragma once

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QString>

// The whole X screen, also saved as build/test-artifacts/<name>.
inline QImage screenshot(const QString& name)
{
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QString dir = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts");
    QDir().mkpath(dir);
    shot.save(dir + "/" + name);
    return shot;
}
