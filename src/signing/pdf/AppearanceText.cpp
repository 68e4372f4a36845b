/*
 * Expands the "$" placeholders of an appearance text in one pass over it. A table pairs each
 * placeholder with a function that makes its UTF-8 value, run only when the placeholder is met
 * and, if it needs a certificate, only when the surface has one. The value is widened and appended
 * to the output, which is not scanned again, so a "$" inside a certificate's name stays as it is.
 */
#include "signing/pdf/AppearanceText.h"

#include <cstdio>
#include <ctime>
#include <functional>

#include "base/LogFormat.h"
#include "base/TextConversions.h"
#include "crypto/Certificate.h"
#include "crypto/DNAttributeMap.h"
#include "signing/BigIntegerText.h"
#include "signing/pdf/Surface.h"

namespace PDF {

namespace {

std::string localDate(std::time_t at, bool withTime)
{
    std::tm local{};
    char text[40] = "";
    // A time that cannot be broken down gives an empty text, not a date made of the zeroed fields.
    if (localtime_r(&at, &local) == nullptr)
        return {};
    if (withTime)
        std::snprintf(text, sizeof text, "%02d:%02d, %02d.%02d.%04d", local.tm_hour, local.tm_min, local.tm_mday,
                      local.tm_mon + 1, local.tm_year + 1900);
    else
        std::snprintf(text, sizeof text, "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    return text;
}

std::u16string wide(const std::string& utf8)
{
    try {
        return toWide(utf8);
    } catch (...) {
        // A value that does not convert leaves its placeholder empty; the exception does not end
        // the whole expansion.
        return {};
    }
}

}  // namespace

std::u16string expandAppearanceText(const Surface& surface, const std::u16string& text, bool issuerOrder,
                                    bool compactSerial)
{
    Crypto::Certificate* certificate = surface.certificate;
    // In the order they are tried: a longer placeholder before the one it begins with.
    const struct {
        const char16_t* name;
        bool needsCertificate;
        std::function<std::string()> value;
    } placeholders[] = {
        {u"$Subject.Serialnumber", true,
         [&] {
             const std::string dn = certificate->GetSubjectDN();
             logDebugFormat("parsing Subject.Serialnumber from %s", dn.c_str());
             return GetDNSerialNumber(dn);
         }},
        {u"$Subject", true, [&] { return certificate->GetDisplayName(); }},
        {u"$Issuer", true, [&] { return certificate->GetIssuerShortName(issuerOrder); }},
        {u"$Serial", true,
         [&] {
             std::string serial = bigIntegerToHex(certificate->GetSerialNumber());
             if (compactSerial)
                 serial.erase(std::remove(serial.begin(), serial.end(), ' '), serial.end());
             return serial;
         }},
        {u"$ExpDate", true, [&] { return localDate(std::time_t(certificate->GetNotAfter()), false); }},
        {u"$Time", false, [] { return localDate(std::time(nullptr), true); }},
        {u"$$", false, [] { return std::string("$"); }},
    };

    std::u16string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] != u'$') {
            out += text[pos++];
            continue;
        }
        bool matched = false;
        for (const auto& placeholder : placeholders) {
            const std::u16string name = placeholder.name;
            // Near the end of the text, compare sees fewer characters than the name has and
            // reports a mismatch, so a cut-off placeholder does not match.
            if (text.compare(pos, name.size(), name) != 0)
                continue;
            if (!placeholder.needsCertificate || certificate != nullptr)
                out += wide(placeholder.value());
            // Skipped even when no value was added, so the placeholder's name does not show.
            // "$$Time" gives "$Time": "$$" matches at 0, and the scan goes on at "Time".
            pos += name.size();
            matched = true;
            break;
        }
        if (!matched)
            ++pos;  // a "$" that starts no placeholder is dropped
    }
    return out;
}

}  // namespace PDF
