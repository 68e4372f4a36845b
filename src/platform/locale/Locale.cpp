/*
 * Turns the locale environment into a Windows language identifier. messagesLocaleName picks a
 * locale name, languageIdForLocale cuts it into language, territory and modifier and scores the
 * rows of a constant table against them, and userUiLanguageId chains the two. Nothing is cached:
 * the environment is read at each call, so it must not be changed by another thread meanwhile.
 */
#include "platform/locale/Locale.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace Platform {
namespace Locale {

namespace {

// The answer for names whose language has no row, among them "C" and "POSIX".
constexpr std::uint16_t kEnglishUs = 0x0409;

// The fields are compared exactly with a name already brought to these cases, so a row written in
// another case would never match.
struct Entry {
    const char* language;   // ISO 639 code, lower case
    const char* territory;  // ISO 3166 code, upper case; "" for the language's default
    const char* modifier;   // "latin", "cyrillic" or "" (no modifier)
    std::uint16_t id;
};

// An entry without territory is the language's default: it serves a bare language code
// and territories without an entry of their own. The most specific matching entry wins.
const Entry kTable[] = {
    {"en", "", "", 0x0409},
    {"en", "US", "", 0x0409},
    {"en", "GB", "", 0x0809},
    {"en", "AU", "", 0x0C09},
    {"en", "CA", "", 0x1009},
    {"en", "NZ", "", 0x1409},
    {"en", "IE", "", 0x1809},
    {"en", "ZA", "", 0x1C09},
    {"en", "IN", "", 0x4009},
    {"sl", "", "", 0x0424},
    {"da", "", "", 0x0406},
    {"da", "DK", "", 0x0406},
    {"es", "", "", 0x0C0A},
    {"es", "ES", "", 0x0C0A},
    {"es", "MX", "", 0x080A},
    {"es", "GT", "", 0x100A},
    {"es", "CR", "", 0x140A},
    {"es", "PA", "", 0x180A},
    {"es", "DO", "", 0x1C0A},
    {"es", "VE", "", 0x200A},
    {"es", "CO", "", 0x240A},
    {"es", "PE", "", 0x280A},
    {"es", "AR", "", 0x2C0A},
    {"es", "EC", "", 0x300A},
    {"es", "CL", "", 0x340A},
    {"es", "UY", "", 0x380A},
    {"es", "PY", "", 0x3C0A},
    {"es", "BO", "", 0x400A},
    {"es", "SV", "", 0x440A},
    {"es", "HN", "", 0x480A},
    {"es", "NI", "", 0x4C0A},
    {"es", "PR", "", 0x500A},
    {"es", "US", "", 0x540A},
    {"es", "419", "", 0x580A},
    {"es", "CU", "", 0x5C0A},
    {"ca", "", "", 0x0403},
    {"ca", "ES", "valencia", 0x0803},
    {"it", "", "", 0x0410},
    {"it", "CH", "", 0x0810},
    {"pl", "", "", 0x0415},
    {"hr", "", "", 0x041A},
    {"hr", "BA", "", 0x101A},
    {"bs", "", "", 0x141A},
    {"bs", "", "latin", 0x141A},
    {"bs", "", "cyrillic", 0x201A},
    // Serbian: glibc's sr_RS and sr_ME are Cyrillic, "@latin" selects the Latin script.
    {"sr", "", "", 0x7C1A},
    {"sr", "", "latin", 0x701A},
    {"sr", "", "cyrillic", 0x6C1A},
    {"sr", "RS", "", 0x281A},
    {"sr", "RS", "latin", 0x241A},
    {"sr", "RS", "cyrillic", 0x281A},
    {"sr", "ME", "", 0x301A},
    {"sr", "ME", "latin", 0x2C1A},
    {"sr", "ME", "cyrillic", 0x301A},
    {"sr", "BA", "", 0x1C1A},
    {"sr", "BA", "latin", 0x181A},
    {"sr", "BA", "cyrillic", 0x1C1A},
    {"sr", "CS", "", 0x0C1A},
    {"sr", "CS", "latin", 0x081A},
    {"sr", "CS", "cyrillic", 0x0C1A},
    {"de", "", "", 0x0407},
    {"de", "CH", "", 0x0807},
    {"de", "AT", "", 0x0C07},
    {"fr", "", "", 0x040C},
    {"fr", "BE", "", 0x080C},
    {"fr", "CA", "", 0x0C0C},
    {"fr", "CH", "", 0x100C},
    {"nl", "", "", 0x0413},
    {"nl", "BE", "", 0x0813},
    {"pt", "", "", 0x0816},
    {"pt", "BR", "", 0x0416},
    {"sv", "", "", 0x041D},
    {"nb", "", "", 0x0414},
    {"no", "", "", 0x0414},
    {"nn", "", "", 0x0814},
    {"fi", "", "", 0x040B},
    {"cs", "", "", 0x0405},
    {"sk", "", "", 0x041B},
    {"hu", "", "", 0x040E},
    {"ro", "", "", 0x0418},
    {"bg", "", "", 0x0402},
    {"mk", "", "", 0x042F},
    {"ru", "", "", 0x0419},
    {"uk", "", "", 0x0422},
    {"el", "", "", 0x0408},
    {"tr", "", "", 0x041F},
    {"et", "", "", 0x0425},
    {"lv", "", "", 0x0426},
    {"lt", "", "", 0x0427},
    {"sq", "", "", 0x041C},
    {"ja", "", "", 0x0411},
    {"ko", "", "", 0x0412},
    {"zh", "", "", 0x0804},
    {"zh", "TW", "", 0x0404},
    {"he", "", "", 0x040D},
    {"ar", "", "", 0x0401},
};

// An empty variable counts as unset and the search goes on to the next name. The pointer returned
// belongs to the environment, so callers copy it at once.
const char* firstSet(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return nullptr;
}

}  // namespace

std::string messagesLocaleName()
{
    // LANGUAGE is a list separated by colons, of which only the first entry is used: "da:en" gives
    // "da". If that entry is empty, as in ":de", the other variables decide.
    if (const char* language = firstSet({"LANGUAGE"})) {
        std::string list(language);
        const std::string first = list.substr(0, list.find(':'));
        if (!first.empty())
            return first;
    }
    if (const char* value = firstSet({"LC_ALL", "LC_MESSAGES", "LANG"}))
        return value;
    return "C";
}

// Example: "sr_RS.UTF-8@latin" is cut into language "sr", territory "RS" and modifier "latin", and
// the row with all three gives 0x241A.
std::uint16_t languageIdForLocale(const std::string& localeName)
{
    // language[_territory][.codeset][@modifier]
    std::string name = localeName;
    std::string modifier;
    // The modifier is cut off before the codeset because it stands behind it; erasing from the dot
    // first would lose it.
    const size_t at = name.find('@');
    if (at != std::string::npos) {
        modifier = name.substr(at + 1);
        name.erase(at);
    }
    const size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.erase(dot);
    // Both separators are accepted, so "pt-BR" and "pt_BR" give the same result. Without a
    // separator the whole name is the language.
    std::string language = name.substr(0, name.find_first_of("_-"));
    // The size check matters for a bare "hr": substr would be asked for position 3 of a string of
    // 2 characters and would throw.
    std::string territory = name.size() > language.size() ? name.substr(language.size() + 1) : std::string();
    // The lambdas take unsigned char because tolower and toupper are undefined for negative
    // values, which bytes above 127 can be as plain char.
    std::transform(language.begin(), language.end(), language.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::transform(territory.begin(), territory.end(), territory.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::transform(modifier.begin(), modifier.end(), modifier.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    const Entry* best = nullptr;
    // Below the lowest possible score, so that a language's default row, which scores 0, can still
    // win.
    int bestScore = -1;
    for (const Entry& e : kTable) {
        if (language != e.language)
            continue;
        const bool territoryMatches = territory == e.territory;
        const bool modifierMatches = modifier == e.modifier;
        // A row that names a territory or modifier is out unless the name has the same one. An
        // empty field rules nothing out but earns no points either, so "de_LU" still reaches the
        // "de" default, 0x0407.
        if (*e.territory && !territoryMatches)
            continue;
        if (*e.modifier && !modifierMatches)
            continue;
        // A territory weighs more than a modifier. For "sr_RS@latin" the default scores 0, the
        // "latin" row 1, the "RS" row 2 and the row with both 3.
        const int score = (territoryMatches && *e.territory ? 2 : 0) + (modifierMatches && *e.modifier ? 1 : 0);
        // Among equal scores the earlier row stays, so table order matters only for rows that tie.
        if (score > bestScore) {
            best = &e;
            bestScore = score;
        }
    }
    return best ? best->id : kEnglishUs;
}

std::uint16_t userUiLanguageId()
{
    return languageIdForLocale(messagesLocaleName());
}

}  // namespace Locale
}  // namespace Platform
