#pragma once

#include <string>

class QCoreApplication;

namespace PDF {

class Surface;

// What drawing visible signatures takes, kept apart from the signing library so that a program
// that signs without drawing never loads Qt's GUI library and its fonts: the application object
// that drawing text needs, the drawing surface, and PNG encoding of drawn pixels. A program that
// links the Qt drawing registers it in-process (useQtDrawing, signing/drawing/QtDrawing.h); any
// other program finds it in the module drawingModuleFile beside its executable.
struct DrawingFunctions {
    int version;  // drawingInterfaceVersion
    // An application object that can draw text (a GUI application on Qt's chosen platform).
    QCoreApplication* (*makeApplication)(int& argc, char** argv);
    // A surface as Surface.h describes, at (x, y) of width × height tenths of a millimetre.
    Surface* (*makeSurface)(double x, double y, double width, double height, unsigned char red, unsigned char green,
                            unsigned char blue);
    // RGB rows (width × height × 3 bytes) as a PNG file into png; false when it cannot be encoded.
    bool (*encodePng)(const unsigned char* rgb, int width, int height, std::string& png);
    // Where the drawing code's debug lines go (each one line of text, no line feed).
    void (*setLog)(void (*sink)(const char* line));
};

constexpr int drawingInterfaceVersion = 1;
// The module's file and the name of its one entry: const DrawingFunctions* (void).
extern const char drawingModuleFile[];
extern const char drawingModuleEntry[];

// The drawing functions: the registered ones, else those of the module (loaded on the first
// call). Null when there are none; error then says why.
const DrawingFunctions* drawing(std::string& error);

// Makes functions the ones drawing() answers (null: none registered).
void registerDrawing(const DrawingFunctions* functions);

}  // namespace PDF
