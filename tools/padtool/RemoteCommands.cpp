// Remote-pad subcommands: the message format between the two sides of a remote session.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Subcommands.h"
#include "signpad/MessageDriverPenData.h"
#include "signpad/remote/Serializer.h"

using namespace TORVEX::SignPad;

namespace {

std::string hexLine(const ByteVector& bytes)
{
    std::string out;
    char two[4];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, out.empty() ? "%02X" : " %02X", b);
        out += two;
    }
    return out;
}

}  // namespace

int runSerialize(const std::vector<std::string>& args)
{
    if (args != std::vector<std::string>{"--demo"}) {
        std::fprintf(stderr, "usage: padtool serialize --demo\n");
        return 2;
    }
    // A pen point at (10.5, 20.25) with pressure 512, touching.
    const ByteVector bytes =
        Serializer::instance().serialize(std::make_unique<MessageDriverPenData>(PenPoint({10.5f, 20.25f}, 512, true)));
    std::printf("%s\n", hexLine(bytes).c_str());
    return 0;
}
