// The XML parser's input stream over URL streams.
#include <gtest/gtest.h>

#include <string>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUri.hpp>

#include "NetPeers.h"
#include "TestEnv.h"
#include "crypto/VaxelInputStream.h"

namespace {

// Ties Xerces start-up and shutdown to a scope. Declare it before any URI or stream, so that those
// are destroyed while the library is still initialized.
class XercesScope {
public:
    XercesScope() { xercesc::XMLPlatformUtils::Initialize(); }
    ~XercesScope() { xercesc::XMLPlatformUtils::Terminate(); }
};

xercesc::XMLUri makeUri(const std::string& text)
{
    // transcode allocates the wide string, and the caller must give it back through
    // XMLString::release, here once the URI has been built from it.
    XMLCh* wide = xercesc::XMLString::transcode(text.c_str());
    xercesc::XMLUri uri(wide);
    xercesc::XMLString::release(&wide);
    return uri;
}

std::string readAll(VaxelInputStream& stream)
{
    std::string out;
    // Seven bytes is less than the test document, so its 29 characters need at least five reads
    // and the stream must resume where it stopped.
    XMLByte buf[7];
    for (;;) {
        const XMLSize_t n = stream.readBytes(buf, sizeof buf);
        // The position is expected to stay 0 even after bytes were delivered.
        EXPECT_EQ(stream.curPos(), 0u);
        if (n == 0)
            return out;
        out.append(reinterpret_cast<const char*>(buf), n);
    }
}

// Returns the text of the read error, or "no exception" when the read succeeds, so a failed
// comparison shows what happened. Other exception types pass through to the test.
std::string failureOf(VaxelInputStream& stream)
{
    XMLByte buf[16];
    try {
        stream.readBytes(buf, sizeof buf);
    } catch (const xercesc::XMLPlatformUtilsException& e) {
        char* message = xercesc::XMLString::transcode(e.getMessage());
        const std::string text = message;
        xercesc::XMLString::release(&message);
        return text;
    }
    return "no exception";
}

}  // namespace

TEST(VaxelInputStreamTest, ReadsFilesAndHttp)
{
    XercesScope xerces;
    NetPeers::clearProxyEnvironment();
    const QString dir = TestEnv::makeDir("refs");
    TestEnv::writeFile(dir + "/doc.xml", "<doc>referenced content</doc>");
    TestEnv::writeFile(dir + "/empty.xml", "");

    VaxelInputStream file(makeUri("file://" + dir.toStdString() + "/doc.xml"));
    EXPECT_EQ(file.curPos(), 0u);
    EXPECT_EQ(readAll(file), "<doc>referenced content</doc>");
    EXPECT_EQ(file.getContentType(), nullptr);

    VaxelInputStream empty(makeUri("file://" + dir.toStdString() + "/empty.xml"));
    XMLByte buf[16];
    // An empty file is a normal end of input on the first read, not an error.
    EXPECT_EQ(empty.readBytes(buf, sizeof buf), 0u);

    PeerProcess http;
    ASSERT_TRUE(NetPeers::startHttp(http, dir)) << http.errorText().toStdString();
    const std::string base = "http://127.0.0.1:" + std::to_string(http.port());
    VaxelInputStream remote(makeUri(base + "/doc.xml"));
    EXPECT_EQ(readAll(remote), "<doc>referenced content</doc>");

    // Failures surface as the parser's read error; an error page is never content.
    VaxelInputStream missing(makeUri(base + "/missing.xml"));
    // The stream is constructed outside failureOf, so the error has to come from the first read,
    // not from the constructor.
    EXPECT_EQ(failureOf(missing), "unable to read data from file");
    VaxelInputStream unreachable(makeUri("http://127.0.0.1:" + std::to_string(TestEnv::freePort()) + "/doc.xml"));
    EXPECT_EQ(failureOf(unreachable), "unable to read data from file");
    VaxelInputStream noFile(makeUri("file://" + dir.toStdString() + "/none.xml"));
    EXPECT_EQ(failureOf(noFile), "unable to read data from file");
}
