/*
 * Converts a cookie to and from header text, and to and from a binary stream. Parsing cuts the
 * text into pieces, splits each into key and value, and lets known keys fill their fields. The
 * stream carries no field names, so both stream operators must keep the same order.
 */
#include "httpserver/HttpCookie.h"

#include <QDataStream>

#include "base/LogFormat.h"

HttpCookie::HttpCookie(const QByteArray& name, const QByteArray& value, int maxAge, const QByteArray& path,
                       const QByteArray& comment, const QByteArray& domain, bool secure)
    : name(name), value(value), comment(comment), domain(domain), maxAge(maxAge), path(path), secure(secure)
{
}

HttpCookie::HttpCookie(const QByteArray& headerText)
{
    const QList<QByteArray> pieces = splitAttributes(headerText);
    for (const QByteArray& piece : pieces) {
        // Only the first equals sign splits: "a=b=c" gives key "a" and value "b=c". A piece
        // without one, such as "Secure", is all key.
        const int eq = piece.indexOf('=');
        QByteArray key;
        QByteArray val;
        if (eq >= 0) {
            key = piece.left(eq).trimmed();
            val = piece.mid(eq + 1).trimmed();
        } else {
            key = piece.trimmed();
        }
        if (key == "Comment")
            comment = val;
        else if (key == "Domain")
            domain = val;
        else if (key == "Max-Age")
            maxAge = val.toInt();
        else if (key == "Path")
            path = val;
        else if (key == "Secure")
            secure = true;
        else if (key == "Version")
            version = val.toInt();
        else if (name.isEmpty()) {
            // The first piece with no known key becomes the cookie itself; later ones are logged
            // and dropped.
            name = key;
            value = val;
        } else {
            qWarning("HttpCookie: Ignoring unknown %s=%s", escapeForLog(key).constData(),
                     escapeForLog(val).constData());
        }
    }
}

QByteArray HttpCookie::toHeaderValue() const
{
    // Name "id", value "7", maxAge 60, path "/" and secure give "id=7; Max-Age=60; Path=/; Secure;
    // Version=1".
    QByteArray out = name + '=' + value;
    if (!comment.isEmpty())
        out += "; Comment=" + comment;
    if (!domain.isEmpty())
        out += "; Domain=" + domain;
    if (maxAge != 0)
        out += "; Max-Age=" + QByteArray::number(maxAge);
    if (!path.isEmpty())
        out += "; Path=" + path;
    if (secure)
        out += "; Secure";
    out += "; Version=" + QByteArray::number(version);
    return out;
}

QList<QByteArray> HttpCookie::splitAttributes(const QByteArray& text)
{
    QList<QByteArray> pieces;
    QByteArray current;
    bool inQuotes = false;
    const auto finish = [&]() {
        const QByteArray trimmed = current.trimmed();
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
        current.clear();
    };
    // For example, a="x;y"; Secure yields the pieces a=x;y and Secure. After a quote that is never
    // closed, the rest of the text stays one piece.
    for (const char c : text) {
        if (c == '"')
            inQuotes = !inQuotes;
        else if (c == ';' && !inQuotes)
            finish();
        else
            current.append(c);
    }
    // The last piece has no semicolon to end it; after a trailing semicolon nothing is left and
    // nothing is added.
    finish();
    return pieces;
}

QDataStream& operator<<(QDataStream& out, const HttpCookie& cookie)
{
    out << cookie.name << cookie.value << cookie.comment << cookie.domain << cookie.maxAge << cookie.path
        << cookie.secure << cookie.version;
    return out;
}

QDataStream& operator>>(QDataStream& in, HttpCookie& cookie)
{
    in >> cookie.name >> cookie.value >> cookie.comment >> cookie.domain >> cookie.maxAge >> cookie.path >>
        cookie.secure >> cookie.version;
    // A short or damaged stream is not reported here; the caller learns of it from the stream's
    // status().
    return in;
}
