// The entry of the module zentrel-drawing.so: the Qt drawing functions for programs that do not
// link Qt's GUI library themselves.
#include "signing/drawing/QtDrawing.h"

extern "C" __attribute__((visibility("default"))) const PDF::DrawingFunctions* zentrelDrawingFunctions()
{
    return &PDF::qtDrawing();
}
