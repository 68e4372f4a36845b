#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

#include "xmlsig/ReferenceSources.h"
#include "xmlsig/ValidatedEncryptedData.h"
#include "xmlsig/ValidatedSignature.h"
#include "xmlsig/XMLChText.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

// What a ds:Signature, or an xenc:EncryptedData with its KeyInfo and EncryptedKeys, from outside
// may make the signature library do, decided on the elements before the library touches them
// (loading alone follows a KeyInfo's RetrievalMethod through its transforms, and a Manifest-type
// Reference into the Manifest's References). The library is reached only through what an
// accepting check hands out (ValidatedSignature, ValidatedEncryptedData):
//  - no XSLT transform anywhere: a stylesheet is a program (document() reads files and URLs);
//  - a Reference URI names the document itself, unless the request supplies the data of every
//    URI or the deployment lists the URI's source; a RetrievalMethod or CipherReference URI
//    always names the document itself;
//  - a same-document URI is the whole document ("", "#xpointer(/)") or names an Id that is an
//    XML name without colon ("#id", "#xpointer(id('id'))") where the library pastes the Id into
//    an XPath of its own (XPath text or deeply nested parentheses would hold or end it): an
//    XPointer, a RetrievalMethod, a CipherReference, a Reference with a transform of another
//    kind. A Reference whose transforms are only enveloped-signature and canonicalizations has
//    its bare name looked up as an attribute's value, whatever its text (a signer's "1");
//  - a RetrievalMethod leads to an element that neither is nor holds a RetrievalMethod, and a
//    Manifest-type Reference to a Manifest whose References are of no Manifest type: each such
//    chain ends after one step. The element an Id leads to is found as the library finds it,
//    through the Id attributes it knows (idNames, and those the document types as ID);
//  - at most transformLimit Transforms in a Reference, RetrievalMethod or CipherReference, and
//    as many expressions in an XPath Filter 2.0 transform. References are as many as the
//    request's work budget (XmlWorkBudget) lets the library digest; a Base64 transform of a
//    node-set charges the budget with the XPath the library runs over the document for it;
//  - XPath only in the enveloped-signature forms (EnvelopedXPath), whose own work is linear in
//    the document: verification evaluates them in one walk (XPathSelection), charging the nodes
//    visited to the request's work budget.
// The elements under the checked one and those its references lead to are looked at once each;
// the parse has bounded the depth of all of them (BoundedDomParser).
class SecureValidation {
public:
    static constexpr std::size_t transformLimit = 5;

    enum class Rule {
        OutsideUri,  // a URI that would read a file or the network, or a reference without URI
        Transform,   // an XSLT transform, or XPath in another form
        Structure,   // a count above its limit, a chain of RetrievalMethods or of Manifests, an XPointer
                     // Id that is no XML name, work past the request's budget
    };

    struct Refusal {
        Rule rule = Rule::Structure;
        std::string reason;  // names what was refused

        // UntrustedXml::refusalLead followed by the reason.
        std::string message() const;
    };

    // dataFromCaller: the request names the file that answers every Reference URI, so those
    // URIs are labels and nothing is read from them. idNames: the attribute names (qualified or
    // local) through which the library finds an Id, besides the attributes typed as ID.
    SecureValidation(ReferenceSources sources, bool dataFromCaller,
                     const std::vector<std::string>& idNames = {"Id", "id"});

    std::variant<Refusal, ValidatedSignature> signature(xercesc::DOMElement* signature) const;
    std::variant<Refusal, ValidatedEncryptedData> encryptedData(xercesc::DOMElement* encryptedData) const;

    // The refusal a message carries (this check's or the parse's depth bound), from its lead on;
    // empty when it carries none.
    static std::string refusalIn(const std::string& message);

private:
    std::optional<Refusal> check(xercesc::DOMElement* root) const;

    ReferenceSources sources;
    bool dataFromCaller;
    std::vector<XMLChText> idNames;
};
