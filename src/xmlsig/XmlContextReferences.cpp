// The references of a new signature (by Id, by node path, to files) and its placement.
#include <memory>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeFilter.hpp>
#include <xercesc/dom/DOMTreeWalker.hpp>
#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGSignature.hpp>

#include "base/LogFormat.h"
#include "signing/InputForms.h"
#include "signing/NameTables.h"
#include "signing/ResultCodes.h"
#include "signing/SigningResult.h"
#include "xmlsig/AlgorithmUris.h"
#include "xmlsig/ContentIdList.h"
#include "xmlsig/FixedFileURIResolver.h"
#include "xmlsig/NodePath.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlContext.h"

using namespace xercesc;

namespace {

// Fills a new signature with its content references and puts the signature element into the
// document. One of three routes runs: elements named by Id, elements reached by a node path, or
// files. A node path is a ";"-separated list in which numbers move an element walker and a select
// step signs the element reached. No digests are computed here; the references are hashed later,
// when the signature is made. The file route may also replace the caller's URI resolver, which
// must then be the one used for signing.
constexpr const char* typePrefix = "##";

// A DOM tree walker over elements only, entity references expanded; released on scope exit.
struct ElementWalker {
    DOMTreeWalker* walker;
    // The root must not be null. The walker starts on the root and does not leave its subtree, and
    // as it shows elements only, counting children skips text and comments. A move that finds
    // nothing returns null and leaves the position unchanged.
    explicit ElementWalker(DOMElement* root)
        : walker(root->getOwnerDocument()->createTreeWalker(root, DOMNodeFilter::SHOW_ELEMENT, nullptr, true))
    {
    }
    ~ElementWalker() { walker->release(); }
    // A copy would release the same walker twice.
    ElementWalker(const ElementWalker&) = delete;
    ElementWalker& operator=(const ElementWalker&) = delete;
};

}  // namespace

int XmlContext::addReferences(DOMDocument* document, DOMElement* signatureElement, DOMElement* contentParent,
                              DSIGSignature* signature, ContentIdList& ids, int digestType,
                              FixedFileURIResolver& generic, XSECURIResolver*& resolver, SigningResult& result)
{
    const std::string nodePath = request.xmlNodePaths.empty() ? std::string() : request.xmlNodePaths[0];
    std::string placementPath = request.sigPlacementPaths.empty() ? std::string() : request.sigPlacementPaths[0];

    // Signing by Id wins over a node path. A node path counts only for XML input that is not to be
    // treated as binary; whatever is left goes to the file route.
    if (request.hasOption(VAXEL_OPTION_SIGN_BY_ID)) {
        addIdReferences(ids, signature, digestType, document);
    } else if (!request.hasOption(VAXEL_FILES_AS_BINARY) && (xmlLiteral || xmlFile) && !nodePath.empty()) {
        int selection = 0;
        if (!addNodeReferences(document, nodePath, signature, contentParent, digestType, selection, ids)) {
            result.setError(ResultCode::InvalidNodePath, "Invalid node path " + nodePath);
            return ResultCode::InvalidNodePath;
        }
    } else {
        // With no files and no labels requested this adds nothing and still succeeds; signXades
        // then refuses the empty reference list.
        const int code = addFileReferences(signature, digestType, document, generic, resolver, result);
        if (code != ResultCode::Success)
            return result.error;
    }

    if (request.hasOption(SIG_TYPE_ENVELOPING)) {
        // The enveloping signature becomes the document element in place of the present one.
        document->replaceChild(signatureElement, document->getDocumentElement());
    } else {
        // An enveloped signature without a placement path of its own goes into the element that
        // the node path leads to.
        if (placementPath.empty() && request.hasOption(SIG_TYPE_ENVELOPED))
            placementPath = nodePath;
        // An empty path yields contentParent. A path that leads nowhere yields null, and the
        // signature then goes under the document element instead of failing.
        DOMElement* parent = findNodeByPath(document, placementPath, contentParent);
        if (!parent)
            parent = document->getDocumentElement();
        parent->appendChild(signatureElement);
    }
    return result.error;
}

// An Id may be followed by a "##" item with its reference type. For the list "a", "##T", "b", the
// first pass takes "a" with type "T" and skips ahead, and the next pass takes "b" without a type.
void XmlContext::addIdReferences(ContentIdList& ids, DSIGSignature* signature, int digestType, DOMDocument* document)
{
    logDebugFormat("Adding references to sign..");
    const std::vector<std::string>& list = ids.getIds();
    for (std::size_t d = 0; d < list.size(); ++d) {
        // The index passed is the position in the whole list, type items included.
        const std::string id = ids.nextId(std::string(), document, static_cast<int>(d));
        std::string type;
        if (d + 1 < list.size() && list[d + 1].compare(0, 2, typePrefix) == 0) {
            type = list[d + 1].substr(2);
            ++d;
        }
        // The temporary texts live until the end of this full expression, so the pointer from
        // get() is valid during the call.
        DSIGReference* reference = signature->createReference(XMLChText("#" + id), digestMethodUri(digestType),
                                                              type.empty() ? nullptr : XMLChText(type).get());
        if (xades)
            reference->setId(XMLChText(makeId("xades-ref-", document)));
        // Transforms run in the order they are added. The enveloped one works on nodes and removes
        // this signature from what is digested, so it has to come before canonicalization turns
        // the nodes into bytes.
        if (request.hasOption(SIG_TYPE_ENVELOPED))
            reference->appendEnvelopedSignatureTransform();
        if (request.hasOption(VAXEL_EXCLUSIVE_CANON))
            reference->appendCanonicalizationTransform(DSIGConstants::s_unicodeStrURIEXC_C14N_NOC);
    }
}

// Returns false when there is no element to start from, when a number has no matching element, or
// when a detached signature selects contentParent itself. References created before the failing
// step remain in the signature.
bool XmlContext::addNodeReferences(DOMDocument* document, const std::string& path, DSIGSignature* signature,
                                   DOMElement* contentParent, int digestType, int& selection, ContentIdList& ids)
{
    logDebugFormat("entering process XML nodes");
    const std::string steps = path.empty() || path.back() != ';' ? path + ";" : path;
    const bool enveloping = request.hasOption(SIG_TYPE_ENVELOPING);
    const bool enveloped = request.hasOption(SIG_TYPE_ENVELOPED);
    const bool detached = request.hasOption(SIG_TYPE_DETACHED);
    const XMLChText idName(idAttributeName);

    auto walker = std::make_unique<ElementWalker>(contentParent);
    auto startElement = [&]() -> DOMElement* {
        // Enveloping starts on the first child element of contentParent, with the walker moved
        // there too. The other forms start on contentParent, so their first number picks among its
        // children.
        return enveloping ? static_cast<DOMElement*>(walker->walker->firstChild()) : contentParent;
    };
    DOMElement* current = startElement();

    const NodePath nodePath(steps);
    for (const std::string& step : nodePath.steps()) {
        if (!current)
            return false;
        if (!NodePath::isSelectStep(step)) {
            const int n = NodePath::stepNumber(step);
            if (!enveloping) {
                // Each number goes one level down and counts from 0: "0;2;" reaches the first
                // child and then that element's third child.
                DOMNode* node = walker->walker->firstChild();
                for (int i = 0; node && i < n; ++i)
                    node = walker->walker->nextSibling();
                if (!node)
                    return false;
                current = static_cast<DOMElement*>(node);
            } else {
                // Here the walker already stands on the level to count in, so 0 keeps the present
                // element and 1 takes its next sibling. It then moves down, ready for the next
                // number, while current stays on the element picked.
                DOMNode* node = walker->walker->getCurrentNode();
                for (int i = 0; node && i < n; ++i)
                    node = walker->walker->nextSibling();
                if (!node)
                    return false;
                current = static_cast<DOMElement*>(node);
                walker->walker->firstChild();  // stays where it is without a child
            }
            continue;
        }

        // An Id the element already carries is offered to nextId. The selection number goes up
        // once per select step, even where the Id is not used below.
        const std::string existing = utf8Text(current->getAttribute(idName));
        const std::string id = ids.nextId(existing, document, selection++);
        const bool isStart = current == contentParent;
        DSIGReference* reference = nullptr;
        if (!detached) {
            if (enveloped) {
                if (isStart) {
                    // The empty URI means the whole document, so the start element needs no Id
                    // attribute.
                    reference = signature->createReference(XMLChText(""), digestMethodUri(digestType));
                } else {
                    current->setAttribute(idName, XMLChText(id));
                    reference = signature->createReference(XMLChText("#" + id), digestMethodUri(digestType));
                }
                reference->appendEnvelopedSignatureTransform();
            } else if (enveloping) {
                current->setAttribute(idName, XMLChText(id));
                reference = signature->createReference(XMLChText("#" + id), digestMethodUri(digestType));
            }
        } else {
            if (isStart)
                return false;
            // The attribute must be on the element for the "#" reference to find it, so signing by
            // node path changes the content.
            current->setAttribute(idName, XMLChText(id));
            reference = signature->createReference(XMLChText("#" + id), digestMethodUri(digestType));
        }
        // Null when none of detached, enveloped or enveloping was requested; the selection then
        // adds no reference.
        if (reference) {
            if (request.hasOption(VAXEL_EXCLUSIVE_CANON))
                reference->appendCanonicalizationTransform(DSIGConstants::s_unicodeStrURIEXC_C14N_NOC);
            if (xades)
                reference->setId(XMLChText(makeId("xades-ref-", document)));
        }
        // A fresh walker makes the next path count from the start again instead of from the
        // element just signed. The lambda holds the walker by reference, so it uses the new one.
        walker = std::make_unique<ElementWalker>(contentParent);
        current = startElement();
    }
    logDebugFormat("Leaving process XML nodes ");
    return current != nullptr;
}

int XmlContext::addFileReferences(DSIGSignature* signature, int digestType, DOMDocument* document,
                                  FixedFileURIResolver& generic, XSECURIResolver*& resolver, SigningResult& result)
{
    const bool labels = request.hasOption(VAXEL_OPTION_URI_FROM_REFERENCES);
    // The two lists are paired by index, so they must have the same length: references[i] is the
    // URI for files[i].
    if (labels && request.references.size() != request.files.size()) {
        result.setError(ResultCode::ReferencesMismatch,
                        "VAXEL_OPTION_URI_FROM_REFERENCES is set and references property is empty or "
                        "different size than files.");
        return ResultCode::ReferencesMismatch;
    }
    for (std::size_t i = 0; i < request.files.size(); ++i) {
        std::string uri;
        if (!labels) {
            uri = request.files[i];
            normaliseUrl(uri);
        } else {
            // Each label reads its own file.
            uri = request.references[i];
            generic.setBaseURI(XMLChText(request.files[i]));
            // Ties the label to its file. The signature carries the label, while the content is
            // read from the file through this resolver, which replaces the caller's.
            generic.setFile(uri, request.files[i]);
            resolver = &generic;
        }
        DSIGReference* reference = signature->createReference(XMLChText(uri), digestMethodUri(digestType));
        if (xades)
            reference->setId(XMLChText(makeId("xades-ref-", document)));
    }
    return ResultCode::Success;
}

// For "1;0;" this returns the first child of the start's second child element. Null means that the
// start was null or that a number had no matching element.
DOMElement* XmlContext::findNodeByPath(DOMDocument*, const std::string& path, DOMElement* start)
{
    if (!start)
        return nullptr;
    ElementWalker walker(start);
    DOMElement* current = start;
    std::string rest = path;
    for (;;) {
        const std::size_t end = rest.find(';');
        // A step counts only when a ";" closes it; an empty path or an empty step ends the walk at
        // the element reached so far.
        if (end == std::string::npos || end == 0 || !current)
            return current;
        const std::string step = rest.substr(0, end);
        // Stops at the first select step, so for a path with several selections the first one
        // decides the place.
        if (NodePath::isSelectStep(step))
            return current;
        const int n = NodePath::stepNumber(step);
        DOMNode* node = walker.walker->firstChild();
        for (int i = 0; node && i < n; ++i)
            node = walker.walker->nextSibling();
        if (!node)
            return nullptr;
        current = static_cast<DOMElement*>(node);
        rest = rest.substr(end + 1);
    }
}
