/*
 * Carries one dialog request from the asking thread to the GUI thread and brings the answer back.
 * run() first checks that the kind has a dialog and that somebody could see it, then hands serve()
 * and closeDialog() to the bridge. serve() builds the dialog on its stack, makes it known through
 * watch() and leaves the answer in result, with a path or PIN in answerText. The launcher must be
 * owned by a shared_ptr before run() is called, and answer() holds an answer only after run()
 * returned 0.
 */
#include "gui/gui_launcher.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QStandardPaths>
#include <QTimer>
#include <utility>

#include "base/GuiHandOver.h"
#include "base/LogFormat.h"
#include "base/Translator.h"
#include "gui/BrevantaGUI.h"
#include "gui/CertDialog.h"
#include "gui/StatusDialog.h"
#include "platform/openssl/OpenSsl.h"

namespace {

// The length comes from the string and not from a terminator, so a text with a null character
// inside is converted whole.
QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), int(s.size()));
}

// Wipes a Qt string that held a secret, in place, and empties it.
template <typename QtString>
void wipe(QtString& secret)
{
    // data() detaches a string that is still shared, and then just the new copy would be wiped, so
    // the caller must hold the last reference. The size is turned into bytes: four characters are
    // 8 bytes in a QString and 4 in a QByteArray.
    if (!secret.isEmpty())
        Platform::OpenSsl::cleanse(secret.data(), size_t(secret.size()) * sizeof(*secret.constData()));
    secret.clear();
}

std::string utf8(const QString& s)
{
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

}  // namespace

gui_launcher::gui_launcher(std::string answerText, std::string prompt)
    : answerText(std::move(answerText)), prompt(std::move(prompt))
{
}

gui_launcher::gui_launcher(std::vector<CertificateInfo> offered, std::string displayMessage)
    : offeredCertificates(std::move(offered)), displayMessage(std::move(displayMessage))
{
}

gui_launcher::gui_launcher(const SigningResult& shown) : shownResult(shown) {}

gui_launcher::~gui_launcher()
{
    Platform::OpenSsl::cleanse(answerText);
}

// Relies on the kinds 1001 to 1008 being consecutive. 1010 and 1013 are tested one by one, so
// 1009, 1011 and 1012 are refused, as is NoRequest.
bool gui_launcher::hasDialog(int kind)
{
    return (kind >= ChooseSigningCertificate && kind <= StatusTimestamps) || kind == SaveFileAs || kind == EnterPin;
}

const char* gui_launcher::describe(int kind)
{
    if (kind >= ChooseSigningCertificate && kind <= ChooseDecryptionCertificate)
        return "certificate choice";
    if (kind >= StatusCertificates && kind <= StatusTimestamps)
        return "status dialog";
    if (kind == SaveFileAs)
        return "save dialog";
    if (kind == EnterPin)
        return "PIN dialog";
    return "request";
}

int gui_launcher::run(int requestKind)
{
    kind = requestKind;
    language = currentLanguage;
    logDebugFormat("GUI dialog language: %d", language);
    if (!hasDialog(kind))
        return -1;
    if (!BrevantaGUI::dialogsCanBeSeen()) {
        qWarning("BrevantaGUI: nobody can see the %s here (%s); it is answered as cancelled", describe(kind),
                 BrevantaGUI::whyUnseen());
        return -1;
    }
    // Each callback holds a shared pointer, so the launcher stays alive when the asker stops
    // waiting while the dialog is still open.
    auto self = shared_from_this();
    const bool answered = GuiHandOver::run([self] { self->serve(); }, [self] { self->closeDialog(); });
    // result is read only after an answer. After a cancelled question serve() may still be running
    // on the GUI thread and write to it.
    return answered ? result : -1;
}

// Must be called before the dialog's exec(): it gives closeDialog() its target and queues the
// responder, if one is set.
void gui_launcher::watch(QDialog& shown)
{
    dialog = &shown;
    if (BrevantaGUI::Responder responder = BrevantaGUI::responder()) {
        // Runs once the dialog's own event loop runs, that is once it is shown.
        const int shownKind = kind;
        // The dialog is the timer's context object, so the call is dropped if the dialog is
        // destroyed before an event loop runs, as when StatusDialog::show() returns without
        // showing anything.
        QTimer::singleShot(0, &shown, [responder, &shown, shownKind] { responder(shown, shownKind); });
    }
}

void gui_launcher::serve()
{
    result = -1;
    switch (kind) {
        case ChooseSigningCertificate:
        case ChooseEncryptionCertificate:
        case ChooseDecryptionCertificate: {
            CertDialog certDialog(language);
            watch(certDialog);
            result = kind == ChooseSigningCertificate
                         ? certDialog.chooseSigningCertificate(&offeredCertificates, displayMessage)
                         : certDialog.chooseCryptCertificate(&offeredCertificates, displayMessage,
                                                             kind == ChooseEncryptionCertificate);
            break;
        }
        case StatusCertificates:
        case StatusSignatures:
        case StatusSignedSignatures:
        case StatusVerified:
        case StatusTimestamps: {
            StatusDialog statusDialog(language);
            watch(statusDialog);
            result = statusDialog.show(shownResult, kind);
            break;
        }
        case SaveFileAs:
            result = chooseFile();
            break;
        case EnterPin:
            result = askPin();
            break;
        default:
            break;
    }
    dialog = nullptr;
}

// answerText is the proposed name on entry and the chosen path on success; after a cancel it still
// holds the proposal.
int gui_launcher::chooseFile()
{
    const QString filter = text(prompt);
    QFileDialog fileDialog(nullptr, Translator::translate(language, 350, "Save signed file As"),
                           QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), filter);
    // The toolkit's own dialog: one the bridge can close when the program stops.
    fileDialog.setOption(QFileDialog::DontUseNativeDialog);
    fileDialog.selectNameFilter(filter);
    // AnyFile also accepts the name of a file that does not exist yet.
    fileDialog.setFileMode(QFileDialog::AnyFile);
    fileDialog.selectFile(text(answerText));
    fileDialog.setAcceptMode(QFileDialog::AcceptSave);
    watch(fileDialog);
    fileDialog.activateWindow();
    fileDialog.raise();
    if (fileDialog.exec() != QDialog::Accepted || fileDialog.selectedFiles().isEmpty())
        return -1;
    answerText = utf8(fileDialog.selectedFiles().constFirst());
    return 0;
}

int gui_launcher::askPin()
{
    QInputDialog pinDialog;
    pinDialog.setWindowTitle(QStringLiteral("Enter PIN"));
    pinDialog.setLabelText(text(prompt));
    pinDialog.setInputMode(QInputDialog::TextInput);
    pinDialog.setTextEchoMode(QLineEdit::Password);  // masked, whichever thread asked
    pinDialog.setTextValue(QString());
    // The prompt names a token or database, which may carry any text: shown as it is.
    for (QLabel* label : pinDialog.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    watch(pinDialog);
    if (pinDialog.exec() != QDialog::Accepted) {
        // A cancelled dialog may hold a partly typed PIN, so the field is emptied on this path
        // too.
        pinDialog.setTextValue(QString());
        return -1;
    }
    QString entered = pinDialog.textValue();
    pinDialog.setTextValue(QString());  // our copy is then the only one left to wipe
    QByteArray bytes = entered.toUtf8();
    // The former text is wiped before assign(), which could otherwise release its buffer or
    // overwrite just a part of it.
    Platform::OpenSsl::cleanse(answerText);
    answerText.assign(bytes.constData(), size_t(bytes.size()));
    wipe(bytes);
    wipe(entered);
    return 0;
}

// reject() ends the exec() that serve() is waiting in, which then yields -1. The QPointer is null
// when no dialog is open, and clearing it makes a second call do nothing.
void gui_launcher::closeDialog()
{
    if (!dialog)
        return;
    qWarning("BrevantaGUI: the %s is closed unanswered", describe(kind));
    dialog->reject();
    dialog = nullptr;
}
