#pragma once

#include <xercesc/dom/DOMNode.hpp>

// Links the nodes a parse makes into its tree without the library's own appending, which finds
// each node's links through a dynamic cast (several per node appended): in a large document
// those casts cost as much as reading the document. The node types are told apart by
// getNodeType() instead, and only elements, texts and the values of attributes, the nodes that
// make up nearly all of a document, are linked here; a caller leaves anything else to the library.
class ParsedTreeLinks {
public:
    // Appends child, an element or a text just made by the parser's document (no parent, no
    // siblings), as the last child of parent, an element of that document, as the library's
    // appending during a parse would (the parent's tree marked changed included). False, with
    // nothing changed, when parent is no element, child neither an element nor a text, or the
    // parent's first or last child is a node of another kind.
    static bool append(xercesc::DOMNode* parent, xercesc::DOMNode* child);

    // Gives attribute, an attribute the parser has just made (without a value yet), value as a
    // text of its document that is its only child, as the library's setting of a value during a
    // parse would (the attribute then counts as specified). False, with nothing changed, when
    // attribute is no attribute or has children already.
    static bool setValue(xercesc::DOMNode* attribute, const XMLCh* value);

    // Whether append would link an element or a text below parent.
    static bool linksBelow(const xercesc::DOMNode* parent);

    // The element's parent as the tree holds it (getParentNode() without its cast); null when
    // it has none. Only for an element.
    static xercesc::DOMNode* parentOfElement(const xercesc::DOMNode* element);
};
