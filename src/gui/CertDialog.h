#pragma once

#include <QDialog>
#include <QSortFilterProxyModel>
#include <memory>
#include <string>
#include <vector>

#include "gui/CertificateModel.h"

namespace Ui {
class CertDialog;
}
struct CertificateInfo;

// The certificate choice: the offered certificates as a sortable tree; answers the
// position of the chosen certificate in the offered list, or -1. Its geometry, two column
// widths and sort order are kept in the per-user group "certdialog". Texts from results
// (subjects, the caller's message) are shown as plain text.
class CertDialog : public QDialog {
    Q_OBJECT
public:
    // Texts in the catalogue language (0..9).
    explicit CertDialog(int language, QWidget* parent = nullptr);
    ~CertDialog() override;

    // The choice of the certificate to sign with.
    int chooseSigningCertificate(const std::vector<CertificateInfo>* list, const std::string& displayMessage);
    // The choice of the certificate to encrypt with (forEncryption) or to decrypt with.
    int chooseCryptCertificate(const std::vector<CertificateInfo>* list, const std::string& displayMessage,
                               bool forEncryption);

    // Column widths are stored only once the user has resized a column; until then the
    // columns follow their contents.
    void loadSettings();
    void saveSettings();

    // The tree the user chooses in (for tests and responders).
    class QTreeView* tree() const;

public slots:
    // Chooses the first certificate whose subject is certName and accepts; rejects when
    // none has that subject.
    void selectAndClose(QString certName);

private:
    void showList(const std::vector<CertificateInfo>* list);
    void setMessage(const std::string& displayMessage, int textNumber, const char* defaultText);
    int finish(const std::vector<CertificateInfo>* list, int chosen);
    // Sizes the columns to the rows shown and widens the dialog (within the screen) to
    // hold them, unless the user has sized the columns.
    void fitColumns();
    void setColumnWidthQuietly(int column, int width);

    std::unique_ptr<Ui::CertDialog> form;
    int language;
    CertificateModel model;
    QSortFilterProxyModel proxy;
    int preselectedIndex = -1;
    bool userSizedColumns = false;
    bool sizingColumns = false;
};
