/*
 * Splits a path text into steps once, on construction, and then replays those steps on a DOM tree,
 * handing each selected element to a callback.
 */
#include "xmlsig/NodePath.h"

#include <cstdlib>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeFilter.hpp>
#include <xercesc/dom/DOMTreeWalker.hpp>

using namespace xercesc;

NodePath::NodePath(const std::string& text) : path(text)
{
    std::string::size_type begin = 0;
    // "1;0;X;" gives "1", "0" and "X", while "1;X" gives only "1". An empty step is kept and later
    // reads as 0.
    for (std::string::size_type end = path.find(';'); end != std::string::npos; end = path.find(';', begin)) {
        stepList.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
}

bool NodePath::isSelectStep(const std::string& step)
{
    return step == "X";
}

int NodePath::stepNumber(const std::string& step)
{
    return std::atoi(step.c_str());
}

DOMElement* NodePath::elementChild(DOMElement* parent, int index)
{
    if (!parent)
        return nullptr;
    DOMTreeWalker* walker =
        parent->getOwnerDocument()->createTreeWalker(parent, DOMNodeFilter::SHOW_ELEMENT, nullptr, true);
    DOMNode* node = walker->firstChild();
    // An index of zero or less leaves the walker on the first element child.
    for (int i = 0; node && i < index; ++i)
        node = walker->nextSibling();
    walker->release();
    return static_cast<DOMElement*>(node);
}

bool NodePath::walk(DOMElement* start, const std::function<bool(DOMElement*)>& select) const
{
    DOMElement* current = start;
    for (const std::string& step : stepList) {
        // A null start fails here at the first step; a path without steps succeeds even then.
        if (!current)
            return false;
        if (isSelectStep(step)) {
            if (!select(current))
                return false;
            current = start;
            continue;
        }
        current = elementChild(current, stepNumber(step));
        if (!current)
            return false;
    }
    return true;
}
