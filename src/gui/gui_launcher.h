#pragma once

#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "signing/CertificateInfo.h"
#include "signing/SigningResult.h"

class QDialog;

// One dialog request of the GUI bridge: what to ask, and the answer. The asking thread
// builds it (in a shared pointer), run() hands it to the GUI thread, which shows the dialog
// of the request kind (serve()) while the asking thread waits. The launcher keeps its own
// copies of what the dialog shows and of the text answer, so that a question cancelled
// while its dialog is open (the program stops) never touches the asker's memory.
class gui_launcher : public std::enable_shared_from_this<gui_launcher> {
public:
    // The request kinds and the dialog each one shows.
    enum Kind : int {
        NoRequest = 1000,
        ChooseSigningCertificate = 1001,     // certificate choice, index in the offered list or -1
        ChooseEncryptionCertificate = 1002,  // the same, to encrypt with
        ChooseDecryptionCertificate = 1003,  // the same, to decrypt with
        StatusCertificates = 1004,           // status dialog: 1 accepted, -1 otherwise
        StatusSignatures = 1005,
        StatusSignedSignatures = 1006,
        StatusVerified = 1007,
        StatusTimestamps = 1008,
        SaveFileAs = 1010,  // save dialog: 0 chosen, -1 cancelled
        EnterPin = 1013,    // PIN entry: 0 entered, -1 cancelled
    };

    // Kinds 1010 and 1013: answerText is the proposed file name (1010, else empty), prompt
    // the name filter (1010) or the PIN question (1013).
    gui_launcher(std::string answerText, std::string prompt);
    // Kinds 1001-1003: the certificates offered and the caller's message.
    gui_launcher(std::vector<CertificateInfo> offered, std::string displayMessage);
    // Kinds 1004-1008: the result shown.
    explicit gui_launcher(const SigningResult& shown);
    // Wipes the text answer (a PIN may be in it).
    ~gui_launcher();

    gui_launcher(const gui_launcher&) = delete;
    gui_launcher& operator=(const gui_launcher&) = delete;

    // On the asking thread: runs the request of kind and returns its answer; -1 at once for
    // a kind without a dialog, when nobody can see a dialog, or when the question is
    // cancelled (the program stops).
    int run(int kind);

    // The text answer (the chosen path, the PIN) once run() has answered.
    std::string& answer() { return answerText; }

    // On the GUI thread: shows the dialog of the kind and stores the answer.
    void serve();
    // On the GUI thread: closes the open dialog as if the user had closed its window.
    void closeDialog();

    static bool hasDialog(int kind);
    static const char* describe(int kind);

private:
    void watch(QDialog& shown);
    int chooseFile();
    int askPin();

    int kind = NoRequest;
    int result = -1;
    int language = 0;
    std::vector<CertificateInfo> offeredCertificates;
    SigningResult shownResult;
    std::string answerText;
    std::string prompt;
    std::string displayMessage;
    QPointer<QDialog> dialog;
};
