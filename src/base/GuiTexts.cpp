/*
 * Carries texts between UTF-8 std::string callers and the QString-based translator and settings
 * helpers, and maps language numbers outside 1..9 to 0.
 */
#include "base/GuiTexts.h"

#include <QDir>

#include "base/Settings.h"
#include "base/Translator.h"

void guiTranslate(int language, int number, std::string& text)
{
    // The size is passed along, so a null character inside the text does not cut it short.
    const QByteArray utf8 =
        Translator::translate(language, number, QString::fromUtf8(text.data(), int(text.size()))).toUtf8();
    text.assign(utf8.constData(), size_t(utf8.size()));
}

QString guiTranslateText(int language, int number, const QString& defaultText)
{
    return Translator::translate(language, number, defaultText);
}

void guiDataDirectory(std::string& out)
{
    const QByteArray utf8 = QDir::toNativeSeparators(writableDataLocation()).toUtf8();
    out.assign(utf8.constData(), size_t(utf8.size()));
}

int guiLanguageCode(int language)
{
    return language >= 1 && language <= 9 ? language : 0;
}

int guiLanguage()
{
    return guiLanguageCode(defaultGuiLanguage());
}
