/*
 * Checks how identifiers for XML documents are made and found: UUIDs, numbered names that avoid
 * those already in a document, and watermark identifiers tied to a time. Small documents are
 * parsed from strings and stay alive only as long as the fixture's parser. The last test runs
 * UsedIds side by side with makeUniqueId on a changing document, taking the latter as the
 * reference, so its steps build on each other and their order matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "signing/UniqueNames.h"
#include "signing/UsedIds.h"

using namespace xercesc;

namespace {

class UniqueNamesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { XMLPlatformUtils::Initialize(); }

    // The returned document belongs to the parser member. A second call replaces that parser and
    // destroys the earlier document, so a test that needs both must first move the parser out.
    DOMDocument* parse(const std::string& xml)
    {
        parser = std::make_unique<XercesDOMParser>();
        parser->setDoNamespaces(true);
        // The source borrows the bytes of xml without copying them, which is enough because
        // parsing ends before this method returns.
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "test");
        parser->parse(source);
        return parser->getDocument();
    }

    std::unique_ptr<XercesDOMParser> parser;
};

// Widens char by char, which is correct for ASCII only; UTF-8 sequences would not be decoded.
std::u16string wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// Returns the element's tag name, not its identifier, so that a table can say which element was
// found; null becomes "(none)".
std::string idOf(DOMElement* e)
{
    if (!e)
        return "(none)";
    char* name = XMLString::transcode(e->getTagName());
    std::string out(name);
    // transcode allocates the string and the caller must release it, hence the copy into out
    // first.
    XMLString::release(&name);
    return out;
}

}  // namespace

TEST_F(UniqueNamesTest, Uuids)
{
    // The third group must start with 1, the version digit of a time-based UUID.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-1[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string uuid = newUuid();
        ASSERT_TRUE(std::regex_match(uuid, form)) << uuid;
        EXPECT_TRUE(seen.insert(uuid).second) << "repeated " << uuid;
    }
}

TEST_F(UniqueNamesTest, FindElementById)
{
    // Two elements carry 'x', and the first in document order, a, is the one expected. Both "Id"
    // and "id" count, at any depth.
    DOMDocument* doc = parse("<root Id='r'><a id='x'/><b Id='y'><c id='z'/></b><d Id='x'/><e ID='w'/></root>");
    const struct {
        std::string id;
        std::string element;
    } cases[] = {
        {"r", "root"},   {"x", "a"}, {"y", "b"}, {"z", "c"}, {"w", "(none)"},  // "ID" is not an identifier attribute
        {"X", "(none)"},                                                       // exact comparison
        {"", "(none)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(idOf(findElementById(doc, c.id)), c.element) << c.id;
}

TEST_F(UniqueNamesTest, MakeUniqueIdSkipsTakenIds)
{
    DOMDocument* doc = parse("<root><a Id='Reference-1'/><b id='Reference-3'/></root>");
    // The counter holds the last number tried and is raised before each try: from 0, 1 is taken
    // and 2 is free, so it ends at 2 and the next call starts at 3. Without a document nothing is
    // taken, and 7 simply gives 8.
    int counter = 0;
    EXPECT_EQ(makeUniqueId(doc, "Reference-", counter), "Reference-2");
    EXPECT_EQ(counter, 2);
    EXPECT_EQ(makeUniqueId(doc, "Reference-", counter), "Reference-4");  // 3 is taken
    EXPECT_EQ(counter, 4);
    int plain = 7;
    EXPECT_EQ(makeUniqueId(nullptr, "Object", plain), "Object8");
    EXPECT_EQ(plain, 8);
}

TEST_F(UniqueNamesTest, WatermarkIds)
{
    const std::string time = "2024-03-01T12:00:00Z";
    const std::string id = makeWatermarkId(time);
    // Stops the test on a wrong length, since the steps below cut and replace at fixed positions.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"))) << id;
    EXPECT_TRUE(isWatermarkId(time, id));
    // The first group is random; the rest depends only on time and record.
    const std::string again = makeWatermarkId(time);
    EXPECT_EQ(again.substr(8), id.substr(8));
    std::string otherFirst = id;
    otherFirst.replace(0, 8, "00000000");
    EXPECT_TRUE(isWatermarkId(time, otherFirst));

    // Every built-in record is recognised, not only the default.
    std::size_t count = 0;
    const WatermarkRecord* records = watermarkRecords(&count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(&defaultWatermarkRecord(), &records[1]);
    const std::string first = makeWatermarkId(time, &records[0]);
    EXPECT_NE(first.substr(8), id.substr(8));
    EXPECT_TRUE(isWatermarkId(time, first));
    // A record that is not built in still makes an identifier, but isWatermarkId does not
    // recognise it.
    const WatermarkRecord foreign{{1, 2, 3}};
    EXPECT_FALSE(isWatermarkId(time, makeWatermarkId(time, &foreign)));

    EXPECT_FALSE(isWatermarkId("2024-03-01T12:00:01Z", id));  // another time
    EXPECT_FALSE(isWatermarkId("not a time", id));
    EXPECT_FALSE(isWatermarkId(time, id.substr(0, 15)));
    std::string changed = id;
    // Picks a digit that differs from the current one, so the text always changes yet keeps its
    // form.
    changed.back() = changed.back() == '0' ? '1' : '0';
    EXPECT_FALSE(isWatermarkId(time, changed));
}

// UsedIds walks a document once and must still make makeUniqueId's names while the document
// changes as signing changes it: names attached under "Id" and under attributes makeUniqueId
// does not read, elements removed or given another identifier after the walk, noted
// identifiers, counters that start again, another document.
TEST_F(UniqueNamesTest, UsedIdsMakeWhatMakeUniqueIdMakes)
{
    DOMDocument* doc = parse(
        "<root Id='data-1'><a Id='data-3'/><b id='xades-ref-2'/><c ID='data-4'/>"
        "<d Id='data-x5'/></root>");
    DOMElement* root = doc->getDocumentElement();
    UsedIds used;
    int ours = 0;
    int theirs = 0;
    // Finds the first element of that name in the document as it is now; the name must exist, as
    // item(0) is null otherwise.
    auto element = [&](const char* name) {
        return static_cast<DOMElement*>(root->getElementsByTagName(wide(name).c_str())->item(0));
    };
    // Both make a name from the same counter; the name then goes where signing would put it.
    auto make = [&](const std::string& prefix, int from, const char* attribute) {
        // Both counters start equal and both calls see the same document, because the new name is
        // attached only after the comparison. A null attribute leaves the document unchanged.
        ours = theirs = from;
        const std::string expected = makeUniqueId(doc, prefix, theirs);
        const std::string made = used.makeUnique(doc, prefix, ours);
        EXPECT_EQ(made, expected) << prefix << from;
        EXPECT_EQ(ours, theirs);
        if (attribute) {
            DOMElement* holder = doc->createElement(u"made");
            holder->setAttribute(wide(attribute).c_str(), wide(made).c_str());
            root->appendChild(holder);
        }
        return made;
    };

    // From 0, data-1 belongs to the root, so data-2 is made and attached. The next call also
    // passes data-3 and reaches data-4.
    EXPECT_EQ(make("data-", 0, "Id"), "data-2");
    EXPECT_EQ(make("data-", 0, "ID"), "data-4");  // "ID" is not an identifier here
    EXPECT_EQ(make("data-", 0, nullptr), "data-4");
    EXPECT_EQ(make("xades-ref-", 1, "Id"), "xades-ref-3");
    root->removeChild(element("a"));
    EXPECT_EQ(make("data-", 2, nullptr), "data-3");  // its element is gone
    root->setAttribute(u"Id", u"root");
    EXPECT_EQ(make("data-", 0, nullptr), "data-1");  // given another identifier
    DOMElement* signature = doc->createElement(u"signature");
    signature->setAttribute(u"Id", u"xades-ref-4");
    root->appendChild(signature);
    // The signature element was attached without makeUnique, after the walk, so its identifier has
    // to be noted. From 3, 4 is then taken and 5 is made.
    used.note("xades-ref-4");
    EXPECT_EQ(make("xades-ref-", 3, nullptr), "xades-ref-5");
    EXPECT_EQ(make("data-x", 4, nullptr), "data-x6");
    EXPECT_EQ(make("Signature-", 0, nullptr), "Signature-1");

    // Keeps the first document alive while parse installs a new parser, so the second document
    // cannot reuse its address.
    std::unique_ptr<XercesDOMParser> first = std::move(parser);
    DOMDocument* other = parse("<other><x Id='Signature-1'/></other>");
    int counter = 0;
    // Names taken in the first document no longer count: only this document's Signature-1 is
    // passed over, giving 2.
    EXPECT_EQ(used.makeUnique(other, "Signature-", counter), "Signature-2");
    int plain = 7;
    EXPECT_EQ(used.makeUnique(nullptr, "Object", plain), "Object8");
}
