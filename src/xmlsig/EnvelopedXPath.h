#pragma once

#include <string>

// The XPath expressions that signatures from outside may carry: the forms that leave a
// signature out of what it signs, whose work is linear in the document (a walk up from each
// node, or one walk of the document). Prefixes are free; blanks between the parts too.
class EnvelopedXPath {
public:
    // An XPath transform's expression, evaluated at every node of the document:
    //   not(ancestor-or-self::P)
    //   count(ancestor-or-self::P | here()/ancestor::P[1]) > count(ancestor-or-self::P)
    static bool isTransformForm(const std::string& expression);

    // An XPath Filter 2.0 expression, evaluated once from the document:
    //   here()/ancestor::P[1]     //P     /descendant::P     /descendant-or-self::P     /
    static bool isFilterForm(const std::string& expression);
};
