#pragma once

#include <QString>
#include <string>

// Plain GUI services for the signing library, the crypto providers and the request parsers:
// catalogue texts in a given language, language numbers and the writable data folder.
// Callable from any thread; none of them touches a widget.

// Replaces text with the catalogue text of number in language (0..9), text being the default.
void guiTranslate(int language, int number, std::string& text);

// The same lookup as a QString.
QString guiTranslateText(int language, int number, const QString& defaultText);

// The writable application-data folder with native separators, UTF-8.
void guiDataDirectory(std::string& out);

// The user's default UI language as a library language number: 1..9, anything else 0.
int guiLanguage();

// The GUI language index for a library language number: 1..9 unchanged, anything else 0.
int guiLanguageCode(int language);
