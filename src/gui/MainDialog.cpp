#include "gui/MainDialog.h"

#include <QApplication>
#include <QLabel>
#include <QMutex>
#include <QThread>
#include <QVBoxLayout>

#include "base/LogFormat.h"
#include "base/Settings.h"

namespace {
QMutex g_lock;
MainDialog* g_instance = nullptr;
}  // namespace

MainDialog::MainDialog() : statusLabel(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Zentrel %1").arg(applicationVersion()));
    auto* layout = new QVBoxLayout(this);
    statusLabel->setText(tr("The signing service is running."));
    layout->addWidget(statusLabel);
}

MainDialog::~MainDialog()
{
    QMutexLocker guard(&g_lock);
    if (g_instance == this)
        g_instance = nullptr;
}

MainDialog* MainDialog::createInstance()
{
    QMutexLocker guard(&g_lock);
    if (!g_instance) {
        g_instance = new MainDialog;
        if (QThread::currentThread() != qApp->thread())
            g_instance->moveToThread(qApp->thread());
    }
    return g_instance;
}

MainDialog* MainDialog::instance()
{
    QMutexLocker guard(&g_lock);
    return g_instance;
}

void MainDialog::activate()
{
    show();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

void MainDialog::ipcMessage(const QString& message)
{
    logMessage(0, "IPC message received: " + escapeForLog(message).toStdString());
    if (message == QLatin1String("Wakeup"))
        activate();
    else if (message == QLatin1String("Quit"))
        QCoreApplication::quit();
}
