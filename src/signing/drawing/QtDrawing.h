#pragma once

#include "signing/pdf/Drawing.h"

namespace PDF {

// The drawing functions (signing/pdf/Drawing.h) on Qt's GUI library: a QGuiApplication, the
// SurfaceQt raster, Qt's PNG writer. The module zentrel-drawing.so hands out the same table.
const DrawingFunctions& qtDrawing();

// For programs that link Qt's GUI library anyway: draw in-process, no module needed.
inline void useQtDrawing()
{
    registerDrawing(&qtDrawing());
}

}  // namespace PDF
