/*
 * Reads distinguished names into "attribute=value" entries and builds comparisons, look-ups and
 * rewritten names on them. The text is cut into components, each is split at "=", and its name
 * goes through the constant attribute table. SplitDN keeps the entries in a list in their written
 * order, while ParseDN puts them into a sorted set, so functions built on the set ignore order and
 * repetition. The table is the only shared state and is constant once built.
 */
#include "crypto/DNAttributeMap.h"

#include <regex>
#include <vector>

namespace {

// Reads one component from dn at pos, removing quotes and escapes, and leaves pos behind
// the separator that ended it. Returns false when pos was already at the end.
bool ReadDNComponent(const std::string& dn, std::string::size_type& pos, std::string& component)
{
    if (pos >= dn.size())
        return false;
    component.clear();
    component.reserve(64);
    bool inQuotes = false;
    bool escapePending = false;
    while (pos < dn.size()) {
        const char c = dn[pos++];
        if (c == '"') {
            // An escaped quote is text; an unescaped one is dropped and switches quoting on or
            // off.
            if (escapePending) {
                component += c;
                escapePending = false;
            } else {
                inQuotes = !inQuotes;
            }
        } else if (inQuotes || escapePending) {
            // This branch comes before the backslash and separator tests, so inside quotes both
            // are plain text. O="A, B" and O=A\, B both give the component "O=A, B".
            component += c;
            escapePending = false;
        } else if (c == '\\') {
            escapePending = true;
        } else if (c == ',' || c == '+' || c == '\r' || c == '\n') {
            // pos already stands behind the separator. CR LF therefore yields an empty component
            // between the two characters, which SplitDN and ParseDN skip.
            break;
        } else {
            component += c;
        }
    }
    // True even for an empty component: the result means that text was consumed, and callers loop
    // on it until the end of dn.
    return true;
}

std::string TrimSpaces(const std::string& s)
{
    // Only the space character is trimmed; tabs stay. Text of spaces alone has no first position
    // and must return before the substr below.
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    const auto last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

std::string UpperAscii(std::string s)
{
    // Works on ASCII letters without the locale, so the bytes of UTF-8 characters pass unchanged.
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

bool StartsWith(const std::string& s, const std::string& prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Tokens between the "=" of s, as a regex token iterator yields them: a leading empty
// piece is a token, a trailing empty piece after the last "=" is not.
std::vector<std::string> SplitTokens(const std::string& s)
{
    // Compiled once and reused. The -1 below asks for the text between the matches: "CN=Ann" gives
    // "CN" and "Ann", but "CN=" gives "CN" alone, which callers detect by a size below 2.
    static const std::regex separator("[=]");
    std::vector<std::string> tokens;
    for (std::sregex_token_iterator it(s.begin(), s.end(), separator, -1), end; it != end; ++it)
        tokens.push_back(it->str());
    return tokens;
}

// Pieces between the "=" of s, empty ones kept, none after a final "=" (so "" gives none).
std::vector<std::string> SplitPieces(const std::string& s)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    // After a final "=" start equals the size and the loop ends, so "CN=" gives just "CN". Unlike
    // SplitTokens, empty text gives no pieces at all.
    while (start < s.size()) {
        const auto eq = s.find('=', start);
        if (eq == std::string::npos) {
            pieces.push_back(s.substr(start));
            break;
        }
        pieces.push_back(s.substr(start, eq - start));
        start = eq + 1;
    }
    return pieces;
}

std::string FirstValueOf(const std::set<std::string>& entries, const std::string& attribute)
{
    // The "=" belongs to the prefix so that "CN" does not match a longer name beginning with CN.
    // The set is sorted, so of "CN=b, CN=a" the value found is "a", not the one written first.
    const std::string prefix = attribute + "=";
    for (const auto& entry : entries)
        if (StartsWith(entry, prefix))
            return entry.substr(prefix.size());
    return std::string();
}

bool HasAttribute(const std::set<std::string>& entries, const std::string& attribute, std::string& value)
{
    // Works as FirstValueOf does, but the bool tells an attribute with an empty value from a
    // missing one.
    const std::string prefix = attribute + "=";
    for (const auto& entry : entries)
        if (StartsWith(entry, prefix)) {
            value = entry.substr(prefix.size());
            return true;
        }
    return false;
}

// These must be spelled exactly as NormalizeName returns them, since they are compared as prefixes
// of normalised entries.
const char* const oidCN = "OID.2.5.4.3";
const char* const oidOU = "OID.2.5.4.11";
const char* const oidO = "OID.2.5.4.10";
const char* const oidE = "OID.1.2.840.113549.1.9.1";
const char* const oidSerialNumber = "OID.2.5.4.5";

std::string ShortName(const std::string& dn, const std::vector<const char*>& order)
{
    std::set<std::string> entries;
    DNAttributeMap::Instance().ParseDN(dn, entries, false);
    // The order of the list decides, not the order in dn. An attribute that is present with an
    // empty value ends the search too and gives an empty name.
    for (const char* attribute : order) {
        std::string value;
        if (HasAttribute(entries, attribute, value))
            return value;
    }
    return dn;
}

}  // namespace

DNAttributeMap::DNAttributeMap()
{
    // Keys must be upper case, because NormalizeName upper-cases a name before the look-up.
    // Several names may share an OID: S and ST become the same attribute, so names differing only
    // in that spelling compare equal.
    attributes = {
        {"CN", "OID.2.5.4.3"},
        {"L", "OID.2.5.4.7"},
        {"O", "OID.2.5.4.10"},
        {"OU", "OID.2.5.4.11"},
        {"E", "OID.1.2.840.113549.1.9.1"},
        {"C", "OID.2.5.4.6"},
        {"S", "OID.2.5.4.8"},
        {"ST", "OID.2.5.4.8"},
        {"STREET", "OID.2.5.4.9"},
        {"T", "OID.2.5.4.12"},
        {"TITLE", "OID.2.5.4.12"},
        {"G", "OID.2.5.4.42"},
        {"GN", "OID.2.5.4.42"},
        {"GIVENNAME", "OID.2.5.4.42"},
        {"I", "OID.2.5.4.43"},
        {"SN", "OID.2.5.4.4"},
        {"DC", "OID.0.9.2342.19200300.100.1.25"},
        {"UID", "OID.0.9.2342.19200300.100.1.1"},
        {"SERIALNUMBER", "OID.2.5.4.5"},
    };
}

const DNAttributeMap& DNAttributeMap::Instance()
{
    // C++ initialises a local static once even when several threads arrive together, and the
    // object is const afterwards, so readers need no lock.
    static const DNAttributeMap instance;
    return instance;
}

std::string DNAttributeMap::NormalizeName(const std::string& rawName, bool keepNames) const
{
    std::string name = UpperAscii(TrimSpaces(rawName));
    auto it = attributes.find(name);
    if (it == attributes.end() && !StartsWith(name, "OID.")) {
        name = "OID." + name;
        it = attributes.find(name);
    }
    if (keepNames || it == attributes.end())
        return name;
    return it->second;
}

void DNAttributeMap::SplitDN(const std::string& dn, std::list<std::string>& entries, bool keepNames) const
{
    std::string::size_type pos = 0;
    std::string component;
    while (ReadDNComponent(dn, pos, component)) {
        const std::vector<std::string> tokens = SplitTokens(component);
        // "CN" and "CN=" both give fewer than two tokens and are left out here, whereas ParseDN
        // keeps them as an entry with an empty value.
        if (tokens.size() < 2)
            continue;
        entries.push_back(NormalizeName(tokens[0], keepNames) + "=" + TrimSpaces(tokens[1]));
    }
}

void DNAttributeMap::ParseDN(const std::string& dn, std::set<std::string>& entries, bool keepNames) const
{
    std::string::size_type pos = 0;
    std::string component;
    while (ReadDNComponent(dn, pos, component)) {
        const std::vector<std::string> pieces = SplitPieces(component);
        if (pieces.empty())
            continue;
        // "O" and "O=" have one piece each and both become "OID.2.5.4.10=", so an attribute
        // without a value still takes part in comparisons.
        const std::string value = pieces.size() > 1 ? TrimSpaces(pieces[1]) : std::string();
        entries.insert(NormalizeName(pieces[0], keepNames) + "=" + value);
    }
}

bool CompareDN(const std::string& first, const std::string& second, bool subset)
{
    std::set<std::string> a;
    std::set<std::string> b;
    DNAttributeMap::Instance().ParseDN(first, a, false);
    DNAttributeMap::Instance().ParseDN(second, b, false);
    // Attribute names compare without regard to case or spelling, but values must match byte for
    // byte apart from outer spaces.
    if (!subset)
        return a == b;
    // Both sets are sorted the same way, so one pass is enough: ib skips entries of b smaller than
    // the wanted one and never has to go back. An empty first name is a subset of anything.
    auto ib = b.begin();
    for (const auto& entry : a) {
        while (ib != b.end() && *ib < entry)
            ++ib;
        if (ib == b.end() || *ib != entry)
            return false;
        ++ib;
    }
    return true;
}

std::string GetCommonName(const std::string& dn)
{
    std::set<std::string> entries;
    // Names are kept here, so the entry searched for is the one written as CN, in upper or lower
    // case.
    DNAttributeMap::Instance().ParseDN(dn, entries, true);
    return FirstValueOf(entries, "CN");
}

std::string GetDNSerialNumber(const std::string& dn)
{
    std::set<std::string> entries;
    DNAttributeMap::Instance().ParseDN(dn, entries, false);
    return FirstValueOf(entries, oidSerialNumber);
}

std::string GetDNShortNameByUnit(const std::string& dn)
{
    return ShortName(dn, {oidOU, oidO, oidCN, oidE});
}

std::string GetDNShortNameByCN(const std::string& dn)
{
    return ShortName(dn, {oidCN, oidOU, oidO, oidE});
}

bool ContainsDNSpecialChars(const std::string& text)
{
    return text.find_first_of("=,;\r\n+") != std::string::npos;
}

void DNToAttributeList(const std::string& dn, std::list<std::pair<std::string, std::string>>& attributes,
                       bool keepNames)
{
    std::list<std::string> entries;
    DNAttributeMap::Instance().SplitDN(dn, entries, keepNames);
    for (const auto& entry : entries) {
        const std::vector<std::string> tokens = SplitTokens(entry);
        // SplitDN turns "CN= " into an entry whose trimmed value is empty; split again it has one
        // token and is dropped here.
        if (tokens.size() < 2)
            continue;
        std::string oid = UpperAscii(TrimSpaces(tokens[0]));
        if (StartsWith(oid, "OID."))
            oid = oid.substr(4);
        attributes.emplace_back(oid, TrimSpaces(tokens[1]));
    }
}

std::string ReverseDN(const std::string& dn)
{
    std::list<std::string> entries;
    DNAttributeMap::Instance().SplitDN(dn, entries, true);
    std::string result;
    // "C=US, CN=Ann" becomes "CN=Ann, C=US". Repeated components are kept, as the entries are in a
    // list.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!result.empty())
            result += ", ";
        result += *it;
    }
    return result;
}

std::string NormalizeDN(const std::string& dn)
{
    std::set<std::string> entries;
    DNAttributeMap::Instance().ParseDN(dn, entries, false);
    std::string result;
    // Names that CompareDN finds equal give the same text here, since both use the same set. The
    // order is that of strings: "OID.2.5.4.10" comes before "OID.2.5.4.3".
    for (const auto& entry : entries) {
        if (!result.empty())
            result += ", ";
        result += entry;
    }
    return result;
}
