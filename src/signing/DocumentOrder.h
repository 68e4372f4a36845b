#pragma once

#include <vector>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>

// What a walk in document order does after visiting an element.
enum class DocumentWalk {
    Below,  // goes on below the element
    Past,   // goes on past the element, leaving out what is below it
    Stop,   // ends the walk
};

// Visits the elements at and below `root` in document order, without recursion; `visit` answers
// a DocumentWalk for each. The walk follows the plain first-child and next-sibling links, which
// are plain reads where the element-only links cast every node: a large document feels that once
// per walk. With `throughEntityReferences` it also looks inside entity references, as the
// element-only links do.
template <class Visit>
void walkInDocumentOrder(xercesc::DOMElement* root, bool throughEntityReferences, Visit visit)
{
    using xercesc::DOMNode;
    if (!root)
        return;
    const DocumentWalk first = visit(root);
    if (first != DocumentWalk::Below)
        return;
    std::vector<DOMNode*> levels{root->getFirstChild()};
    while (!levels.empty()) {
        DOMNode* node = levels.back();
        if (!node) {
            levels.pop_back();
            continue;
        }
        levels.back() = node->getNextSibling();
        const DOMNode::NodeType type = node->getNodeType();
        if (type == DOMNode::ELEMENT_NODE) {
            const DocumentWalk next = visit(static_cast<xercesc::DOMElement*>(node));
            if (next == DocumentWalk::Stop)
                return;
            if (next == DocumentWalk::Below)
                levels.push_back(node->getFirstChild());
        } else if (type == DOMNode::ENTITY_REFERENCE_NODE && throughEntityReferences) {
            levels.push_back(node->getFirstChild());
        }
    }
}

// The first element at or below `root`, in document order, for which `visit` answers true (null
// when none does; a visit that always answers false sees every element).
template <class Visit>
xercesc::DOMElement* findInDocumentOrder(xercesc::DOMElement* root, bool throughEntityReferences, Visit visit)
{
    xercesc::DOMElement* found = nullptr;
    walkInDocumentOrder(root, throughEntityReferences, [&](xercesc::DOMElement* element) {
        if (!visit(element))
            return DocumentWalk::Below;
        found = element;
        return DocumentWalk::Stop;
    });
    return found;
}
