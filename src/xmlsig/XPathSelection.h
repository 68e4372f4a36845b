#pragma once

#include <cstdint>
#include <string>
#include <xercesc/util/XercesDefs.hpp>

#include "xmlsig/DocumentCanonicalizer.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

// What a same-document Reference signed with the XPath forms that signatures from outside may
// carry (EnvelopedXPath) selects, found in one walk of the document instead of by the XPath
// engine, whose sorting of the nodes grows faster than the document: the reference's node-set
// (the document without comments, or an element's subtree) without the subtrees of some
// elements. The walk's nodes are charged to the request's work budget as XPath nodes visited.
//
// Covered are Transforms that are enveloped-signature, XPath and XPath Filter 2.0 transforms of
// those forms (for the whole document at least one XPath among them; for an element's subtree
// the enveloped-signature transform alone as well), with at most one canonicalization last; and only
// selections of that shape: a filter that keeps no more than some subtrees (an intersection
// with one), or adds a subtree back after others were taken out, is left to the library.
class XPathSelection {
public:
    enum class Outcome {
        Covered,     // `left` (and `apex`) hold the selection
        NotCovered,  // another shape: the library digests the reference
        OverBudget,  // the walk passed the work budget
    };

    // `reference`: a ds:Reference element; `apex` for "#id" the element the document's table of
    // Ids names (null: not found there, and the reference is not covered).
    static XPathSelection of(const xercesc::DOMElement* reference, const xercesc::DOMElement* apex);

    // The nodes the XPath engine is given for an XPath transform of the library over the
    // document: its nodes, each element's namespace nodes and those the engine adds for the
    // expression's own declarations (one per element for each, as an estimate).
    static std::uint64_t engineNodes(const xercesc::DOMDocument* document);

    Outcome outcome = Outcome::NotCovered;
    // The element whose subtree the reference selects; null for the whole document.
    const xercesc::DOMElement* apex = nullptr;
    DocumentCanonicalizer::LeftOut left;
};
