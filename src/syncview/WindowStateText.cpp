/*
 * Renders a mask and state pair as log text by walking a fixed table of bits.
 */
#include "syncview/WindowStateText.h"

#include "syncview/WebApi.h"

std::string windowStateFlagsText(int mask, int state)
{
    static const struct {
        int bit;
        const char* name;
    } bits[] = {
        {WebApi::Visible, "Visible="},     {WebApi::Synchronized, "Synchronized="},
        {WebApi::OnTop, "OnTop="},         {WebApi::Normal, "Normal="},
        {WebApi::Minimized, "Minimized="}, {WebApi::Fullscreen, "Fullscreen="},
        {WebApi::Activated, "Activated="}, {WebApi::ForceForeground, "ForceForeground="},
    };
    std::string text = "flags_set: ";
    // Mask Visible and OnTop with state OnTop gives "flags_set: Visible=false, OnTop=true, ";
    // state bits outside mask are ignored.
    for (const auto& b : bits) {
        if (mask & b.bit) {
            text += b.name;
            text += (state & b.bit) ? "true" : "false";
            text += ", ";
        }
    }
    return text;
}
