/*
 * Turns dotted version texts into lists of integers and compares two of them position by position.
 * compare_versions sends both of its arguments through parse_version, so a bad token on either
 * side ends in the same exception type, with the whole text and the token in its message.
 */
#include "signpad/VersionCompare.h"

#include <stdexcept>

#include "base/LogFormat.h"
#include "signpad/ISOEncoderException.h"

namespace TORVEX {
namespace SignPad {

namespace {

int toNumber(const std::string& version, const std::string& token)
{
    // invalid_argument and out_of_range both derive from logic_error, so an empty token, as in
    // "1..2", and one too large for int are both translated here.
    try {
        return std::stoi(token, nullptr, 10);
    } catch (const std::logic_error&) {
        throw ISOEncoderException(makeString(
            "Can not convert version token to number: whole version string/version token: ", version, "/", token));
    }
}

}  // namespace

std::vector<int> parse_version(const std::string& version)
{
    std::string rest = version;
    if (!rest.empty() && rest[0] == 'v')
        rest.erase(0, 1);
    std::vector<int> numbers;
    std::size_t dot;
    while ((dot = rest.find('.')) != std::string::npos) {
        numbers.push_back(toNumber(version, rest.substr(0, dot)));
        rest.erase(0, dot + 1);
    }
    if (!rest.empty())
        numbers.push_back(toNumber(version, rest));
    return numbers;
}

int compare_versions(const std::string& version, const std::string& reference)
{
    const std::vector<int> mine = parse_version(version);
    const std::vector<int> theirs = parse_version(reference);
    if (theirs.size() > mine.size())
        throw ISOEncoderException(makeString("Compared version string is longer than original version: ",
                                             "compared/original: ", theirs.size(), "/", mine.size()));
    // Numbers are compared, not text: 2.9 against 2.10 gives 2, and 2.10.3 against 2.10 gives 0
    // because the third number is not looked at.
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        if (mine[i] != theirs[i])
            return mine[i] > theirs[i] ? 1 : 2;
    }
    return 0;
}

}  // namespace SignPad
}  // namespace TORVEX
