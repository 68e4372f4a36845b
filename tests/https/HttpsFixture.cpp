/*
 * Gives the HTTPS tests their surroundings: certificate stores set through environment variables,
 * settings objects from small INI files, certificates made with OpenSSL, and runs of the openssl
 * and certutil tools. Certificate warnings are picked out of the Qt log by a message handler that
 * a BoxCloser installs for its lifetime. Two file-level pointers link that plain function to the
 * living BoxCloser and to the handler before it.
 */
#include "HttpsFixture.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <QApplication>
#include <QDir>
#include <QProcess>

#include "httpserver/HttpRequest.h"
#include "httpserver/HttpResponse.h"

void HttpsTest::SetUp()
{
    qputenv("ZENTREL_MACHINE_CERTSTORE", TestEnv::makeDir("machine-certstore").toLocal8Bit());
    qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");
}

namespace {
BoxCloser* activeCloser = nullptr;
QtMessageHandler forward = nullptr;

// Each message is passed on to the earlier handler, collected or not, so other log captures still
// see it.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (activeCloser && message.contains(QLatin1String("security certificate")))
        activeCloser->texts.append(message);
    if (forward)
        forward(type, context, message);
}
}  // namespace

// Only one may live at a time. A second would receive collect as its previous handler, and collect
// would then forward to itself without end.
BoxCloser::BoxCloser()
{
    activeCloser = this;
    previous = qInstallMessageHandler(collect);
    forward = previous;
}

BoxCloser::~BoxCloser()
{
    qInstallMessageHandler(previous);
    activeCloser = nullptr;
}

// The counter gives each call its own INI file, so settings objects in one test do not share keys.
std::unique_ptr<AppUtils> makeAppUtils(const QByteArray& keys)
{
    static int count = 0;
    const QString ini =
        TestEnv::writeFile(TestEnv::root() + "/apputils-" + QString::number(++count) + ".ini", "[listener]\n" + keys);
    return std::make_unique<AppUtils>(QSettings(ini, QSettings::IniFormat));
}

// Returns -1 when the program does not start, exceeds the time limit or crashes; in the first two
// cases out and err stay untouched.
int runWithEvents(const QString& program, const QStringList& args, QByteArray* out, QByteArray* err, int timeoutMs,
                  const QByteArray& input)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return -1;
    if (!input.isEmpty())
        process.write(input);
    // Closing the channel sends end of file once the input is written; a program that reads to the
    // end would otherwise hang until the timeout.
    process.closeWriteChannel();
    const bool finished = TestEnv::waitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (out)
        *out = process.readAllStandardOutput();
    if (err)
        *err = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The times are offsets in seconds from now: -172800 and -86400 give a certificate that expired
// yesterday. It is self-signed, with its subject as issuer.
void writeTestCertificate(const QString& path, long notBefore, long notAfter, const QString& commonName)
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 4711);
    X509_set_version(certificate, 2);
    X509_gmtime_adj(X509_getm_notBefore(certificate), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(certificate), notAfter);
    X509_set_pubkey(certificate, key);
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0);
    X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
    // The signature covers the fields set above, so it has to come after them.
    X509_sign(certificate, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are written out before it is freed.
    TestEnv::writeFile(path, QByteArray(data, int(length)));
    BIO_free(bio);
    X509_free(certificate);
    EVP_PKEY_free(key);
}

QString certificateText(const QString& path, const char* inform)
{
    QByteArray out;
    TestEnv::run("openssl", {"x509", "-inform", inform, "-in", path, "-text", "-noout"}, &out);
    return QString::fromUtf8(out);
}

// openssl prints the number in hexadecimal after an equals sign: 4711 appears as serial=1267, and
// 1267 is returned.
QString serialOf(const QString& path)
{
    QByteArray out;
    TestEnv::run("openssl", {"x509", "-in", path, "-serial", "-noout"}, &out);
    return QString::fromUtf8(out).trimmed().section('=', 1);
}

void makeNssDatabase(const QString& folder)
{
    QDir().mkpath(folder);
    ASSERT_EQ(TestEnv::run("certutil", {"-N", "-d", "sql:" + folder, "--empty-password"}), 0) << qPrintable(folder);
}

QString certutilList(const QString& database)
{
    QByteArray out;
    TestEnv::run("certutil", {"-L", "-d", database}, &out);
    return QString::fromUtf8(out);
}

void PathEchoHandler::service(HttpRequest& request, HttpResponse& response)
{
    response.setHeader("Content-Type", "text/plain");
    response.write("zentrel " + request.getPath(), true);
}
