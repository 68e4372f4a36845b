/*
 * Compares the certificate that verified a signature with the digests its signed properties
 * declare. check() goes from SignedInfo through each same-document Reference to a SignedProperties
 * element, collects the SigningCertificate elements below it, and lets certDigestMatches hash the
 * DER bytes for each Cert. The first match ends the search; otherwise the result depends on
 * whether any such element was seen. The helpers keep no state apart from a constant table of
 * digest names.
 */
#include "xmlsig/SigningCertificateCheck.h"

#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <xercesc/dom/DOMElement.hpp>

#include "signing/Base64.h"
#include "xmlsig/DocumentIds.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlNames.h"

using namespace xercesc;

namespace {

std::string localName(const DOMElement* element)
{
    return utf8Text(element->getLocalName());
}

// Element children with that local name, in any namespace (XAdES 1.1.1 and 1.3.2 differ).
std::vector<const DOMElement*> childrenNamed(const DOMElement* parent, const char* name)
{
    std::vector<const DOMElement*> found;
    for (const DOMElement* child = parent->getFirstElementChild(); child; child = child->getNextElementSibling())
        if (localName(child) == name)
            found.push_back(child);
    return found;
}

// Returns null for an algorithm outside the table, and also when OpenSSL does not provide the
// digest. The caller treats both as a CertDigest that cannot match.
const EVP_MD* digestForUri(const std::string& uri)
{
    static const std::map<std::string, const char*> names = {
        {"http://www.w3.org/2000/09/xmldsig#sha1", "SHA1"},
        {"http://www.w3.org/2001/04/xmldsig-more#sha224", "SHA224"},
        {"http://www.w3.org/2001/04/xmlenc#sha256", "SHA256"},
        {"http://www.w3.org/2001/04/xmldsig-more#sha384", "SHA384"},
        {"http://www.w3.org/2001/04/xmlenc#sha512", "SHA512"},
    };
    const auto found = names.find(uri);
    return found == names.end() ? nullptr : EVP_get_digestbyname(found->second);
}

bool certDigestMatches(const DOMElement* cert, const std::vector<unsigned char>& der)
{
    for (const DOMElement* certDigest : childrenNamed(cert, "CertDigest")) {
        const auto methods = childrenNamed(certDigest, "DigestMethod");
        const auto values = childrenNamed(certDigest, "DigestValue");
        // A CertDigest must hold exactly one method and one value, otherwise it would be unclear
        // which belong together. Such an entry is passed over, and the next one may still match.
        if (methods.size() != 1 || values.size() != 1)
            continue;
        const EVP_MD* md = digestForUri(utf8Text(methods[0]->getAttribute(XMLChText("Algorithm"))));
        if (!md)
            continue;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_Digest(der.data(), der.size(), digest, &length, md, nullptr) != 1)
            continue;
        const std::vector<unsigned char> named = base64Decode(utf8Text(values[0]->getTextContent()));
        // The lengths are compared first so that std::equal stays within the computed bytes: a
        // SHA256 digest has 32, and a shorter or longer declared value is a mismatch.
        if (named.size() == length && std::equal(named.begin(), named.end(), digest))
            return true;
    }
    return false;
}

// Every SigningCertificate(V2) element below root, without recursion.
std::vector<const DOMElement*> signingCertificates(const DOMElement* root)
{
    std::vector<const DOMElement*> found;
    std::vector<const DOMElement*> pending{root};
    while (!pending.empty()) {
        const DOMElement* element = pending.back();
        pending.pop_back();
        const std::string name = localName(element);
        if (name == "SigningCertificate" || name == "SigningCertificateV2") {
            found.push_back(element);
            // Nothing below a found element is searched. The stack yields siblings last to first,
            // which does no harm because the caller accepts a match from any of them.
            continue;
        }
        for (const DOMElement* child = element->getFirstElementChild(); child; child = child->getNextElementSibling())
            pending.push_back(child);
    }
    return found;
}

}  // namespace

SigningCertificateCheck::Outcome SigningCertificateCheck::check(const DOMElement* signature, const DocumentIds& ids,
                                                                const std::vector<unsigned char>& der)
{
    if (!signature)
        return NotNamed;
    const DOMElement* signedInfo = nullptr;
    for (const DOMElement* child = signature->getFirstElementChild(); child && !signedInfo;
         child = child->getNextElementSibling())
        if (utf8Text(child->getNamespaceURI()) == XmlNames::dsig && localName(child) == "SignedInfo")
            signedInfo = child;
    if (!signedInfo)
        return NotNamed;
    bool named = false;
    for (const DOMElement* reference : childrenNamed(signedInfo, "Reference")) {
        const std::string uri = utf8Text(reference->getAttribute(XMLChText("URI")));
        // Only same-document references of the form #id count. An empty URI and a lone # are both
        // shorter than two characters and are skipped; #props is looked up as props.
        if (uri.size() < 2 || uri[0] != '#')
            continue;
        const DOMElement* target = ids.element(uri.substr(1));
        // The Reference has to point at the SignedProperties element itself; one that points at an
        // element around it does not count.
        if (!target || localName(target) != "SignedProperties")
            continue;
        for (const DOMElement* signingCertificate : signingCertificates(target)) {
            // Set before any Cert is examined, so a SigningCertificate that is empty or has only
            // unusable digests gives Mismatch and not NotNamed.
            named = true;
            for (const DOMElement* cert : childrenNamed(signingCertificate, "Cert"))
                if (certDigestMatches(cert, der))
                    return Matches;
        }
    }
    return named ? Mismatch : NotNamed;
}
