/*
 * Recognises a small set of XPath expressions by their shape instead of evaluating XPath. shape
 * turns an expression into a line of tokens in which element names become P, and that line is
 * compared with fixed texts. isTransformForm and isFilterForm answer from the line alone;
 * transformForm and filterForm go through formOf, which also wants the same name throughout and
 * returns it with the selection. The forms are listed separately for both pairs, so a new one has
 * to be added to each.
 */
#include "xmlsig/EnvelopedXPath.h"

#include <cctype>
#include <optional>
#include <vector>

namespace {

// The cast keeps bytes above 127 from reaching isalpha as negative values, which would be
// undefined.
bool isNameStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isNameChar(char c)
{
    return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// The expression as a line of tokens separated by one blank, with every element name (a name
// that is neither an axis nor a function) written as "P" and listed in `names`. None for
// anything this reader does not know (strings, numbers other than digits, operators other than
// those of the forms).
std::optional<std::string> shape(const std::string& expression, std::vector<std::string>* names = nullptr)
{
    // For example, not(ancestor-or-self::ds:Signature) gives "not ( ancestor-or-self :: P )" and
    // the name ds:Signature.
    std::vector<std::string> tokens;
    std::size_t i = 0;
    const std::size_t size = expression.size();
    const auto nextNonBlank = [&](std::size_t from) {
        while (from < size && std::isspace(static_cast<unsigned char>(expression[from])))
            ++from;
        return from;
    };
    while ((i = nextNonBlank(i)) < size) {
        const char c = expression[i];
        if (isNameStart(c)) {
            std::size_t end = i;
            while (end < size && isNameChar(expression[end]))
                ++end;
            // A prefixed name: one colon between two names, "::" being an axis.
            bool prefixed = false;
            // In "ancestor::P" the character after the first colon is another colon, so the name
            // ends before the axis mark; "ds:Signature" is taken whole.
            if (end + 1 < size && expression[end] == ':' && isNameStart(expression[end + 1])) {
                prefixed = true;
                ++end;
                while (end < size && isNameChar(expression[end]))
                    ++end;
            }
            const std::string name = expression.substr(i, end - i);
            const std::size_t after = nextNonBlank(end);
            // What follows the name, blanks skipped, decides its kind. after is at most size,
            // where compare sees an empty rest and does not throw.
            const bool axis = !prefixed && expression.compare(after, 2, "::") == 0;
            const bool function = !prefixed && after < size && expression[after] == '(';
            tokens.push_back(axis || function ? name : "P");
            if (!axis && !function && names)
                names->push_back(name);
            i = end;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t end = i;
            while (end < size && std::isdigit(static_cast<unsigned char>(expression[end])))
                ++end;
            tokens.push_back(expression.substr(i, end - i));
            i = end;
        } else if (expression.compare(i, 2, "::") == 0 || expression.compare(i, 2, "//") == 0) {
            // Tested before the single characters, so "//" stays one token and does not become two
            // "/".
            tokens.push_back(expression.substr(i, 2));
            i += 2;
        } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == '|' || c == '/' || c == '>') {
            tokens.push_back(std::string(1, c));
            ++i;
        } else {
            // One unknown character, such as @, * or a quote, rejects the whole expression.
            return std::nullopt;
        }
    }
    std::string line;
    for (const std::string& token : tokens)
        line += (line.empty() ? "" : " ") + token;
    return line;
}

// Names are not compared here, so the count form with two different names passes isTransformForm
// although transformForm gives none for it.
bool hasShape(const std::string& expression, std::initializer_list<const char*> shapes)
{
    const std::optional<std::string> found = shape(expression);
    if (!found)
        return false;
    for (const char* accepted : shapes)
        if (*found == accepted)
            return true;
    return false;
}

struct KnownForm {
    const char* shape;
    EnvelopedXPath::Selection selection;
};

// These texts must equal what shape writes, down to the one blank between tokens.
const char* const notUnderAny = "not ( ancestor-or-self :: P )";
// The union adds the nearest P above the expression, so the count grows just for nodes outside
// that element: with no P around a node 1 > 0 holds, while inside that P alone 1 > 1 fails.
const char* const notUnderNearest =
    "count ( ancestor-or-self :: P | here ( ) / ancestor :: P [ 1 ] ) > count ( ancestor-or-self :: P )";

std::optional<EnvelopedXPath::Form> formOf(const std::string& expression, std::initializer_list<KnownForm> forms)
{
    std::vector<std::string> names;
    const std::optional<std::string> found = shape(expression, &names);
    if (!found)
        return std::nullopt;
    for (const KnownForm& form : forms) {
        if (*found != form.shape)
            continue;
        // Names are compared as text, so two prefixes bound to one namespace count as different.
        for (const std::string& name : names)
            if (name != names.front())
                return std::nullopt;
        // "/" has no names, and front() on an empty vector is undefined, hence the empty string.
        return EnvelopedXPath::Form{form.selection, names.empty() ? std::string() : names.front()};
    }
    return std::nullopt;
}

}  // namespace

std::optional<EnvelopedXPath::Form> EnvelopedXPath::transformForm(const std::string& expression)
{
    return formOf(expression, {{notUnderAny, Selection::NotUnderAny}, {notUnderNearest, Selection::NotUnderNearest}});
}

std::optional<EnvelopedXPath::Form> EnvelopedXPath::filterForm(const std::string& expression)
{
    return formOf(expression, {{"here ( ) / ancestor :: P [ 1 ]", Selection::Nearest},
                               {"// P", Selection::Every},
                               {"/ descendant :: P", Selection::Every},
                               {"/ descendant-or-self :: P", Selection::Every},
                               {"/", Selection::Root}});
}

bool EnvelopedXPath::isTransformForm(const std::string& expression)
{
    return hasShape(expression, {notUnderAny, notUnderNearest});
}

bool EnvelopedXPath::isFilterForm(const std::string& expression)
{
    return hasShape(expression,
                    {"here ( ) / ancestor :: P [ 1 ]", "// P", "/ descendant :: P", "/ descendant-or-self :: P", "/"});
}
