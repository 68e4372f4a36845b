// "/ConvertBiometricSignatureData": the controller in-process (unknown keys, conversion types,
// a record the FSS generator refuses, an aborted request, encrypted data made to turn the
// signature library against the program), then the real program over HTTPS with curl, fed by
// "padtool bio request" and by such encrypted data.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <iostream>

#include "BioFixture.h"
#include "HelperProcesses.h"
#include "HostileXmlShapes.h"
#include "TestEnv.h"
#include "api/RequestMapper.h"
#include "biometrics/BiometricalDataCrypto.h"
#include "capture/BiometricalDataService.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

using namespace BioFixture;

namespace {

const QString programVersion = "2.6.14.469";
const QString exportFailed = "Could not export signature biometrical data to fss format!";

// A stored text (with our version) of a record written by the Python ISO writer whose
// pressure channel has the maximum 0: it decodes, but no FSS digitizer can describe it.
QString recordWithoutPressureRange(Pki& pki)
{
    const QString spec =
        TestEnv::writeFile(TestEnv::makeDir("spec") + "/flat.json",
                           R"({"time":"07EA03050E070900FA","dpmm":[100,100],"x":[0,9000],"y":[0,5000],"f":[0,0],
            "tablet_type_name":"Signature Display","resolution":[10000,6000],"nic":"001122334455",
            "points":[[500,600,0,0],[510,610,5,0]]})");
    QByteArray record, err;
    EXPECT_EQ(
        TestEnv::run("python3", {ZENTREL_SOURCE_DIR "/tests/tools/iso19794.py", "write", spec}, &record, 60000, &err),
        0)
        << err.toStdString();
    return programVersion + QString::fromStdString(xmlsecEncrypt(pki, "bio", "<B>" + record + "</B>"));
}

QByteArray body(const QString& data, const QString& type)
{
    return QJsonDocument(QJsonObject{{"biometrical_data", data}, {"conversion_type", type}})
        .toJson(QJsonDocument::Compact);
}

// Runs one POST body through the controller; aborted: the request is marked aborted first.
QByteArray serve(const QByteArray& requestBody, bool aborted = false)
{
    const QByteArray raw = "POST /ConvertBiometricSignatureData HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                           QByteArray::number(requestBody.size()) + "\r\n\r\n" + requestBody;
    QBuffer in;
    in.setData(raw);
    in.open(QIODevice::ReadOnly);
    HttpRequest request{HttpRequest::Limits()};
    for (int i = 0; i < 100 && request.getStatus() != HttpRequest::Complete; ++i)
        request.feed(&in);
    if (aborted)
        request.setAborted();
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    {
        HttpResponse response(&out);
        BiometricalDataService service;
        RequestMapper::writeReply(service.handle(RequestMapper::requestOf(request)), response);
    }
    return out.data();
}

QJsonObject replyOf(const QByteArray& http)
{
    EXPECT_TRUE(http.startsWith("HTTP/1.1 200")) << http.toStdString();
    EXPECT_TRUE(http.contains("Content-Type: application/json")) << http.toStdString();
    QByteArray json = http.mid(http.indexOf("\r\n\r\n") + 4);
    // A chunked body: the one chunk of JSON between its size line and the last chunk.
    if (http.contains("Transfer-Encoding: chunked"))
        json = json.mid(json.indexOf("\r\n") + 2).left(json.lastIndexOf("\r\n0\r\n") - json.indexOf("\r\n") - 2);
    const QJsonObject reply = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(reply.keys(), (QStringList{"biometricalData", "data_format", "error", "errorMessage"}))
        << json.toStdString();
    return reply;
}

class BiometricService : public ::testing::Test {
protected:
    void SetUp() override { populate(pki); }
    Pki pki;
};

TEST_F(BiometricService, AnswersEveryRequestWithTheFourKeys)
{
    std::string stored;
    {
        std::string error;
        TORVEX::SignPad::BiometricalDataCrypto crypto;
        ASSERT_TRUE(crypto.encrypt(sampleSignature(), error, programVersion.toStdString(), stored)) << error;
    }
    const QString data = QString::fromStdString(stored);
    const QString decryptFailed = "Error trying to decrypt biometrical data.";
    const struct {
        const char* name;
        QByteArray body;
        int error;
        QString message;
    } cases[] = {
        {"unknown key, whatever the data", R"({"biometrical_data":"x","conversion_type":"TO_FSSB64","x":1})", -1,
         "Unknown field in BioDataConversionParameters object: x"},
        {"the first unknown key in key order", R"({"zz":1,"a":2,"biometrical_data":"x"})", -1,
         "Unknown field in BioDataConversionParameters object: a"},
        {"no keys", "{}", -1, decryptFailed},
        {"no JSON", "biometrical_data=1", -1, decryptFailed},
        {"conversion type in lower case", body(data, "to_fssb64"), -1, "Unknow conversion type requested: to_fssb64"},
        {"a record the FSS generator refuses", body(recordWithoutPressureRange(pki), "TO_FSSB64"), -1, exportFailed},
        {"converted", body(data, "TO_FSSB64"), 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject reply = replyOf(serve(c.body));
        EXPECT_EQ(reply.value("error").toInt(), c.error);
        EXPECT_EQ(reply.value("errorMessage").toString(), c.message);
        EXPECT_EQ(reply.value("data_format").toString(), c.error == 1 ? "FSSB64" : "");
        EXPECT_EQ(reply.value("biometricalData").toString().startsWith("Rl"), c.error == 1);
    }

    // An aborted request is not answered at all.
    EXPECT_EQ(serve(body(data, "TO_FSSB64"), true), QByteArray());
}

// The program in a folder of its own with padtool beside it, the certificate named by a
// relative path, asked with curl over HTTPS as a web page's request would come.
class RunningProgram {
public:
    explicit RunningProgram(Pki& pki)
    {
        for (const QString name : {"zentrel", "zentrel-xml-worker", "padtool"}) {
            const QString built =
                name == "padtool" ? QStringLiteral(ZENTREL_BINARY_DIR "/tools/padtool") : TestEnv::builtProgram(name);
            EXPECT_TRUE(QFile::copy(built, app + "/" + name));
            QFile::setPermissions(app + "/" + name, QFile::permissions(built));
        }
        EXPECT_TRUE(QFile::copy(pki.cert("bio"), app + "/biometric.pem"));
        TestEnv::writeFile(app + "/zentrel.ini", "[logging]\nfileName=%data%/logs/zentrel.log\n[listener]\nports=" +
                                                     QByteArray::number(TestEnv::freePort()) +
                                                     "\n[nubro]\nbiometricCertificate=biometric.pem\n");
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(app + "/zentrel", {"-intray"});
        TestEnv::waitFor([&] { return !TestEnv::readFile(data + "/current.port").isEmpty(); }, 30000);
        port = QString::fromLatin1(TestEnv::readFile(data + "/current.port"));
    }

    ~RunningProgram()
    {
        program.terminate();
        if (!program.waitForFinished(10000)) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    bool started() { return !port.isEmpty(); }
    QByteArray output() { return program.readAll(); }

    pid_t processId() const { return pid_t(program.processId()); }

    // curl's arguments for a request to path, with the body (if any) posted: it prints the answer
    // and then, on a line of its own, the HTTP status.
    QStringList curlArguments(const QString& path, const QByteArray* requestBody, const QStringList& extra = {})
    {
        QStringList arguments{"-sS",
                              "--max-time",
                              "60",
                              "--cacert",
                              data + "/VarnookRoot.crt",
                              "--resolve",
                              "localhost:" + port + ":127.0.0.1",
                              "-w",
                              "\n%{http_code}"};
        if (requestBody)
            arguments << "--data-binary"
                      << "@" + TestEnv::writeFile(TestEnv::makeDir("body") + "/body.json", *requestBody);
        return arguments + extra + QStringList{"https://localhost:" + port + path};
    }

    // The HTTP status of a request to path, with the body (if any) posted; out holds the answer.
    int ask(const QString& path, const QByteArray* requestBody, const QStringList& extra, QByteArray& out)
    {
        out.clear();
        QByteArray curlErr;
        const int rc = TestEnv::run("curl", curlArguments(path, requestBody, extra), &out, 90000, &curlErr);
        EXPECT_EQ(rc, 0) << curlErr.toStdString();
        const int split = out.lastIndexOf('\n');
        const int status = out.mid(split + 1).toInt();
        out.truncate(split);
        return status;
    }

    int post(const QByteArray& requestBody, const QStringList& extra, QByteArray& out)
    {
        return ask("/ConvertBiometricSignatureData", &requestBody, extra, out);
    }

    const QString app = TestEnv::makeDir("app");

private:
    const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/TORVEX/Zentrel";
    QProcess program;
    QString port;
};

TEST_F(BiometricService, ProgramConvertsWhatPadtoolStored)
{
    RunningProgram program(pki);
    ASSERT_TRUE(program.started()) << program.output().toStdString();
    QByteArray request, err;
    ASSERT_EQ(TestEnv::run(program.app + "/padtool", {"bio", "request"}, &request, 60000, &err), 0)
        << err.toStdString();
    const QJsonObject requestJson = QJsonDocument::fromJson(request).object();
    EXPECT_TRUE(requestJson.value("biometrical_data").toString().startsWith(programVersion + "<"));
    EXPECT_EQ(requestJson.value("conversion_type").toString(), "TO_FSSB64");
    const auto post = [&](const QByteArray& requestBody, const QStringList& extra, QByteArray& out) {
        return program.post(requestBody, extra, out);
    };

    QByteArray out;
    ASSERT_EQ(post(request, {}, out), 200);
    QJsonObject reply = QJsonDocument::fromJson(out).object();
    ASSERT_EQ(reply.value("error").toInt(), 1) << out.toStdString();
    EXPECT_EQ(reply.value("errorMessage").toString(), "");
    EXPECT_EQ(reply.value("data_format").toString(), "FSSB64");
    const QJsonObject container =
        readWithPython("fss.py", {"read"}, reply.value("biometricalData").toString().toUtf8());
    EXPECT_TRUE(container.value("integrity").toObject().value("ok").toBool());
    EXPECT_EQ(fssStream(container, 23).toString(), QString::fromUtf8("TORVEX Quorvane\u00AEZENTREL"));
    // The operating system it was converted on, as os-release and uname tell it.
    QByteArray os;
    ASSERT_EQ(TestEnv::run("python3",
                           {"-c",
                            "import platform\ntry:\n    f = platform.freedesktop_os_release()\nexcept OSError:\n"
                            "    f = {}\nprint(f.get('ID', 'linux') + \";'\" + f.get('PRETTY_NAME', 'Linux') + "
                            "\"';;;\" + '.'.join(platform.release().replace('-', '.').split('.')[:1]))"},
                           &os),
              0);
    EXPECT_TRUE(fssStream(container, 28).toString().startsWith(QString::fromUtf8(os.trimmed())))
        << fssStream(container, 28).toString().toStdString() << " / " << os.toStdString();

    ASSERT_EQ(post(body(recordWithoutPressureRange(pki), "TO_FSSB64"), {}, out), 200);
    reply = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(reply.value("error").toInt(), -1) << out.toStdString();
    EXPECT_EQ(reply.value("errorMessage").toString(), exportFailed);

    // A page of another site is turned away before any work.
    EXPECT_EQ(post(request, {"-H", "Origin: https://elsewhere.example"}, out), 403);
    // A page of this machine is served.
    EXPECT_EQ(post(request, {"-H", "Origin: http://localhost:8080"}, out), 200);
}

// The stored texts a page may send that would have the signature library run a stylesheet,
// read a file or a URL, or loop, while it loads the encrypted data's KeyInfo: each is refused
// with its reason, nothing reaches the listener, and the program answers the next request.
std::vector<std::pair<std::string, std::string>> hostileStoredTexts(const std::string& encrypted,
                                                                    const HostileXmlShapes::UntouchedListener& listener,
                                                                    const std::string& secret)
{
    std::vector<std::pair<std::string, std::string>> texts;
    for (const HostileXmlShapes::Case& c : HostileXmlShapes::cases(listener.url(), secret)) {
        if (!c.keyInfoContent.empty())
            texts.emplace_back(
                programVersion.toStdString() + HostileXmlShapes::withKeyInfoContent(encrypted, c.keyInfoContent),
                c.reason);
        else if (!c.wholeDocument.empty())
            texts.emplace_back(programVersion.toStdString() + c.wholeDocument, c.reason);
    }
    return texts;
}

TEST_F(BiometricService, HostileEncryptedDataIsRefusedWithItsReason)
{
    std::string stored;
    {
        std::string error;
        TORVEX::SignPad::BiometricalDataCrypto crypto;
        ASSERT_TRUE(crypto.encrypt(sampleSignature(), error, programVersion.toStdString(), stored)) << error;
    }
    const std::string encrypted = stored.substr(stored.find('<'));
    HostileXmlShapes::UntouchedListener listener;
    ASSERT_TRUE(listener.listening());
    const std::string secret =
        TestEnv::writeFile(TestEnv::makeDir("secret") + "/secret.txt", "account 12345\n").toStdString();
    for (const auto& [text, reason] : hostileStoredTexts(encrypted, listener, secret)) {
        SCOPED_TRACE(reason);
        QElapsedTimer timer;
        timer.start();
        const QJsonObject reply = replyOf(serve(body(QString::fromStdString(text), "TO_FSSB64")));
        EXPECT_LT(timer.elapsed(), 30000);
        EXPECT_EQ(reply.value("error").toInt(), -1);
        const std::string message = reply.value("errorMessage").toString().toStdString();
        EXPECT_EQ(message.rfind("Error trying to decrypt biometrical data. The document was refused: ", 0), 0u)
            << message;
        EXPECT_NE(message.find(reason), std::string::npos) << message;
        EXPECT_FALSE(listener.touched());
    }
    // The record it was made from still converts.
    EXPECT_EQ(replyOf(serve(body(QString::fromStdString(stored), "TO_FSSB64"))).value("error").toInt(), 1);
}

TEST_F(BiometricService, ProgramRefusesHostileEncryptedDataAndStaysFree)
{
    RunningProgram program(pki);
    ASSERT_TRUE(program.started()) << program.output().toStdString();
    QByteArray request, err;
    ASSERT_EQ(TestEnv::run(program.app + "/padtool", {"bio", "request"}, &request, 60000, &err), 0)
        << err.toStdString();
    const std::string stored =
        QJsonDocument::fromJson(request).object().value("biometrical_data").toString().toStdString();
    HostileXmlShapes::UntouchedListener listener;
    ASSERT_TRUE(listener.listening());
    const std::string secret =
        TestEnv::writeFile(TestEnv::makeDir("secret") + "/secret.txt", "account 12345\n").toStdString();
    for (const auto& [text, reason] : hostileStoredTexts(stored.substr(stored.find('<')), listener, secret)) {
        SCOPED_TRACE(reason);
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        ASSERT_EQ(program.post(body(QString::fromStdString(text), "TO_FSSB64"), {}, out), 200);
        EXPECT_LT(timer.elapsed(), 30000);
        const QJsonObject reply = QJsonDocument::fromJson(out).object();
        EXPECT_EQ(reply.value("error").toInt(), -1) << out.toStdString();
        EXPECT_NE(reply.value("errorMessage").toString().toStdString().find(reason), std::string::npos)
            << out.toStdString();
        EXPECT_FALSE(listener.touched());
        const qint64 refused = timer.elapsed();
        // Free for the next request at once.
        ASSERT_EQ(program.ask("/version", nullptr, {}, out), 200);
        std::cout << "conversion of " << text.size() << " bytes refused in " << refused << " ms, /version "
                  << out.toStdString() << " after " << timer.elapsed() - refused
                  << " ms: " << reply.value("errorMessage").toString().toStdString() << std::endl;
    }
    QByteArray out;
    ASSERT_EQ(program.post(request, {}, out), 200);
    EXPECT_EQ(QJsonDocument::fromJson(out).object().value("error").toInt(), 1) << out.toStdString();
}

// The conversion's decryption runs in zentrel-xml-worker: a worker killed while it holds the
// conversion is answered with its signal, the service answers "/version" meanwhile and converts
// the next record with a worker started again.
TEST_F(BiometricService, ProgramAnswersAKilledXmlWorkerWithItsSignalAndConvertsTheNext)
{
    RunningProgram program(pki);
    ASSERT_TRUE(program.started()) << program.output().toStdString();
    QByteArray request, err;
    ASSERT_EQ(TestEnv::run(program.app + "/padtool", {"bio", "request"}, &request, 60000, &err), 0)
        << err.toStdString();
    // The service starts its worker at once, so that the first conversion does not wait for it.
    const pid_t worker = HelperProcesses::waitForChild(program.processId(), "zentrel-xml-worker");
    ASSERT_NE(worker, 0);
    ASSERT_EQ(::kill(worker, SIGSTOP), 0);
    // Nothing is being handed over before the conversion is sent.
    ASSERT_FALSE(HelperProcesses::holdsMemoryFile(program.processId()));

    QProcess conversion;
    conversion.start("curl", program.curlArguments("/ConvertBiometricSignatureData", &request));
    ASSERT_TRUE(conversion.waitForStarted(10000));
    ASSERT_TRUE(TestEnv::waitFor([&] { return HelperProcesses::holdsMemoryFile(program.processId()); }, 30000));
    QByteArray out;
    ASSERT_EQ(program.ask("/version", nullptr, {}, out), 200);
    EXPECT_FALSE(out.isEmpty());
    ASSERT_TRUE(HelperProcesses::killMidRequest(program.processId(), worker));
    ASSERT_TRUE(conversion.waitForFinished(60000));
    QByteArray answer = conversion.readAllStandardOutput();
    answer.truncate(answer.lastIndexOf('\n'));
    const QJsonObject reply = QJsonDocument::fromJson(answer).object();
    EXPECT_EQ(reply.value("error").toInt(), -1) << answer.toStdString();
    // The time named is the document's processor time, which grows with its size.
    EXPECT_TRUE(reply.value("errorMessage")
                    .toString()
                    .contains(QRegularExpression(
                        "^Error trying to decrypt biometrical data\\. The document was refused: its processing ended "
                        "by signal 9 \\(SIGKILL\\) within the limits of 4096 MiB and \\d+(\\.\\d)? seconds$")))
        << answer.toStdString();

    ASSERT_EQ(program.post(request, {}, out), 200);
    EXPECT_EQ(QJsonDocument::fromJson(out).object().value("error").toInt(), 1) << out.toStdString();
    EXPECT_NE(HelperProcesses::childNamed(program.processId(), "zentrel-xml-worker"), worker);
    ASSERT_EQ(program.ask("/version", nullptr, {}, out), 200);
}

}  // namespace
