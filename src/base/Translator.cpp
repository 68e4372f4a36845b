/*
 * Looks up message texts by number in a catalogue read once into a hash, and turns the user's
 * interface language into the index those lookups use. The static translate functions go to the
 * single instance, where lookup forms the key and value reads it. Each thread keeps its own
 * language index in currentLanguage. catalogPath has to be set before the first call of instance;
 * later changes have no effect.
 */
#include "base/Translator.h"

#include <QSettings>
#include <QStringList>

#include "base/LogFormat.h"
#include "platform/locale/Locale.h"

// The catalogue lives in a static library; registering its resource here makes sure the
// linker keeps it and that ":/varnook.msg" exists before the first lookup.
static void registerCatalogueResource()
{
    // Qt's macro declares a function and cannot be used inside a namespace, so this wrapper has to
    // stay at global scope.
    Q_INIT_RESOURCE(varnook);
}

int startupGuiLanguage()
{
    // A local static is initialised once even when several threads arrive together.
    static const int language = defaultGuiLanguage();
    return language;
}

// A new thread starts from the cached start-up language and does not inherit the value of the
// thread that created it.
thread_local int currentLanguage = startupGuiLanguage();

namespace {

// The order must match the indices that languageIndexForLanguageId returns; a missing entry would
// leave a null pointer at the end.
const char* const kLanguageCodes[languageCount] = {"en", "sl", "da", "es", "ca", "it", "pl", "hr", "bs", "sr"};

}  // namespace

// Identifiers are compared whole, so a regional variant that is not listed gives 0 (English) even
// if its base language is known.
int languageIndexForLanguageId(unsigned int id)
{
    switch (id) {
        case 0x0424:
            return 1;
        case 0x0406:
            return 2;
        case 0x080A:
        case 0x0C0A:
            return 3;
        case 0x0403:
            return 4;
        case 0x0410:
            return 5;
        case 0x0415:
            return 6;
        case 0x001A:
        case 0x041A:
        case 0x101A:
            return 7;
        case 0x141A:
        case 0x201A:
        case 0x641A:
        case 0x681A:
        case 0x781A:
            return 8;
        case 0x081A:
        case 0x0C1A:
        case 0x181A:
        case 0x1C1A:
        case 0x241A:
        case 0x281A:
        case 0x2C1A:
        case 0x301A:
        case 0x6C1A:
        case 0x701A:
        case 0x7C1A:
            return 9;
        default:
            return 0;
    }
}

QString languageCode(int index)
{
    if (index < 0 || index >= languageCount)
        index = 0;
    return QString::fromLatin1(kLanguageCodes[index]);
}

int defaultGuiLanguage()
{
    const unsigned int id = Platform::Locale::userUiLanguageId();
    // Into the log only: every program asks at start-up, before any log is open, and none of
    // them is to print it on its standard error.
    logFormat(QtDebugMsg, "Default GUI language: %u.", id);
    return languageIndexForLanguageId(id);
}

QString defaultGuiLanguageCode()
{
    return languageCode(defaultGuiLanguage());
}

Translator::Translator(const QString& path)
{
    registerCatalogueResource();
    QSettings catalogue(path, QSettings::IniFormat);
    const QStringList keys = catalogue.allKeys();
    // A value without commas converts to a list of one element, which join leaves unchanged.
    for (const QString& key : keys)
        texts.insert(key, catalogue.value(key).toStringList().join(QStringLiteral(", ")));
}

QString catalogPath = QStringLiteral("messages.msg");

Translator& Translator::instance()
{
    static Translator translator(catalogPath);
    return translator;
}

QString Translator::translate(int id, const QString& defaultText)
{
    return instance().lookup(currentLanguage, id, defaultText);
}

QString Translator::translate(int language, int id, const QString& defaultText)
{
    return instance().lookup(language, id, defaultText);
}

QString Translator::value(int key, const QString& defaultText) const
{
    return texts.value(QString::number(key), defaultText);
}

QString Translator::lookup(int language, int id, const QString& defaultText) const
{
    // Language 2 and id 15 give key 2015, with 15 as the second try. Keys of different languages
    // stay distinct only for ids below 1000.
    QString text = value(language * 1000 + id, defaultText);
    if (text.isEmpty())
        text = value(id, defaultText);
    return text;
}
