#pragma once

#include <QSize>

// The size rules of the preview on the PC screen, shared by the preview and its placeholder on
// the other side of a session.
namespace PreviewSize {

// The side of the square a preview takes when the display's size cannot be right.
constexpr int DefaultSide = 400;

// The preview's width on screen 0: 0.7 of the screen's width, within the preview width limit,
// at least 200 pixels; the height in the screen's proportions, 0 when the screen has no area.
// Width 0 without a screen.
QSize onScreen0();

// A display of displaySize shown previewWidth wide: its height scaled alike, and the scale
// (preview pixels per display pixel). False when the display's size cannot be right: no side
// above 199 (compared unsigned, so a negative side counts as large), or no width to scale by.
bool scaledToWidth(QSize displaySize, int previewWidth, QSize& size, double& scale);

}  // namespace PreviewSize
