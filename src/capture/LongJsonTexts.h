#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "records/PictureText.h"

class QJsonValue;
struct QJsonParseError;

// The long plain texts of a request body (pictures and documents in Base64, many MB each), kept
// out of the JSON parser: Qt would copy each of them into a document of its own and convert it to
// UTF-16, and a reader back again, for text that is already what the reader wants.
//
// One pass over the body as JSON text (escapes honoured) finds every string value, not key, of at
// least minimumLength bytes that holds printable ASCII (0x20-0x7E) only and no backslash: text
// whose JSON form is its value. Each is replaced by a short marker in a skeleton of the body,
// which Qt parses instead; every other byte of the body stays as it is, so that keys, numbers,
// nesting, duplicate keys and key order come out as from the body itself. A marker holds a
// control character, a random value drawn for this body and the text's index: a body cannot
// forge one, and a string that looks like a marker of another value is an ordinary string.
//
// The readers of string values (text(), utf8(), utf16(), picture()) give back the original text
// of a marker of the texts in scope on their thread (Scope): markers must not leave the process,
// so whatever sends a body on sends the body itself.
class LongJsonTexts {
public:
    // The least length in bytes of a text taken out of the body.
    static constexpr int minimumLength = 64 * 1024;

    // Scans the body; holds it (shared, not copied) for as long as this lives: the texts are
    // views into it.
    explicit LongJsonTexts(const QByteArray& body);
    LongJsonTexts(const LongJsonTexts&) = delete;
    LongJsonTexts& operator=(const LongJsonTexts&) = delete;

    // The body as a JSON document, its long texts as markers. A skeleton that does not parse
    // gives way to the body itself: the error is the one Qt gives for the body.
    QJsonDocument parse(QJsonParseError& error) const;
    // How many texts were taken out.
    int count() const { return int(texts.size()); }

    // Puts texts in scope on this thread for its lifetime (the previous ones come back after).
    class Scope {
    public:
        explicit Scope(const LongJsonTexts& texts);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const LongJsonTexts* previous;
    };
    // The texts in scope on this thread, or nullptr.
    static const LongJsonTexts* current();

    // A string value as the body holds it: the original text for a marker of the texts in scope,
    // the string otherwise; empty for a value that is no string.
    static QString text(const QJsonValue& value);
    // The same in UTF-8; a marker's text is copied once, straight from the body.
    static std::string utf8(const QJsonValue& value);
    static std::u16string utf16(const QJsonValue& value);
    // The same as a picture's text: a marker's text shares the body rather than being copied.
    static PictureText picture(const QJsonValue& value);

private:
    // A text's bytes between its quotes, in the body.
    struct Span {
        int offset;
        int size;
    };

    // The text a string stands for, or nullptr when it is no marker of these texts.
    const Span* find(const QString& string) const;
    QByteArray marker(int index) const;
    void scan();

    const QByteArray body;
    std::vector<Span> texts;
    // The markers' common start in the skeleton's JSON and as a parsed string.
    QByteArray markerJson;
    QString markerText;
    QByteArray skeleton;
};
