#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QDialog;
struct CertificateInfo;
struct SigningResult;

// The GUI bridge: the one way from library and request threads to the dialogs of the
// desktop GUI. Each operation may be called from any thread; the dialog runs on the GUI
// thread while the caller waits (see gui_launcher), and is answered as cancelled at once
// when nobody can see it or when the program stops.
class BrevantaGUI : public QObject {
    Q_OBJECT
public:
    // The process-wide bridge, created on first use.
    static BrevantaGUI* instance();

    // Position of the chosen certificate in list, -1 when the user cancels or chooses
    // nothing. list must not be empty.
    int selectSigningCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage);
    int selectEncryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage);
    int selectDecryptionCert(const std::vector<CertificateInfo>& list, const std::string& displayMessage);

    // The status dialog of kind (1004..1008) for result: 1 when the user accepted it, -1
    // otherwise (and at once for any other kind).
    int showStatus(const SigningResult& result, int kind);

    // The save dialog: 0 with the chosen path (UTF-8) in fileName, -1 when cancelled
    // (fileName unchanged). fileName is proposed, nameFilter offered.
    int saveFileAs(std::string& fileName, const std::string& nameFilter);

    // The PIN dialog (input masked): 1 with the PIN (UTF-8) in pin, 0 when cancelled (pin
    // unchanged).
    int enterPin(std::string& pin, const std::string& prompt);

    // Tests and tools answer dialogs as a user would: the responder is called on the GUI
    // thread with every dialog the bridge shows, once the dialog runs, and drives its
    // widgets. With a responder, dialogs also run where no user could see them (offscreen).
    using Responder = std::function<void(QDialog& dialog, int kind)>;
    static void setResponder(Responder responder);
    static Responder responder();

    // True when a dialog can reach someone: a widget application on a platform with a
    // screen, or a responder. whyUnseen() says why not.
    static bool dialogsCanBeSeen();
    static const char* whyUnseen();

private:
    BrevantaGUI() = default;
    int chooseCertificate(int kind, const std::vector<CertificateInfo>& list, const std::string& displayMessage);
};
