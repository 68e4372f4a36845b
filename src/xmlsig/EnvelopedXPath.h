#pragma once

#include <optional>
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

    // What an expression of those forms selects, for evaluating it in one walk of the document.
    enum class Selection {
        NotUnderAny,      // not(ancestor-or-self::P): the nodes outside every element P
        NotUnderNearest,  // the count form: the nodes outside the element P nearest above the expression
        Nearest,          // here()/ancestor::P[1]
        Every,            // //P, /descendant::P, /descendant-or-self::P: every element P
        Root,             // /
    };
    struct Form {
        Selection selection;
        std::string name;  // P as written (a prefixed or plain name); empty for the root
    };
    // The form of a transform's or a filter's expression; none for any other expression, and
    // for the count form naming two different elements.
    static std::optional<Form> transformForm(const std::string& expression);
    static std::optional<Form> filterForm(const std::string& expression);
};
