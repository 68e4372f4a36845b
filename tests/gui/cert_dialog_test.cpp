// The certificate choice through the GUI bridge: sorting, the index in the caller's list,
// the remembered settings, cancelling, and the model's columns and texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "DialogTestSupport.h"
#include "GuiTestSupport.h"
#include "LibFixture.h"
#include "base/Settings.h"
#include "gui/BrevantaGUI.h"
#include "gui/CertDialog.h"
#include "gui/CertificateModel.h"
#include "gui/GuiBridgeRegistration.h"
#include "gui/gui_launcher.h"
#include "signing/CertificateInfo.h"
#include "signing/NameTables.h"

using namespace DialogTest;

namespace {

// The distinguished names are derived from the short ones, so Bert gets CN=Bert. Tests that need a
// longer name overwrite the field afterwards.
CertificateInfo certificate(const char* subject, const char* issuer, const char* status = "1111", int store = 1)
{
    CertificateInfo info;
    info.subject = subject;
    info.issuer = issuer;
    info.subjectDN = std::string("CN=") + subject;
    info.issuerDN = std::string("CN=") + issuer;
    info.serialNumber = "0a 0b";
    info.expirationDate = "01.01.2040 00:00";
    info.status = status;
    info.timeValid = true;
    info.certStore = store;
    return info;
}

// Offered in this order; sorted by issuer descending, Bert (Gamma CA) comes first.
const std::vector<CertificateInfo> offered = {certificate("Carl", "Beta CA"), certificate("Anna", "Alpha CA"),
                                              certificate("Bert", "Gamma CA")};

// Clicks the middle of the section, because a press near its edge would start a resize instead of
// a sort. The viewport position allows for a scrolled header.
void clickHeader(QTreeView& tree, int section)
{
    QHeaderView* header = tree.header();
    const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
}

void clickRow(QTreeView& tree, const QModelIndex& index)
{
    // A row scrolled out of sight has its rectangle outside the viewport, and the click would miss
    // it.
    tree.scrollTo(index);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(index).center());
}

// Drags the right edge of a header section by dx, as the user resizes a column.
void dragColumnEdge(QTreeView& tree, int section, int dx)
{
    // The header's mouse handling works in the coordinates of its viewport, so the three events go
    // there and not to the header widget.
    QHeaderView* header = tree.header();
    QWidget* target = header->viewport();
    // One pixel inside the right edge lies within the zone where the header takes a press as the
    // start of a resize.
    const QPoint from(header->sectionViewportPosition(section) + header->sectionSize(section) - 1,
                      header->height() / 2);
    const QPoint to = from + QPoint(dx, 0);
    QTest::mousePress(target, Qt::LeftButton, {}, from);
    // The move names no button as its cause but carries the left one as held down. The header
    // ignores a move without a held button, and the column would keep its width.
    QMouseEvent move(QEvent::MouseMove, to, target->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QTest::mouseRelease(target, Qt::LeftButton, {}, to);
}

// The cells of the shown rows whose text does not fit their column, as "row text".
QStringList cutCells(QTreeView& tree)
{
    QStringList cut;
    const QFontMetrics metrics(tree.font());
    // The delegate's margins around a cell's text.
    const int margins = 2 * (tree.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &tree) + 1);
    // Starts at the first top-level row and follows indexBelow, which also steps into the children
    // of expanded rows. The same call therefore measures detail rows after an expand.
    QModelIndex index = tree.model()->index(0, 0);
    for (; index.isValid(); index = tree.indexBelow(index)) {
        // The last column is not measured: with three columns, 0 and 1 are checked.
        for (int column = 0; column + 1 < tree.header()->count(); ++column) {
            const QModelIndex cell = index.siblingAtColumn(column);
            const QString text = cell.data().toString();
            // A status text has several lines, and the longest one decides how much room the cell
            // needs.
            int widest = 0;
            for (const QString& line : text.split('\n'))
                widest = qMax(widest, metrics.horizontalAdvance(line));
            // visualRect leaves out the indentation in the first column, so a child row has less
            // room there than its parent. With a text of 100 pixels and margins of 6, a cell of
            // 105 counts as cut and one of 106 does not.
            if (widest + margins > tree.visualRect(cell).width())
                cut << text;
        }
    }
    return cut;
}

void clickOk(QDialog& dialog)
{
    auto* buttons = child<QDialogButtonBox>(dialog, "buttonBox");
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

// Follows one choice through the bridge from another thread, then opens the dialog again to see
// that sort order and column width were stored when the first one closed.
TEST(CertDialog, ChooseAfterSortingThenReopenWithTheSameSortAndCancel)
{
    useProgramCatalogue();
    int sortClicks = 0;
    QString label;
    // Starts as RichText so that the PlainText expected later can only come from the dialog.
    Qt::TextFormat labelFormat = Qt::RichText;
    int columns = 0;
    {
        // The block ends this Responder before the dialog is opened a second time with another
        // one.
        Responder user([&](QDialog& dialog, int kind) {
            EXPECT_EQ(kind, gui_launcher::ChooseSigningCertificate);
            auto* tree = child<QTreeView>(dialog, "treeView");
            label = child<QLabel>(dialog, "label")->text();
            labelFormat = child<QLabel>(dialog, "label")->textFormat();
            columns = tree->header()->count();
            EXPECT_EQ(tree->model()->index(0, 0).data().toString(), "Anna");  // by subject at first
            // Clicks until the issuer column is sorted descending. A first click on a new column
            // sorts it and the next one reverses it, so two should do, as checked below; the limit
            // keeps a header that does not react from looping for ever.
            while (tree->header()->sortIndicatorSection() != 1 ||
                   tree->header()->sortIndicatorOrder() != Qt::DescendingOrder) {
                clickHeader(*tree, 1);
                if (++sortClicks > 3)
                    break;
            }
            // The distance is the difference to the wanted width: a column of 200 is dragged by
            // -77 and ends at 123.
            dragColumnEdge(*tree, 0, 123 - tree->columnWidth(0));
            screenshot(dialog, "cert-dialog-sorted");
            // The first row now shown is Bert, whose issuer Gamma CA is last in the alphabet. The
            // click lands in the issuer column, so any cell of the row must do.
            clickRow(*tree, tree->model()->index(0, 1));
            clickOk(dialog);
        });
        const int chosen = onRequestThread(
            [] { return BrevantaGUI::instance()->selectSigningCert(offered, "<b>x</b><img src=a.png>"); });
        EXPECT_EQ(chosen, 2);  // Bert, third in the caller's list
    }
    EXPECT_LE(sortClicks, 2);
    // The caller's text comes first, then the question on a line of its own. The tags appear as
    // typed, so a message cannot load an image or format the dialog.
    EXPECT_EQ(label, "<b>x</b><img src=a.png>\nChoose certificate to sign with");
    EXPECT_EQ(labelFormat, Qt::PlainText);
    EXPECT_EQ(columns, 3);

    QSettings& settings = userSettings();
    // Columns are counted from 0 in sortby but from 1 in the width keys, so sortby 1 is the issuer
    // while col1 is the subject. A sortorder of 1 is Qt::DescendingOrder.
    EXPECT_EQ(settings.value("certdialog/sortby").toInt(), 1);
    EXPECT_EQ(settings.value("certdialog/sortorder").toInt(), 1);
    EXPECT_EQ(settings.value("certdialog/col1").toInt(), 123);
    EXPECT_FALSE(settings.value("certdialog/geometry").toByteArray().isEmpty());

    // Reopened on the GUI thread itself: the same sort and widths; Escape cancels.
    int section = -1;
    Qt::SortOrder order = Qt::AscendingOrder;
    int width = 0;
    QString first;
    {
        Responder user([&](QDialog& dialog, int) {
            auto* tree = child<QTreeView>(dialog, "treeView");
            section = tree->header()->sortIndicatorSection();
            order = tree->header()->sortIndicatorOrder();
            width = tree->columnWidth(0);
            first = tree->model()->index(0, 0).data().toString();
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        // Asks for an encryption certificate this time, which shows that the remembered settings
        // are shared between the kinds of choice.
        EXPECT_EQ(BrevantaGUI::instance()->selectEncryptionCert(offered, ""), -1);
    }
    EXPECT_EQ(section, 1);
    EXPECT_EQ(order, Qt::DescendingOrder);
    EXPECT_EQ(width, 123);
    // Bert comes first before any click, so the stored order is applied to the rows and not just
    // drawn in the header.
    EXPECT_EQ(first, "Bert");
}

// Opens the dialog four times: with no stored widths, to narrow a column, to find it narrowed
// again, and with widths in the settings that no drag has made.
TEST(CertDialog, ColumnsFitTheirContentsUntilTheUserResizesThem)
{
    useProgramCatalogue();
    // Drops the whole group, since the sort order and widths left by an earlier test would
    // otherwise decide what is measured here.
    userSettings().remove("certdialog");
    std::vector<CertificateInfo> listed = {
        certificate("Annabelle Example-Longname (Qualified Signature 2026)",
                    "Zentrel Qualified Issuing Certification Authority G2", "XXXX", 3),
        certificate("Bert", "Gamma CA", "1X11")};
    // Longer than the subject and shown in a detail row, so it needs room only after the row has
    // been expanded.
    listed[0].subjectDN = "CN=Annabelle Example-Longname (Qualified Signature 2026),O=Example Holdings d.o.o.,C=SI";

    // Filled while the dialog is open and checked after it has closed.
    struct {
        QStringList cutBefore, cutAfter;
        QString status;
        int width = 0, screenWidth = 0;
    } seen;
    {
        Responder user([&](QDialog& dialog, int) {
            auto* tree = child<QTreeView>(dialog, "treeView");
            seen.screenWidth = dialog.screen()->availableGeometry().width();
            // Measured before and after expanding because the detail rows bring longer texts. The
            // second result is empty only if the columns grow with them.
            seen.cutBefore = cutCells(*tree);
            const QModelIndex anna = tree->model()->index(0, 0);
            tree->expand(anna);
            seen.cutAfter = cutCells(*tree);
            const QModelIndexList status =
                tree->model()->match(tree->model()->index(0, 0, anna), Qt::DisplayRole, "Status ", 1, Qt::MatchExactly);
            if (!status.isEmpty())
                seen.status = status.front().siblingAtColumn(1).data().toString();
            // The frame is included, so the whole window has to fit the screen however long the
            // names are.
            seen.width = dialog.frameGeometry().width();
            // Falls back to the certificate's own row if no status row was found, so there is
            // always a row to click.
            clickRow(*tree, status.value(0, anna));
            screenshot(dialog, "cert-dialog-fitted");
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        EXPECT_EQ(onRequestThread([&] { return BrevantaGUI::instance()->selectSigningCert(listed, ""); }), -1);
    }
    // Compared with an empty list instead of just testing for emptiness, so that a failure prints
    // the texts that were cut.
    EXPECT_EQ(seen.cutBefore, QStringList());
    EXPECT_EQ(seen.cutAfter, QStringList());
    EXPECT_LE(seen.width, seen.screenWidth);
    // Nothing was checked but the dates: words, not check characters.
    EXPECT_EQ(seen.status,
              "Certificate is time valid\nCertificate chain validity could not be determined\n"
              "Certificate revocation status could not be determined");
    QSettings& settings = userSettings();
    // Widths the dialog worked out for itself are not stored, or they would come back as the
    // user's choice and stop the fitting. The geometry is stored in any case.
    EXPECT_FALSE(settings.contains("certdialog/col1"));
    EXPECT_FALSE(settings.contains("certdialog/col2"));
    EXPECT_TRUE(settings.contains("certdialog/geometry"));

    // The user narrows the issuer column: that width is kept and comes back, and a detail
    // row opened then no longer widens it.
    int narrowed = 0, reopened = 0, afterExpand = 0;
    {
        Responder user([&](QDialog& dialog, int) {
            auto* tree = child<QTreeView>(dialog, "treeView");
            // Column 1 is the issuer, and its width is stored under col2 because the keys count
            // from one. Escape follows, so a cancelled dialog also keeps the new width.
            dragColumnEdge(*tree, 1, -60);
            narrowed = tree->columnWidth(1);
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        EXPECT_EQ(onRequestThread([&] { return BrevantaGUI::instance()->selectSigningCert(listed, ""); }), -1);
    }
    EXPECT_EQ(settings.value("certdialog/col2").toInt(), narrowed);
    {
        Responder user([&](QDialog& dialog, int) {
            auto* tree = child<QTreeView>(dialog, "treeView");
            reopened = tree->columnWidth(1);
            // Expanding widened the columns before. Now the issuer column must stay as narrowed,
            // even if the detail text is cut.
            tree->expand(tree->model()->index(0, 0));
            afterExpand = tree->columnWidth(1);
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        EXPECT_EQ(onRequestThread([&] { return BrevantaGUI::instance()->selectSigningCert(listed, ""); }), -1);
    }
    EXPECT_EQ(reopened, narrowed);
    EXPECT_EQ(afterExpand, narrowed);

    // Widths that every close of an earlier version stored, chosen or not, are no choice.
    settings.setValue("certdialog/col1", 80);
    // Written straight to the settings, without a drag in the dialog. The subject column must then
    // open wider than 80, fitted to the long name.
    settings.setValue("certdialog/col2", 80);
    int firstWidth = 0;
    {
        Responder user([&](QDialog& dialog, int) {
            firstWidth = child<QTreeView>(dialog, "treeView")->columnWidth(0);
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        EXPECT_EQ(onRequestThread([&] { return BrevantaGUI::instance()->selectSigningCert(listed, ""); }), -1);
    }
    EXPECT_GT(firstWidth, 80);
}

// Certificates of the user's store as the listing gives them to the dialog: the caller's message
// on a line above the question, and each certificate's status words as its dates and chain are.
TEST(CertDialog, MessageAboveTheQuestionAndStatusWordsOfRealCertificates)
{
    useProgramCatalogue();
    userSettings().remove("certdialog");
    qputenv("ZENTREL_MACHINE_CERTSTORE", TestEnv::makeDir("machine-certstore").toLocal8Bit());
    qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
    // The root and the three certificates are issued during the test, because their dates have to
    // lie around the present moment.
    LibFixture::Pki pki;
    pki.makeRoot("root", "/CN=Zentrel Test Root/O=Zentrel Test/C=SI");
    // Converted to UTC first, as the trailing Z promises. The third of February 2030 at 04:05:06
    // UTC becomes 20300203040506Z.
    const auto utc = [](const QDateTime& at) { return at.toUTC().toString("yyyyMMddHHmmss") + "Z"; };
    // Taken once, so all the validity periods are reckoned from the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Made minutes ago for a year, as a user makes a test certificate; ended; not yet begun.
    pki.issue("root", "fresh", "/CN=Fresh Signer", "digitalSignature", "11", utc(now.addSecs(-120)),
              utc(now.addDays(365)));
    pki.issue("root", "ended", "/CN=Ended Signer", "digitalSignature", "12", utc(now.addDays(-30)),
              utc(now.addDays(-1)));
    pki.issue("root", "coming", "/CN=Coming Signer", "digitalSignature", "13", utc(now.addDays(1)),
              utc(now.addDays(30)));
    // The root goes into the ROOT store and the signers into MY. Without the root, the fresh
    // certificate could not reach a trusted end in the case that checks chains.
    LibFixture::addToUserStore(pki, "ROOT", "root", false);
    for (const char* name : {"fresh", "ended", "coming"})
        LibFixture::addToUserStore(pki, "MY", name, true);

    const QString timeValid = "Certificate is time valid";
    const QString notTimeValid = "Certificate is not time valid";
    const QString chainUnknown = "Certificate chain validity could not be determined";
    const QString chainComplete = "Certificate chain is complete";
    const QString revocationUnknown = "Certificate revocation status could not be determined";
    // A case names just the subjects it checks. The one with chains checked expects words for the
    // fresh certificate alone and makes no demand on the other two.
    const struct {
        const char* checkAllChains;
        QMap<QString, QString> words;  // by subject
    } cases[] = {
        // Listed as the dialog lists by default: nothing checked but the dates.
        {"false",
         {{"Fresh Signer", timeValid + "\n" + chainUnknown + "\n" + revocationUnknown},
          {"Ended Signer", notTimeValid + "\n" + chainUnknown + "\n" + revocationUnknown},
          {"Coming Signer", notTimeValid + "\n" + chainUnknown + "\n" + revocationUnknown}}},
        // Every chain checked: the fresh certificate's root is trusted.
        {"true", {{"Fresh Signer", timeValid + "\n" + chainComplete + "\n" + revocationUnknown}}},
    };
    for (const auto& c : cases) {
        // Written before the listing, since the listing takes its options from the settings as
        // they are at that moment.
        GuiTest::useIniFile(QByteArray("[common]\ncheck_all_chains=") + c.checkAllChains);
        std::vector<CertificateInfo> listed;
        loadCertificateList(listed, DLG_TYPE_SIGNATURE);
        QString label;
        QMap<QString, QString> words;
        {
            Responder user([&](QDialog& dialog, int) {
                auto* tree = child<QTreeView>(dialog, "treeView");
                label = child<QLabel>(dialog, "label")->text();
                QAbstractItemModel* model = tree->model();
                // Goes through all certificates, whatever their order, and stores the words by
                // subject so that the result does not depend on the sorting.
                for (int row = 0; row < model->rowCount(); ++row) {
                    const QModelIndex certificate = model->index(row, 0);
                    tree->expand(certificate);
                    // Looks for the status row by its text among the children of this certificate,
                    // because the detail rows are sorted and their positions are not fixed. The
                    // trailing space belongs to the text.
                    const QModelIndexList status =
                        model->match(model->index(0, 0, certificate), Qt::DisplayRole, "Status ", 1, Qt::MatchExactly);
                    // A certificate without a status row gets no entry. Its lookup below then
                    // gives an empty string, which fails the comparison.
                    if (!status.isEmpty())
                        words[certificate.data().toString()] = status.front().siblingAtColumn(1).data().toString();
                }
                screenshot(dialog, QStringLiteral("cert-dialog-message-and-status-chains-%1").arg(c.checkAllChains));
                QTest::keyClick(&dialog, Qt::Key_Escape);
            });
            EXPECT_EQ(onRequestThread([&] { return BrevantaGUI::instance()->selectSigningCert(listed, "Pick one"); }),
                      -1);
        }
        EXPECT_EQ(label, "Pick one\nChoose certificate to sign with");
        for (auto expected = c.words.begin(); expected != c.words.end(); ++expected)
            EXPECT_EQ(words.value(expected.key()), expected.value())
                << expected.key().toStdString() << " with check_all_chains=" << c.checkAllChains;
    }
}

// A detail row has no place of its own in the caller's list, so choosing one must give the
// position of the certificate above it.
TEST(CertDialog, AChildRowChoosesItsCertificate)
{
    useProgramCatalogue();
    QString chosenRow;
    Responder user([&](QDialog& dialog, int kind) {
        EXPECT_EQ(kind, gui_launcher::ChooseDecryptionCertificate);
        auto* tree = child<QTreeView>(dialog, "treeView");
        EXPECT_EQ(child<QLabel>(dialog, "label")->text(), "Choose certificate to decrypt with");
        const QModelIndex anna = tree->model()->index(0, 0);  // sorted by subject
        tree->expand(anna);
        // The detail rows are sorted too; pick "Subject DN" wherever it is.
        const QModelIndexList found =
            tree->model()->match(tree->model()->index(0, 0, anna), Qt::DisplayRole, "Subject DN", 1, Qt::MatchExactly);
        // Ends the handler if the row is missing, as front on an empty list is undefined.
        ASSERT_EQ(found.size(), 1);
        const QModelIndex subjectDn = found.front();
        chosenRow = subjectDn.data().toString();
        clickRow(*tree, subjectDn);
        screenshot(dialog, "cert-dialog-child-row");
        clickOk(dialog);
    });
    // The empty message adds no line above the question, so the label checked in the handler is
    // the question alone.
    const int chosen =
        onRequestThread([] { return BrevantaGUI::instance()->selectDecryptionCert(offered, std::string()); });
    EXPECT_EQ(chosenRow, "Subject DN");
    EXPECT_EQ(chosen, 1);  // Anna
}

// Both ways out must give -1. Row 0 in particular must not be taken as chosen just because OK was
// pressed.
TEST(CertDialog, OkWithoutARowAndTheCloseButtonChooseNothing)
{
    useProgramCatalogue();
    Responder user([&](QDialog& dialog, int) {
        // An invalid index takes away the current row, so OK is pressed with nothing to choose.
        child<QTreeView>(dialog, "treeView")->setCurrentIndex(QModelIndex());
        clickOk(dialog);
    });
    EXPECT_EQ(onRequestThread([] { return BrevantaGUI::instance()->selectSigningCert(offered, ""); }), -1);
    Responder closer([&](QDialog& dialog, int) { dialog.close(); });
    EXPECT_EQ(onRequestThread([] { return BrevantaGUI::instance()->selectSigningCert(offered, ""); }), -1);
}

// Uses CertDialog directly on the GUI thread, without the bridge. The result is still a position
// in the caller's list, and Carl is at 0 there.
TEST(CertDialog, SelectAndCloseChoosesBySubject)
{
    useProgramCatalogue();
    CertDialog dialog(0);
    // chooseSigningCertificate does not return until the dialog is closed, so the selection is
    // queued beforehand and runs as soon as the event loop does.
    QTimer::singleShot(0, &dialog, [&] { dialog.selectAndClose("Carl"); });
    EXPECT_EQ(dialog.chooseSigningCertificate(&offered, ""), 0);
    CertDialog other(0);
    // A subject that is not listed must still close the dialog, with -1, or the call would never
    // return.
    QTimer::singleShot(0, &other, [&] { other.selectAndClose("Nobody"); });
    EXPECT_EQ(other.chooseSigningCertificate(&offered, ""), -1);
}

TEST(CertificateModel, ColumnsStoresAndChainValidity)
{
    useProgramCatalogue();
    // The fourth column appears for yes and true. An absent, false or unreadable value such as
    // maybe leaves three.
    struct {
        const char* checkAllChains;
        int columns;
    } const columnCases[] = {{nullptr, 3}, {"false", 3}, {"maybe", 3}, {"yes", 4}, {"true", 4}};
    for (const auto& c : columnCases) {
        // Written before the model is built, so that its number of columns follows this case's
        // setting.
        GuiTest::useIniFile(c.checkAllChains ? QByteArray("[common]\ncheck_all_chains=") + c.checkAllChains : "");
        CertificateModel model(offered, 0);
        EXPECT_EQ(model.columnCount(), c.columns) << (c.checkAllChains ? c.checkAllChains : "absent");
        // The last heading tells which column was added: index 3 is Chain Validity when there are
        // four, and index 2 is Store when there are three.
        EXPECT_EQ(model.headerData(c.columns - 1, Qt::Horizontal).toString(),
                  c.columns == 4 ? "Chain Validity" : "Store");
    }

    // The numbers just outside the known stores, 0 and 5, give an empty name and not an error.
    const struct {
        int store;
        const char* name;
    } stores[] = {{0, ""}, {1, "Windows"}, {2, "Keychain"}, {3, "Firefox"}, {4, "Pkcs#11"}, {5, ""}};
    for (const auto& s : stores)
        EXPECT_EQ(CertificateModel::storeName(s.store), s.name) << s.store;

    // The second character decides: 1 gives OK, 0 gives Not OK and X gives Unknown, but Not OK
    // when the dates are not valid. 11X0 shows that the characters after it do not count here. An
    // empty status is Unknown and must not be read past its end.
    const struct {
        const char* status;
        bool timeValid;
        const char* text;
    } chains[] = {{"1111", true, "OK"},     {"1X1X", true, "Unknown"}, {"1X1X", false, "Not OK"},
                  {"1011", true, "Not OK"}, {"11X0", true, "OK"},      {"", true, "Unknown"}};
    for (const auto& c : chains) {
        CertificateInfo info = certificate("S", "I", c.status);
        info.timeValid = c.timeValid;
        EXPECT_EQ(CertificateModel::chainValidity(info, 0), c.text) << c.status << " " << c.timeValid;
    }

    // The status row in words: time, chain, revocation; an unchecked time follows the dates.
    const struct {
        // A time that was checked overrules the dates: 0X10 is not time valid although timeValid
        // is true. Where the time is X or missing, timeValid decides, as in the last two cases.
        const char* status;
        bool timeValid;
        const char* words;
    } statuses[] = {
        {"1111", true, "Certificate is time valid\nCertificate chain is complete\nCertificate was not revoked"},
        {"0X10", true,
         "Certificate is not time valid\nCertificate chain validity could not be determined\n"
         "Certificate was revoked"},
        {"XXXX", false,
         "Certificate is not time valid\nCertificate chain validity could not be determined\n"
         "Certificate revocation status could not be determined"},
        {"", true,
         "Certificate is time valid\nCertificate chain validity could not be determined\n"
         "Certificate revocation status could not be determined"}};
    for (const auto& c : statuses) {
        CertificateInfo info = certificate("S", "I", c.status);
        info.timeValid = c.timeValid;
        EXPECT_EQ(CertificateModel::statusWords(info, 0), c.words) << c.status << " " << c.timeValid;
    }

    // Every row, the detail rows included, answers its certificate's position.
    CertificateModel model(offered, 0);
    ASSERT_EQ(model.rowCount(), 3);
    // The model keeps the order of offered, so Bert is at row 2 here, whatever a sorted view
    // shows.
    const QModelIndex bert = model.index(2, 0);
    EXPECT_EQ(model.rowCount(bert), 5);
    // Children hang under column 0 alone, as Qt's tree views expect. The issuer cell of the same
    // row has none.
    EXPECT_EQ(model.rowCount(model.index(2, 1)), 0);
    const QStringList details{"Serial No", "Expiration Date", "Subject DN", "Issuer DN", "Status "};
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(model.index(row, 0, bert).data().toString(), details[row]);
        // A detail row answers 2, Bert's position, and not its own row. This is what lets the
        // dialog accept a click on a child row.
        EXPECT_EQ(model.index(row, 0, bert).data(Qt::UserRole).toInt(), 2);
        // Asked from column 1, the parent must still be Bert's cell in column 0, since indexes
        // with different columns are not equal.
        EXPECT_EQ(model.parent(model.index(row, 1, bert)), bert);
    }
    // Row 2 of the details is Subject DN, with the name in column 0 and the value in column 1.
    EXPECT_EQ(model.index(2, 1, bert).data().toString(), "CN=Bert");
    EXPECT_FALSE(model.parent(bert).isValid());
    // Offered has rows 0 to 2, so row 3 must give an invalid index and not reach past the list.
    EXPECT_FALSE(model.index(3, 0).isValid());
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
}

}  // namespace
