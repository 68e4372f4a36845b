// The status dialog of each kind through the GUI bridge: entries, panes, check rows with
// their texts and icons, details; answered with OK or Escape.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "DialogTestSupport.h"
#include "gui/BrevantaGUI.h"
#include "gui/StatusDialog.h"
#include "gui/gui_launcher.h"
#include "signing/SigningResult.h"

using namespace DialogTest;

namespace {

// Puts hand-built SigningResult values through showStatus() while a Responder callback plays the
// user. The callback copies the widgets' state into a Seen with look(), then closes the dialog
// with OK or Escape; the expectations run afterwards on that copy and on the returned value, 1 for
// OK and -1 for Escape or when no dialog came. The builders fill the text fields with fixed
// values, so a test varies little more than the id, the status string and the time. A status
// string holds one character per check, '1', '0' or 'X', in the order time, chain, signature,
// revocation.
CertificateInfo certificate(const char* subject, const char* status)
{
    CertificateInfo info;
    info.subject = subject;
    info.issuer = "Zentrel Test CA";
    info.serialNumber = "9a 0b 1c";
    info.status = status;
    info.timeValid = true;
    return info;
}

// The certificate is always given 1111, so a check row that shows anything else must have come
// from the signature's own status. The default time 0 stands for an unknown signing time.
SignatureInfo signature(const char* sigId, const char* status, std::int64_t signingTime = 0)
{
    SignatureInfo s;
    s.sigId = sigId;
    s.status = status;
    s.reason = "<b>Approved</b>";
    s.location = "Ljubljana";
    s.contact = "signer@example.com";
    s.signingTime = signingTime;
    s.certificate = certificate("Alice <i>Signer</i>", "1111");
    return s;
}

// What the user saw of one status dialog.
struct Seen {
    int kind = 0;
    QStringList entries;
    bool selectorShown = false;
    bool detailsShown = false;
    bool row4Shown = false;
    QStringList checks;  // texts of the visible check rows
    // One entry per visible check row, with a null image where the label has no pixmap, so that
    // icons[i] belongs to checks[i].
    QList<QImage> icons;
    QStringList details;  // "label value" per table row
    QString issuedTo;
    QString title;
};

// Has to run while the dialog is on the screen: isVisible() is false for the children of a hidden
// window, which would leave checks empty and the pane flags false.
Seen look(QDialog& dialog, int kind)
{
    Seen seen;
    seen.kind = kind;
    seen.title = dialog.windowTitle();
    auto* combo = child<QComboBox>(dialog, "comboBox");
    for (int i = 0; i < combo->count(); ++i)
        seen.entries << combo->itemText(i);
    seen.selectorShown = child<QWidget>(dialog, "frameSignature")->isVisible();
    seen.detailsShown = child<QWidget>(dialog, "frameDetails")->isVisible();
    seen.row4Shown = child<QWidget>(dialog, "status4")->isVisible();
    // The object names run from status1 and img1 to status4 and img4. A hidden row is skipped, so
    // with row 4 hidden checks has three entries.
    for (int row = 1; row <= 4; ++row) {
        const QByteArray text = "status" + QByteArray::number(row);
        const QByteArray image = "img" + QByteArray::number(row);
        if (!child<QLabel>(dialog, text.constData())->isVisible())
            continue;
        seen.checks << child<QLabel>(dialog, text.constData())->text();
        const QPixmap* pixmap = child<QLabel>(dialog, image.constData())->pixmap();
        seen.icons << (pixmap ? pixmap->toImage() : QImage());
    }
    seen.issuedTo = child<QLabel>(dialog, "issuedto")->text();
    if (QAbstractItemModel* model = child<QTableView>(dialog, "tableView")->model()) {
        for (int row = 0; row < model->rowCount(); ++row)
            seen.details << model->index(row, 0).data().toString() + " " + model->index(row, 1).data().toString();
    }
    return seen;
}

// A name that is not in the resources gives a null image, not an error.
QImage icon(const char* name)
{
    return QPixmap(QString(":/src/resource/") + name).toImage();
}

// The answer is returned from here, so the call is over before result, captured by reference, can
// go out of scope.
int showFromRequestThread(const SigningResult& result, int kind)
{
    return onRequestThread([&] { return BrevantaGUI::instance()->showStatus(result, kind); });
}

TEST(StatusDialog, VerifiedSignaturesWithDetails)
{
    useProgramCatalogue();
    SigningResult result;
    // 2040-01-01 00:00:00 UTC: beyond 32 bits of signed seconds.
    const std::int64_t in2040 = 2208988800;
    // The first and third status strings differ at each position: 1XX1 reads time valid, chain
    // undetermined, signature not checked, not revoked; 010X reads not time valid, chain complete,
    // signature not valid, revocation undetermined. The empty id of the second becomes "Signature
    // 2", from its place in the list.
    result.signatures = {signature("Sig1", "1XX1", in2040), signature("", "1111"), signature("Third", "010X")};
    // The first covers the whole document; the third only its second of three revisions.
    result.signatures[0].docRevision = 2;
    result.signatures[0].revisions = 2;
    result.signatures[2].docRevision = 2;
    result.signatures[2].revisions = 3;
    Seen seen, second;
    Responder user([&](QDialog& dialog, int kind) {
        seen = look(dialog, kind);
        screenshot(dialog, "status-1007");
        // The second entry: its own certificate lines and checks.
        child<QComboBox>(dialog, "comboBox")->setCurrentIndex(2);
        second = look(dialog, kind);
        // Its longest check text ("could not be determined") is shown whole.
        screenshot(dialog, "status-1007-third");
        QTest::mouseClick(child<QPushButton>(dialog, "okButton"), Qt::LeftButton);
    });
    EXPECT_EQ(showFromRequestThread(result, gui_launcher::StatusVerified), 1);

    EXPECT_EQ(seen.title, QString::fromUtf8("TORVEX Quorvane\u00aeZENTREL - Status "));
    EXPECT_EQ(seen.entries, (QStringList{"Sig1", "Signature 2", "Third"}));
    EXPECT_TRUE(seen.selectorShown);
    EXPECT_TRUE(seen.detailsShown);
    EXPECT_EQ(seen.checks,
              (QStringList{"Certificate is time valid", "Certificate chain validity could not be determined",
                           "Signature was not checked", "Certificate was not revoked"}));
    ASSERT_EQ(seen.icons.size(), 4);
    EXPECT_EQ(seen.icons[0], icon("ok.png"));
    EXPECT_EQ(seen.icons[1], icon("unknown.png"));
    EXPECT_EQ(seen.icons[2], icon("unknown.png"));
    EXPECT_EQ(seen.icons[3], icon("ok.png"));
    EXPECT_EQ(seen.issuedTo, "Alice <i>Signer</i>");  // plain text, as it came
    const QString time = QDateTime::fromSecsSinceEpoch(in2040).toLocalTime().toString("dd.MM.yyyy hh:mm:ss");
    // Midnight UTC on 1 January is still 31 December 2039 in time zones west of Greenwich.
    EXPECT_TRUE(time.contains("2040") || time.contains("2039"));
    EXPECT_EQ(seen.details,
              (QStringList{"Signer: Alice <i>Signer</i>", "Reason: <b>Approved</b>", "Location: Ljubljana",
                           "Contact: signer@example.com", "Signing time: " + time}));
    EXPECT_EQ(second.checks,
              (QStringList{"Certificate is not time valid", "Certificate chain is complete", "Signature is not valid",
                           "Certificate revocation status could not be determined"}));
    EXPECT_EQ(second.details.size(), 6);
    EXPECT_EQ(second.details[4], "Signing time: ");  // 0: unknown
    EXPECT_EQ(second.details.last(), "Document: The document was changed after this signature");
}

TEST(StatusDialog, CertificatesShowOnlyTheFirstCertificatesThreeChecks)
{
    useProgramCatalogue();
    SigningResult result;
    // 10XX gives time 1, chain 0 and revocation X; the 1111 of the second would show three
    // positive texts if the wrong certificate were read.
    result.certificates = {certificate("First", "10XX"), certificate("Second", "1111")};
    Seen seen;
    Responder user([&](QDialog& dialog, int kind) {
        seen = look(dialog, kind);
        screenshot(dialog, "status-1004");
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(showFromRequestThread(result, gui_launcher::StatusCertificates), -1);  // Escape
    // The entries are filled although the selector is hidden, and are named "Signature" even for
    // certificates.
    EXPECT_EQ(seen.entries, (QStringList{"Signature 1", "Signature 2"}));
    EXPECT_FALSE(seen.selectorShown);
    EXPECT_FALSE(seen.detailsShown);
    EXPECT_FALSE(seen.row4Shown);
    // Characters 0, 1 and 3: time, chain, revocation.
    EXPECT_EQ(seen.checks, (QStringList{"Certificate is time valid", "Certificate chain is not complete",
                                        "Certificate revocation status could not be determined"}));
}

TEST(StatusDialog, SignedSignaturesAndTimestamps)
{
    useProgramCatalogue();
    SigningResult signedResult;
    // Character 2, the signature check, is 0 here, but this kind has no row for it: the third row
    // takes character 3, so 1101 gives three positive texts. Read one place too early, it would
    // say the certificate was revoked.
    signedResult.signatures = {signature("", "1101")};
    Seen seen;
    Responder user([&](QDialog& dialog, int kind) {
        seen = look(dialog, kind);
        screenshot(dialog, QStringLiteral("status-%1").arg(kind));
        QTest::mouseClick(child<QPushButton>(dialog, "okButton"), Qt::LeftButton);
    });
    EXPECT_EQ(showFromRequestThread(signedResult, gui_launcher::StatusSignedSignatures), 1);
    EXPECT_EQ(seen.entries, QStringList{""});  // the sigId as it is, even empty
    EXPECT_EQ(seen.checks, (QStringList{"Certificate is time valid", "Certificate chain is complete",
                                        "Certificate was not revoked"}));

    // No signatures: the dialog still comes, with empty panes (not the form's sample texts).
    {
        Responder empty([&](QDialog& dialog, int kind) {
            seen = look(dialog, kind);
            screenshot(dialog, "status-1006-empty");
            QTest::mouseClick(child<QPushButton>(dialog, "okButton"), Qt::LeftButton);
        });
        EXPECT_EQ(BrevantaGUI::instance()->showStatus(SigningResult(), gui_launcher::StatusSignedSignatures), 1);
    }
    EXPECT_TRUE(seen.entries.isEmpty());
    // Three rows stay visible with blank texts, so checks holds three empty strings rather than
    // none.
    EXPECT_EQ(seen.checks, (QStringList{"", "", ""}));
    EXPECT_TRUE(seen.icons[0].isNull());

    // More time stamps than certificates: the second updates only the table.
    SigningResult stamped;
    TimestampRecord stamp;
    stamp.digest = "0a 1b";
    stamp.digestAlg = "SHA-256";
    stamp.creationTime = "2024-05-06 07:08:09";
    stamp.serialNumber = "42";
    stamp.policy = "1.2.3.4";
    stamped.timestamps = {stamp, stamp};
    // The list holds copies, so only the second stamp changes; the serial number is what tells the
    // two tables apart.
    stamped.timestamps[1].serialNumber = "43";
    stamped.certificates = {certificate("TSA", "1111")};
    Seen second;
    Responder stamps([&](QDialog& dialog, int kind) {
        seen = look(dialog, kind);
        child<QComboBox>(dialog, "comboBox")->setCurrentIndex(1);
        // There is no second certificate, so the certificate lines keep "TSA" from the first entry
        // while the table moves on to serial number 43.
        second = look(dialog, kind);
        screenshot(dialog, "status-1008");
        QTest::mouseClick(child<QPushButton>(dialog, "okButton"), Qt::LeftButton);
    });
    EXPECT_EQ(BrevantaGUI::instance()->showStatus(stamped, gui_launcher::StatusTimestamps), 1);
    EXPECT_EQ(seen.entries, (QStringList{"Timestamp 1", "Timestamp 2"}));
    EXPECT_EQ(seen.details, (QStringList{"Digest: 0a 1b", "Digest alg: SHA-256", "Creation Time: 2024-05-06 07:08:09",
                                         "Serial Number: 42", "Policy: 1.2.3.4"}));
    EXPECT_EQ(seen.issuedTo, "TSA");
    EXPECT_EQ(second.details[3], "Serial Number: 43");
    EXPECT_EQ(second.issuedTo, "TSA");
}

TEST(StatusDialog, NothingToShowOrOtherKindsAnswerAtOnce)
{
    useProgramCatalogue();
    // Counts the dialogs that reached the Responder. It has to stay 0, as the answer -1 alone
    // could also come from a dialog closed with Escape.
    int shown = 0;
    Responder user([&](QDialog& dialog, int) {
        ++shown;
        dialog.accept();
    });
    SigningResult empty;
    for (int kind : {int(gui_launcher::StatusCertificates), int(gui_launcher::StatusSignatures),
                     int(gui_launcher::StatusVerified), int(gui_launcher::StatusTimestamps)})
        EXPECT_EQ(showFromRequestThread(empty, kind), -1) << kind;
    // One certificate is present, so the -1 for the next kinds comes from the kind and not from an
    // empty result.
    SigningResult some;
    some.certificates = {certificate("A", "1111")};
    for (int kind : {1003, 1009, 1010})
        EXPECT_EQ(showFromRequestThread(some, kind), -1) << kind;
    EXPECT_EQ(shown, 0);
}

TEST(StatusDialog, CheckTexts)
{
    useProgramCatalogue();
    StatusDialog dialog(0);  // brings its icons
    // The check chooses the subject of the sentence and the status character its outcome. A
    // character outside '1', '0' and 'X' reads like '1' in the text, as the '?' row shows, but
    // checkIcon() has no icon for it.
    const struct {
        char status;
        int check;
        const char* text;
    } cases[] = {{'1', StatusDialog::TimeValidity, "Certificate is time valid"},
                 {'0', StatusDialog::TimeValidity, "Certificate is not time valid"},
                 {'X', StatusDialog::Chain, "Certificate chain validity could not be determined"},
                 {'0', StatusDialog::Revocation, "Certificate was revoked"},
                 {'X', StatusDialog::Revocation, "Certificate revocation status could not be determined"},
                 {'1', StatusDialog::SignatureValue, "Signature is valid"},
                 {'X', StatusDialog::SignatureValue, "Signature was not checked"},
                 {'?', StatusDialog::Chain, "Certificate chain is complete"}};
    for (const auto& c : cases)
        EXPECT_EQ(StatusDialog::checkText(0, c.status, c.check), c.text) << c.status << c.check;
    EXPECT_TRUE(StatusDialog::checkIcon('?').isEmpty());
    // No test above compares this icon, so its presence in the resources is checked here.
    EXPECT_FALSE(icon("bad.png").isNull());
}

}  // namespace
