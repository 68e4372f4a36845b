#pragma once

#include "viewer/ILectornInterface.h"

// The main program's side of the viewer: the object of libLectorn.so beside the program,
// bound through its only export, GetLectorn, on the first call (the host makes that call on
// the GUI thread at start-up: the library's windows and dialogs belong to the thread that
// loaded it), and handed this program's picture decoding. Null when the library cannot be
// loaded, which is logged once; the program then shows no documents.
ILectornInterface* lectornViewer();

// Whether the viewer is there and has its PDF tools (ILectornInterface::HasPdfTools).
bool lectornHasPdfTools();
