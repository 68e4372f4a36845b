#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "records/Button.h"
#include "records/Image.h"
#include "records/Label.h"
#include "records/Rectangle.h"

// A signature capture as requested: the signing window, its pictures, buttons and texts, pen
// and colours, language and options; the fields from viewerWindowWidth on are the document
// viewer's and are set from the INI group "lectorn" before each request is read.
struct Configuration {
    std::int32_t signingType = 0;  // SignType code, 0 none
    std::int32_t signTimeout = 0;
    Image backgroundImage;
    Image postSignImage;
    Image renderWndBackgroundImage;
    std::int32_t postSignTimeout = 0;  // ms
    Image idleImage;
    std::vector<Button> buttons;
    std::vector<Label> textFields;
    Rectangle signingArea;
    Rectangle renderArea;
    double penWidth = 1.0;
    std::int32_t penColor = 0;          // 0xRRGGBB
    std::int32_t backgroundColor = -1;  // 0xAARRGGBB, all bits set
    Rectangle signatureSize;
    std::int32_t lang = 0;           // SignPadLanguage code
    std::set<std::int32_t> options;  // OptionCode values
    std::string windowTitle;
    std::string debugComment;
    double viewerWindowWidth = 0.0;
    double viewerWindowX = -1.0;
    double viewerWindowY = -1.0;
    std::int32_t zts_animation_duration = 40;
    double zts_min_zoom = 1.4;
    double min_zoom = 0.2;
    double max_zoom = 3.0;
    double hl_pen_width = 0.0;
    std::uint32_t sigrect_color = 0x0064FF64;
    std::int32_t sigrect_width = 2;

    bool hasOption(std::int32_t code) const;
    void insertOption(std::int32_t code);
    void eraseOption(std::int32_t code);
};
