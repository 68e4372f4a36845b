/*
 * Answers a PIN question from any thread, through an installed handler or else a dialog on the
 * application's thread. The handler is a single slot shared by the process and guarded by one
 * mutex.
 */
#include "gui/GuiBridge.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMetaObject>
#include <QThread>
#include <mutex>

namespace {

std::mutex& handlerLock()
{
    static std::mutex lock;
    return lock;
}

GuiEnterPinHandler& handlerSlot()
{
    static GuiEnterPinHandler handler;
    return handler;
}

int pinDialog(std::string& pin, const std::string& prompt)
{
    bool ok = false;
    QString text = QInputDialog::getText(nullptr, QStringLiteral("Enter PIN"), QString::fromStdString(prompt),
                                         QLineEdit::Password, QString(), &ok);
    // A cancelled dialog leaves pin untouched.
    if (!ok)
        return 0;
    QByteArray utf8 = text.toUtf8();
    pin.assign(utf8.constData(), size_t(utf8.size()));
    utf8.fill('\0');
    text.fill(QChar(0));
    return 1;
}

}  // namespace

void setGuiEnterPinHandler(GuiEnterPinHandler handler)
{
    std::lock_guard<std::mutex> guard(handlerLock());
    handlerSlot() = std::move(handler);
}

int guiEnterPin(std::string& pin, const std::string& prompt)
{
    GuiEnterPinHandler handler;
    {
        // The handler is copied under the lock and called outside it, so a handler that waits for
        // a long time, or replaces itself, does not block on this mutex.
        std::lock_guard<std::mutex> guard(handlerLock());
        handler = handlerSlot();
    }
    if (handler)
        return handler(pin, prompt);

    // Widgets exist only with a widget application, and only on its thread.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr)
        return 0;
    // A blocking queued call to one's own thread would deadlock, so the dialog runs directly here.
    if (QThread::currentThread() == app->thread())
        return pinDialog(pin, prompt);
    // The lambda may capture locals by reference because this thread waits until it has run.
    int result = 0;
    QMetaObject::invokeMethod(
        app, [&] { result = pinDialog(pin, prompt); }, Qt::BlockingQueuedConnection);
    return result;
}
