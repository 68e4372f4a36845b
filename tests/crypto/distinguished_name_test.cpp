// Distinguished-name reading, comparison and extraction.
#include <gtest/gtest.h>

#include <list>
#include <set>
#include <string>
#include <vector>

#include "crypto/DNAttributeMap.h"

namespace {

// Fixed tables define how distinguished names are split, normalised, compared and searched. The
// two helpers run the splitters of the shared DNAttributeMap and copy the results into vectors, so
// that they compare directly with the brace lists in the table. SplitDN results keep the order of
// the input, while ParseDN results come out sorted and without duplicates. The later tests call
// the free functions directly and expect their output to follow the same naming rules.
std::vector<std::string> split(const std::string& dn, bool keepNames)
{
    std::list<std::string> entries;
    DNAttributeMap::Instance().SplitDN(dn, entries, keepNames);
    return {entries.begin(), entries.end()};
}

// The set sorts by text and not by number, so "OID.2.5.4.10=..." comes before "OID.2.5.4.3=...".
// Expected lists for this helper have to be written in that order.
std::vector<std::string> parse(const std::string& dn, bool keepNames)
{
    std::set<std::string> entries;
    DNAttributeMap::Instance().ParseDN(dn, entries, keepNames);
    return {entries.begin(), entries.end()};
}

using Entries = std::vector<std::string>;

struct SplitCase {
    const char* dn;
    Entries split;      // SplitDN, normalised
    Entries splitKept;  // SplitDN, kept names
    Entries parsed;     // ParseDN, normalised (set order)
};

}  // namespace

TEST(DistinguishedNames, SplittersTable)
{
    // The splitters differ on empty values: SplitDN drops "CN=" while ParseDN keeps it as an entry
    // with no value. A single space is enough for SplitDN to keep the entry, as "CN= " shows.
    const SplitCase cases[] = {
        {"cn = Test User ,o=Example",
         {"OID.2.5.4.3=Test User", "OID.2.5.4.10=Example"},
         {"CN=Test User", "O=Example"},
         {"OID.2.5.4.10=Example", "OID.2.5.4.3=Test User"}},
        {"2.5.4.3=Tester", {"OID.2.5.4.3=Tester"}, {"OID.2.5.4.3=Tester"}, {"OID.2.5.4.3=Tester"}},
        {"oid.2.5.4.3=Tester", {"OID.2.5.4.3=Tester"}, {"OID.2.5.4.3=Tester"}, {"OID.2.5.4.3=Tester"}},
        {"FOO=x", {"OID.FOO=x"}, {"OID.FOO=x"}, {"OID.FOO=x"}},
        // Quotes and escapes keep separators inside a value and are removed.
        {"CN=\"User, Test\", O=X",
         {"OID.2.5.4.3=User, Test", "OID.2.5.4.10=X"},
         {"CN=User, Test", "O=X"},
         {"OID.2.5.4.10=X", "OID.2.5.4.3=User, Test"}},
        {"CN=User\\, Test", {"OID.2.5.4.3=User, Test"}, {"CN=User, Test"}, {"OID.2.5.4.3=User, Test"}},
        {"CN=\"a\\b\"", {"OID.2.5.4.3=a\\b"}, {"CN=a\\b"}, {"OID.2.5.4.3=a\\b"}},
        {"CN=say \\\"hi\\\"", {"OID.2.5.4.3=say \"hi\""}, {"CN=say \"hi\""}, {"OID.2.5.4.3=say \"hi\""}},
        // The value is cut at its first "=".
        {"CN=a=b", {"OID.2.5.4.3=a"}, {"CN=a"}, {"OID.2.5.4.3=a"}},
        // "+" (multi-valued RDN), CR and LF separate like ","; ";" does not.
        {"CN=Test+SN=User",
         {"OID.2.5.4.3=Test", "OID.2.5.4.4=User"},
         {"CN=Test", "SN=User"},
         {"OID.2.5.4.3=Test", "OID.2.5.4.4=User"}},
        {"CN=A\r\nO=B\nC=SI",
         {"OID.2.5.4.3=A", "OID.2.5.4.10=B", "OID.2.5.4.6=SI"},
         {"CN=A", "O=B", "C=SI"},
         {"OID.2.5.4.10=B", "OID.2.5.4.3=A", "OID.2.5.4.6=SI"}},
        {"CN=Test;O=X", {"OID.2.5.4.3=Test;O"}, {"CN=Test;O"}, {"OID.2.5.4.3=Test;O"}},
        // Empty values and empty components.
        {"CN=", {}, {}, {"OID.2.5.4.3="}},
        {"CN", {}, {}, {"OID.2.5.4.3="}},
        {",,", {}, {}, {}},
        {"CN= ", {"OID.2.5.4.3="}, {"CN="}, {"OID.2.5.4.3="}},
        {"", {}, {}, {}},
        // Only spaces are trimmed from names; tabs stay.
        {"\tCN=x", {"OID.\tCN=x"}, {"OID.\tCN=x"}, {"OID.\tCN=x"}},
        {"E=a@b.c, st=Ljubljana, T=Dr, serialNumber=123, dc=example, uid=jd",
         {"OID.1.2.840.113549.1.9.1=a@b.c", "OID.2.5.4.8=Ljubljana", "OID.2.5.4.12=Dr", "OID.2.5.4.5=123",
          "OID.0.9.2342.19200300.100.1.25=example", "OID.0.9.2342.19200300.100.1.1=jd"},
         {"E=a@b.c", "ST=Ljubljana", "T=Dr", "SERIALNUMBER=123", "DC=example", "UID=jd"},
         {"OID.0.9.2342.19200300.100.1.1=jd", "OID.0.9.2342.19200300.100.1.25=example",
          "OID.1.2.840.113549.1.9.1=a@b.c", "OID.2.5.4.12=Dr", "OID.2.5.4.5=123", "OID.2.5.4.8=Ljubljana"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.dn);
        EXPECT_EQ(split(c.dn, false), c.split);
        EXPECT_EQ(split(c.dn, true), c.splitKept);
        EXPECT_EQ(parse(c.dn, false), c.parsed);
    }
}

TEST(DistinguishedNames, CompareTable)
{
    struct Case {
        const char* first;
        const char* second;
        // Expected result with the last argument false: both names hold the same set of entries.
        // Order and repeats do not count, so "CN=A, CN=A" equals "CN=A", but the case of a value
        // does.
        bool equal;
        // Expected result with the last argument true: every entry of the first name occurs in the
        // second. The direction matters, and an empty first name passes.
        bool subset;
    } cases[] = {
        {"cn = Test User ,o=Example", "CN=Test User, O=Example", true, true},
        {"CN=A, O=B", "CN=A", false, false},
        {"CN=A", "CN=A, O=B", false, true},
        {"O=B, CN=A", "CN=A, O=B", true, true},
        {"CN=A, CN=A", "CN=A", true, true},
        {"CN=a", "CN=A", false, false},
        {"2.5.4.3=A", "CN=A", true, true},
        {"", "CN=A", false, true},
        {"CN=A+O=B", "O=B\nCN=A", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " | " + c.second);
        EXPECT_EQ(CompareDN(c.first, c.second, false), c.equal);
        EXPECT_EQ(CompareDN(c.first, c.second, true), c.subset);
    }
}

TEST(DistinguishedNames, ExtractionTable)
{
    struct Case {
        const char* dn;
        const char* commonName;
        // Falls back from the common name to the organisation, then to the e-mail address, and at
        // last to the whole text.
        const char* byCN;
        // Prefers the unit; without one, these rows give the same answer as the lookup by common
        // name.
        const char* byUnit;
        const char* serial;
    } cases[] = {
        {"CN=Test User, OU=Unit, O=Org, E=x@y", "Test User", "Test User", "Unit", ""},
        {"2.5.4.3=Tester", "", "Tester", "Tester", ""},
        {"CN=Beta, CN=Alpha", "Alpha", "Alpha", "Alpha", ""},
        {"C=US, L=Town", "", "C=US, L=Town", "C=US, L=Town", ""},
        {"O=Org, E=x@y", "", "Org", "Org", ""},
        {"E=x@y, C=SI", "", "x@y", "x@y", ""},
        {"SERIALNUMBER=PNOSI-123, CN=Jane", "Jane", "Jane", "Jane", "PNOSI-123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dn);
        EXPECT_EQ(GetCommonName(c.dn), c.commonName);
        EXPECT_EQ(GetDNShortNameByCN(c.dn), c.byCN);
        EXPECT_EQ(GetDNShortNameByUnit(c.dn), c.byUnit);
        EXPECT_EQ(GetDNSerialNumber(c.dn), c.serial);
    }
}

TEST(DistinguishedNames, SpecialCharsReverseAndAttributeList)
{
    EXPECT_FALSE(ContainsDNSpecialChars("Test User"));
    // The semicolon counts as special here although the splitters do not separate at it.
    for (const char* text : {"a;b", "a=b", "a,b", "a\rb", "a\nb", "a+b"})
        EXPECT_TRUE(ContainsDNSpecialChars(text)) << text;

    EXPECT_EQ(ReverseDN(""), "");
    EXPECT_EQ(ReverseDN("CN=a"), "CN=a");
    EXPECT_EQ(ReverseDN("C=US, O=Example, CN=Tester"), "CN=Tester, O=Example, C=US");
    // Names come out in upper case and "+" turns into ", ", so the grouping of a multi-valued part
    // is lost.
    EXPECT_EQ(ReverseDN("c=US+o=Example"), "O=Example, C=US");

    std::list<std::pair<std::string, std::string>> attributes;
    DNToAttributeList("CN=Test, FOO=x, O=\"A, B\", CN=", attributes, false);
    // The list holds bare identifiers without the "OID." prefix, leaves an unknown name as it is,
    // and drops the empty CN at the end.
    const std::list<std::pair<std::string, std::string>> expected = {
        {"2.5.4.3", "Test"}, {"FOO", "x"}, {"2.5.4.10", "A, B"}};
    EXPECT_EQ(attributes, expected);

    // Normalising rewrites the names but keeps the order, so two reordered names still differ as
    // text.
    EXPECT_EQ(NormalizeDN("o=Example, cn=Test"), "OID.2.5.4.10=Example, OID.2.5.4.3=Test");
}
