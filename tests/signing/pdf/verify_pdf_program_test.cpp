// "/verifyPDF" end to end: the real program over HTTPS, for a path, Base64 bytes and a URL.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "NetPeers.h"
#include "PdfSigners.h"
#include "TestEnv.h"
#include "TestPdf.h"

namespace {

// The program in a folder of its own with an INI file, sharing this test's HOME and stores.
class RunningProgram {
public:
    RunningProgram()
    {
        const QString app = TestEnv::makeDir("app");
        QFile::copy(TestEnv::builtProgram("zentrel"), app + "/zentrel");
        QFile::setPermissions(app + "/zentrel", QFile::permissions(TestEnv::builtProgram("zentrel")));
        TestEnv::writeFile(app + "/zentrel.ini", "[logging]\nfileName=%data%/logs/zentrel.log\n[listener]\nports=" +
                                                     QByteArray::number(TestEnv::freePort()) + "\n");
        process.setWorkingDirectory(app);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(app + "/zentrel", {"-intray"});
        data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/TORVEX/Zentrel";
    }
    ~RunningProgram()
    {
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Waits for the published port; empty when the program did not come up.
    QString port()
    {
        const QString file = data + "/current.port";
        TestEnv::waitFor([&] { return !TestEnv::readFile(file).isEmpty(); }, 30000);
        return QString::fromLatin1(TestEnv::readFile(file));
    }

    // Posts body to "/verifyPDF" with curl over HTTPS, checked against the program's root.
    QJsonObject verify(const QByteArray& body)
    {
        const QString p = port();
        const QString bodyFile = TestEnv::writeFile(TestEnv::makeDir("body") + "/body.json", body);
        QByteArray out, err;
        const int rc = TestEnv::run(
            "curl",
            {"-sS", "--max-time", "60", "--cacert", data + "/VarnookRoot.crt", "--resolve",
             "localhost:" + p + ":127.0.0.1", "--data-binary", "@" + bodyFile, "https://localhost:" + p + "/verifyPDF"},
            &out, 90000, &err);
        EXPECT_EQ(rc, 0) << err.toStdString();
        return QJsonDocument::fromJson(out).object();
    }

    QProcess process;
    QString data;
};

TEST(VerifyPdfProgram, AnswersForAPathBase64BytesAndAUrlOverHttps)
{
    PdfSigners signers;
    const QString served = TestEnv::makeDir("served");
    const QString in = TestEnv::writeFile(signers.folder + "/in.pdf", TestPdf::make({}));
    const QString path = served + "/signed.pdf";
    signers.podofosign(in, path, "alice", "Approval", {"-reason", "Checked"});

    NetPeers::clearProxyEnvironment();
    PeerProcess http;
    const quint16 httpPort = TestEnv::freePort();
    ASSERT_TRUE(http.start(
        "python3", {"-m", "http.server", QString::number(httpPort), "--bind", "127.0.0.1", "--directory", served},
        httpPort));

    RunningProgram program;
    ASSERT_FALSE(program.port().isEmpty()) << program.process.readAll().toStdString();
    ASSERT_TRUE(QFile::exists(program.data + "/VarnookRoot.crt"));

    const QByteArray bodies[] = {
        R"({"contentType":"files","files":[")" + path.toUtf8() + R"("]})",
        R"({"contentType":"bytes","bytes":[")" + TestEnv::readFile(path).toBase64() + R"("]})",
        R"({"contentType":"files","files":["http://127.0.0.1:)" + QByteArray::number(httpPort) + R"(/signed.pdf"]})",
    };
    for (const QByteArray& body : bodies) {
        const QJsonObject reply = program.verify(body);
        EXPECT_EQ(reply.value("error").toInt(), 1) << QJsonDocument(reply).toJson().toStdString();
        const QJsonArray signatures = reply.value("signatures").toArray();
        ASSERT_EQ(signatures.size(), 1) << QJsonDocument(reply).toJson().toStdString();
        const QJsonObject signature = signatures[0].toObject();
        EXPECT_EQ(signature.value("sigId").toString(), "Approval");
        EXPECT_EQ(signature.value("reason").toString(), "Checked");
        EXPECT_EQ(signature.value("status").toString(), "111X");
        EXPECT_EQ(signature.value("docRevision").toInt(), 2);
        EXPECT_EQ(signature.value("revisions").toInt(), 2);  // nothing was added after it
        EXPECT_EQ(signature.value("certificate").toObject().value("subject").toString(), "Alice Signer");
    }

    // A tampered copy is reported invalid with the first signature's failure.
    const QString tampered = TestEnv::writeFile(served + "/tampered.pdf",
                                                TestPdf::replaced(TestEnv::readFile(path), "(Page 1)", "(Page 9)"));
    const QJsonObject reply = program.verify(R"({"contentType":"files","files":[")" + tampered.toUtf8() + R"("]})");
    EXPECT_EQ(reply.value("error").toInt(), -12);
    EXPECT_EQ(reply.value("errorMessage").toString(), "Signature INVALID");
}

}  // namespace
