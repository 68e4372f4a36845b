#pragma once

#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>

// Distinguished-name text: components "name=value" separated by ",", "+", CR or LF;
// values may be quoted ("...") or escaped (backslash). Attribute names are normalised to
// "OID.<dotted oid>" through one fixed table; the kept-name form keeps the upper-cased
// name as written instead.
class DNAttributeMap {
public:
    // The one table of the process, built on first use and never changed.
    static const DNAttributeMap& Instance();

    // Appends the entries of dn in DN order ("OID.2.5.4.3=value", or "CN=value" with
    // keepNames). Components without "=" or without a value after it are skipped.
    void SplitDN(const std::string& dn, std::list<std::string>& entries, bool keepNames) const;

    // Inserts the entries of dn into an ordered set; a component without value gives
    // "name=" and empty components are skipped.
    void ParseDN(const std::string& dn, std::set<std::string>& entries, bool keepNames) const;

    // The normalised attribute of an attribute name ("cn" -> "OID.2.5.4.3"); with
    // keepNames the trimmed, upper-cased (and "OID."-prefixed when unknown) name.
    std::string NormalizeName(const std::string& name, bool keepNames) const;

private:
    DNAttributeMap();
    std::map<std::string, std::string> attributes;
};

// Same set of normalised entries (subset false), or every entry of first also in second
// (subset true). Order and repetition of components do not matter.
bool CompareDN(const std::string& first, const std::string& second, bool subset);

// Value of the first (in set order) "CN=" entry of the kept-name form; empty when none.
std::string GetCommonName(const std::string& dn);

// Value of the serial-number attribute (2.5.4.5); empty when none.
std::string GetDNSerialNumber(const std::string& dn);

// The first of OU, O, CN, e-mail that dn holds; dn itself when none.
std::string GetDNShortNameByUnit(const std::string& dn);

// The first of CN, OU, O, e-mail that dn holds; dn itself when none.
std::string GetDNShortNameByCN(const std::string& dn);

// True when text holds "=", ",", ";", CR, LF or "+".
bool ContainsDNSpecialChars(const std::string& text);

// (oid without "OID.", value) pairs in DN order, for building an X.509 Name.
void DNToAttributeList(const std::string& dn, std::list<std::pair<std::string, std::string>>& attributes,
                       bool keepNames);

// Kept-name entries joined with ", " from the last component to the first.
std::string ReverseDN(const std::string& dn);

// Normalised entries in set order joined with ", ".
std::string NormalizeDN(const std::string& dn);
