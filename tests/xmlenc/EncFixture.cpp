/*
 * Prepares the certificates, stores and library that the XML encryption tests run on, and gives
 * them request builders, text checks on the output and xmlsec1 as a second implementation to
 * decrypt with. populate has to come first: it sets the environment, fills the stores and only
 * then starts the library. After that, filterFor turns a name from the set into the filter that
 * lookups and requests take, and BridgeAnswers plays the user through handlers that hold for the
 * whole process.
 */
#include "EncFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "TestEnv.h"
#include "base/GuiBridge.h"
#include "base/Translator.h"
#include "crypto/NSSManager.h"
#include "signing/BrevantaLib.h"

namespace EncFixture {

Pki::Pki() : NssTestPki::Pki(TestEnv::makeDir("pki")) {}

void populate(Pki& pki, bool withNss)
{
    // Set ahead of BrevantaLib::instance() at the end, so that the variable is in place when the
    // library starts.
    qputenv("ZENTREL_MACHINE_CERTSTORE", TestEnv::makeDir("machine-certstore").toLocal8Bit());
    qputenv("ZENTREL_SYSTEM_TRUST_BUNDLE", "");

    pki.makeRoot("root", "Enc Test Root", "rsa");
    const struct {
        const char* name;
        const char* commonName;
    } people[] = {{"alice", "Enc Alice"}, {"bob", "Enc Bob"}, {"carol", "Enc Carol"}, {"nokey", "Enc No Key"}};
    for (const auto& person : people)
        pki.issue("root", person.name, QString("/CN=%1/O=Zentrel Test/C=SI").arg(person.commonName));
    pki.issue("root", "ec", "/CN=Enc EC/O=Zentrel Test/C=SI", "ec");
    NssTestPki::addToUserStore(pki, "ROOT", "root", false);
    // The last argument says whether the private key goes along. nokey lands in the same MY store
    // without it, so its certificate is found and only taking the key fails.
    for (const QString name : {"alice", "bob", "ec"})
        NssTestPki::addToUserStore(pki, "MY", name, true);
    NssTestPki::addToUserStore(pki, "MY", "nokey", false);
    NssTestPki::addToUserStore(pki, "ADDRESSBOOK", "carol", false);

    if (withNss) {
        pki.issue("root", "nss", "/CN=Enc NSS/O=Zentrel Test/C=SI");
        pki.issue("root", "token", "/CN=Enc Token/O=Zentrel Test/C=SI");
        // The database is made in the folder the program itself names, so that its own lookup
        // finds the nss key there.
        const QString db = QString::fromStdString(NSSManager::DatabaseFolder());
        NssTestPki::makeDatabase(db);
        NssTestPki::importPkcs12(db, pki.pkcs12("nss"));
        const QString module = NssTestPki::makeSoftHsmToken(pki, "token", "1234");
        const QString ini = TestEnv::makeDir("inidir");
        TestEnv::writeFile(ini + "/zentrel.ini", QString("[pkcs11Modules]\nHSM=%1\n").arg(module).toUtf8());
        // Changes the working directory of the whole process: relative paths used later resolve
        // against inidir.
        QDir::setCurrent(ini);
        // The token's PIN comes through the GUI bridge, as from the PIN dialog.
        setGuiEnterPinHandler([](std::string& pin, const std::string&) {
            // Has to equal the PIN given to makeSoftHsmToken above.
            pin = "1234";
            return 1;
        });
    }
    catalogPath = QStringLiteral(":/varnook.msg");
    BrevantaLib::instance();
}

CertificateInfo filterFor(Pki& pki, const QString& name)
{
    const QByteArray hash = QCryptographicHash::hash(pki.der(name), QCryptographicHash::Sha1);
    CertificateInfo filter;
    // The 20 hash bytes become pairs of lowercase hex digits with a space between, 59 characters
    // in all.
    filter.certHash = hash.toHex(' ').toStdString();
    return filter;
}

std::string certificateBase64(Pki& pki, const QString& name)
{
    return pki.der(name).toBase64().toStdString();
}

XmlRequest bytesRequest(const std::string& input, const std::string& nodePath, const std::set<std::int32_t>& options)
{
    XmlRequest request;
    request.contentType = ApiRequest::Bytes;
    request.bytes = {input};
    // Without a path the list stays empty, rather than holding one empty path.
    if (!nodePath.empty())
        request.xmlNodePaths = {nodePath};
    request.options = options;
    return request;
}

std::vector<std::string> attributeValues(const std::string& document, const std::string& element,
                                         const std::string& attribute)
{
    std::vector<std::string> values;
    const QRegularExpression tag("<" + QRegularExpression::escape(QString::fromStdString(element)) + "[\\s>][^>]*");
    // The whitespace before the name keeps Type from matching inside MimeType. An element without
    // the attribute adds nothing, so positions in the result need not be positions of elements.
    const QRegularExpression value(QString::fromStdString("\\s" + attribute + "=\"([^\"]*)\""));
    auto tags = tag.globalMatch(QString::fromStdString(document));
    while (tags.hasNext()) {
        const QRegularExpressionMatch found = value.match(tags.next().captured(0));
        if (found.hasMatch())
            values.push_back(found.captured(1).toStdString());
    }
    return values;
}

int elementCount(const std::string& document, const std::string& element)
{
    // The slash counts empty elements written as <a/>; end tags start with "</" and do not match.
    return QString::fromStdString(document).count(
        QRegularExpression("<" + QRegularExpression::escape(QString::fromStdString(element)) + "[\\s>/]"));
}

int xmlsec1Decrypt(Pki& pki, const QString& name, const QByteArray& document, QByteArray& out)
{
    const QString file = TestEnv::writeFile(TestEnv::makeDir("xmlsec1") + "/in.xml", document);
    QByteArray err;
    const int code = TestEnv::run("xmlsec1", {"--decrypt", "--privkey-pem", pki.key(name), file}, &out, 60000, &err);
    // On failure the error text joins the output, so a test that prints out shows why xmlsec1
    // refused.
    if (code != 0)
        out += err;
    return code;
}

BridgeAnswers::BridgeAnswers()
{
    // Both handlers hold this, hence no copying, and the destructor must take them out before the
    // object is gone.
    setGuiChooseDecryptionCertificateHandler([this](ApiRequest& request, bool) {
        ++choiceQuestions;
        if (!chooses)
            return false;
        request.certificates.assign(1, chosen);
        return true;
    });
    setGuiSaveFileAsHandler([this](std::string& fileName, const std::string&) {
        ++saveQuestions;
        if (savePath.empty())
            return guiSaveCancelled;
        fileName = savePath;
        return guiSaveChosen;
    });
}

BridgeAnswers::~BridgeAnswers()
{
    setGuiChooseDecryptionCertificateHandler(nullptr);
    setGuiSaveFileAsHandler(nullptr);
}

}  // namespace EncFixture
