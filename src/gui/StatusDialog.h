#pragma once

#include <QDialog>
#include <memory>

#include "signing/SigningResult.h"

namespace Ui {
class StatusDialog;
}
class QLabel;
class QStandardItemModel;

// Shows the outcome of a signing-library operation: the certificates found (kind 1004), the
// signatures of a document with their checks and details (1005, 1007), the checks of a
// signature just made (1006), or the time stamps with their data (1008). Works on its own
// copy of the result; every text from the result is shown as plain text.
class StatusDialog : public QDialog {
    Q_OBJECT
public:
    // Texts in the catalogue language (0..9).
    explicit StatusDialog(int language, QWidget* parent = nullptr);
    ~StatusDialog() override;

    // Fills and runs the dialog; 1 when the user accepted it, -1 otherwise, and -1 without
    // showing anything for a kind outside 1004..1008 or nothing to list.
    int show(const SigningResult& result, int kind);

    // The check texts: catalogue 128 + 3 * check + offset (offset 0 passed '1', 1 failed
    // '0', 2 not checked 'X'); checks 0 time validity, 1 chain, 2 revocation, 3 signature.
    enum Check { TimeValidity = 0, Chain = 1, Revocation = 2, SignatureValue = 3 };
    static QString checkText(int language, char status, int check);
    // The icon resource of a status character; empty for characters other than 1, 0, X.
    static QString checkIcon(char status);

public slots:
    // Shows the detail of entry id of the selector.
    void selectItem(int id);

private:
    void setStatusRow(int row, char status, int check);
    // Check rows 1-3: time validity, chain, revocation (status characters 0, 1, 3).
    void showThreeChecks(const std::string& status);
    // Check rows 1-4: time validity, chain, signature, revocation (characters 0 to 3).
    void showFourChecks(const std::string& status);
    void showCertificateLines(const CertificateInfo& certificate);
    void showCertificateStatus(int row);
    void showSignatureStatus(int row);
    void showSignatureDetails(int row);
    void showTimestampDetails(int row);
    void showTimestampCertificate(int row);
    // Sizes the dialog's layout by the texts just set.
    void takeNewTexts();
    void setDetail(int row, int labelNumber, const char* label, const QString& value);
    QString translate(int number, const char* defaultText) const;

    std::unique_ptr<Ui::StatusDialog> ui;
    SigningResult result;
    int kind = 1000;
    QStandardItemModel* model = nullptr;
    int language;
};
