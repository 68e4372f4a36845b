// The GUI bridge's hand-over and its plain entry points: PIN (typed on the X server into the
// masked field, used to log in to a softhsm2 token), save-as, the decryption certificate,
// the certificate listing for dialogs, and what happens when the program stops.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <tuple>

#include "DialogTestSupport.h"
#include "GuiTestSupport.h"
#include "api/SigningLibrary.h"
#include "base/GuiBridge.h"
#include "base/GuiHandOver.h"
#include "base/GuiQuestionsWithheld.h"
#include "base/Settings.h"
#include "gui/BrevantaGUI.h"
#include "gui/CertificateModel.h"
#include "gui/GuiBridgeRegistration.h"
#include "gui/gui_launcher.h"
#include "platform/keys/PrivateKey.h"
#include "signing/ApiRequest.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"

using namespace DialogTest;

namespace {

// Types text into the dialog as the X server's keyboard would, then presses Enter.
void typeOnXServer(QDialog& dialog, const QString& text)
{
    // winId makes the dialog a native window if it is not one yet, and its number in decimal is
    // the window argument that xdotool takes.
    const QString window = QString::number(dialog.winId());
    // Both processes belong to qApp, not to the dialog. Enter closes the dialog while xdotool may
    // still be running, and a process owned by the dialog would be killed along with it.
    auto* typing = new QProcess(qApp);
    auto* enter = new QProcess(qApp);
    // Enter is sent by a second process once the first has finished, so it cannot overtake the
    // text and submit half of it.
    QObject::connect(typing, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), enter, [typing, enter] {
        typing->deleteLater();
        enter->start("xdotool", {"key", "Return"});
    });
    QObject::connect(enter, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), enter,
                     &QObject::deleteLater);
    // start returns at once, and it has to: the keys can arrive only after the caller is back in
    // the dialog's event loop. With --sync xdotool waits for the focus change before it types.
    typing->start("xdotool", {"windowfocus", "--sync", window, "type", "--delay", "30", text});
}

// What one PIN dialog showed, copied while it is open because the checks run after it has gone.
// The defaults for echo and labelFormat differ from the values expected later, so a field that was
// never filled in fails its check.
struct PinSeen {
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    Qt::TextFormat labelFormat = Qt::AutoText;
    QString title;
    QString label;
};

// Answers every PIN question with the next of answers (empty: cancel), typed on the X server.
struct PinUser {
    // Taken from the front, one for each dialog. When the list has run out the dialog is
    // cancelled, so a question too many ends in a cancel and does not hang the test.
    QStringList answers;
    QList<PinSeen> seen;
    // The lambda holds this, so a PinUser must stay where it was created. It is declared last:
    // answers and seen exist before the responder does and are destroyed after it.
    Responder responder{[this](QDialog& dialog, int kind) {
        EXPECT_EQ(kind, gui_launcher::EnterPin);
        PinSeen s;
        s.echo = dialog.findChild<QLineEdit*>()->echoMode();
        s.title = dialog.windowTitle();
        // The cast is unchecked and relies on the EnterPin kind being shown by a QInputDialog. The
        // same holds for the line edit and label looked up as its children.
        s.label = static_cast<QInputDialog&>(dialog).labelText();
        s.labelFormat = dialog.findChild<QLabel*>()->textFormat();
        seen << s;
        const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
        if (answer.isEmpty()) {
            // Cancelling needs no real keyboard, so Escape is sent straight to the dialog within
            // this process.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            return;
        }
        screenshot(dialog, "pin-dialog");
        typeOnXServer(dialog, answer);
    }};
};

// Asks three times: a PIN entered from another thread, a cancel from another thread, and a PIN
// entered on the GUI thread itself. The result is 1 for an entered PIN and 0 for a cancel.
TEST(GuiBridge, PinTypedOnTheXServerIsMaskedFromAnyThread)
{
    registerGuiBridge();
    PinUser user;
    user.answers = QStringList{"1234", "", "56 78"};
    // Starts with a value that is not an answer, so the check for 1234 proves that the call wrote
    // it.
    std::string pin = "old";
    EXPECT_EQ(onRequestThread([&] { return guiEnterPin(pin, "PIN for token <b>zentrel</b>"); }), 1);
    EXPECT_EQ(pin, "1234");
    EXPECT_EQ(onRequestThread([&] { return guiEnterPin(pin, "again"); }), 0);
    EXPECT_EQ(pin, "1234");  // unchanged on cancel
    // Called directly, the question must be served on the thread that asks. The space in the
    // answer shows that a PIN is passed on exactly as typed.
    EXPECT_EQ(guiEnterPin(pin, "on the GUI thread"), 1);
    EXPECT_EQ(pin, "56 78");
    // Stops the test here if a dialog is missing, because seen[0] is read below and would be out
    // of range on an empty list.
    ASSERT_EQ(user.seen.size(), 3);
    for (const PinSeen& s : user.seen) {
        EXPECT_EQ(s.echo, QLineEdit::Password);
        EXPECT_EQ(s.title, "Enter PIN");
    }
    // The token name holds markup on purpose. The label must keep the tags as characters and be
    // plain text, or a token could format the text of its own PIN question.
    EXPECT_EQ(user.seen[0].label, "PIN for token <b>zentrel</b>");
    EXPECT_EQ(user.seen[0].labelFormat, Qt::PlainText);
}

// A softhsm2 token whose RSA key logs in with the PIN the dialog answers; the signature
// verifies with openssl against the key's public half.
TEST(GuiBridge, TokenKeySignsAfterThePinDialog)
{
    const QString dir = TestEnv::makeDir("token");
    // SOFTHSM2_CONF must already name a writable path when the test starts. softhsm2-util and the
    // PKCS#11 module loaded into this process both read that file, so they see the same token
    // directory.
    TestEnv::writeFile(qEnvironmentVariable("SOFTHSM2_CONF"), ("directories.tokendir = " + TestEnv::makeDir("tokens") +
                                                               "\nobjectstore.backend = file\nlog.level = ERROR\n")
                                                                  .toUtf8());
    QByteArray out, err;
    // The key is made outside the token so that its public half is at hand as a file, both for
    // opening the token key and for the check by openssl at the end.
    ASSERT_EQ(
        TestEnv::run("openssl",
                     {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", dir + "/key.pem"},
                     &out, 60000, &err),
        0)
        << err.toStdString();
    ASSERT_EQ(TestEnv::run("openssl", {"pkey", "-in", dir + "/key.pem", "-pubout", "-out", dir + "/pub.pem"}), 0);
    // --free takes the first slot without a token, so no slot number is assumed. The label gui and
    // the PIN 4711 come back in the reference and in the answers below.
    ASSERT_EQ(TestEnv::run("softhsm2-util",
                           {"--init-token", "--free", "--label", "gui", "--pin", "4711", "--so-pin", "123456"}, &out,
                           60000, &err),
              0)
        << err.toStdString();
    ASSERT_EQ(TestEnv::run(
                  "softhsm2-util",
                  {"--import", dir + "/key.pem", "--token", "gui", "--label", "signer", "--id", "01", "--pin", "4711"},
                  &out, 60000, &err),
              0)
        << err.toStdString();

    // Read into an EVP_PKEY that this test owns until EVP_PKEY_free. The file is closed before pub
    // is checked, so a failed read does not leave it open.
    FILE* pubFile = std::fopen((dir + "/pub.pem").toLocal8Bit().constData(), "r");
    ASSERT_NE(pubFile, nullptr);
    EVP_PKEY* pub = PEM_read_PUBKEY(pubFile, nullptr, nullptr, nullptr);
    std::fclose(pubFile);
    ASSERT_NE(pub, nullptr);

    registerGuiBridge();
    PinUser user;
    // One answer for each run of sign: the first is not the token's PIN, the second is.
    user.answers = QStringList{"0000", "4711"};
    // The token and object names must match the labels given to softhsm2-util above, and
    // module-path tells which PKCS#11 library to load.
    const std::string reference = "pkcs11:token=gui;object=signer?module-path=/usr/lib/softhsm/libsofthsm2.so";
    // signDigest is given the finished hash, 32 bytes for SHA-256, and not the document. That is
    // why openssl is later given the same digest as its input.
    const QByteArray digest = QCryptographicHash::hash("document", QCryptographicHash::Sha256);
    std::vector<unsigned char> signature;
    // Opens the key anew on each call, with guiEnterPin as the source of the PIN, so a refused PIN
    // in the first run leaves no open key for the second. A key that cannot be opened and a failed
    // signature both give false.
    const auto sign = [&] {
        std::string error;
        auto key = Platform::Keys::openPrivateKey(reference, pub, guiEnterPin, &error);
        if (!key)
            return false;
        return key->signDigest(NID_sha256, reinterpret_cast<const unsigned char*>(digest.constData()),
                               size_t(digest.size()), signature, &error);
    };
    EXPECT_FALSE(onRequestThread(sign));  // wrong PIN
    EXPECT_TRUE(onRequestThread(sign));   // right PIN
    // Freed after both runs, since sign passes pub to openPrivateKey each time. The check below
    // reads pub.pem instead.
    EVP_PKEY_free(pub);
    ASSERT_GE(user.seen.size(), 2);

    TestEnv::writeFile(dir + "/digest.bin", digest);
    TestEnv::writeFile(dir + "/signature.bin",
                       QByteArray(reinterpret_cast<const char*>(signature.data()), int(signature.size())));
    // pkeyutl verifies over the digest as given and does not hash it again. The digest:sha256
    // option names the hash that the PKCS#1 signature must state, so a signature made for another
    // hash would fail.
    EXPECT_EQ(TestEnv::run("openssl",
                           {"pkeyutl", "-verify", "-pubin", "-inkey", dir + "/pub.pem", "-in", dir + "/digest.bin",
                            "-sigfile", dir + "/signature.bin", "-pkeyopt", "digest:sha256"},
                           &out, 60000, &err),
              0)
        << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains("Signature Verified Successfully")) << out.toStdString();
}

// The name is both input and output: it goes in as the proposal and comes back as the chosen path,
// or untouched after a cancel. The two results are told apart by guiSaveChosen and
// guiSaveCancelled.
TEST(GuiBridge, SaveAsChoosesAPathOrLeavesTheNameOnCancel)
{
    registerGuiBridge();
    const QString folder = TestEnv::makeDir("out");
    QString caption;
    bool saveMode = false;
    Responder user([&](QDialog& dialog, int kind) {
        EXPECT_EQ(kind, gui_launcher::SaveFileAs);
        auto& files = static_cast<QFileDialog&>(dialog);
        caption = files.windowTitle();
        saveMode = files.acceptMode() == QFileDialog::AcceptSave;
        screenshot(dialog, "save-dialog");
        // fileNameEdit is the object name inside Qt's own file dialog. A native dialog of the
        // desktop has no such child, so this test needs the Qt one.
        auto* name = files.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        // The field may already hold the proposed name, and typing the path without clearing it
        // would join the two.
        name->clear();
        QTest::keyClicks(name, folder + "/signed.pdf");
        QTest::keyClick(name, Qt::Key_Return);
    });
    std::string name = "proposed.pdf";
    EXPECT_EQ(onRequestThread([&] { return guiSaveFileAs(name, "PDF files (*.pdf)"); }), guiSaveChosen);
    EXPECT_EQ(QString::fromStdString(name), folder + "/signed.pdf");
    EXPECT_EQ(caption, "Save signed file As");
    EXPECT_TRUE(saveMode);

    Responder cancel([&](QDialog& dialog, int) { QTest::keyClick(&dialog, Qt::Key_Escape); });
    // A fresh proposal, so that an unchanged string after Escape is not mistaken for the path
    // chosen above.
    std::string kept = "proposed.pdf";
    EXPECT_EQ(onRequestThread([&] { return guiSaveFileAs(kept, "PDF files (*.pdf)"); }), guiSaveCancelled);
    EXPECT_EQ(kept, "proposed.pdf");
}

// A library that performs no signing: GetCertificates hands out the list a test has set and
// records what it was asked, and the other operations exist because the interface requires them
// and return empty results.
struct ListingLibrary : SigningLibrary {
    std::vector<CertificateInfo> certificates;
    std::set<int> options;
    // -1 until the first listing, then the kind of the latest one.
    int kind = -1;
    std::vector<int> kinds;  // of every listing, in order
    bool throws = false;
    SigningResult SignPDF(PdfRequest&) override { return {}; }
    std::vector<SigningResult> BatchSignPDF(PdfRequest&) override { return {}; }
    SigningResult VerifyPDF(PdfRequest&) override { return {}; }
    SigningResult SignXML(XmlRequest&) override { return {}; }
    std::vector<SigningResult> BatchSignXML(XmlRequest&) override { return {}; }
    SigningResult VerifyXML(XmlRequest&) override { return {}; }
    SigningResult Encrypt(XmlRequest&) override { return {}; }
    SigningResult Decrypt(XmlRequest&) override { return {}; }
    SigningResult Timestamp(TimestampRequest&) override { return {}; }
    SigningResult VerifyTimestamp(TimestampRequest&) override { return {}; }
    // Appends to the caller's list and does not clear it first. The options are copied because the
    // request belongs to the caller.
    bool GetCertificates(ApiRequest& request, int listKind, std::vector<CertificateInfo>& list) override
    {
        options = request.options;
        kind = listKind;
        kinds.push_back(listKind);
        list.insert(list.end(), certificates.begin(), certificates.end());
        // Throws after the certificates were appended, so a failing listing leaves a partly filled
        // list behind, as the last part of the settings test needs.
        if (throws)
            throw std::runtime_error("listing failed");
        return true;
    }
};

// Status 1111 together with timeValid stands for a certificate whose time, chain and revocation
// are all in order.
CertificateInfo named(const char* subject)
{
    CertificateInfo info;
    info.subject = subject;
    info.status = "1111";
    info.timeValid = true;
    return info;
}

TEST(GuiBridge, DecryptionCertificateChosenInTheDialog)
{
    registerGuiBridge();
    ListingLibrary library;
    library.certificates = {named("Zed"), named("Amy")};
    // The library is a local object and setInstance gets its address, so the instance is set back
    // to null before the test ends.
    SigningLibrary::setInstance(&library);
    Responder user([&](QDialog& dialog, int kind) {
        EXPECT_EQ(kind, gui_launcher::ChooseDecryptionCertificate);
        // Row 0 of the view's model is the first row as shown. The library lists Zed before Amy,
        // so getting Amy back proves that the shown row is mapped to the right certificate.
        dialog.findChild<QTreeView*>()->setCurrentIndex(dialog.findChild<QTreeView*>()->model()->index(0, 0));
        dialog.accept();  // Amy, first by subject
    });
    ApiRequest request;
    EXPECT_TRUE(onRequestThread([&] { return guiChooseDecryptionCertificate(request, false); }));
    ASSERT_EQ(request.certificates.size(), 1u);
    EXPECT_EQ(request.certificates[0].subject, "Amy");
    // The offered list is listed for decryption; the dialog's model lists for signing when
    // it is built, before the offered list replaces what it shows.
    EXPECT_EQ(library.kinds, (std::vector<int>{DLG_TYPE_DECRYPTION, DLG_TYPE_SIGNATURE}));

    // With nothing listed there is nothing to choose, and the call answers false as it would for a
    // cancel.
    library.certificates.clear();
    ApiRequest none;
    EXPECT_FALSE(onRequestThread([&] { return guiChooseDecryptionCertificate(none, false); }));
    SigningLibrary::setInstance(nullptr);
}

TEST(GuiBridge, CertificateListingOptionsFromSettings)
{
    ListingLibrary library;
    library.certificates = {named("A")};
    SigningLibrary::setInstance(&library);
    // A null pointer means the setting is absent: expired and duplicate certificates are then
    // listed and chains are not checked. For show_duplicate both yes and TRUE count as off, while
    // an absent value counts as on.
    const struct {
        const char* showExpired;
        const char* showDuplicate;
        const char* checkAllChains;
        bool expired, duplicates, chains;
    } cases[] = {{nullptr, nullptr, nullptr, true, true, false},
                 {"false", "yes", "false", false, false, false},
                 {"true", "TRUE", "true", true, false, true}};
    for (const auto& c : cases) {
        // Removed first because settings last from one case to the next, and a null in the table
        // has to mean absent and not the previous value.
        userSettings().remove("show_expired");
        userSettings().remove("show_duplicate");
        if (c.showExpired)
            userSettings().setValue("show_expired", c.showExpired);
        if (c.showDuplicate)
            userSettings().setValue("show_duplicate", c.showDuplicate);
        GuiTest::useIniFile(c.checkAllChains ? QByteArray("[common]\ncheck_all_chains=") + c.checkAllChains
                                             : QByteArray());
        std::vector<CertificateInfo> list;
        loadCertificateList(list, DLG_TYPE_SIGNATURE);
        EXPECT_EQ(list.size(), 1u);
        EXPECT_EQ(library.kind, DLG_TYPE_SIGNATURE);
        EXPECT_EQ(library.options.count(DLG_TYPE_SIGNATURE), 1u);
        EXPECT_EQ(library.options.count(VAXEL_OPTION_DONT_CERT_TIME) == 1, c.expired);
        EXPECT_EQ(library.options.count(VAXEL_OPTION_SHOW_DUPLICATE_CERTS) == 1, c.duplicates);
        EXPECT_EQ(library.options.count(VAXEL_OPTION_GUI_CHECK_ALL_CHAINS) == 1, c.chains);
    }
    // A model without a list of its own lists for signing.
    library.certificates = {named("Zed"), named("Amy")};
    {
        // Built without a list, the model asks the library itself. Amy stays at row 1, so the
        // model keeps the order of the listing and the sorting seen in the dialog happens
        // elsewhere. UserRole gives the position in the list.
        CertificateModel listing(0);
        EXPECT_EQ(library.kind, DLG_TYPE_SIGNATURE);
        ASSERT_EQ(listing.rowCount(), 2);
        EXPECT_EQ(listing.index(1, 0).data().toString(), "Amy");
        EXPECT_EQ(listing.index(1, 0).data(Qt::UserRole).toInt(), 1);
    }
    // A failing listing keeps what was listed and is logged; so does the model's.
    Warnings warnings;
    // The library still appends Zed and Amy before it throws, hence the two entries expected
    // below. The exception must not reach the caller.
    library.throws = true;
    std::vector<CertificateInfo> partial;
    loadCertificateList(partial, DLG_TYPE_ENCRYPTION);
    EXPECT_EQ(partial.size(), 2u);
    EXPECT_TRUE(warnings.contain("listing failed"));
    CertificateModel listedSoFar(0);
    EXPECT_EQ(listedSoFar.rowCount(), 2);
    SigningLibrary::setInstance(nullptr);
}

// Questions withheld on one thread are answered as cancelled there without reaching the
// registered answerers; other threads still ask.
TEST(GuiBridge, QuestionsWithheldOnOneThreadOnly)
{
    // Counts the questions that reach a handler: 0 while withheld here, 3 after another thread has
    // asked, 6 once this thread may ask again.
    int asked = 0;
    setGuiEnterPinHandler([&](std::string& pin, const std::string&) {
        ++asked;
        pin = "1234";
        return 1;
    });
    setGuiSaveFileAsHandler([&](std::string& name, const std::string&) {
        ++asked;
        name = "/tmp/chosen.pdf";
        return guiSaveChosen;
    });
    setGuiChooseDecryptionCertificateHandler([&](ApiRequest&, bool) {
        ++asked;
        return true;
    });
    // Returns the two strings along with the answers, so that a withheld question is also shown to
    // leave pin and name as they were.
    const auto askAll = [] {
        std::string pin, name = "proposed.pdf";
        ApiRequest request;
        const bool pinEntered = guiEnterPin(pin, "PIN") == 1;
        const bool saved = guiSaveFileAs(name, "*.pdf") == guiSaveChosen;
        const bool chosen = guiChooseDecryptionCertificate(request, false);
        return std::make_tuple(pinEntered, saved, chosen, pin, name);
    };
    {
        // Two at once on the same thread must not disturb each other. Both end at the closing
        // brace, after which this thread's questions reach the handlers again.
        const GuiQuestionsWithheld outer;
        const GuiQuestionsWithheld inner;
        EXPECT_EQ(askAll(), std::make_tuple(false, false, false, std::string(), std::string("proposed.pdf")));
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(onRequestThread(askAll),
                  std::make_tuple(true, true, true, std::string("1234"), std::string("/tmp/chosen.pdf")));
        EXPECT_EQ(asked, 3);
    }
    EXPECT_EQ(std::get<0>(askAll()), true);
    EXPECT_EQ(asked, 6);
    // The handlers hold references to locals of this test and must be gone before it returns.
    setGuiEnterPinHandler(nullptr);
    setGuiSaveFileAsHandler(nullptr);
    setGuiChooseDecryptionCertificateHandler(nullptr);
}

TEST(GuiHandOver, StopAnswersAWaitingRequestAndClosesItsDialog)
{
    // The user does not answer; the program stops while the dialog is open and the request
    // waits for it.
    int waitingWhenStopped = -1;
    bool shown = false;
    Responder user([&](QDialog& dialog, int) {
        shown = true;
        // Fires from the dialog's own event loop after this handler has returned. With the dialog
        // as context the timer is dropped if the dialog goes first.
        QTimer::singleShot(200, &dialog, [&] {
            // Read before stop, because stop answers the waiting request and the count would no
            // longer show it.
            waitingWhenStopped = GuiHandOver::waiting();
            GuiHandOver::stop();
        });
    });
    Warnings warnings;
    const std::vector<CertificateInfo> list = {named("A")};
    EXPECT_EQ(onRequestThread([&] { return BrevantaGUI::instance()->selectSigningCert(list, ""); }), -1);
    EXPECT_TRUE(shown);
    EXPECT_EQ(waitingWhenStopped, 1);
    // The dialog nobody waits for any more is closed.
    EXPECT_TRUE(TestEnv::waitFor([] { return QApplication::activeModalWidget() == nullptr; }, 5000));
    // Two separate messages: one for the request that was answered, one for the dialog that was
    // closed.
    EXPECT_TRUE(warnings.contain("answered as cancelled"));
    EXPECT_TRUE(warnings.contain("closed unanswered"));

    // Later questions are answered at once, without a dialog.
    shown = false;
    EXPECT_EQ(onRequestThread([&] { return BrevantaGUI::instance()->selectSigningCert(list, ""); }), -1);
    EXPECT_FALSE(shown);
    // The stopped state outlives the test. Without this, questions in later tests would be
    // answered as cancelled without a dialog.
    GuiHandOver::restart();
}

TEST(GuiHandOver, AQuestionCancelledBeforeTheGuiThreadServesItNeverRuns)
{
    // Atomic because the request thread and this thread both use them. answered starts as true, so
    // a false below must come from run.
    std::atomic<bool> ran{false};
    std::atomic<bool> answered{true};
    std::atomic<bool> done{false};
    std::thread request([&] {
        answered = GuiHandOver::run([&] { ran = true; });
        done = true;
    });
    // The GUI thread is busy (it processes no events) while the question waits.
    for (int i = 0; i < 2000 && GuiHandOver::waiting() == 0; ++i)
        QThread::msleep(5);
    // The loop above allows up to 2000 waits of 5 ms, ten seconds, for the other thread to hand
    // over its question.
    ASSERT_EQ(GuiHandOver::waiting(), 1);
    // Must come before join: this thread processes no events here, so the question would never be
    // served and join would wait for ever.
    GuiHandOver::cancelWaiting();
    request.join();
    EXPECT_FALSE(answered);
    // Gives a call still queued for the GUI thread the chance to run. That ran stays false shows
    // the cancelled question was dropped and not merely delayed.
    TestEnv::processEventsFor(50);
    EXPECT_FALSE(ran);
    EXPECT_EQ(GuiHandOver::waiting(), 0);

    // Served as before afterwards, and directly on the GUI thread.
    EXPECT_TRUE(onRequestThread([&] { return GuiHandOver::run([&] { ran = true; }); }));
    EXPECT_TRUE(ran);
    // On the GUI thread the work has to run in place, since waiting there for the same thread to
    // serve it would never end.
    bool direct = false;
    EXPECT_TRUE(GuiHandOver::run([&] { direct = true; }));
    EXPECT_TRUE(direct);
}

TEST(GuiHandOver, KindsWithoutADialogAnswerPromptly)
{
    // Each of these kinds must give -1, the answer of a cancelled choice. No Responder is set up
    // here, so a dialog opened by mistake would have nobody to close it.
    for (int kind : {1000, 1009, 1011, 1012, 1014}) {
        auto launcher = std::make_shared<gui_launcher>(std::string(), std::string());
        EXPECT_EQ(onRequestThread([&] { return launcher->run(kind); }), -1) << kind;
    }
}

}  // namespace
