/*
 * Puts the tag of the reporting module before a text and hands it with its level, unchanged, to
 * the common logTagged.
 */
#include "signpad/SignpadLog.h"

#include "base/LogFormat.h"

namespace TORVEX {
namespace SignPad {

void logSignpad(int level, const std::string& text)
{
    logTagged(level, "Signpad: ", text);
}

void log_iso_encoder(int level, const std::string& text)
{
    logTagged(level, "ISO encoder: ", text);
}

void log_base64_encoder(int level, const std::string& text)
{
    logTagged(level, "Base64 Encoder: ", text);
}

}  // namespace SignPad
}  // namespace TORVEX
