/*
 * Converts between INI text and a QSettings map, writing values that plain text cannot carry in
 * "@Name(...)" forms. Reading takes one logical line at a time: nextLine finds its bounds,
 * unescapedKey and unescapedValue undo the escapes, then textValue or listValue picks the type.
 * Writing runs the other way, through valueText for the form and appendText for the escapes. The
 * two directions mirror each other, so an escape, prefix or stream version changed on one side
 * needs the same change on the other. Numbers and booleans are written as plain text and come back
 * as strings.
 */
#include "base/IniCodec.h"

#include <QDataStream>
#include <QDateTime>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QVariant>

namespace {

// Upper case, for the escapes in keys; the escapes in values get lower-case digits from
// QByteArray::number.
const char hexDigits[] = "0123456789ABCDEF";

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller must have checked c with isHexDigit; any other character gives a number without
// meaning.
unsigned hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return unsigned(c - '0');
    if (c >= 'a' && c <= 'f')
        return unsigned(c - 'a' + 10);
    return unsigned(c - 'A' + 10);
}

// ---- Writing

// Letters, digits, "_", "-" and "." stay; "/" (a nested group) becomes "\"; every other
// character is "%XX" (up to U+00FF) or "%UXXXX".
void appendKey(const QString& key, QByteArray& out)
{
    // Because "=" and "\" inside a key are escaped too, the first "=" of a line is the separator
    // and the reader can take each "\" for a "/". The key "a b/c=d" becomes "a%20b\c%3Dd".
    for (const QChar character : key) {
        const ushort c = character.unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                   c == '.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += hexDigits[c >> 4];
            out += hexDigits[c & 0xF];
        } else {
            // The digits go out highest first: U+20AC gives 2, 0, A, C and so "%U20AC". The "U"
            // tells the reader to take four digits instead of two.
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hexDigits[(c >> shift) & 0xF];
        }
    }
}

// Control characters and everything from U+007F escaped (C escapes, else "\x" and lower-case
// hexadecimal; a hexadecimal digit right after such an escape is escaped too, so that it does
// not join it); the whole value quoted when it holds ";", "," or "=" or starts or ends with a
// blank.
void appendText(const QString& text, QByteArray& out)
{
    // out already holds the key and perhaps earlier list elements, so this remembers where an
    // opening quote would have to go.
    const int start = out.size();
    bool quote = false;
    bool escapeDigit = false;
    for (const QChar character : text) {
        const ushort c = character.unicode();
        if (c == ';' || c == ',' || c == '=')
            quote = true;
        // The reader takes as many hexadecimal digits as follow "\x", so U+0001 before "AB" is
        // written "\x1\x41\x42". The flag stays set through the continue, which is why the "B" is
        // escaped as well.
        if (escapeDigit && c < 0x80 && isHexDigit(char(c))) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeDigit = false;
        switch (c) {
            case '\0':
                out += "\\0";
                escapeDigit = true;
                break;
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            case '"':
            case '\\':
                out += '\\';
                out += char(c);
                break;
            default:
                // This keeps the output pure ASCII, so it reads the same as Latin-1 and as UTF-8.
                // A character beyond U+FFFF goes out as its two surrogates, each in an escape of
                // its own.
                if (c <= 0x1F || c >= 0x7F) {
                    out += "\\x" + QByteArray::number(c, 16);
                    escapeDigit = true;
                } else {
                    out += char(c);
                }
        }
    }
    // Without quotes, ";" would end the line in nextLine, "," would split the value into a list,
    // and unescapedValue would strip blanks at either end. The size test guards the look at the
    // first and last character when the text is empty.
    if (quote || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// Each streamed byte becomes one character from U+0000 to U+00FF, so toLatin1 in streamedValue
// gets the same bytes back. The version fixes the layout of the stream and has to match the one
// textValue uses for the same prefix.
QString streamedText(const char* prefix, const QVariant& value, QDataStream::Version version)
{
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(version);
        stream << value;
    }
    return QLatin1String(prefix) + QLatin1String(bytes.constData(), bytes.size()) + QLatin1Char(')');
}

QString valueText(const QVariant& value)
{
    switch (value.userType()) {
        case QMetaType::UnknownType:
            return QStringLiteral("@Invalid()");
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            return QLatin1String("@ByteArray(") + QLatin1String(bytes.constData(), bytes.size()) + QLatin1Char(')');
        }
        case QMetaType::QString:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Bool:
        case QMetaType::Double:
        case QMetaType::QKeySequence: {
            const QString text = value.toString();
            // Tested before the leading "@", because textValue takes what stands inside
            // "@String(...)" as it is: an "@" doubled there would stay doubled.
            if (text.contains(QChar::Null))
                return QLatin1String("@String(") + text + QLatin1Char(')');
            // A text that starts with "@" would read as one of the forms here.
            return text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
        }
        case QMetaType::QRect: {
            const QRect r = value.toRect();
            // argumentsOf splits this at the blanks, and textValue hands the numbers to QRect in
            // the same order: x, y, width, height.
            return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
        }
        case QMetaType::QSize: {
            const QSize s = value.toSize();
            return QString::asprintf("@Size(%d %d)", s.width(), s.height());
        }
        case QMetaType::QPoint: {
            const QPoint p = value.toPoint();
            return QString::asprintf("@Point(%d %d)", p.x(), p.y());
        }
        case QMetaType::QDateTime:
            return streamedText("@DateTime(", value, QDataStream::Qt_5_6);
        default:
            return streamedText("@Variant(", value, QDataStream::Qt_4_0);
    }
}

void appendValue(const QVariant& value, QByteArray& out)
{
    // A list of one element other than a string list is written as that element.
    const bool isList = value.userType() == QMetaType::QStringList ||
                        (value.userType() == QMetaType::QVariantList && value.toList().size() != 1);
    // A QVariantList of one element comes through here whole. valueText has no case of its own for
    // it, so it takes the "@Variant(" form and reads back as a list of one.
    if (!isList) {
        appendText(valueText(value), out);
        return;
    }
    const QVariantList items = value.toList();
    // An empty list reads back as an invalid value. With nothing written after the "=", it would
    // read back as an empty text.
    if (items.isEmpty()) {
        out += "@Invalid()";
        return;
    }
    // A string list of one element gets no comma and so reads back as a plain text, not as a list.
    for (int i = 0; i < items.size(); ++i) {
        if (i != 0)
            out += ", ";
        // Each element is escaped and quoted by itself, so a comma inside one does not split it.
        // The blank written after the separating comma is skipped again by unescapedValue.
        appendText(valueText(items.at(i)), out);
    }
}

// ---- Reading

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The characters at which nextLine has to stop and decide. One missing here would be passed over
// as plain text, even with a branch for it there.
bool isSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// The next logical line from pos: its start and length (leading blanks, empty lines and
// comment lines skipped; a line break inside quotes or after "\" continues it) and the first
// "=" outside quotes (-1: none). False at the end of the text.
bool nextLine(const QByteArray& data, int& pos, int& start, int& length, int& equals)
{
    const int size = data.size();
    bool inQuotes = false;
    equals = -1;
    start = pos;
    // Line breaks count as blanks, so empty lines and the break that ended the previous line are
    // passed here.
    while (start < size && isSpace(data.at(start)))
        ++start;
    int i = start;
    while (i < size) {
        while (i < size && !isSpecial(data.at(i)))
            ++i;
        if (i == size)
            break;
        // From here on i stands one past c, so i == start + 1 means that c is the first character
        // of the line.
        const char c = data.at(i++);
        if (c == '=') {
            // In "a=b=c" the first "=" separates and the second belongs to the value.
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                // The break is left for the next call, which skips it as a blank. Inside quotes
                // neither branch is taken and the line goes on, so a quote that is never closed
                // draws in the rest of the text.
                --i;
                break;
            }
        } else if (c == '\\') {
            if (i < size) {
                // The escaped character is passed over unexamined, so an escaped quote does not
                // toggle inQuotes and an escaped line break does not end the line. A two-character
                // break counts as one.
                const char escaped = data.at(i++);
                if (i < size) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (i == start + 1) {  // ";" starting a line: a comment
            while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                ++i;
            while (i < size && isSpace(data.at(i)))
                ++i;
            start = i;
        } else if (!inQuotes) {  // ";" ends the line
            // Leaves pos on the ";", so the next call finds it at the start of its line and skips
            // the rest as a comment: "a=1;note" yields "a=1", then the line below it.
            --i;
            break;
        }
    }
    pos = i;
    length = i - start;
    return length > 0;
}

QString unescapedKey(const QByteArray& data, int from, int to)
{
    QString key;
    int i = from;
    while (i < to) {
        const char c = data.at(i);
        if (c == '\\') {
            key += QLatin1Char('/');
            ++i;
            continue;
        }
        // A "%" in last place stands for itself. Sorting that out first also keeps data.at(first)
        // below inside the key.
        if (c != '%' || i == to - 1) {
            key += QLatin1Char(c);
            ++i;
            continue;
        }
        int first = i + 1;
        int digits = 2;
        if (data.at(first) == 'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        // Too few digits leave ok false, as wrong ones do, and the "%" is then kept as text: "%41"
        // gives "A" and "%U20AC" gives U+20AC, but "5%zz" stays as written.
        const int code = first + digits <= to ? data.mid(first, digits).toInt(&ok, 16) : 0;
        if (!ok) {
            key += QLatin1Char('%');
            ++i;
            continue;
        }
        key += QChar(ushort(code));
        i = first + digits;
    }
    return key;
}

void chopBlanks(QString& text, int limit)
{
    int n = text.size();
    while (n > limit && (text.at(n - 1) == QLatin1Char(' ') || text.at(n - 1) == QLatin1Char('\t')))
        --n;
    text.truncate(n);
}

// The value between from and to: quoted parts, escapes (C escapes, "\x" hexadecimal, octal,
// an escaped line break), and commas outside quotes, which make it a list. True for a list
// (in list), false for one text (in value).
bool unescapedValue(const QByteArray& data, int from, int to, bool utf8, QString& value, QStringList& list)
{
    // The null character has no entry: "\0" goes through the octal branch below.
    static const char simpleEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                            {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                            {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    int i = from;
    const auto skipBlanks = [&] {
        while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
            ++i;
    };
    skipBlanks();
    // Blanks after this length are the line's, not the value's (escaped characters stay).
    int keep = value.size();
    bool endedInEscape = false;
    while (i < to && !endedInEscape) {
        const char c = data.at(i);
        if (c == '\\') {
            ++i;
            if (i >= to) {
                endedInEscape = true;
                break;
            }
            const char e = data.at(i++);
            bool simple = false;
            for (const auto& escape : simpleEscapes) {
                if (e == escape[0]) {
                    value += QLatin1Char(escape[1]);
                    simple = true;
                    break;
                }
            }
            if (simple) {
                // Raising keep protects the character just decoded from chopBlanks. With "a\t" and
                // a plain blank at the end of the line, keep is 2, so the blank goes and the tab
                // stays.
                keep = value.size();
                continue;
            }
            if (e == 'x' || (e >= '0' && e <= '7')) {
                const bool hex = e == 'x';
                if (hex && i >= to) {
                    endedInEscape = true;
                    break;
                }
                if (hex && !isHexDigit(data.at(i))) {
                    keep = value.size();  // "\x" without digits is dropped
                    continue;
                }
                // An octal escape has its first digit in e already, while "\x" starts from
                // nothing: "\101" runs through 1, 8 and 65 and gives "A", "\x41" through 4 and 65.
                unsigned code = hex ? 0 : unsigned(e - '0');
                while (i < to && (hex ? isHexDigit(data.at(i)) : (data.at(i) >= '0' && data.at(i) <= '7'))) {
                    code = hex ? (code << 4) + hexValue(data.at(i)) : (code << 3) + unsigned(data.at(i) - '0');
                    ++i;
                }
                // The number of digits is not limited, but only the low 16 bits count: "\x120ac"
                // gives U+20AC, just as "\x20ac" does.
                value += QChar(ushort(code & 0xFFFF));
                // keep has not been raised yet, so the flag has to prevent the final chop: the
                // blank that "\x20" gives at the end of a line belongs to the value.
                if (i >= to) {
                    endedInEscape = true;
                    break;
                }
                keep = value.size();
                continue;
            }
            // A two-character line break counts as one, as in nextLine; otherwise its second half
            // would land in the value.
            if ((e == '\n' || e == '\r') && i < to) {
                const char next = data.at(i);
                if ((next == '\n' || next == '\r') && next != e)
                    ++i;
            }
            // Any other escaped character is dropped.
            keep = value.size();
            continue;
        }
        if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                // Once quoted is set nothing is chopped any more, so the blanks between a closing
                // quote and the next comma or the line's end must be skipped here.
                skipBlanks();
                keep = value.size();
            }
            continue;
        }
        if (c == ',' && !inQuotes) {
            if (!quoted)
                chopBlanks(value, keep);
            if (!isList) {
                isList = true;
                list.clear();
            }
            list.append(value);
            // The next element starts afresh. A keep left over from a longer element would protect
            // trailing blanks that belong to the line.
            value.clear();
            quoted = false;
            ++i;
            skipBlanks();
            keep = 0;
            continue;
        }
        // The search starts one past i, so a comma inside quotes, which stopped the previous run,
        // opens this one as plain text. Decoding a whole run at once keeps the bytes of a UTF-8
        // character together; the three stop characters are ASCII and cannot occur within one.
        int j = i + 1;
        while (j < to && data.at(j) != '\\' && data.at(j) != '"' && data.at(j) != ',')
            ++j;
        value +=
            utf8 ? QString::fromUtf8(data.constData() + i, j - i) : QString::fromLatin1(data.constData() + i, j - i);
        i = j;
    }
    if (!endedInEscape && !quoted)
        chopBlanks(value, keep);
    // The last element has no comma to close it. For "a," it is empty, which makes a list of two.
    if (isList)
        list.append(value);
    return isList;
}

QStringList argumentsOf(const QString& text, int from)
{
    // "@Rect(1 2 3 4)": the blank-separated numbers between the parentheses.
    return text.mid(from, text.size() - from - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QVariant streamedValue(const QString& text, int from, QDataStream::Version version)
{
    // The closing ")" goes into the bytes too; the stream takes one value and leaves it unread.
    QByteArray bytes = text.mid(from).toLatin1();
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    stream.setVersion(version);
    QVariant value;
    stream >> value;
    return value;
}

QVariant textValue(const QString& text)
{
    if (!text.startsWith(QLatin1Char('@')))
        return text;
    // An unknown name, or a wrong number of arguments as in "@Rect(1 2)", falls through all the
    // branches and stays a text.
    if (text.endsWith(QLatin1Char(')'))) {
        // The offset is the length of the prefix, and the length taken leaves out prefix and ")":
        // "@ByteArray(ab)" has 14 characters, so 2 are taken from position 11.
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return text.mid(11, text.size() - 12).toLatin1();
        if (text.startsWith(QLatin1String("@String(")))
            return text.mid(8, text.size() - 9);
        if (text.startsWith(QLatin1String("@Variant(")))
            return streamedValue(text, 9, QDataStream::Qt_4_0);
        if (text.startsWith(QLatin1String("@DateTime(")))
            return streamedValue(text, 10, QDataStream::Qt_5_6);
        if (text.startsWith(QLatin1String("@Rect("))) {
            const QStringList a = argumentsOf(text, 6);
            if (a.size() == 4)
                return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
        } else if (text.startsWith(QLatin1String("@Size("))) {
            const QStringList a = argumentsOf(text, 6);
            if (a.size() == 2)
                return QSize(a[0].toInt(), a[1].toInt());
        } else if (text.startsWith(QLatin1String("@Point("))) {
            const QStringList a = argumentsOf(text, 7);
            if (a.size() == 2)
                return QPoint(a[0].toInt(), a[1].toInt());
        } else if (text == QLatin1String("@Invalid()")) {
            return QVariant();
        }
    }
    // Undoes the doubling in valueText: "@@Rect(1 2 3 4)" matches no prefix above and comes back
    // as the text "@Rect(1 2 3 4)".
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    return text;
}

QVariant listValue(const QStringList& items)
{
    // A list of plain texts stays a string list ("@@" unescaped); one element in any other
    // form makes every element a value of its own.
    QStringList texts = items;
    for (QString& text : texts) {
        if (!text.startsWith(QLatin1Char('@')))
            continue;
        if (text.size() >= 2 && text.at(1) == QLatin1Char('@')) {
            text.remove(0, 1);
            continue;
        }
        // Built from items, not from texts, where earlier elements have already lost an "@".
        // textValue removes it itself; given the shortened form of "@@Size(1 2)", it would make a
        // size out of a text.
        QVariantList values;
        values.reserve(items.size());
        for (const QString& item : items)
            values.append(textValue(item));
        return values;
    }
    return texts;
}

}  // namespace

void IniCodec::read(const QByteArray& text, QSettings::SettingsMap& map)
{
    // Bytes outside escapes are Latin-1 characters; after a UTF-8 byte order mark the values'
    // bytes are UTF-8 (the keys' stay Latin-1, the mark itself included, as Qt reads them).
    const bool utf8 = text.startsWith("\xEF\xBB\xBF");
    int pos = 0;
    QString section;  // "" or "name/"
    int start = 0;
    int length = 0;
    int equals = -1;
    while (nextLine(text, pos, start, length, equals)) {
        if (text.at(start) == '[') {
            // The search runs through the whole text, so a "]" beyond this line is not the
            // header's own; the name then goes to the end of the line.
            const int close = text.indexOf(']', start);
            const QByteArray name = (close == -1 || close >= start + length ? text.mid(start + 1, length - 1)
                                                                            : text.mid(start + 1, close - start - 1))
                                        .trimmed();
            // Keys under "[General]" get no prefix. A section really called "General" is therefore
            // spelled "[%General]", and copying from the second character keeps its upper and
            // lower case.
            if (qstricmp(name.constData(), "general") == 0) {
                section.clear();
            } else if (qstricmp(name.constData(), "%general") == 0) {
                section = QLatin1String(name.constData() + 1) + QLatin1Char('/');
            } else {
                section = unescapedKey(name, 0, name.size()) + QLatin1Char('/');
            }
            continue;
        }
        if (equals == -1)
            continue;  // neither "key=value" nor a section
        int keyEnd = equals;
        while (keyEnd > start && (text.at(keyEnd - 1) == ' ' || text.at(keyEnd - 1) == '\t'))
            --keyEnd;
        // A key that occurs twice keeps its last value, and a section named twice adds to the same
        // keys.
        const QString key = section + unescapedKey(text, start, keyEnd);
        QString value;
        QStringList list;
        if (unescapedValue(text, equals + 1, start + length, utf8, value, list))
            map.insert(key, listValue(list));
        else
            map.insert(key, textValue(value));
    }
}

QByteArray IniCodec::write(const QSettings::SettingsMap& map)
{
    // Keys by section (the text before the first "/"), sections by name, General first.
    QMap<QString, QSettings::SettingsMap> sections;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // "a/b/c" goes to section "a" as "b/c", which appendKey writes as "b\c". A key without "/"
        // goes to the section with the empty name, which the map sorts first.
        const int slash = it.key().indexOf(QLatin1Char('/'));
        const QString section = slash == -1 ? QString() : it.key().left(slash);
        const QString key = slash == -1 ? it.key() : it.key().mid(slash + 1);
        sections[section].insert(key, it.value());
    }
    QByteArray out;
    bool first = true;
    for (auto section = sections.constBegin(); section != sections.constEnd(); ++section) {
        QByteArray name;
        appendKey(section.key(), name);
        // Case is ignored as in read, where a plain "[general]" would cost the keys their section.
        if (name.isEmpty())
            name = "[General]";
        else if (qstricmp(name.constData(), "general") == 0)
            name = "[%General]";
        else
            name = '[' + name + ']';
        if (!first)
            out += '\n';
        first = false;
        out += name + '\n';
        for (auto entry = section->constBegin(); entry != section->constEnd(); ++entry) {
            appendKey(entry.key(), out);
            out += '=';
            appendValue(entry.value(), out);
            out += '\n';
        }
    }
    return out;
}
