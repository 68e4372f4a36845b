#pragma once

#include <cstdint>
#include <string>

// The user's interface language. The service numbers languages with the Windows language
// identifiers (LANGID, e.g. 0x0406 Danish) in its tables; on Linux the language comes from
// the locale environment and is mapped onto those identifiers here.
namespace Platform {
namespace Locale {

// The locale the user chose for program messages: the first entry of LANGUAGE, else
// LC_ALL, else LC_MESSAGES, else LANG (the first that is set and not empty); "C" when none.
std::string messagesLocaleName();

// The Windows language identifier of a POSIX locale name such as "da_DK.UTF-8",
// "sr_RS@latin" or a bare "hr". "C", "POSIX", empty and unknown languages give 0x0409
// (English, United States).
std::uint16_t languageIdForLocale(const std::string& localeName);

// languageIdForLocale(messagesLocaleName()).
std::uint16_t userUiLanguageId();

}  // namespace Locale
}  // namespace Platform
