/*
 * Keeps one pair of names for the whole process, with English defaults, handed out by reference.
 */
#include "signpad/TabletDisplayNames.h"

namespace TORVEX {
namespace SignPad {

std::pair<std::string, std::string>& TabletDisplayNames::instance()
{
    static std::pair<std::string, std::string> names{"Signature Display", "Signature Pad"};
    return names;
}

}  // namespace SignPad
}  // namespace TORVEX
