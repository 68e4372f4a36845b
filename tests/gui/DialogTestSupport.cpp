#include "DialogTestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include "base/Translator.h"

namespace DialogTest {

void useProgramCatalogue()
{
    catalogPath = QStringLiteral(":/varnook.msg");
}

void screenshot(QWidget& window, const QString& name)
{
    const QString folder = QStringLiteral(ZENTREL_BINARY_DIR "/test-artifacts/gui");
    QDir().mkpath(folder);
    TestEnv::processEventsFor(100);  // let the server draw it
    QScreen* screen = window.screen();
    QPixmap shot = screen ? screen->grabWindow(window.winId()) : QPixmap();
    if (shot.isNull())
        shot = window.grab();
    shot.save(folder + "/" + name + ".png");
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
