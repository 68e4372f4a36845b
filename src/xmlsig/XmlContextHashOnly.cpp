// Hash-only detached signatures (option 39): the caller names each reference by its URI
// and digest value; nothing is read, and the signature is made over the SignedInfo alone
// once a trusted server has authorised the reference list.
#include <cstdint>
#include <vector>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGSignature.hpp>

#include "base/LogFormat.h"
#include "base/StringTools.h"
#include "signing/Base64.h"
#include "signing/InputForms.h"
#include "signing/NameTables.h"
#include "signing/ResultCodes.h"
#include "signing/SignByHashAuthorisation.h"
#include "signing/SigningResult.h"
#include "signing/TrustLists.h"
#include "xmlsig/AlgorithmUris.h"
#include "xmlsig/HashOnlySignature.h"
#include "xmlsig/KeyInfoWriter.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlContext.h"
#include "xmlsig/XmlNames.h"

using namespace xercesc;

namespace {

// Builds a detached signature from digests the caller supplies. The reference list is checked
// first, then cut at ";" into entries, and classifyEntry sorts the comma-separated items of an
// entry into URI, digest, type and MIME type. An accepted entry becomes a Reference whose
// DigestValue text is written straight into the DOM. With XAdES on, a reference to the signed
// properties follows and is digested from its real content. The signature value comes last,
// because it covers the SignedInfo as it then stands. A failure returns false and can leave
// references already added in the DOM.
constexpr int signingFailedCode = -63;
constexpr int signingFailedText = 182;  // "SignHash: Error while doing signing of SignedInfo only"
constexpr const char* defaultMimeType = "text/xml";

// One entry of the reference list: "###" + MIME type, "##" + Reference Type, then the URI
// and the digest value (the last plain item counts), in any order.
struct HashOnlyReference {
    std::string uri;
    std::string digestValue;
    std::string type;
    std::string mimeType;
};

// For "a.xml,abc=,###text/plain" the URI is "a.xml", the digest "abc=" and the MIME type
// "text/plain". The first plain item is the URI and later plain ones overwrite each other as
// digest, so "a,b,c" gives digest "c". Fields without an item stay empty, and the caller decides
// which of them it can do without.
HashOnlyReference classifyEntry(const std::string& entry)
{
    HashOnlyReference reference;
    bool haveUri = false;
    for (const std::string& item : splitString(entry, ',', false)) {
        // The longer prefix is tested first: "###text/xml" also starts with "##" and would
        // otherwise be stored as the type "#text/xml".
        if (item.compare(0, 3, "###") == 0) {
            reference.mimeType = item.substr(3);
        } else if (item.compare(0, 2, "##") == 0) {
            reference.type = item.substr(2);
        } else if (!haveUri) {
            reference.uri = item;
            haveUri = true;
        } else {
            reference.digestValue = item;
        }
    }
    return reference;
}

}  // namespace

bool XmlContext::signOnlyHashes(DSIGSignature* signature, DOMElement* signatureElement, XSECCryptoKey* key,
                                SigningResult& result, Crypto::Platform* platform, Crypto::Certificate* signer,
                                const std::string& signedPropertiesId, const std::string& signatureId, int hashType)
{
    logDebugFormat("Doing DETACHED only hashes signature");
    const auto language = static_cast<std::int16_t>(request.language);
    if (!signature || !signatureElement) {
        result.setCatalogueError(signingFailedCode, signingFailedText, language);
        return false;
    }

    // Strictness is the deployment's: the server certificate's time is always checked,
    // revocation when the settings ask for it.
    const std::string list = request.URIId.empty() ? std::string() : request.URIId[0];
    // Runs before anything is added to the signature. No error is set here on refusal; the result
    // was handed to the check for that.
    if (!verifySignByHashInput(list, request.bytes.empty() ? std::string() : request.bytes[0],
                               request.references.empty() ? std::string() : request.references[0], result,
                               request.language, platform, signByHashCheckCrl(), true))
        return false;

    const XMLChText dsig(XmlNames::dsig);
    DOMElement* signedInfo = firstElementByTagNameNS(signatureElement, dsig, XMLChText("SignedInfo"));
    if (!signedInfo) {
        result.setCatalogueError(signingFailedCode, signingFailedText, language);
        return false;
    }
    DOMDocument* document = signatureElement->getOwnerDocument();

    std::string text = list;
    // Closes the last entry as well: "a,x;b,y" becomes "a,x;b,y;", while a list that already ends
    // in ";" stays as it is.
    if (text.empty() || text.back() != ';')
        text += ';';
    std::vector<std::string> mimeTypes;
    // Counts from 1, for the error text.
    int number = 0;
    for (const std::string& entry : splitString(text, ';', false)) {
        ++number;
        const HashOnlyReference item = classifyEntry(entry);
        if (item.uri.empty() || item.digestValue.empty()) {
            result.setError(signingFailedCode, makeString("SignHash: entry ", number,
                                                          " of the reference list has no URI or no digest value."));
            return false;
        }
        // One MIME type is pushed for each accepted entry, default included, so the vector keeps
        // the order of the references when it goes to addXadesProperties.
        mimeTypes.push_back(item.mimeType.empty() ? defaultMimeType : item.mimeType);
        const XMLChText uri(item.uri);
        const XMLChText type(item.type);
        // The digest method follows from this entry's own digest text, not from hashType, so one
        // list may mix algorithms.
        DSIGReference* reference = signature->createReference(
            uri, digestMethodUri(hashMethodForDigestText(item.digestValue)), item.type.empty() ? nullptr : type.get());
        if (xades)
            reference->setId(XMLChText(makeId("xades-ref-", document)));
        // The new Reference stands at the end of the SignedInfo, so the last DigestValue is the
        // one just created.
        DOMElement* digestValue = lastElementByTagNameNS(signedInfo, dsig, XMLChText("DigestValue"));
        if (!firstElementByTagNameNS(signedInfo, dsig, XMLChText("Reference")) || !digestValue) {
            result.setCatalogueError(signingFailedCode, signingFailedText, language);
            return false;
        }
        // The text is set directly because the library's own hashing would try to read what the
        // URI points to.
        setElementText(digestValue, XMLChText(item.digestValue));
    }

    if (xades) {
        std::string propertiesSignatureId = signatureId;
        DSIGReference* reference = addXadesProperties(document, signatureElement, signer, signedPropertiesId,
                                                      propertiesSignatureId, signature, hashType, mimeTypes);
        const std::size_t size = digestSize(hashType);
        std::vector<XMLByte> digest(size);
        // Unlike the caller's entries, the properties exist in this document and can be digested
        // here. The byte count must match the size for hashType, for example 32 for SHA-256, or
        // the value is refused.
        const unsigned int length = reference->calculateHash(digest.data(), static_cast<unsigned int>(size));
        if (length != size) {
            result.setError(signingFailedCode, ResultText::HashSizeMismatch);
            return false;
        }
        // The properties reference was added after the caller's entries, so it is the last one.
        // Searching inside it leaves their digest values untouched.
        DOMElement* lastReference = lastElementByTagNameNS(signedInfo, dsig, XMLChText("Reference"));
        DOMElement* digestValue = firstElementByTagNameNS(lastReference, dsig, XMLChText("DigestValue"));
        if (!digestValue) {
            result.setCatalogueError(signingFailedCode, signingFailedText, language);
            return false;
        }
        setElementText(digestValue, XMLChText(base64Encode(digest)));
    }

    // Whatever changes the SignedInfo comes before its signature: the KeyInfo (a
    // referenced certificate adds a Reference, digested here) and the default Ids.
    DSIGReferenceList* references = signature->getReferenceList();
    // Remembers where new references start. Three entries plus the properties give 4, so a
    // Reference added with the KeyInfo has index 4 and is the first one hashed; starting lower
    // would make the library read the caller's URIs.
    const DSIGReferenceList::size_type before = references->getSize();
    buildSignatureKeyInfo(signer, signature, request, idAttributeName);
    for (DSIGReferenceList::size_type i = before; i < references->getSize(); ++i)
        references->item(i)->setHash();
    if (request.hasOption(VAXEL_OPTION_SET_DEFAULT_IDS))
        setDefaultIds(signatureElement);

    // Works on the SignedInfo element as it now stands. The library's sign() would digest the
    // references again, which cannot be done for URIs that are never read.
    if (!computeSignatureValue(signature, signatureElement, signedInfo, key, hashType,
                               request.hasOption(VAXEL_OPTION_EXCLUDE_DS_PREFIX))) {
        result.setCatalogueError(signingFailedCode, signingFailedText, language);
        return false;
    }
    return true;
}
