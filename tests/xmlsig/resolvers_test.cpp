// URI resolvers and the collection of parse errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xsec/framework/XSECException.hpp>

#include "TestEnv.h"
#include "XmlSigFixture.h"
#include "xmlsig/DOMTreeErrorReporter.h"
#include "xmlsig/FixedFileURIResolver.h"
#include "xmlsig/VaxelURIResolver.h"
#include "xmlsig/XMLChText.h"

namespace {

// Reads until readBytes returns 0, which is how a BinInputStream reports its end. The stream stays
// with the caller, who must free it.
std::string readAll(xercesc::BinInputStream* stream)
{
    std::string out;
    XMLByte buffer[7];  // small reads: the streams must hand out everything piece by piece
    for (XMLSize_t n; (n = stream->readBytes(buffer, sizeof buffer)) > 0;)
        out.append(reinterpret_cast<const char*>(buffer), n);
    return out;
}

}  // namespace

// The resolver does not look at the URI once a base file is set: a fragment, a relative name, a
// host and a missing file all give the bytes of data.bin. A map of labels can override this for
// single URIs, and a resolver with no base throws.
TEST(FixedFileURIResolver, AnswersEveryUriWithItsFileAndSurvivesItsOriginal)
{
    XmlSigFixture::startLibrary();
    const QString file = TestEnv::writeFile(TestEnv::makeDir("generic") + "/data.bin", "the referenced bytes");
    std::unique_ptr<XSECURIResolver> copy;
    {
        FixedFileURIResolver resolver;
        resolver.setBaseURI(XMLChText(file.toStdString()));
        for (const char* uri : {"#frag", "relative/name.txt", "http://example.invalid/x", "file:///nowhere"}) {
            // The caller owns the stream that resolveURI returns, so each turn of the loop frees
            // its own.
            std::unique_ptr<xercesc::BinInputStream> stream(resolver.resolveURI(XMLChText(uri)));
            ASSERT_NE(stream, nullptr) << uri;
            EXPECT_EQ(readAll(stream.get()), "the referenced bytes") << uri;
        }
        // The clone is taken inside the block and used after it, when the original is gone, so it
        // must hold its own copy of the path.
        copy.reset(resolver.clone());
    }
    std::unique_ptr<xercesc::BinInputStream> stream(copy->resolveURI(XMLChText("#other")));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(readAll(stream.get()), "the referenced bytes");

    // A path that cannot be opened gives a null stream, unlike the missing base at the end of this
    // test, which throws.
    copy->setBaseURI(XMLChText((file + ".missing").toStdString()));
    EXPECT_EQ(copy->resolveURI(XMLChText("#x")), nullptr);

    // Labels mapped to their own files; other URIs read the base file.
    const QString other = TestEnv::writeFile(TestEnv::root() + "/generic/other.bin", "other bytes");
    FixedFileURIResolver labels;
    labels.setBaseURI(XMLChText(file.toStdString()));
    // Set before the clone is made, so the reads below also show that a copy carries the label map
    // and not just the base file.
    labels.setFile("urn:label:other", other.toStdString());
    std::unique_ptr<XSECURIResolver> labelCopy(labels.clone());
    for (const auto& [uri, content] :
         {std::pair{"urn:label:other", "other bytes"}, {"urn:x", "the referenced bytes"}}) {
        std::unique_ptr<xercesc::BinInputStream> stream(labelCopy->resolveURI(XMLChText(uri)));
        ASSERT_NE(stream, nullptr) << uri;
        EXPECT_EQ(readAll(stream.get()), content) << uri;
    }

    FixedFileURIResolver unset;
    try {
        // The call should throw; delete frees the stream if it returns one instead, and the next
        // line then fails the test.
        delete unset.resolveURI(XMLChText("#x"));
        ADD_FAILURE() << "no exception";
    } catch (const XSECException& e) {
        EXPECT_EQ(e.getType(), XSECException::ErrorOpeningURI);
        EXPECT_EQ(utf8Text(e.getMsg()), "XSECURIResolverGeneric - URI not set.");
    }
}

// A clone reads the same file once by path and once over HTTP, and must give the same bytes both
// ways.
TEST(VaxelURIResolver, ReadsFilesAndHttpThroughTheUrlStreams)
{
    XmlSigFixture::startLibrary();
    const QString dir = TestEnv::makeDir("served");
    const QString file = TestEnv::writeFile(dir + "/ref.txt", "served bytes");
    XmlSigFixture::HttpFolder server(dir);
    ASSERT_TRUE(server.running());
    VaxelURIResolver resolver;
    std::unique_ptr<XSECURIResolver> clone(resolver.clone());
    for (const QString& uri : {"file://" + file, server.url("ref.txt")}) {
        std::unique_ptr<xercesc::BinInputStream> stream(clone->resolveURI(XMLChText(uri.toStdString())));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(readAll(stream.get()), "served bytes") << uri.toStdString();
    }
    // An HTTP document that does not exist still gives a stream, and the failure comes with the
    // first read. The resolve call stands outside EXPECT_ANY_THROW, so an exception thrown there
    // fails the test.
    std::unique_ptr<xercesc::BinInputStream> missing(resolver.resolveURI(XMLChText(server.url("none").toStdString())));
    XMLByte buffer[16];
    EXPECT_ANY_THROW(missing->readBytes(buffer, sizeof buffer));
}

TEST(DOMTreeErrorReporter, LastErrorReplacesFatalErrorsAccumulate)
{
    XmlSigFixture::startLibrary();
    // The null is the public identifier; the system identifier "Brevanta" is what the reporter
    // prints as the file. The column is fixed at 3.
    auto problem = [](const char* message, XMLFileLoc line) {
        return xercesc::SAXParseException(XMLChText(message), nullptr, XMLChText("Brevanta"), line, 3);
    };
    // The expected form of one entry. It ends with an empty line, so the entries of several events
    // can simply be joined.
    auto text = [](const char* message, int line) {
        return "Error at file Brevanta\r\nline " + std::to_string(line) + "\r\ncolumn 3\r\nMessage: " + message +
               "\r\n\r\n";
    };
    struct Case {
        const char* what;
        std::string events;  // w warning, e error, f fatal (line = position + 1)
        bool saw;
        std::string expected;
    };
    const Case cases[] = {
        {"warnings only", "ww", false, ""},
        {"error then fatal", "ef", true, text("e", 1) + text("f", 2)},
        {"two errors", "ee", true, text("e", 2)},
        {"fatal, error, fatal", "fef", true, text("e", 2) + text("f", 3)},
        {"two fatal", "ff", true, text("f", 1) + text("f", 2)},
    };
    for (const Case& c : cases) {
        // Each case needs a new reporter, because resetErrors keeps the old text.
        DOMTreeErrorReporter reporter;
        for (size_t i = 0; i < c.events.size(); ++i) {
            const char message[2] = {c.events[i], 0};
            const auto exception = problem(message, i + 1);
            if (c.events[i] == 'w')
                reporter.warning(exception);
            else if (c.events[i] == 'e')
                reporter.error(exception);
            else
                reporter.fatalError(exception);
        }
        EXPECT_EQ(reporter.getSawErrors(), c.saw) << c.what;
        EXPECT_EQ(reporter.getErrorText(), c.expected) << c.what;
        // Resetting clears the flag but leaves the text, which can still be read afterwards.
        reporter.resetErrors();
        EXPECT_FALSE(reporter.getSawErrors());
        EXPECT_EQ(reporter.getErrorText(), c.expected) << c.what;
    }
}
