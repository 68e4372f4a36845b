// SOAP over TLS against Python TLS servers on loopback: the request as it goes out, the
// client certificate (set, or chosen from the user's "MY" store), and every way the
// exchange can fail.
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xsec/framework/XSECException.hpp>

#include "HttpsFixture.h"
#include "crypto/CertificateCAPI.h"
#include "crypto/XSECSOAPRequestorSSLWin32.h"
#include "platform/certstore/SystemStore.h"

XERCES_CPP_NAMESPACE_USE

namespace {

using Platform::Certstore::Location;
using Platform::Certstore::SystemStore;

std::u16string u16(const QString& text)
{
    return text.toStdU16String();
}
const XMLCh* x(const std::u16string& text)
{
    return reinterpret_cast<const XMLCh*>(text.c_str());
}
QString q(const XMLCh* text)
{
    return text ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text)) : QString();
}

// A CA, certificates it issues, and a second CA nobody trusts.
struct Pki {
    QString dir;
    void ca(const QString& name)
    {
        ASSERT_EQ(TestEnv::run("openssl",
                               {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/" + name + ".key",
                                "-out", dir + "/" + name + ".pem", "-days", "2", "-subj", "/CN=" + name, "-addext",
                                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign"}),
                  0);
    }
    void issue(const QString& name, const QString& ca, const QByteArray& extensions)
    {
        const QString ext = TestEnv::writeFile(dir + "/" + name + ".ext", extensions);
        ASSERT_EQ(TestEnv::run("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/" + name + ".key",
                                           "-out", dir + "/" + name + ".csr", "-subj", "/CN=" + name}),
                  0);
        ASSERT_EQ(TestEnv::run("openssl",
                               {"x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", dir + "/" + ca + ".pem",
                                "-CAkey", dir + "/" + ca + ".key", "-set_serial", QString::number(qHash(name) | 0x1000),
                                "-days", "2", "-extfile", ext, "-out", dir + "/" + name + ".pem"}),
                  0);
    }
    QByteArray der(const QString& name) const
    {
        QByteArray out;
        TestEnv::run("openssl", {"x509", "-in", dir + "/" + name + ".pem", "-outform", "DER"}, &out);
        return out;
    }
};

class SoapOverTls : public HttpsTest {
protected:
    static void SetUpTestSuite() { XMLPlatformUtils::Initialize(); }

    void SetUp() override
    {
        HttpsTest::SetUp();
        pki.dir = TestEnv::makeDir("pki");
        pki.ca("TestCA");
        pki.ca("OtherCA");
        pki.issue("localhost", "TestCA", "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n");
        pki.issue("untrusted", "OtherCA", "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n");
        pki.issue("clientonly", "TestCA", "subjectAltName=DNS:localhost\nextendedKeyUsage=clientAuth\n");
        pki.issue("client", "TestCA", "extendedKeyUsage=clientAuth\n");
        pki.issue("serveruse", "TestCA", "extendedKeyUsage=serverAuth\n");
        auto root = SystemStore::open(Location::CurrentUser, "ROOT", false);
        ASSERT_TRUE(root && root->addCertificate(pki.der("TestCA"), Platform::Certstore::AddDisposition::New));
    }
    void TearDown() override
    {
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished();
        }
    }
    // Puts a certificate with its key file into the user's "MY" store.
    void addToMy(const QString& name)
    {
        auto my = SystemStore::open(Location::CurrentUser, "MY", false);
        ASSERT_TRUE(my);
        const QByteArray der = pki.der(name);
        ASSERT_TRUE(my->addCertificate(der, Platform::Certstore::AddDisposition::New));
        ASSERT_TRUE(my->setKeyReference(QCryptographicHash::hash(der, QCryptographicHash::Sha1),
                                        "file:" + pki.dir + "/" + name + ".key"));
    }
    quint16 startServer(const QString& certificate, const QString& mode, bool requireClient)
    {
        const QString portFile = TestEnv::root() + "/soap-port-" + mode;
        QStringList args = {QStringLiteral(HTTPS_TEST_DIR) + "/soap_server.py", portFile,
                            pki.dir + "/" + certificate + ".pem", pki.dir + "/" + certificate + ".key", mode};
        if (requireClient)
            args << pki.dir + "/TestCA.pem";
        server.setProcessChannelMode(QProcess::ForwardedChannels);
        server.start("/usr/bin/python3", args);
        EXPECT_TRUE(server.waitForStarted(10000));
        EXPECT_TRUE(TestEnv::waitFor([&] { return QFile::exists(portFile); }, 20000));
        return quint16(TestEnv::readFile(portFile).toUInt());
    }

    // A time-stamp request document; the caller releases it.
    static DOMDocument* requestDocument()
    {
        static const XMLCh core[] = {'C', 'o', 'r', 'e', 0};
        DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(core);
        DOMDocument* doc = impl->createDocument(x(u"urn:ts"), x(u"ts:TimeStampRequest"), nullptr);
        DOMElement* nonce = doc->createElementNS(x(u"urn:ts"), x(u"ts:Nonce"));
        nonce->appendChild(doc->createTextNode(x(u"\u017d42")));
        doc->getDocumentElement()->appendChild(nonce);
        return doc;
    }

    // Runs one request; the returned text is the reply's elements "Head", "Body" and
    // "Client" joined by "|", or "type N: message" for an exception.
    QString exchange(const QString& url, Crypto::CertificateCAPI* client = nullptr)
    {
        XSECSOAPRequestorSSLWin32 requestor(x(u16(url)));
        requestor.setEnvelopeType(1);
        requestor.setProtocol(4);  // once TLS 1.0; never below TLS 1.2 now
        if (client)
            requestor.setClientCertificate(client);
        DOMDocument* request = requestDocument();
        QString result;
        try {
            DOMDocument* reply = requestor.doRequest(request);
            DOMElement* root = reply->getDocumentElement();
            QStringList parts = {q(root->getLocalName())};
            for (const char16_t* name : {u"Head", u"Body", u"Client"}) {
                DOMNodeList* list = root->getElementsByTagNameNS(x(u"urn:test"), x(name));
                parts << (list->getLength() ? q(list->item(0)->getTextContent()) : QString());
            }
            result = parts.join('|');
            reply->release();
        } catch (const XSECException& e) {
            result = QString("type %1: %2").arg(int(e.getType())).arg(q(e.getMsg()));
        }
        request->release();
        return result;
    }

    Pki pki;
    QProcess server;
};

TEST_F(SoapOverTls, PostsTheEnvelopeWithTheSetClientCertificateAndUnwrapsTheReply)
{
    const quint16 port = startServer("localhost", "ok", true);
    Crypto::CertificateCAPI client(reinterpret_cast<const unsigned char*>(pki.der("client").constData()),
                                   pki.der("client").size(), nullptr);
    client.setStoreProperties(("file:" + pki.dir + "/client.key").toStdString(), "");
    const QString reply = exchange("https://localhost:" + QString::number(port) + "/ts?a=1", &client);
    const QStringList parts = reply.split('|');
    ASSERT_EQ(parts.size(), 4) << qPrintable(reply);
    EXPECT_EQ(parts[0], "Reply");
    const QString head = parts[1];
    const QString body = parts[2];
    EXPECT_TRUE(head.startsWith("POST /ts?a=1 HTTP/1.0\r\n")) << qPrintable(head);
    EXPECT_TRUE(head.contains("\r\nContent-Type: text/xml; charset=utf-8\r\n"));
    EXPECT_TRUE(head.contains("\r\nHost: localhost:" + QString::number(port) + "\r\n"));
    EXPECT_TRUE(head.contains("\r\nSOAPAction: \"\"")) << qPrintable(head);
    EXPECT_TRUE(head.contains("\r\nContent-Length: " + QString::number(body.toUtf8().size())));
    EXPECT_TRUE(
        body.contains("<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Body>"
                      "<ts:TimeStampRequest xmlns:ts=\"urn:ts\"><ts:Nonce>\u017d42</ts:Nonce>"
                      "</ts:TimeStampRequest></env:Body></env:Envelope>"))
        << qPrintable(body);
    EXPECT_EQ(parts[3], "commonName=client");
}

TEST_F(SoapOverTls, WithoutASetCertificateAClientCertificateIsChosenFromTheMyStore)
{
    addToMy("serveruse");  // has a key but is not for client authentication
    addToMy("client");
    const quint16 port = startServer("localhost", "ok", true);
    const QStringList parts = exchange("https://localhost:" + QString::number(port) + "/ts").split('|');
    ASSERT_EQ(parts.size(), 4) << qPrintable(parts.join('|'));
    EXPECT_EQ(parts[3], "commonName=client");
}

TEST_F(SoapOverTls, Failures)
{
    struct Case {
        const char* name;
        const char* certificate;
        const char* mode;
        const char* host;
        const char* expected;
    } cases[] = {
        {"server offers only TLS 1.0", "localhost", "tls10", "localhost",
         "type 31: An error occurred in XSECURIResolverSSLWin32"},
        {"name differs from the host", "localhost", "ok", "127.0.0.1",
         "type 31: An error occurred in XSECURIResolverSSLWin32"},
        {"chain not trusted", "untrusted", "ok", "localhost", "type 31: An error occurred in XSECURIResolverSSLWin32"},
        {"certificate not for servers", "clientonly", "ok", "localhost",
         "type 31: An error occurred in XSECURIResolverSSLWin32"},
        {"status 500 with a fault", "localhost", "error500", "localhost", "type 38: Error reported writing to socket"},
        {"fault in a 200 reply", "localhost", "fault", "localhost", "type 38: SOAP Fault : env:Sender : bad request"},
        {"redirect not followed", "localhost", "redirect", "localhost", "type 38: Error reported writing to socket"},
        {"chunked reply", "localhost", "chunked", "localhost", "type 38: Error parsing response message"},
    };
    for (const Case& c : cases) {
        const quint16 port = startServer(c.certificate, c.mode, false);
        EXPECT_EQ(exchange(QString("https://%1:%2/ts").arg(c.host).arg(port)), c.expected) << c.name;
        TearDown();
    }
}

// The answer of a time-stamp host is read as any document from outside: parameter entities,
// entities that would expand beyond the bound of characters and defaults that would add
// attributes beyond their bound make it an answer that cannot be parsed, before it takes
// memory, with the parser's reason where it gives one; short entities and a namespace default
// still unwrap.
TEST(SoapAnswer, IsReadWithTheBoundsOfDocumentsFromOutside)
{
    XMLPlatformUtils::Initialize();
    const std::string start = "<env:Envelope xmlns:env='http://schemas.xmlsoap.org/soap/envelope/'><env:Body>";
    const std::string end = "</env:Body></env:Envelope>";
    std::string flat = "<!DOCTYPE env:Envelope [<!ENTITY e '" + std::string(64 * 1024, 'x') + "'>]>" + start + "<m>";
    for (int i = 0; i < 100; ++i)
        flat += "&e;";
    flat += "</m>" + end;
    std::string defaults = "<!DOCTYPE env:Envelope [<!ATTLIST e";
    for (int i = 0; i < 64; ++i)
        defaults += " a" + std::to_string(i) + " CDATA ''";
    defaults += ">]>" + start + "<m>";
    for (int i = 0; i < 1100; ++i)
        defaults += "<e/>";
    defaults += "</m>" + end;
    const std::string parsingError = "type 38: Error parsing response message";
    const struct {
        const char* what;
        std::string body;
        std::string expected;  // the message's name and text, or the exception
    } cases[] = {
        {"parameter entities",
         "<!DOCTYPE env:Envelope [<!ENTITY % p0 ' '><!ENTITY % p1 '&#37;p0;&#37;p0;'>%p1;]>" + start + "<m/>" + end,
         parsingError +
             ": The document type declares a parameter entity; documents from outside may not use parameter entities"},
        {"entities beyond the bound of characters", flat, parsingError},
        {"defaults beyond the bound of attributes", defaults,
         parsingError + ": The document's attribute defaults would add more than 32768 attributes to its elements"},
        {"short entities and a namespace default",
         "<!DOCTYPE env:Envelope [<!ENTITY ts 'granted'><!ATTLIST m xmlns CDATA 'urn:m'>]>" + start + "<m s='&ts;'/>" +
             end,
         "m urn:m granted"},
    };
    XSECSOAPRequestorSSLWin32 requestor(x(u"https://tsa.example/ts"));
    for (const auto& c : cases) {
        std::string outcome;
        try {
            DOMDocument* reply = requestor.parseAndUnwrap(c.body.data(), c.body.size());
            const DOMElement* message = reply->getDocumentElement();
            outcome = (q(message->getLocalName()) + " " + q(message->getNamespaceURI()) + " " +
                       q(message->getAttribute(x(u"s"))))
                          .toStdString();
            reply->release();
        } catch (const XSECException& e) {
            outcome = QString("type %1: %2").arg(int(e.getType())).arg(q(e.getMsg())).toStdString();
        }
        EXPECT_EQ(outcome, c.expected) << c.what;
    }
}

TEST(SoapRequestHead, PathQueryAndPort)
{
    XMLPlatformUtils::Initialize();
    struct Case {
        const char16_t* url;
        const char* head;
    } cases[] = {
        {u"https://tsa.example/ts",
         "POST /ts HTTP/1.0\r\nContent-Type: text/xml; charset=utf-8\r\nHost: tsa.example\r\n"
         "Content-Length: 12\r\nSOAPAction: \"\"\r\n\r\n"},
        {u"https://tsa.example:8443/ts",
         "POST /ts HTTP/1.0\r\nContent-Type: text/xml; charset=utf-8\r\n"
         "Host: tsa.example:8443\r\nContent-Length: 12\r\nSOAPAction: \"\"\r\n\r\n"},
        {u"https://tsa.example/ts?a=1",
         "POST /ts?a=1 HTTP/1.0\r\nContent-Type: text/xml; charset=utf-8\r\n"
         "Host: tsa.example\r\nContent-Length: 12\r\nSOAPAction: \"\"\r\n\r\n"},
    };
    for (const Case& c : cases) {
        XSECSOAPRequestorSSLWin32 requestor(x(c.url));
        EXPECT_EQ(requestor.requestHead(12), c.head);
    }
}

}  // namespace
