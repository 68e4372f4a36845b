#pragma once

// A place on a window or a page (JSON object with keys "x", "y", "w", "h"). A rectangle the
// request leaves out stays at zero unless its owner gives it another start.
struct Rectangle {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
};
