/*
 * Checks how HttpCookie turns into text and bytes and back: parsing of Set-Cookie texts, the
 * warnings this raises, the header text written, and the QDataStream form. Warnings are observed
 * through a Qt message handler that stores the latest one in a variable of this file, so a test
 * that reads it must install the handler first and put the previous one back afterwards. The
 * stream test pins the exact bytes, as a change of their layout would break whoever reads them.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>

#include "httpserver/HttpCookie.h"

namespace {

// Qt takes a plain function as message handler, which cannot carry state of its own, hence the
// variable at file level.
QString lastWarning;
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg)
        lastWarning = text;
}

TEST(HttpCookie, ParsesSetCookieTexts)
{
    struct Case {
        QByteArray text;
        QByteArray name, value, path, comment, domain;
        int maxAge;
        bool secure;
        int version;
    };
    // The first part that is no known attribute gives name and value, wherever it stands, so
    // "Path=/; sid=abc" is the cookie sid. Attribute names are matched by case: "path=/" becomes a
    // cookie called path. Empty parts are skipped, and a version that is no number reads as 0
    // instead of the default 1.
    const Case table[] = {
        {"sid=abc; Path=/; Max-Age=3600; Secure; HttpOnly", "sid", "abc", "/", "", "", 3600, true, 1},
        {"Path=/; sid=abc", "sid", "abc", "/", "", "", 0, false, 1},
        {"q=\"a;b\"; Comment=c c; Domain=d; Version=x", "q", "a;b", "", "c c", "d", 0, false, 0},
        {"path=/", "path", "/", "", "", "", 0, false, 1},
        {" ; ; lone ;", "lone", "", "", "", "", 0, false, 1},
        {"Max-Age=-5; n=v", "n", "v", "", "", "", -5, false, 1},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.text.toStdString());
        const HttpCookie cookie(c.text);
        EXPECT_EQ(cookie.getName(), c.name);
        EXPECT_EQ(cookie.getValue(), c.value);
        EXPECT_EQ(cookie.getPath(), c.path);
        EXPECT_EQ(cookie.getComment(), c.comment);
        EXPECT_EQ(cookie.getDomain(), c.domain);
        EXPECT_EQ(cookie.getMaxAge(), c.maxAge);
        EXPECT_EQ(cookie.getSecure(), c.secure);
        EXPECT_EQ(cookie.getVersion(), c.version);
    }
}

TEST(HttpCookie, WarnsAboutUnknownAttributesWithoutLineBreaks)
{
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    HttpCookie("sid=abc; HttpOnly");
    EXPECT_EQ(lastWarning, "HttpCookie: Ignoring unknown HttpOnly=");
    // The line break must come out as visible escapes, or a cookie's text could begin a line of
    // its own in the log.
    HttpCookie("sid=abc; x=a\r\nforged");
    EXPECT_EQ(lastWarning, "HttpCookie: Ignoring unknown x=a\\r\\nforged");
    qInstallMessageHandler(previous);
}

TEST(HttpCookie, HeaderTextWritesOnlySetAttributes)
{
    // A Max-Age of 0 counts as not set and is left out, while -1 below is written.
    EXPECT_EQ(HttpCookie("sid", "abc", 0, "/", "", "", false).toHeaderValue(), "sid=abc; Path=/; Version=1");
    EXPECT_EQ(HttpCookie("a", "b", -1, "", "note", "example.org", true).toHeaderValue(),
              "a=b; Comment=note; Domain=example.org; Max-Age=-1; Secure; Version=1");
}

TEST(HttpCookie, StreamFormOfADefaultCookie)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream out(&buffer);
    // The bytes QDataStream writes depend on its version, so writer and reader are both fixed to
    // the same one.
    out.setVersion(QDataStream::Qt_5_0);
    out << HttpCookie();
    // Four null arrays for name, value, comment and domain, then the age 0, a null path, one byte
    // for secure and the version 1: 29 bytes.
    const QByteArray expected = QByteArray::fromHex(
        "ffffffff"
        "ffffffff"
        "ffffffff"
        "ffffffff"
        "00000000"
        "ffffffff"
        "00"
        "00000001");
    EXPECT_EQ(bytes.toHex(), expected.toHex());

    const HttpCookie original("n", "v", 7, "/p", "c", "d", true);
    bytes.clear();
    // Clearing the array does not move the buffer, which still stands behind the first cookie.
    buffer.seek(0);
    out << original;
    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    in.setVersion(QDataStream::Qt_5_0);
    HttpCookie copy;
    in >> copy;
    EXPECT_EQ(copy.toHeaderValue(), original.toHeaderValue());
}

}  // namespace
