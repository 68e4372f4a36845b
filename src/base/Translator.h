#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// User-visible and API error texts by number from the message catalogue (catalogPath, the
// embedded ":/varnook.msg" once the service has started), in ten languages. A text's key
// is the language index times 1000 plus its number; English texts have the bare number.
//
// Lookup of (language, id, default): the text of the language's key, or the default when
// the key is missing; when that gives an empty text, the English text, or the default.
// So a missing translation yields the caller's default text (callers pass the English
// wording), and the English catalogue text only stands in when the default is empty. A
// value that the INI reader split at unquoted commas is joined again with ", ".
// The catalogue file the translator reads, set by start-up before the first lookup.
extern QString catalogPath;

class Translator : public QObject {
    Q_OBJECT
public:
    // The one instance, built on first use over catalogPath as it is at that moment.
    static Translator& instance();

    // Lookup in currentLanguage.
    static QString translate(int id, const QString& defaultText);
    // Lookup in the given language index (0 to 9).
    static QString translate(int language, int id, const QString& defaultText);

    QString lookup(int language, int id, const QString& defaultText) const;

private:
    explicit Translator(const QString& path);
    QString value(int key, const QString& defaultText) const;

    // The catalogue, read once; never changed afterwards, so any thread may read it.
    QHash<QString, QString> texts;
};

// Language indices: 0 en, 1 sl, 2 da, 3 es, 4 ca, 5 it, 6 pl, 7 hr, 8 bs, 9 sr.
constexpr int languageCount = 10;

// The language of all lookups without an explicit language, one per thread: the default
// GUI language of the process's start; a signing request sets its own language on the
// thread that serves it, for as long as it runs, so that requests served at the same time
// never see each other's language. Work that a request hands to a thread of its own sets
// the language there itself.
extern thread_local int currentLanguage;

// Index of the user's interface language (English for languages without a catalogue
// language). Logs "Default GUI language: %d." with the language identifier when a log is open.
int defaultGuiLanguage();
// defaultGuiLanguage() as it was at the first call (looked up once, without logging again).
int startupGuiLanguage();
// Two-letter code of defaultGuiLanguage().
QString defaultGuiLanguageCode();

// Index of a Windows language identifier (e.g. 0x0406 gives 2, Danish).
int languageIndexForLanguageId(unsigned int languageId);
// Two-letter code of a language index ("en" for indices out of range).
QString languageCode(int index);
