#include "gui/PinDialog.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMetaObject>
#include <QThread>

#include "base/GuiBridge.h"
#include "platform/openssl/OpenSsl.h"

namespace {

// Wipes the characters of a Qt string in place and empties it. The buffer is wiped where
// it is, not through a detached copy: the dialog that shared it is gone.
template <typename QtString>
void cleanse(QtString& secret)
{
    if (!secret.isEmpty())
        Platform::OpenSsl::cleanse(const_cast<void*>(static_cast<const void*>(secret.constData())),
                                   size_t(secret.size()) * sizeof(*secret.constData()));
    secret.clear();
}

int askOnGuiThread(std::string& pin, const std::string& prompt)
{
    bool ok = false;
    QString text = QInputDialog::getText(nullptr, QStringLiteral("Enter PIN"), QString::fromStdString(prompt),
                                         QLineEdit::Password, QString(), &ok);
    if (!ok) {
        cleanse(text);
        return 0;
    }
    QByteArray utf8 = text.toUtf8();
    cleanse(text);
    pin.assign(utf8.constData(), size_t(utf8.size()));
    cleanse(utf8);
    return 1;
}

}  // namespace

int showPinDialog(std::string& pin, const std::string& prompt)
{
    // Widgets exist only with a widget application, and only on its thread.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr)
        return 0;
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        qWarning("PinDialog: nobody can see the PIN dialog on the offscreen platform; answered as cancelled");
        return 0;
    }
    if (QThread::currentThread() == app->thread())
        return askOnGuiThread(pin, prompt);
    int result = 0;
    QMetaObject::invokeMethod(
        app, [&] { result = askOnGuiThread(pin, prompt); }, Qt::BlockingQueuedConnection);
    return result;
}

void registerPinDialog()
{
    setGuiEnterPinHandler(showPinDialog);
}
