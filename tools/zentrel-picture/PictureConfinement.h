#pragma once

#include <QString>

// Keeps the decoder to the picture it was handed: once what decoding needs is loaded (every
// picture plug-in, and the fonts an SVG text is drawn with), the process opens no file and makes
// no socket. A picture that still tries (an SVG naming a file in a form the textual check did not
// see) is refused naming what it tried to open.
class PictureConfinement {
public:
    // Loads what decoding needs and confines the process; false with error when the system
    // refused, and then no picture may be decoded.
    static bool enter(QString& error);

    // What the picture decoded since the last call tried to open outside itself; a null string
    // when nothing.
    static QString refusedReference();
};
