// zentrel-sign stopped while it writes its output: an earlier file of that name stays whole.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include "LibFixture.h"
#include "PlainPdf.h"
#include "TestEnv.h"

namespace {

// One empty page and an unreferenced stream of incompressible bytes, so that the signed file
// is large enough to be caught while it is written.
QByteArray largePdf(int streamBytes)
{
    QByteArray noise(streamBytes, '\0');
    QRandomGenerator generator(88);
    generator.fillRange(reinterpret_cast<quint32*>(noise.data()), streamBytes / 4);
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
        "<< /Length " + QByteArray::number(streamBytes) + " >>\nstream\n" + noise + "\nendstream"};
    return plainPdf(objects);
}

}  // namespace

TEST(InterruptedSave, KilledSigningLeavesTheEarlierFileWhole)
{
    LibFixture::Pki pki;
    LibFixture::populate(pki, false);
    const QString folder = TestEnv::makeDir("interrupted");
    const QString in = TestEnv::writeFile(folder + "/in.pdf", largePdf(96 << 20));
    const QString out = folder + "/signed.pdf";
    const QByteArray earlier = largePdf(1 << 20);
    TestEnv::writeFile(out, earlier);
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    const QFile::Permissions permissions = QFileInfo(out).permissions();

    QProcess signing;
    signing.start(ZENTREL_BINARY_DIR "/tools/zentrel-sign", {"--choose", "0", "SignPDF"});
    ASSERT_TRUE(signing.waitForStarted(10000));
    signing.write(QJsonDocument(QJsonObject{{"contentType", "files"},
                                            {"files", QJsonArray{in}},
                                            {"saveFileNames", QJsonArray{out}},
                                            {"certificates", QJsonArray{QJsonObject{{"subject", "Alice Signer"}}}}})
                      .toJson());
    signing.closeWriteChannel();

    // Stopped the moment the output folder changes: a file beside the output, or the output
    // itself written.
    bool writing = false;
    for (int i = 0; i < 240000 && !writing && !signing.waitForFinished(0); ++i) {
        writing =
            QDir(folder).entryList(QDir::Files | QDir::Hidden) != before || QFileInfo(out).size() != earlier.size();
        if (!writing)
            QThread::usleep(250);
    }
    ASSERT_TRUE(writing) << "the signing ended before it wrote: " << signing.readAllStandardOutput().toStdString()
                         << signing.readAllStandardError().toStdString();
    signing.kill();
    signing.waitForFinished(10000);
    EXPECT_EQ(signing.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(TestEnv::readFile(out) == earlier) << "the earlier file is now " << QFileInfo(out).size() << " bytes";

    // Left alone, the same signing replaces it with the signed document.
    QProcess again;
    again.start(ZENTREL_BINARY_DIR "/tools/zentrel-sign", {"--choose", "0", "SignPDF"});
    ASSERT_TRUE(again.waitForStarted(10000));
    again.write(QJsonDocument(QJsonObject{{"contentType", "files"},
                                          {"files", QJsonArray{in}},
                                          {"saveFileNames", QJsonArray{out}},
                                          {"certificates", QJsonArray{QJsonObject{{"subject", "Alice Signer"}}}}})
                    .toJson());
    again.closeWriteChannel();
    ASSERT_TRUE(again.waitForFinished(120000));
    EXPECT_EQ(again.exitCode(), 0) << again.readAllStandardOutput().toStdString();
    EXPECT_GT(QFileInfo(out).size(), 96 << 20);
    // It took over the permissions of the file it replaced.
    EXPECT_EQ(QFileInfo(out).permissions(), permissions);
}

// A signed XML document whose writing is cut short (the process may write no more than 1 MiB
// to any file; the kernel ends it there): the earlier file of that name stays whole.
TEST(InterruptedSave, XmlCutShortLeavesTheEarlierFileWhole)
{
    LibFixture::Pki pki;
    LibFixture::populate(pki, false);
    const QString folder = TestEnv::makeDir("interrupted-xml");
    QByteArray document = "<doc>";
    for (int i = 0; i < 60000; ++i)
        document += "<item n=\"" + QByteArray::number(i) + "\">some text of the item</item>";
    document += "</doc>\n";
    const QString in = TestEnv::writeFile(folder + "/in.xml", document);
    const QString out = folder + "/signed.xml";
    const QByteArray earlier = "<earlier>" + QByteArray(2 << 20, 'e') + "</earlier>\n";
    TestEnv::writeFile(out, earlier);

    QProcess signing;
    signing.start("prlimit",
                  {"--fsize=1048576", "--", ZENTREL_BINARY_DIR "/tools/zentrel-sign", "--choose", "0", "SignXML"});
    ASSERT_TRUE(signing.waitForStarted(10000));
    signing.write(QJsonDocument(QJsonObject{{"contentType", "files"},
                                            {"files", QJsonArray{in}},
                                            {"saveFileNames", QJsonArray{out}},
                                            {"xmlNodePaths", QJsonArray{"X;"}},
                                            {"options", QJsonArray{"SIG_TYPE_ENVELOPED", "VAXEL_OPTION_SHA256"}}})
                      .toJson());
    signing.closeWriteChannel();
    ASSERT_TRUE(signing.waitForFinished(120000));
    EXPECT_EQ(signing.exitStatus(), QProcess::CrashExit) << signing.readAllStandardError().toStdString();
    EXPECT_TRUE(TestEnv::readFile(out) == earlier) << "the earlier file is now " << QFileInfo(out).size() << " bytes";
}
