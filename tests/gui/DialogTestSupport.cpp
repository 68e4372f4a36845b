/*
 * Gives dialog tests the message catalogue, window screenshots and a record of Qt's messages. A
 * Warnings object installs a message handler that stores all but debug messages in one list shared
 * by the process, so only one such object may live at a time.
 */
#include "DialogTestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include "GuiTestSupport.h"
#include "base/Translator.h"

namespace DialogTest {

void useProgramCatalogue()
{
    catalogPath = QStringLiteral(":/varnook.msg");
}

void screenshot(QWidget& window, const QString& name)
{
    GuiTest::screenshot(window, name);
}

namespace {

QMutex warningsLock;
QStringList* collected = nullptr;
QtMessageHandler previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker guard(&warningsLock);
        if (collected && type != QtDebugMsg)
            collected->append(message);
    }
    // Called after the lock is released, so a handler that itself logs does not deadlock on the
    // mutex.
    if (previous)
        previous(type, context, message);
}

}  // namespace

Warnings::Warnings()
{
    QMutexLocker guard(&warningsLock);
    collected = new QStringList;
    previous = qInstallMessageHandler(collect);
}

Warnings::~Warnings()
{
    // The old handler returns before the list is deleted.
    qInstallMessageHandler(previous);
    QMutexLocker guard(&warningsLock);
    delete collected;
    collected = nullptr;
}

QStringList Warnings::lines() const
{
    QMutexLocker guard(&warningsLock);
    return collected ? *collected : QStringList();
}

bool Warnings::contain(const QString& part) const
{
    for (const QString& line : lines()) {
        if (line.contains(part))
            return true;
    }
    return false;
}

}  // namespace DialogTest
