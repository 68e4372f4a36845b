#pragma once

#include <QByteArray>
#include <QList>

class QDataStream;

// One cookie as the server sends it in a "Set-Cookie" header: name, value and the
// attributes, its header text, a parser for that text and a stream form.
class HttpCookie {
public:
    HttpCookie() = default;
    HttpCookie(const QByteArray& name, const QByteArray& value, int maxAge, const QByteArray& path,
               const QByteArray& comment, const QByteArray& domain, bool secure);
    // Parses the text of a "Set-Cookie" header.
    explicit HttpCookie(const QByteArray& headerText);

    QByteArray toHeaderValue() const;

    // Splits at ";" outside double quotes; the quotes are dropped, pieces trimmed, empty
    // pieces left out.
    static QList<QByteArray> splitAttributes(const QByteArray& text);

    QByteArray getName() const { return name; }
    void setName(const QByteArray& v) { name = v; }
    QByteArray getValue() const { return value; }
    void setValue(const QByteArray& v) { value = v; }
    QByteArray getComment() const { return comment; }
    void setComment(const QByteArray& v) { comment = v; }
    QByteArray getDomain() const { return domain; }
    void setDomain(const QByteArray& v) { domain = v; }
    int getMaxAge() const { return maxAge; }
    void setMaxAge(int v) { maxAge = v; }
    QByteArray getPath() const { return path; }
    void setPath(const QByteArray& v) { path = v; }
    bool getSecure() const { return secure; }
    void setSecure(bool v) { secure = v; }
    int getVersion() const { return version; }

    friend QDataStream& operator<<(QDataStream& out, const HttpCookie& cookie);
    friend QDataStream& operator>>(QDataStream& in, HttpCookie& cookie);

private:
    QByteArray name;
    QByteArray value;
    QByteArray comment;
    QByteArray domain;
    qint32 maxAge = 0;  // 0: no "Max-Age" attribute
    QByteArray path;
    bool secure = false;
    qint32 version = 1;
};
