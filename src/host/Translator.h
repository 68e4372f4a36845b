#pragma once

#include <QString>

// User texts by number from the message catalogue, in the current language.
class Translator {
public:
    static QString translate(int id, const QString& defaultText);
};
