// zentrel-sign as a process: the body on its standard input, the reply on its output.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include "GroupProcess.h"
#include "LibFixture.h"
#include "NetPeers.h"
#include "TestEnv.h"
#include "platform/certstore/SystemStore.h"

namespace {

struct SignRun {
    int exitCode = -1;
    QJsonObject reply;
    QByteArray out;
    QByteArray err;
};

SignRun zentrelSign(const QStringList& args, const QByteArray& body,
                    const QString& program = QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign"),
                    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    GroupProcess p;
    p.setProcessEnvironment(environment);
    p.start(program, args);
    SignRun run;
    if (!p.waitForStarted(10000))
        return run;
    p.write(body);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.killGroup();
        return run;
    }
    run.exitCode = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    run.reply = QJsonDocument::fromJson(run.out).object();
    return run;
}

QString chosenSubject(const SignRun& run)
{
    return run.reply.value("certificates").toArray().at(0).toObject().value("subject").toString();
}

const QByteArray selectBody = R"({"contentType":"bytes","bytes":[""],"displayMessage":"Pick one"})";

// One empty A4 page.
QByteArray onePagePdf()
{
    const QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"};
    QByteArray pdf = "%PDF-1.4\n";
    QList<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (int offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// A SignXML body: an enveloped XAdES-BES signature of in, saved as out.
QByteArray xmlSignBody(const QString& in, const QString& out)
{
    return QJsonDocument(QJsonObject{{"contentType", "files"},
                                     {"files", QJsonArray{in}},
                                     {"saveFileNames", QJsonArray{out}},
                                     {"xmlNodePaths", QJsonArray{"X;"}},
                                     {"options", QJsonArray{"SIG_TYPE_ENVELOPED", "VAXEL_OPTION_SHA256",
                                                            "VAXEL_OPTION_INCLUDE_CERT", "VAXEL_OPTION_XADES_BES"}}})
        .toJson();
}

// The folder of the NSS database the requests open.
QDir nssDatabaseFolder()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    const QString dataHome = system.value("XDG_DATA_HOME", system.value("HOME") + "/.local/share");
    return QDir(dataHome + "/TORVEX/Zentrel/CRL");
}

class ZentrelSign : public ::testing::Test {
protected:
    void SetUp() override { LibFixture::populate(pki, false); }
    LibFixture::Pki pki;
};

TEST_F(ZentrelSign, ChooseAnswersTheCertificateChoiceByPosition)
{
    const SignRun first = zentrelSign({"--choose", "0", "SelectCert"}, selectBody);
    const SignRun second = zentrelSign({"--choose", "1", "SelectCert"}, selectBody);
    ASSERT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();
    ASSERT_EQ(second.exitCode, 0) << second.out.toStdString();
    EXPECT_EQ(first.reply.value("error").toInt(), 1);
    ASSERT_EQ(first.reply.value("certificates").toArray().size(), 1);
    // The store's order (its files by name), the same in every run.
    EXPECT_EQ(chosenSubject(first), "Alice Signer");
    EXPECT_EQ(chosenSubject(second), "Bob Crypt");

    // A position beyond the offered list cancels the choice: the controller's refusal.
    const SignRun beyond = zentrelSign({"--choose", "99", "SelectCert"}, selectBody);
    EXPECT_EQ(beyond.exitCode, 1);
    EXPECT_EQ(beyond.reply.value("error").toInt(), -3);
    EXPECT_EQ(beyond.reply.value("errorMessage").toString(), "Operation refused by user.");
}

// Run where no INI file is found, the tool does not print where it looked unless asked to.
TEST_F(ZentrelSign, QuietAboutAMissingIniFile)
{
    const QString nowhere = TestEnv::makeDir("no-ini/a/b/c/d/e");
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        QProcess p;
        p.setWorkingDirectory(nowhere);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (verbose)
            env.insert("QT_LOGGING_RULES", "zentrel.config.warning=true");
        p.setProcessEnvironment(env);
        p.start(ZENTREL_BINARY_DIR "/tools/zentrel-sign", {"--choose", "0", "SelectCert"});
        ASSERT_TRUE(p.waitForStarted(10000));
        p.write(selectBody);
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(60000));
        const QByteArray err = p.readAllStandardError();
        EXPECT_EQ(err.contains("zentrel.ini not found"), verbose) << err.toStdString();
    }
}

TEST_F(ZentrelSign, WithoutAnswerAHeadlessChoiceIsCancelledAtOnce)
{
    // Offscreen (the test's platform) nobody can see the dialog: cancelled, with a log line.
    const SignRun run = zentrelSign({"SelectCert"}, selectBody);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.reply.value("error").toInt(), -3);
    EXPECT_TRUE(run.err.contains("cancelled")) << run.err.toStdString();
}

// A request for a visible signature with one line of text, signing in into out.
QByteArray visibleBody(const QString& in, const QString& out)
{
    return QJsonDocument(
               QJsonObject{{"contentType", "files"},
                           {"files", QJsonArray{in}},
                           {"saveFileNames", QJsonArray{out}},
                           {"certificates", QJsonArray{QJsonObject{{"subject", "Alice Signer"}}}},
                           {"visual", QJsonObject{{"page", 1},
                                                  {"posX", 300},
                                                  {"posY", 2000},
                                                  {"width", 800},
                                                  {"height", 300},
                                                  {"rgb", 0xFFFFFF},
                                                  {"texts", QJsonArray{QJsonObject{{"text", "Signed by $Subject"},
                                                                                   {"posX", 50},
                                                                                   {"posY", 50},
                                                                                   {"fontSize", 50},
                                                                                   {"fontFace", "Arial"}}}}}}})
        .toJson();
}

// Dark pixels of an image.
int inkOf(const QImage& image)
{
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ink += image.pixelColor(x, y).lightness() < 128 ? 1 : 0;
    }
    return ink;
}

TEST_F(ZentrelSign, AVisibleSignatureShowsItsText)
{
    // Text takes fonts: the request is run where fonts can be drawn, even without a display.
    // The headless program loads its drawing module for it.
    const QString folder = TestEnv::makeDir("visible");
    const QString in = TestEnv::writeFile(folder + "/in.pdf", onePagePdf());
    const QString out = folder + "/out.pdf";
    const SignRun run = zentrelSign({"--choose", "0", "SignPDF"}, visibleBody(in, out));
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();

    const QString prefix = folder + "/page";
    ASSERT_EQ(TestEnv::run("pdftoppm", {"-r", "72", "-png", out, prefix}), 0);
    const QImage page(prefix + "-1.png");
    ASSERT_FALSE(page.isNull());
    EXPECT_GT(inkOf(page), 50) << "no text on the page";

    // The appearance alone, as PNG.
    const SignRun appearance = zentrelSign({"Appearance"}, visibleBody(in, out));
    ASSERT_EQ(appearance.exitCode, 0) << appearance.err.toStdString();
    const QImage drawn = QImage::fromData(appearance.out, "PNG");
    ASSERT_FALSE(drawn.isNull());
    EXPECT_GT(inkOf(drawn), 50) << "no text in the appearance";
}

TEST_F(ZentrelSign, WithoutItsDrawingModuleAVisibleSignatureIsRefused)
{
    // The programs installed without zentrel-drawing.so: an invisible signature still works, a
    // visible one fails with the reason and leaves no document, never signed invisibly instead.
    const QString bin = TestEnv::makeDir("bin");
    for (const char* program : {"zentrel-sign", "zentrel-sign-headless", "zentrel-pdf-worker"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZENTREL_BINARY_DIR "/tools/") + program, bin + "/" + program));
    const QString launcher = bin + "/zentrel-sign";
    const QString folder = TestEnv::makeDir("nomodule");
    const QString in = TestEnv::writeFile(folder + "/in.pdf", onePagePdf());

    QJsonObject invisible = QJsonDocument::fromJson(visibleBody(in, folder + "/plain.pdf")).object();
    invisible.remove("visual");
    const SignRun plain = zentrelSign({"--choose", "0", "SignPDF"}, QJsonDocument(invisible).toJson(), launcher);
    ASSERT_EQ(plain.exitCode, 0) << plain.out.toStdString() << plain.err.toStdString();
    EXPECT_TRUE(QFile::exists(folder + "/plain.pdf"));

    const SignRun visible = zentrelSign({"--choose", "0", "SignPDF"}, visibleBody(in, folder + "/out.pdf"), launcher);
    EXPECT_EQ(visible.exitCode, 1);
    EXPECT_EQ(visible.reply.value("error").toInt(), 0);
    const QString message = visible.reply.value("errorMessage").toString();
    EXPECT_TRUE(message.startsWith("The visible signature cannot be drawn: ")) << message.toStdString();
    EXPECT_TRUE(message.contains(bin + "/zentrel-drawing.so")) << message.toStdString();
    EXPECT_FALSE(QFile::exists(folder + "/out.pdf"));

    const SignRun appearance = zentrelSign({"Appearance"}, visibleBody(in, folder + "/out.pdf"), launcher);
    EXPECT_NE(appearance.exitCode, 0);
    EXPECT_TRUE(appearance.out.isEmpty());
    EXPECT_TRUE(appearance.err.contains("the visual representation cannot be drawn: ")) << appearance.err.toStdString();
}

// A signed document saved under a new name gets the mode any new file of the user gets (the
// umask decides, so the user's print service or group may read it); one saved over an earlier
// file keeps that file's mode.
TEST_F(ZentrelSign, SavedDocumentsGetTheModesOfTheUsersFiles)
{
    const QString folder = TestEnv::makeDir("modes");
    const QString in = TestEnv::writeFile(folder + "/in.pdf", onePagePdf());
    const QString replaced = TestEnv::writeFile(folder + "/replaced.pdf", "earlier");
    QFile::setPermissions(replaced, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    const struct {
        const char* umask;
        QString out;
        const char* mode;  // as stat prints it
    } cases[] = {
        {"022", folder + "/new022.pdf", "644\n"},
        {"077", folder + "/new077.pdf", "600\n"},
        {"022", replaced, "640\n"},
    };
    for (const auto& c : cases) {
        const QJsonObject body{{"contentType", "files"},
                               {"files", QJsonArray{in}},
                               {"saveFileNames", QJsonArray{c.out}},
                               {"certificates", QJsonArray{QJsonObject{{"subject", "Alice Signer"}}}}};
        const SignRun run = zentrelSign({"-c", QString("umask %1 && exec \"$0\" --choose 0 SignPDF").arg(c.umask),
                                         ZENTREL_BINARY_DIR "/tools/zentrel-sign"},
                                        QJsonDocument(body).toJson(), "sh");
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(TestEnv::readFile(c.out).startsWith("%PDF")) << c.out.toStdString();
        QByteArray mode;
        ASSERT_EQ(TestEnv::run("stat", {"-c", "%a", c.out}, &mode), 0);
        EXPECT_EQ(mode.toStdString(), c.mode) << "umask " << c.umask << ": " << c.out.toStdString();
    }
}

TEST_F(ZentrelSign, AQtOptionHandsOverToTheDesktopProgram)
{
    // Without a display the command runs without widgets; with an option for a GUI application
    // zentrel-sign hands it to zentrel-sign-desktop, which answers alike.
    QByteArray dynamicSection;
    ASSERT_EQ(TestEnv::run("readelf", {"-d", ZENTREL_BINARY_DIR "/tools/zentrel-sign-headless"}, &dynamicSection), 0);
    EXPECT_FALSE(dynamicSection.contains("libQt5Widgets")) << dynamicSection.toStdString();
    EXPECT_FALSE(dynamicSection.contains("libQt5Gui")) << dynamicSection.toStdString();
    // No empty run-path entry: the loader would look for every library in the working folder.
    const QRegularExpressionMatch runPath = QRegularExpression("runpath: \\[(.*)\\]").match(dynamicSection);
    if (runPath.hasMatch()) {
        EXPECT_FALSE(runPath.captured(1).split(':').contains(QString())) << runPath.captured(0).toStdString();
    }
    ASSERT_EQ(TestEnv::run("readelf", {"-d", ZENTREL_BINARY_DIR "/tools/zentrel-sign"}, &dynamicSection), 0);
    EXPECT_FALSE(dynamicSection.contains("libQt5Core")) << dynamicSection.toStdString();

    const SignRun here = zentrelSign({"--choose", "1", "SelectCert"}, selectBody);
    const SignRun desktop = zentrelSign({"-platform", "offscreen", "--choose", "1", "SelectCert"}, selectBody);
    ASSERT_EQ(here.exitCode, 0) << here.err.toStdString();
    ASSERT_EQ(desktop.exitCode, 0) << desktop.err.toStdString();
    EXPECT_EQ(chosenSubject(desktop), chosenSubject(here));
}

// The body goes to the controller as a request value: no HTTP request is made up for it, in
// the log or in the program.
TEST_F(ZentrelSign, RunsTheControllerWithoutHttp)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_LOGGING_RULES", "zentrel.*.debug=true");
    const SignRun run = zentrelSign({"--choose", "0", "SelectCert"}, selectBody,
                                    QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign"), environment);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("BrevanatController: request validated OK")) << run.err.toStdString();
    for (const char* http : {"HTTP/1.", "HttpRequest", "HttpResponse", "Content-Length"})
        EXPECT_FALSE(run.err.contains(http)) << http << "\n" << run.err.toStdString();

    QByteArray symbols;
    ASSERT_EQ(TestEnv::run("nm", {"-C", ZENTREL_BINARY_DIR "/tools/zentrel-sign-headless"}, &symbols), 0);
    EXPECT_FALSE(symbols.contains("HttpRequest::")) << "the HTTP request parser is linked in";
    EXPECT_FALSE(symbols.contains("HttpResponse::")) << "the HTTP response writer is linked in";
}

TEST_F(ZentrelSign, UsageErrorsAndInvalidBodies)
{
    EXPECT_EQ(zentrelSign({"NoSuchMode"}, "{}").exitCode, 2);
    EXPECT_EQ(zentrelSign({"--choose", "x", "SelectCert"}, "{}").exitCode, 2);
    EXPECT_EQ(zentrelSign({}, "{}").exitCode, 2);

    // A body the controller rejects: its own reply, exit status 1.
    const SignRun rejected = zentrelSign({"SignPDF"}, R"({"contentType":"bytes"})");
    EXPECT_EQ(rejected.exitCode, 1);
    EXPECT_EQ(rejected.reply.value("error").toInt(), -300);
    EXPECT_EQ(rejected.reply.value("errorMessage").toString(), "Bytes array is empty or undefined.");
}

}  // namespace

// An XML request goes to zentrel-sign-xml, which carries nothing of PDF signing, and answers
// as the general program does; a PDF request and the usage still go to the general program.
TEST_F(ZentrelSign, XmlRequestsRunWithoutPdfSigning)
{
    QByteArray dynamicSection;
    ASSERT_EQ(TestEnv::run("readelf", {"-d", ZENTREL_BINARY_DIR "/tools/zentrel-sign-xml"}, &dynamicSection), 0);
    for (const char* library : {"libpodofo", "libbotan", "liblodepng", "libQt5Network", "libQt5Gui", "libQt5Widgets"})
        EXPECT_FALSE(dynamicSection.contains(library)) << library << "\n" << dynamicSection.toStdString();

    const QString folder = TestEnv::makeDir("xml");
    const QString in = TestEnv::writeFile(folder + "/in.xml", "<doc><item n=\"1\">text</item></doc>\n");
    const QString out = folder + "/signed.xml";
    const QByteArray signBody = xmlSignBody(in, out);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_LOGGING_RULES", "zentrel.*.debug=true");
    const QString launcher = QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign");
    const SignRun signing = zentrelSign({"--choose", "0", "SignXML"}, signBody, launcher, environment);
    ASSERT_EQ(signing.exitCode, 0) << signing.out.toStdString() << signing.err.toStdString();
    EXPECT_TRUE(signing.err.contains("chosen: Alice Signer")) << signing.err.toStdString();
    ASSERT_TRUE(QFile::exists(out));

    // The certificate choice listed NSS's certificates too; a verification that the system
    // stores serve never starts NSS, whose database would be opened (made) again.
    QDir nssFolder = nssDatabaseFolder();
    ASSERT_TRUE(nssFolder.exists("cert9.db")) << nssFolder.path().toStdString();
    ASSERT_TRUE(nssFolder.removeRecursively());

    const QByteArray verifyBody = QJsonDocument(QJsonObject{{"contentType", "files"},
                                                            {"files", QJsonArray{out}},
                                                            {"options", QJsonArray{"VAXEL_OPTION_DONT_CERT_CHAIN"}}})
                                      .toJson();
    const SignRun viaLauncher = zentrelSign({"VerifyXML"}, verifyBody);
    const SignRun general =
        zentrelSign({"VerifyXML"}, verifyBody, QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign-headless"));
    ASSERT_EQ(viaLauncher.exitCode, 0) << viaLauncher.out.toStdString() << viaLauncher.err.toStdString();
    EXPECT_EQ(viaLauncher.out, general.out);
    EXPECT_FALSE(nssFolder.exists()) << "NSS was started";

    // The XML program's usage lists its modes only; the launcher's lists them all.
    const SignRun xmlUsage = zentrelSign({"--help"}, {}, QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign-xml"));
    EXPECT_TRUE(xmlUsage.out.contains("VerifyXML")) << xmlUsage.out.toStdString();
    EXPECT_FALSE(xmlUsage.out.contains("SignPDF")) << xmlUsage.out.toStdString();
    EXPECT_TRUE(zentrelSign({"--help", "VerifyXML"}, {}).out.contains("SignPDF"));
    EXPECT_EQ(zentrelSign({"SignPDF"}, {}, QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign-xml")).exitCode, 2);
}

// A program the system gives no further thread (here a thread's stack, as large as the stack limit
// says, does not fit in the address space) answers its request at once with that reason, an XML
// request and a PDF one alike, instead of waiting for a thread that never started.
TEST_F(ZentrelSign, NoThreadForTheRequestIsAFailureSaidAtOnce)
{
    const QStringList limits{"--stack=" + QString::number(qint64(1) << 30),
                             "--as=" + QString::number(qint64(512) << 20), "--",
                             QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign")};
    const struct {
        const char* mode;
        QByteArray body;
    } cases[] = {
        {"VerifyXML", R"({"contentType":"bytes","bytes":["XML:<r/>"]})"},
        {"VerifyPDF", R"({"contentType":"bytes","bytes":[")" + onePagePdf().toBase64() + R"("]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const SignRun run = zentrelSign(limits + QStringList{c.mode}, c.body, "prlimit");
        EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(
            "zentrel-sign: the request could not be started: no thread for it: Resource temporarily unavailable"))
            << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
}

// A run the test gives up on (as the measured runs of zentrel-sign under a tight address space give
// up on one that never ends) ends with everything it started, not only with the program it ran.
TEST(TimedOutRun, EndsEverythingItStarted)
{
    const QString pidFile = TestEnv::makeDir("timed-out-run") + "/child.pid";
    EXPECT_EQ(TestEnv::run("sh", {"-c", "sleep 600 & echo $! > '" + pidFile + "'; wait"}, nullptr, 3000), -1);
    const QByteArray child = TestEnv::readFile(pidFile).trimmed();
    ASSERT_FALSE(child.isEmpty());
    // Gone, or a zombie left for whoever took it over to reap.
    EXPECT_TRUE(TestEnv::waitFor(
        [&] {
            const QByteArray stat = TestEnv::readFile("/proc/" + QString::fromLatin1(child) + "/stat");
            return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
        },
        5000))
        << "sleep " << child.toStdString() << " still runs";
}

// Signing asks for the NSS key slot's password once per run and puts the slot's own policy
// back as the program ends, which the XML program does without tearing its libraries down.
TEST_F(ZentrelSign, XmlSigningPutsTheKeySlotPasswordPolicyBack)
{
    const QString folder = TestEnv::makeDir("xml-policy");
    const QString in = TestEnv::writeFile(folder + "/in.xml", "<doc><item n=\"1\">text</item></doc>\n");
    const QString launcher = QStringLiteral(ZENTREL_BINARY_DIR "/tools/zentrel-sign");
    const SignRun first = zentrelSign({"--choose", "0", "SignXML"}, xmlSignBody(in, folder + "/first.xml"), launcher);
    ASSERT_EQ(first.exitCode, 0) << first.out.toStdString() << first.err.toStdString();

    // The user asked for the password every time, with a timeout, for the key slot (2).
    QFile modules(nssDatabaseFolder().filePath("pkcs11.txt"));
    ASSERT_TRUE(modules.open(QIODevice::ReadOnly)) << modules.fileName().toStdString();
    QString text = QString::fromUtf8(modules.readAll());
    modules.close();
    const QRegularExpression slotParams(R"(slotParams=[({](.*?)[)}](\s|$))");
    const QRegularExpressionMatch params = slotParams.match(text);
    ASSERT_TRUE(params.hasMatch()) << text.toStdString();
    QString entries = params.captured(1);
    entries.remove(QRegularExpression(R"(\s*0x0*2=\[[^\]]*\])"));
    entries.remove(QRegularExpression(R"(\s*\b2=\{[^}]*\})"));
    text.replace(params.capturedStart(1), params.capturedLength(1), entries + " 2={askpw=every timeout=5}");
    ASSERT_TRUE(modules.open(QIODevice::WriteOnly | QIODevice::Truncate));
    modules.write(text.toUtf8());
    modules.close();

    const SignRun second = zentrelSign({"--choose", "0", "SignXML"}, xmlSignBody(in, folder + "/second.xml"), launcher);
    ASSERT_EQ(second.exitCode, 0) << second.out.toStdString() << second.err.toStdString();
    ASSERT_TRUE(modules.open(QIODevice::ReadOnly));
    const QString after = QString::fromUtf8(modules.readAll());
    EXPECT_TRUE(after.contains(QRegularExpression(R"((0x0*2=\[|\b2=\{)\s*askpw=every timeout=5\s*[\]}])")))
        << after.toStdString();
}

// A signature that includes its signer's CRL (VAXEL_OPTION_INCLUDE_CRL) takes it from the
// signer's distribution point only when the issuer's key signed it: a CRL in the issuer's name
// signed by another key is neither embedded nor kept in the user's CA store; the genuine one,
// served later, is both.
TEST_F(ZentrelSign, AnIncludedCrlIsOneTheIssuerSigned)
{
    NetPeers::clearProxyEnvironment();
    const QString served = TestEnv::makeDir("crl-point");
    const QString log = TestEnv::makeDir("crl-asked") + "/requests.log";
    PeerProcess http;
    ASSERT_TRUE(NetPeers::startHttp(http, served, 0, log)) << http.errorText().toStdString();

    // "able" (first in the store's order) by the fixture's root, naming the point; a forger in
    // the root's name.
    const QString ca = pki.folder + "/ca-root";
    const QString csr = pki.folder + "/able.csr";
    LibFixture::tool("openssl", {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                 "-keyout", pki.key("able"), "-out", csr, "-subj", "/CN=Able Signer/O=Zentrel Test"});
    TestEnv::writeFile(ca + "/serial", "3001\n");
    const QString ext =
        TestEnv::writeFile(pki.folder + "/able.ext",
                           "[e]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature, nonRepudiation\n"
                           "crlDistributionPoints = URI:http://127.0.0.1:" +
                               QByteArray::number(http.port()) + "/root.crl\n");
    LibFixture::tool("openssl", {"ca", "-batch", "-notext", "-config", ca + "/ca.cnf", "-cert", pki.cert("root"),
                                 "-keyfile", pki.key("root"), "-in", csr, "-out", pki.cert("able"), "-days", "365",
                                 "-extfile", ext, "-extensions", "e"});
    LibFixture::addToUserStore(pki, "MY", "able", true);
    pki.makeRoot("forger", "/CN=Zentrel Test Root/O=Zentrel Test/C=SI");
    const auto crlOf = [&](const QString& issuer) {
        const QString pem = pki.folder + "/" + issuer + ".crl.pem";
        LibFixture::tool("openssl", {"ca", "-gencrl", "-config", pki.folder + "/ca-" + issuer + "/ca.cnf", "-cert",
                                     pki.cert(issuer), "-keyfile", pki.key(issuer), "-crldays", "30", "-out", pem});
        return LibFixture::tool("openssl", {"crl", "-in", pem, "-outform", "DER"});
    };
    const QByteArray genuine = crlOf("root");
    const QByteArray forged = crlOf("forger");

    const QString folder = TestEnv::makeDir("xml-crl");
    const QString in = TestEnv::writeFile(folder + "/in.xml", "<doc><item n=\"1\">text</item></doc>\n");
    const auto signWithCrl = [&](const QString& out) {
        QJsonDocument body = QJsonDocument::fromJson(xmlSignBody(in, out));
        QJsonObject request = body.object();
        QJsonArray options = request.value("options").toArray();
        options.append("VAXEL_OPTION_INCLUDE_CRL");
        request.insert("options", options);
        const SignRun run = zentrelSign({"--choose", "0", "SignXML"}, QJsonDocument(request).toJson());
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(run.reply.value("certificates").toArray().at(0).toObject().value("subject").toString(),
                  "Able Signer");
        return TestEnv::readFile(out);
    };
    const auto storedCrls = [] {
        const auto store =
            Platform::Certstore::SystemStore::open(Platform::Certstore::Location::CurrentUser, "CA", true);
        return store ? store->crls() : QList<QByteArray>();
    };

    TestEnv::writeFile(served + "/root.crl", forged);
    const QByteArray withForged = signWithCrl(folder + "/forged.xml");
    EXPECT_TRUE(withForged.contains("SignatureValue")) << withForged.toStdString();
    EXPECT_FALSE(withForged.contains("X509CRL")) << withForged.toStdString();
    EXPECT_FALSE(withForged.contains(forged.toBase64()));
    EXPECT_TRUE(storedCrls().isEmpty());
    EXPECT_EQ(TestEnv::readFile(log), "GET /root.crl HTTP/1.1\n");

    TestEnv::writeFile(served + "/root.crl", genuine);
    const QByteArray withGenuine = signWithCrl(folder + "/genuine.xml");
    EXPECT_TRUE(withGenuine.contains("X509CRL")) << withGenuine.toStdString();
    EXPECT_TRUE(QString::fromLatin1(withGenuine).remove(QRegularExpression("\\s")).contains(genuine.toBase64()));
    EXPECT_EQ(storedCrls(), QList<QByteArray>{genuine});
}
