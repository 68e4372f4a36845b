#include "capture/LongJsonTexts.h"

#include <QJsonParseError>
#include <QJsonValue>
#include <QRandomGenerator>
#include <algorithm>
#include <cstring>

namespace {

thread_local const LongJsonTexts* inScope = nullptr;

constexpr unsigned char firstPrintable = 0x20;
constexpr unsigned char lastPrintable = 0x7E;
// Bytes checked in one step of printablePlain: a fixed count lets the compiler check them
// side by side in vector registers.
constexpr int block = 64;
// The most digits a marker's index takes.
constexpr int indexDigits = 10;

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Every byte printable ASCII, none a backslash: the JSON form of the text is the text. Bytes
// below the printable ones wrap around to above them, so the highest byte less the first
// printable one tells.
bool printablePlain(const char* text, int size)
{
    const auto offset = [](char c) {
        return static_cast<unsigned char>(static_cast<unsigned char>(c) - firstPrintable);
    };
    constexpr unsigned char highestOffset = lastPrintable - firstPrintable;
    int at = 0;
    for (; at + block <= size; at += block) {
        unsigned char highest = 0;
        for (int i = 0; i < block; ++i)
            highest = std::max(highest, offset(text[at + i]));
        if (highest > highestOffset)
            return false;
    }
    for (; at < size; ++at) {
        if (offset(text[at]) > highestOffset)
            return false;
    }
    return std::memchr(text, '\\', std::size_t(size)) == nullptr;
}

const char* findByte(const char* from, const char* end, char byte)
{
    return from < end ? static_cast<const char*>(std::memchr(from, byte, std::size_t(end - from))) : nullptr;
}

}  // namespace

LongJsonTexts::LongJsonTexts(const QByteArray& body) : body(body)
{
    scan();
    if (texts.empty())
        return;
    const QByteArray random = QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
    markerJson = "\\u0001long text " + random + ' ';
    markerText = QChar(1) + QStringLiteral("long text ") + QString::fromLatin1(random) + QLatin1Char(' ');
    int reserve = body.size();
    for (const Span& text : texts)
        reserve -= text.size;
    skeleton.reserve(reserve + count() * (markerJson.size() + indexDigits));
    int from = 0;
    for (int i = 0; i < count(); ++i) {
        skeleton.append(body.constData() + from, texts[i].offset - from);
        skeleton.append(marker(i));
        from = texts[i].offset + texts[i].size;
    }
    skeleton.append(body.constData() + from, body.size() - from);
}

void LongJsonTexts::scan()
{
    const char* const begin = body.constData();
    const char* const end = begin + body.size();
    const char* next = begin;
    // Outside strings, JSON has no quote: each quote found from here opens a string.
    while (const char* open = findByte(next, end, '"')) {
        const char* const start = open + 1;
        const char* quote = findByte(start, end, '"');
        if (quote == nullptr)
            return;  // unterminated: the parser says so
        const int size = int(quote - start);
        if (size >= minimumLength && printablePlain(start, size)) {
            next = quote + 1;
            const char* after = next;
            while (after < end && isJsonSpace(*after))
                ++after;
            if (after == end || *after != ':')
                texts.push_back({int(start - begin), size});
            continue;
        }
        // An escape takes the character after its backslash, a quote too; each byte is searched
        // once however many escapes the string holds.
        const char* from = start;
        while (const char* backslash = findByte(from, quote, '\\')) {
            from = backslash + 2;
            if (from > quote) {
                quote = findByte(from, end, '"');
                if (quote == nullptr)
                    return;
            }
        }
        next = quote + 1;
    }
}

QByteArray LongJsonTexts::marker(int index) const
{
    return markerJson + QByteArray::number(index);
}

QJsonDocument LongJsonTexts::parse(QJsonParseError& error) const
{
    if (!texts.empty()) {
        QJsonDocument document = QJsonDocument::fromJson(skeleton, &error);
        if (error.error == QJsonParseError::NoError)
            return document;
    }
    return QJsonDocument::fromJson(body, &error);
}

const LongJsonTexts::Span* LongJsonTexts::find(const QString& string) const
{
    if (texts.empty() || !string.startsWith(markerText))
        return nullptr;
    const QStringRef index = string.midRef(markerText.size());
    bool ok = false;
    const uint at = index.toUInt(&ok, 10);
    // The index as written in the marker, and no other spelling of it.
    if (!ok || at >= texts.size() || index != QString::number(at))
        return nullptr;
    return &texts[at];
}

LongJsonTexts::Scope::Scope(const LongJsonTexts& texts) : previous(inScope)
{
    inScope = &texts;
}

LongJsonTexts::Scope::~Scope()
{
    inScope = previous;
}

const LongJsonTexts* LongJsonTexts::current()
{
    return inScope;
}

QString LongJsonTexts::text(const QJsonValue& value)
{
    QString string = value.toString();
    if (const LongJsonTexts* texts = current()) {
        if (const Span* span = texts->find(string))
            return QString::fromLatin1(texts->body.constData() + span->offset, span->size);
    }
    return string;
}

std::string LongJsonTexts::utf8(const QJsonValue& value)
{
    const QString string = value.toString();
    if (const LongJsonTexts* texts = current()) {
        if (const Span* span = texts->find(string))
            return std::string(texts->body.constData() + span->offset, std::size_t(span->size));
    }
    return string.toStdString();
}

PictureText LongJsonTexts::picture(const QJsonValue& value)
{
    const QString string = value.toString();
    if (const LongJsonTexts* texts = current()) {
        if (const Span* span = texts->find(string))
            return PictureText::within(texts->body, span->offset, span->size);
    }
    return string.toStdString();
}

std::u16string LongJsonTexts::utf16(const QJsonValue& value)
{
    return text(value).toStdU16String();
}
