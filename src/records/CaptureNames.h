#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The words a capture request uses for its enumerated settings and their codes. Only the
// codes travel further: in the records, to the pad GUI, to the pad library and into the
// document viewer. Each table is built once, on first use, and never changes afterwards, so
// any thread may read it without a lock.

using NameTable = std::map<std::string, std::int32_t>;

// User actions of a pad button; 0 (time-out) and 2 (end of signing) have no name, so a
// request cannot give a button either.
namespace ButtonActionCode {
enum : std::int32_t { TimeoutTriggered = 0, Confirm = 1, EndSigning = 2, Cancel = 3, Retry = 4, RotateScreen = 5 };
}
namespace SignPadWindowCode {
enum : std::int32_t { RenderWindow = 0, SigningWindow = 1 };
}
namespace SignTypeCode {
enum : std::int32_t { None = 0, WithTimeout = 1, WithButtons = 2 };
}
namespace FontStyleCode {
enum : std::int32_t { Regular = 0, Bold = 1, Italic = 2, BoldItalic = 3, Underline = 4 };
}
namespace OptionCode {
enum : std::int32_t {
    ORIENTATION_NORMAL,
    ORIENTATION_REVERSE,
    ALLOW_SIGN_WITH_MOUSE,
    CONSTRAINT_ASPECT_RATIO,
    CONSTRAINT_PLACEMENT,
    CACHE_CONNECTION,
    ZOOM_TO_SIGN,
    SHOW_ZOOM_ON_STU,
    LQ_USE_INERTIA,
    LQ_DONT_USE_INERTIA,
    LQ_FREEMODE,
    LQ_FREEMODEMARKED,
    LQ_CONSTRAINEDMODE,
    LQ_SMOOTH_SCROLL,
    LQ_SMOOTH_SCROLL_OFF,
    CAPTURE_BIOMETRY,
    CONFIRM_ON_LAST_SIGNATURE,
    LQ_BTN_DISPLAY_ZOOMIN,
    LQ_BTN_DISPLAY_ZOOMOUT,
    LQ_BTN_DISPLAY_ZOOMRESET,
    LQ_BTN_DISPLAY_PREVPAGE,
    LQ_BTN_DISPLAY_NEXTPAGE,
    LQ_BTN_DISPLAY_NUMPAGE,
    LQ_BTN_DISPLAY_PREVDOC,
    LQ_BTN_DISPLAY_NEXTDOC,
    LQ_BTN_DISPLAY_NUMDOC,
    LQ_BTN_DISPLAY_SIGN,
    LQ_BTN_DISPLAY_CONFIRM,
    LQ_BTN_DISPLAY_MARK,
    LQ_BTN_DISPLAY_SHOWSIGNATURE,
    LQ_BTN_PREVIEW_ZOOMIN,
    LQ_BTN_PREVIEW_ZOOMOUT,
    LQ_BTN_PREVIEW_ZOOMRESET,
    LQ_BTN_PREVIEW_PREVPAGE,
    LQ_BTN_PREVIEW_NEXTPAGE,
    LQ_BTN_PREVIEW_NUMPAGE,
    LQ_BTN_PREVIEW_PREVDOC,
    LQ_BTN_PREVIEW_NEXTDOC,
    LQ_BTN_PREVIEW_NUMDOC,
    LQ_BTN_PREVIEW_SIGN,
    LQ_BTN_PREVIEW_CONFIRM,
    LQ_BTN_PREVIEW_MARK,
    LQ_BTN_PREVIEW_SHOWSIGNATURE,
    SIGN_BUTTON_POSITION_ONLY,
    count
};
}

namespace CaptureNames {

const NameTable& buttonActions();
const NameTable& signPadWindows();
const NameTable& signTypes();
const NameTable& fontStyles();
const NameTable& signPadLanguages();
const NameTable& optionCodes();

// The code of a name: its UTF-8 bytes matched exactly (case, blanks and all), or nothing.
std::optional<std::int32_t> lookup(const NameTable& table, const QString& name);

// What the pad library is handed: actions 0, 1, 3, 4, 5 kept, every other one "end of
// signing"; styles 1 to 4 kept, every other one regular; everything but position 0 (the
// render window) lies on the signing window.
std::int32_t mapButtonAction(std::int32_t action);
std::int32_t mapFontStyle(std::int32_t style);
bool isOnSigningWindow(std::int32_t position);

}  // namespace CaptureNames
