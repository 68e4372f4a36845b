/*
 * Turns the words of a capture request into integer codes and settles which codes are passed on. A
 * caller picks one of the tables and hands it to lookup together with the name; an unknown name
 * yields no code, so the caller decides what that means. The functions at the end work on codes
 * alone, without the tables, and accept any integer: a value they do not list gets a fixed answer
 * instead of an error.
 */
#include "records/CaptureNames.h"

namespace CaptureNames {

const NameTable& buttonActions()
{
    static const NameTable table = {{"CONFIRM", ButtonActionCode::Confirm},
                                    {"CANCEL", ButtonActionCode::Cancel},
                                    {"RETRY", ButtonActionCode::Retry},
                                    {"ROTATE_SCREEN", ButtonActionCode::RotateScreen}};
    return table;
}

const NameTable& signPadWindows()
{
    static const NameTable table = {{"RENDER_WND", SignPadWindowCode::RenderWindow},
                                    {"SIGNING_WND", SignPadWindowCode::SigningWindow}};
    return table;
}

const NameTable& signTypes()
{
    static const NameTable table = {{"WITH_TIMEOUT", SignTypeCode::WithTimeout},
                                    {"WITH_BUTTONS", SignTypeCode::WithButtons}};
    return table;
}

const NameTable& fontStyles()
{
    static const NameTable table = {{"REGULAR", FontStyleCode::Regular},
                                    {"BOLD", FontStyleCode::Bold},
                                    {"ITALIC", FontStyleCode::Italic},
                                    {"BOLDITALIC", FontStyleCode::BoldItalic},
                                    {"UNDERLINE", FontStyleCode::Underline}};
    return table;
}

// The codes here are bare numbers with no enum behind them, so the compiler does not notice one
// that is changed or used twice.
const NameTable& signPadLanguages()
{
    // Index = the catalogue's language index. "LANG_CATALON" is the name requests use.
    static const NameTable table = {
        {"LANG_ENGLISH", 0}, {"LANG_SLOVENIAN", 1}, {"LANG_DANISH", 2},   {"LANG_SPANISH", 3}, {"LANG_CATALON", 4},
        {"LANG_ITALIAN", 5}, {"LANG_POLISH", 6},    {"LANG_CROATIAN", 7}, {"LANG_BOSNIAN", 8}, {"LANG_SERBIAN", 9}};
    return table;
}

// The macro makes the text and the code from one identifier, so the two cannot drift apart and a
// misspelt row does not compile. The codes come from the order of the enum, counted from 0
// (ORIENTATION_REVERSE is 1), not from the order of these rows. An enumerator without a row still
// has its code, but lookup cannot find it by name.
const NameTable& optionCodes()
{
    // clang-format off
#define OPTION(name) {#name, ::OptionCode::name}
    // clang-format on
    static const NameTable table = {
        OPTION(ORIENTATION_NORMAL),
        OPTION(ORIENTATION_REVERSE),
        OPTION(ALLOW_SIGN_WITH_MOUSE),
        OPTION(CONSTRAINT_ASPECT_RATIO),
        OPTION(CONSTRAINT_PLACEMENT),
        OPTION(CACHE_CONNECTION),
        OPTION(ZOOM_TO_SIGN),
        OPTION(SHOW_ZOOM_ON_STU),
        OPTION(LQ_USE_INERTIA),
        OPTION(LQ_DONT_USE_INERTIA),
        OPTION(LQ_FREEMODE),
        OPTION(LQ_FREEMODEMARKED),
        OPTION(LQ_CONSTRAINEDMODE),
        OPTION(LQ_SMOOTH_SCROLL),
        OPTION(LQ_SMOOTH_SCROLL_OFF),
        OPTION(CAPTURE_BIOMETRY),
        OPTION(CONFIRM_ON_LAST_SIGNATURE),
        OPTION(LQ_BTN_DISPLAY_ZOOMIN),
        OPTION(LQ_BTN_DISPLAY_ZOOMOUT),
        OPTION(LQ_BTN_DISPLAY_ZOOMRESET),
        OPTION(LQ_BTN_DISPLAY_PREVPAGE),
        OPTION(LQ_BTN_DISPLAY_NEXTPAGE),
        OPTION(LQ_BTN_DISPLAY_NUMPAGE),
        OPTION(LQ_BTN_DISPLAY_PREVDOC),
        OPTION(LQ_BTN_DISPLAY_NEXTDOC),
        OPTION(LQ_BTN_DISPLAY_NUMDOC),
        OPTION(LQ_BTN_DISPLAY_SIGN),
        OPTION(LQ_BTN_DISPLAY_CONFIRM),
        OPTION(LQ_BTN_DISPLAY_MARK),
        OPTION(LQ_BTN_DISPLAY_SHOWSIGNATURE),
        OPTION(LQ_BTN_PREVIEW_ZOOMIN),
        OPTION(LQ_BTN_PREVIEW_ZOOMOUT),
        OPTION(LQ_BTN_PREVIEW_ZOOMRESET),
        OPTION(LQ_BTN_PREVIEW_PREVPAGE),
        OPTION(LQ_BTN_PREVIEW_NEXTPAGE),
        OPTION(LQ_BTN_PREVIEW_NUMPAGE),
        OPTION(LQ_BTN_PREVIEW_PREVDOC),
        OPTION(LQ_BTN_PREVIEW_NEXTDOC),
        OPTION(LQ_BTN_PREVIEW_NUMDOC),
        OPTION(LQ_BTN_PREVIEW_SIGN),
        OPTION(LQ_BTN_PREVIEW_CONFIRM),
        OPTION(LQ_BTN_PREVIEW_MARK),
        OPTION(LQ_BTN_PREVIEW_SHOWSIGNATURE),
        OPTION(SIGN_BUTTON_POSITION_ONLY),
    };
#undef OPTION
    return table;
}

// A found code may be 0, as for "RENDER_WND", so callers must test whether the optional holds a
// value, not whether the code is non-zero.
std::optional<std::int32_t> lookup(const NameTable& table, const QString& name)
{
    const auto it = table.find(name.toStdString());
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

// EndSigning has no case of its own: 2 reaches the default and stays 2, just as 7 or -1 becomes 2.
std::int32_t mapButtonAction(std::int32_t action)
{
    switch (action) {
        case ButtonActionCode::TimeoutTriggered:
        case ButtonActionCode::Confirm:
        case ButtonActionCode::Cancel:
        case ButtonActionCode::Retry:
        case ButtonActionCode::RotateScreen:
            return action;
        default:
            return ButtonActionCode::EndSigning;
    }
}

// Styles are single codes, not flags to be combined: Bold with Underline, 1 + 4 = 5, reaches the
// default and gives Regular.
std::int32_t mapFontStyle(std::int32_t style)
{
    switch (style) {
        case FontStyleCode::Bold:
        case FontStyleCode::Italic:
        case FontStyleCode::BoldItalic:
        case FontStyleCode::Underline:
            return style;
        default:
            return FontStyleCode::Regular;
    }
}

// Compares with the render window alone, so an undefined position such as 7 or -1 counts as the
// signing window, like 1.
bool isOnSigningWindow(std::int32_t position)
{
    return position != SignPadWindowCode::RenderWindow;
}

}  // namespace CaptureNames
