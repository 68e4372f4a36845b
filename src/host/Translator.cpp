/*
 * Hands back the caller's default text, whatever the number.
 */
#include "host/Translator.h"

QString Translator::translate(int, const QString& defaultText)
{
    return defaultText;
}
