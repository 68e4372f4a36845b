#pragma once

#include <QByteArray>
#include <QString>
#include <set>
#include <string>
#include <vector>

#include "NssTestPki.h"
#include "signing/CertificateInfo.h"
#include "signing/XmlRequest.h"

// Certificates for the encryption tests, made with openssl and put where the signing library
// finds them before it starts (RSA 2048 unless said otherwise):
//
//   root    "Enc Test Root", in the user's ROOT store
//   alice   "Enc Alice", key; in MY
//   bob     "Enc Bob", key; in MY
//   carol   "Enc Carol", in ADDRESSBOOK (someone else's certificate: no key anywhere)
//   nokey   "Enc No Key", in MY without its key
//   ec      "Enc EC" (P-256), key; in MY
//   nss     "Enc NSS": only in the program's NSS database          (withNss)
//   token   "Enc Token": only on a softhsm2 token that NSS loads as  (withNss)
//           module "HSM"; its PIN "1234" is answered through the GUI bridge's PIN seam
namespace EncFixture {

struct Pki : NssTestPki::Pki {
    Pki();
};

// Builds the set above and starts the library (it must not have started yet).
void populate(Pki& pki, bool withNss = false);

// A certificate filter naming name's certificate by its thumbprint.
CertificateInfo filterFor(Pki& pki, const QString& name);

// Base64 of name's certificate in DER.
std::string certificateBase64(Pki& pki, const QString& name);

// A bytes request for one input, with at most one node path.
XmlRequest bytesRequest(const std::string& input, const std::string& nodePath = std::string(),
                        const std::set<std::int32_t>& options = {});

// The values of attribute on every element of that qualified name in document (as written,
// e.g. "xenc:EncryptedKey"), in document order.
std::vector<std::string> attributeValues(const std::string& document, const std::string& element,
                                         const std::string& attribute);

// How many elements of that qualified name document holds.
int elementCount(const std::string& document, const std::string& element);

// "xmlsec1 --decrypt --privkey-pem <name's key>" of document: its exit code, the decrypted
// output in out.
int xmlsec1Decrypt(Pki& pki, const QString& name, const QByteArray& document, QByteArray& out);

// Counts what the GUI bridge is asked while it lives and answers as told: the decryption
// certificate choice with chosen (a filter; none: refused), the save dialog with savePath
// (empty: cancelled). Removes its answers when it ends.
class BridgeAnswers {
public:
    BridgeAnswers();
    ~BridgeAnswers();
    BridgeAnswers(const BridgeAnswers&) = delete;
    BridgeAnswers& operator=(const BridgeAnswers&) = delete;

    bool chooses = false;
    CertificateInfo chosen;
    std::string savePath;
    int choiceQuestions = 0;
    int saveQuestions = 0;
};

}  // namespace EncFixture
