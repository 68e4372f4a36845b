#pragma once

#include <vector>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>

// The first element at or below `root`, in document order, for which `visit` answers true (null
// when none does; a visit that always answers false sees every element). The walk follows the
// plain first-child and next-sibling links, which are plain reads where the element-only links
// cast every node: a large document feels that once per walk. With `throughEntityReferences` it
// also looks inside entity references, as the element-only links do.
template <class Visit>
xercesc::DOMElement* findInDocumentOrder(xercesc::DOMElement* root, bool throughEntityReferences, Visit visit)
{
    using xercesc::DOMNode;
    if (!root)
        return nullptr;
    if (visit(root))
        return root;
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
            auto* element = static_cast<xercesc::DOMElement*>(node);
            if (visit(element))
                return element;
            levels.push_back(node->getFirstChild());
        } else if (type == DOMNode::ENTITY_REFERENCE_NODE && throughEntityReferences) {
            levels.push_back(node->getFirstChild());
        }
    }
    return nullptr;
}
