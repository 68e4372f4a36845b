/*
 * Shows the check results of certificates, signatures or timestamps in a modal dialog, with a
 * combo box to pick the item. show() stores the result and the kind, fills the box, sets up a
 * compact or a detailed layout and displays the first entry before it enters the event loop. Later
 * selections reach selectItem(), which picks the display method by the stored kind. Those methods
 * use the combo box row as index into the stored vectors, so entries must be added in vector
 * order. A status string carries one character per check, which becomes an icon and a translated
 * text.
 */
#include "gui/StatusDialog.h"

#include <QDateTime>
#include <QHeaderView>
#include <QStandardItemModel>

#include "api/RequestMapper.h"
#include "base/Translator.h"
#include "gui/gui_launcher.h"
#include "ui_StatusDialog.h"

namespace {

// Passes the length explicitly, so a zero byte inside the string does not cut the text short.
QString text(const std::string& s)
{
    return QString::fromUtf8(s.data(), int(s.size()));
}

// Status characters by position: time validity, chain, signature, revocation. A missing
// character counts as not checked.
enum StatusPosition { TimePosition = 0, ChainPosition = 1, SignaturePosition = 2, RevocationPosition = 3 };

// Reading past the end is expected for short strings: with "110", position 3 (revocation) gives
// 'X' instead of an invalid access.
char statusAt(const std::string& status, int position)
{
    return size_t(position) < status.size() ? status[size_t(position)] : 'X';
}

// Each check owns three consecutive text numbers from here on: passed, failed, not checked.
constexpr int firstCheckText = 128;
// An unchecked signature value has its own text (the check's third slot, 139, says "The
// chain could not be created", which is not what happened).
constexpr int signatureNotCheckedText = 216;

// Rows 0 to 4 are filled for signatures and timestamps alike; a signature may get one more, at
// index 5.
constexpr int detailRows = 5;
// The compact pair serves the kinds without a detail table, the detail pair those with one. The
// final height comes from adjustSize() in show(), within the limits set there.
constexpr int compactMinimumHeight = 160;
constexpr int compactHeight = 180;
constexpr int detailMinimumHeight = 400;
constexpr int detailHeight = 420;

}  // namespace

StatusDialog::StatusDialog(int language, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::StatusDialog>()), language(language)
{
    // Resources linked in from a static library do not register themselves, so this runs before
    // the form is built.
    Q_INIT_RESOURCE(dialogs);
    ui->setupUi(this);
    // Changing window flags hides a visible widget, so this belongs here, before the dialog is
    // shown.
    setWindowFlags(Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("%1 - ").arg(QString::fromUtf8(RequestMapper::productTitle)) +
                   translate(165, "Status"));
    ui->serialLabel->setText(translate(175, "Serial number:"));
    ui->detailsLabel->setText(translate(212, "Details for:"));
    ui->issuedtoLabel->setText(QStringLiteral("%1:").arg(translate(159, "Issued to")));
    ui->issuedbyLabel->setText(QStringLiteral("%1:").arg(translate(160, "Issued by")));
    ui->okButton->setText(translate(168, "OK"));
    connect(ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
    // The form's sample texts are no finding: a pane with nothing to show stays empty.
    for (QLabel* placeholder : {ui->img1, ui->img2, ui->img3, ui->img4, ui->status1, ui->status2, ui->status3,
                                ui->status4, ui->serial, ui->issuedto, ui->issuedby})
        placeholder->clear();
}

// Defined here because deleting the form needs the complete Ui::StatusDialog type, which
// ui_StatusDialog.h provides.
StatusDialog::~StatusDialog() = default;

QString StatusDialog::translate(int number, const char* defaultText) const
{
    return Translator::translate(language, number, QString::fromUtf8(defaultText));
}

// The text number is 128 + 3 * check + offset, with offset 1 for '0' and 2 for 'X'. For check 1
// that makes 131 for '1', 132 for '0' and 133 for 'X'. Changing the values of the check constants
// therefore shifts the texts.
QString StatusDialog::checkText(int language, char status, int check)
{
    int offset = 0;
    if (status == '0')
        offset = 1;
    else if (status == 'X')
        offset = 2;
    if (check == SignatureValue && status == 'X')
        return Translator::translate(language, signatureNotCheckedText, "Signature was not checked");
    return Translator::translate(language, firstCheckText + 3 * check + offset, QString());
}

QString StatusDialog::checkIcon(char status)
{
    switch (status) {
        case '1':
            return QStringLiteral(":/src/resource/ok.png");
        case '0':
            return QStringLiteral(":/src/resource/bad.png");
        case 'X':
            return QStringLiteral(":/src/resource/unknown.png");
        default:
            return QString();
    }
}

// Rows count from 1, matching the form's label names; a row outside 1 to 4 is ignored.
void StatusDialog::setStatusRow(int row, char status, int check)
{
    QLabel* const icons[] = {ui->img1, ui->img2, ui->img3, ui->img4};
    QLabel* const texts[] = {ui->status1, ui->status2, ui->status3, ui->status4};
    if (row < 1 || row > 4)
        return;
    QLabel* icon = icons[row - 1];
    // Cleared first because checkIcon() returns no path for an unknown character, and the previous
    // entry's icon would otherwise stay.
    icon->clear();
    const QString iconPath = checkIcon(status);
    if (!iconPath.isEmpty())
        icon->setPixmap(QPixmap(iconPath));
    texts[row - 1]->setTextFormat(Qt::PlainText);
    texts[row - 1]->setText(checkText(language, status, check));
}

// Blocks until the dialog is closed and returns 1 for OK. It returns -1 for any other way of
// closing, and also without showing anything when the kind is out of range or there is nothing to
// list. Call it once per dialog object, since it adds entries and connects the combo box without
// undoing an earlier call.
int StatusDialog::show(const SigningResult& shown, int requestKind)
{
    setModal(true);
    kind = requestKind;
    // Kept in the dialog because selectItem() reads other rows from it while the event loop runs.
    result = shown;
    // Relies on StatusCertificates being the lowest and StatusTimestamps the highest kind, so a
    // new kind has to lie between them and needs a case in both switches.
    if (kind < gui_launcher::StatusCertificates || kind > gui_launcher::StatusTimestamps)
        return -1;

    const QString signatureWord = translate(202, "Signature");
    switch (kind) {
        case gui_launcher::StatusCertificates:
            // Labels count from 1 while rows count from 0: "Signature 2" is row 1 and shows
            // certificates[1].
            for (size_t n = 1; n <= result.certificates.size(); ++n)
                ui->comboBox->addItem(QIcon(), QStringLiteral("%1 %2").arg(signatureWord).arg(n));
            break;
        case gui_launcher::StatusSignedSignatures:
            for (const SignatureInfo& signature : result.signatures)
                ui->comboBox->addItem(QIcon(), text(signature.sigId));
            break;
        case gui_launcher::StatusSignatures:
        case gui_launcher::StatusVerified:
            for (size_t n = 0; n < result.signatures.size(); ++n) {
                // The number is the position in the list, not a count of unnamed signatures: with
                // ids "A" and an empty one, the entries read "A" and "Signature 2".
                const std::string& sigId = result.signatures[n].sigId;
                ui->comboBox->addItem(
                    QIcon(), sigId.empty() ? QStringLiteral("%1 %2").arg(signatureWord).arg(n + 1) : text(sigId));
            }
            break;
        case gui_launcher::StatusTimestamps:
            for (size_t n = 1; n <= result.timestamps.size(); ++n)
                ui->comboBox->addItem(QIcon(), QStringLiteral("%1 %2").arg(translate(203, "Timestamp")).arg(n));
            break;
    }
    // An empty list of signed signatures is still shown, with its check rows and certificate lines
    // blank.
    if (ui->comboBox->count() == 0 && kind != gui_launcher::StatusSignedSignatures)
        return -1;

    if (kind == gui_launcher::StatusCertificates || kind == gui_launcher::StatusSignedSignatures) {
        // Only the three checks of the first entry.
        ui->img4->hide();
        ui->status4->hide();
        ui->frameDetails->hide();
        ui->frameSignature->hide();
        if (kind == gui_launcher::StatusSignedSignatures)
            ui->viewCertButton->hide();
        layout()->activate();
        setMinimumHeight(compactMinimumHeight);
        // Hidden frames keep their last size, so their heights can still be subtracted here to cap
        // the dialog at what remains visible.
        setMaximumHeight(height() - ui->frameDetails->height() - ui->frameSignature->height());
        resize(width(), compactHeight);
        if (kind == gui_launcher::StatusCertificates)
            showCertificateStatus(0);
        else if (!result.signatures.empty())
            showSignatureStatus(0);
    } else {
        // Created before the first showSignatureDetails() or showTimestampDetails() call, which
        // write into it. The dialog is its parent and deletes it.
        model = new QStandardItemModel(detailRows, 2, this);
        ui->tableView->setModel(model);
        ui->tableView->horizontalHeader()->setStretchLastSection(true);
        ui->tableView->horizontalHeader()->hide();
        ui->tableView->verticalHeader()->hide();
        ui->tableView->setAlternatingRowColors(true);
        ui->tableView->setShowGrid(false);
        ui->tableView->setStyleSheet("alternate-background-color: #f8f8ff;background-color: white;");
        ui->tableView->setSelectionMode(QAbstractItemView::NoSelection);
        ui->tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
        ui->tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
        setMinimumHeight(detailMinimumHeight);
        resize(width(), detailHeight);
        if (kind == gui_launcher::StatusTimestamps)
            showTimestampDetails(0);
        else
            showSignatureDetails(0);
    }

    // Must come before adjustSize(), which would otherwise measure the frames with their old
    // texts.
    takeNewTexts();
    adjustSize();
    ui->viewCertButton->hide();
    // Connected only now because adding the first item to an empty combo box already emits
    // currentIndexChanged, which would run selectItem() before the layout and the model are ready.
    connect(ui->comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &StatusDialog::selectItem);

    showNormal();
    raise();
    activateWindow();
    return exec() == QDialog::Accepted ? 1 : -1;
}

void StatusDialog::selectItem(int id)
{
    // A combo box reports -1 when no entry is selected.
    if (id < 0)
        return;
    switch (kind) {
        case gui_launcher::StatusCertificates:
            showCertificateStatus(id);
            break;
        case gui_launcher::StatusSignatures:
        case gui_launcher::StatusVerified:
            showSignatureDetails(id);
            break;
        case gui_launcher::StatusSignedSignatures:
            showSignatureStatus(id);
            break;
        case gui_launcher::StatusTimestamps:
            showTimestampDetails(id);
            break;
        default:
            break;
    }
    // Another entry's texts may be longer: the dialog grows to show them whole.
    takeNewTexts();
    // Only widens: going back to an entry with shorter texts keeps the width, and the height is
    // left alone.
    if (sizeHint().width() > width())
        resize(sizeHint().width(), height());
}

void StatusDialog::takeNewTexts()
{
    // A frame's layout takes its labels' new texts only at its next layout request, which comes
    // from the event loop: until then the dialog's own layout asks the frame for the size it
    // had with the texts before, and the dialog is sized too narrow for the longest check text.
    for (QFrame* frame : {ui->frameSignature, ui->frameCert, ui->frameDetails, ui->frameButtons}) {
        // Every frame listed needs a layout of its own in the form, as the pointer is used without
        // a check.
        frame->layout()->activate();
        // Tells the dialog's layout that its remembered size for this frame is out of date; the
        // activate() after the loop then works with the new sizes.
        frame->updateGeometry();
    }
    layout()->activate();
}

// The third row shows revocation, which is character 3 of the status, so character 2 (the
// signature value) is passed over. For "11X0" the rows get '1', '1' and '0'.
void StatusDialog::showThreeChecks(const std::string& status)
{
    setStatusRow(1, statusAt(status, TimePosition), TimeValidity);
    setStatusRow(2, statusAt(status, ChainPosition), Chain);
    setStatusRow(3, statusAt(status, RevocationPosition), Revocation);
}

// Here rows and characters run in step: row n shows character n - 1.
void StatusDialog::showFourChecks(const std::string& status)
{
    setStatusRow(1, statusAt(status, TimePosition), TimeValidity);
    setStatusRow(2, statusAt(status, ChainPosition), Chain);
    setStatusRow(3, statusAt(status, SignaturePosition), SignatureValue);
    setStatusRow(4, statusAt(status, RevocationPosition), Revocation);
}

void StatusDialog::showCertificateLines(const CertificateInfo& certificate)
{
    ui->serial->setText(text(certificate.serialNumber));
    ui->issuedto->setText(text(certificate.subject));
    ui->issuedby->setText(text(certificate.issuer));
}

void StatusDialog::showCertificateStatus(int row)
{
    if (row < 0 || size_t(row) >= result.certificates.size())
        return;
    const CertificateInfo& certificate = result.certificates[size_t(row)];
    showCertificateLines(certificate);
    showThreeChecks(certificate.status);
}

void StatusDialog::showSignatureStatus(int row)
{
    if (row < 0 || size_t(row) >= result.signatures.size())
        return;
    const SignatureInfo& signature = result.signatures[size_t(row)];
    showCertificateLines(signature.certificate);
    showThreeChecks(signature.status);
}

// Does nothing without a model. The row must already exist, because the model ignores data for an
// index outside its row count.
void StatusDialog::setDetail(int row, int labelNumber, const char* label, const QString& value)
{
    if (!model)
        return;
    model->setData(model->index(row, 0), translate(labelNumber, label), Qt::EditRole);
    model->setData(model->index(row, 1), value, Qt::EditRole);
}

void StatusDialog::showSignatureDetails(int row)
{
    if (row < 0 || size_t(row) >= result.signatures.size())
        return;
    const SignatureInfo& signature = result.signatures[size_t(row)];
    showCertificateLines(signature.certificate);
    showFourChecks(signature.status);

    // All 64 bits of the time: seconds since 1970 are past 32 bits in 2106 (signed: 2038).
    const QString signingTime =
        signature.signingTime > 0
            ? QDateTime::fromSecsSinceEpoch(signature.signingTime).toLocalTime().toString("dd.MM.yyyy hh:mm:ss")
            : QString();
    // A signing time of zero or less leaves its cell empty instead of showing a date around 1970.
    setDetail(0, 204, "Signer:", text(signature.certificate.subject));
    setDetail(1, 205, "Reason:", text(signature.reason));
    setDetail(2, 206, "Location:", text(signature.location));
    setDetail(3, 207, "Contact:", text(signature.contact));
    setDetail(4, 208, "Signing time:", signingTime);
    // A PDF revision appended after the signature: what the signature covers is no longer
    // all the reader sees.
    const bool changedAfter = signature.docRevision > 0 && signature.revisions > signature.docRevision;
    // With docRevision 1 and revisions 2 the extra row appears; with 2 and 2, or with docRevision
    // 0, it does not.
    if (model) {
        // Set for each entry, so the extra row also goes away when an unchanged signature is
        // selected next. It must precede the writes to row 5, which exists only after the count is
        // 6.
        model->setRowCount(changedAfter ? detailRows + 1 : detailRows);
        if (changedAfter) {
            model->setData(model->index(detailRows, 0), QStringLiteral("Document:"), Qt::EditRole);
            model->setData(model->index(detailRows, 1), QStringLiteral("The document was changed after this signature"),
                           Qt::EditRole);
        }
    }
    ui->tableView->resizeColumnsToContents();
    ui->tableView->resizeRowsToContents();
}

// Does no range check of its own; showTimestampDetails() makes sure the row exists.
void StatusDialog::showTimestampCertificate(int row)
{
    const CertificateInfo& certificate = result.certificates[size_t(row)];
    showCertificateLines(certificate);
    showFourChecks(certificate.status);
}

void StatusDialog::showTimestampDetails(int row)
{
    if (row < 0 || size_t(row) >= result.timestamps.size())
        return;
    // Certificates are paired with timestamps by index, and that list may be the shorter one, so
    // it gets its own check.
    if (size_t(row) < result.certificates.size())
        showTimestampCertificate(row);
    const TimestampRecord& stamp = result.timestamps[size_t(row)];
    setDetail(0, 172, "Digest:", text(stamp.digest));
    setDetail(1, 173, "Digest alg:", text(stamp.digestAlg));
    setDetail(2, 174, "Creation time:", text(stamp.creationTime));
    setDetail(3, 175, "Serial number:", text(stamp.serialNumber));
    setDetail(4, 176, "Policy:", text(stamp.policy));
    // Done after the cells are filled, because the sizes are computed from the current contents.
    ui->tableView->resizeColumnsToContents();
    ui->tableView->resizeRowsToContents();
}
