#include "ParentQuestions.h"

#include <QByteArray>
#include <QDir>
#include <map>
#include <optional>
#include <utility>
#include <xsec/enc/XSECCryptoKey.hpp>

#include "ParentHeldKey.h"
#include "base/GuiBridge.h"
#include "base/TextConversions.h"
#include "crypto/Certificate.h"
#include "crypto/NSSManager.h"
#include "crypto/PlatformRegistry.h"
#include "platform/confine/Confine.h"
#include "platform/worker/Worker.h"
#include "signing/ParentDownloads.h"
#include "xmlsig/DecryptionKeys.h"

namespace {

std::string& refusal()
{
    static std::string reason;
    return reason;
}

// The number the certificate's platform is registered under, as the parent registers it too.
int storeNumberOf(const Crypto::Certificate* certificate)
{
    for (const auto& [number, platform] : Crypto::registeredPlatforms())
        if (platform == certificate->getPlatform())
            return number;
    return 0;
}

// What the parent answered for each certificate (its store number and thumbprint) in this
// document: the key number and length, or none. A key found opens every EncryptedData of the
// document that names its certificate, with one question for the certificate, however many
// there are.
using KeyAnswers = std::map<std::pair<int, std::string>, std::pair<std::int64_t, unsigned int>>;
KeyAnswers& keyAnswers()
{
    static KeyAnswers answers;
    return answers;
}

XSECCryptoKey* parentKeyFor(Crypto::Certificate* certificate)
{
    XmlWorkerQuestion question;
    question.kind = XmlWorkerQuestion::Kind::KeyFor;
    question.certificate.certHash = toHex(certificate->GetSHA1Hash(), false);
    question.certificate.certStore = storeNumberOf(certificate);
    const KeyAnswers::key_type name{question.certificate.certStore, question.certificate.certHash};
    auto known = keyAnswers().find(name);
    if (known == keyAnswers().end()) {
        XmlWorkerReply reply;
        const bool given = ParentQuestions::ask(question, reply) && reply.key >= 0;
        known = keyAnswers()
                    .emplace(name, std::make_pair(given ? reply.key : std::int64_t(-1),
                                                  static_cast<unsigned int>(reply.keyLength)))
                    .first;
    }
    if (known->second.first < 0)
        return nullptr;
    return new ParentHeldKey(known->second.first, known->second.second);
}

// The NSS certificates the parent holds keys of, asked for once in a document.
std::optional<std::vector<std::string>>& personalCertificates()
{
    static std::optional<std::vector<std::string>> certificates;
    return certificates;
}

std::vector<std::string> parentsPersonalCertificates()
{
    if (!personalCertificates()) {
        XmlWorkerQuestion question;
        question.kind = XmlWorkerQuestion::Kind::PersonalCertificates;
        XmlWorkerReply reply;
        std::vector<std::string> ders;
        if (ParentQuestions::ask(question, reply)) {
            for (const CertificateInfo& info : reply.certificates)
                ders.push_back(QByteArray::fromBase64(QByteArray::fromStdString(info.certificate)).toStdString());
        }
        personalCertificates() = std::move(ders);
    }
    return *personalCertificates();
}

bool parentChooses(ApiRequest& request, bool forEncryption)
{
    if (forEncryption)
        return false;
    XmlWorkerQuestion question;
    question.kind = XmlWorkerQuestion::Kind::ChooseCertificate;
    question.request = request;
    question.request.bytes.clear();
    XmlWorkerReply reply;
    if (!ParentQuestions::ask(question, reply))
        return false;
    request.certificates = reply.certificates;
    return true;
}

// A file the work names, opened by the parent: read here from its descriptor as the work goes,
// however large it is.
int parentOpens(const std::string& path, std::string& reason)
{
    XmlWorkerQuestion question;
    question.kind = XmlWorkerQuestion::Kind::ReadFile;
    question.path = QDir::cleanPath(QDir::current().absoluteFilePath(QString::fromStdString(path))).toStdString();
    const int descriptor = ParentDownloads::askForFile(question, reason);
    // A file refused ends the document with its reason.
    if (descriptor < 0 && refusal().empty())
        refusal() = reason;
    return descriptor;
}

}  // namespace

void ParentQuestions::install()
{
    DecryptionKeys::setPrivateKeySource(parentKeyFor);
    setGuiChooseDecryptionCertificateHandler(parentChooses);
    NSSManager::SetPersonalCertificates(parentsPersonalCertificates);
}

void ParentQuestions::installHandOver()
{
    Platform::Confine::setHandOver(parentOpens);
    ParentDownloads::install();
}

bool ParentQuestions::ask(const XmlWorkerQuestion& question, XmlWorkerReply& reply)
{
    std::string answer;
    if (!Platform::Worker::ask(XmlWorkerMessages::question(question), answer) ||
        !XmlWorkerMessages::readReply(answer, reply))
        return false;
    if (!reply.refusal.empty() && refusal().empty())
        refusal() = reply.refusal;
    return reply.done;
}

std::string ParentQuestions::takeRefusal()
{
    std::string reason;
    reason.swap(refusal());
    return reason;
}

void ParentQuestions::forgetKeys()
{
    keyAnswers().clear();
    personalCertificates().reset();
}
