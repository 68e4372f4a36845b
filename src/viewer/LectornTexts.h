#pragma once

#include <QImage>
#include <QString>

// The viewer's own texts and pictures, by resource number: texts in English, Slovenian and
// Bosnian, chosen by the user interface language (English otherwise); pictures drawn at build
// time.
namespace LectornTexts {

enum : int {
    ResetText = 308,
    SignText = 309,
    ConfirmText = 310,
    MarkText = 311,
    AllSignedText = 312,
    TabletLockedText = 313,
    TabletLockedExplanation = 314,
};

// The text of the number in the user interface language; empty for an unknown number.
QString text(int number);
// The same in the given language ("en", "sl", "bs"; others give English).
QString text(int number, const QString& language);

// The picture of the number at its own size; null when there is none.
QImage picture(int number);

}  // namespace LectornTexts
