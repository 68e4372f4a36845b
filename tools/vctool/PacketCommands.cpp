/*
 * Two filters around DataPacket: runPack turns options and a text into the bytes of one packet on
 * standard output, and runCut feeds standard input to a PacketStreamCutter and prints a line for
 * each packet it yields. Both return 0 on success, 2 for wrong arguments and 1 when reading,
 * writing or cutting fails. Messages go to standard error, so standard output carries only packets
 * or packet lines.
 */
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Subcommands.h"
#include "channels/DataPacket.h"
#include "channels/PacketStreamCutter.h"

namespace {

// A number in decimal or 0x hex that fits `max`; false otherwise.
bool parseNumber(const std::string& text, std::uint64_t max, std::uint64_t& out)
{
    // strtoull would accept a minus sign and wrap the value around, and would read an empty text
    // as 0.
    if (text.empty() || text[0] == '-')
        return false;
    // strtoull sets errno on overflow but never clears it, so an old error would otherwise reject
    // a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // The end pointer must have reached the terminator, so 12x fails. Base 0 also reads a leading
    // 0 as octal: 010 gives 8. out is written only on success.
    if (errno != 0 || *end != '\0' || value > max)
        return false;
    out = value;
    return true;
}

// The payload as one quoted line: printable ASCII as it is, everything else escaped.
std::string quoted(const std::vector<std::uint8_t>& payload)
{
    std::string out = "\"";
    for (const std::uint8_t byte : payload) {
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Bytes from 0x7F up are escaped too, so UTF-8 text appears byte by byte: é
                // becomes \xc3\xa9.
                if (byte >= 0x20 && byte < 0x7F) {
                    out += static_cast<char>(byte);
                } else {
                    // Room for the backslash, the x, two digits and the terminator.
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                    out += hex;
                }
        }
    }
    return out + "\"";
}

}  // namespace

int runPack(const std::vector<std::string>& args)
{
    DataPacket packet;
    std::string text;
    bool haveText = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::uint64_t value = 0;
        if (arg == "--id" || arg == "--remote" || arg == "--type") {
            // The limits match the field widths, 16 bits for the type and 32 for the ids, so the
            // casts below lose nothing.
            const std::uint64_t max = arg == "--type" ? 0xFFFF : 0xFFFFFFFF;
            if (i + 1 >= args.size() || !parseNumber(args[i + 1], max, value)) {
                std::fprintf(stderr, "vctool pack: %s needs a number up to %llu\n", arg.c_str(),
                             static_cast<unsigned long long>(max));
                return 2;
            }
            ++i;
            if (arg == "--id")
                packet.uId = static_cast<std::uint32_t>(value);
            else if (arg == "--remote")
                packet.uRemoteId = static_cast<std::uint32_t>(value);
            else
                packet.uType = static_cast<std::uint16_t>(value);
        } else if (!haveText) {
            // The flag, not the text, records that the payload was given: an empty argument counts
            // as one, and a second is then refused.
            text = arg;
            haveText = true;
        } else {
            std::fprintf(stderr, "vctool pack: unexpected argument %s\n", arg.c_str());
            return 2;
        }
    }
    packet.payload.assign(text.begin(), text.end());
    const std::vector<std::uint8_t> bytes = packet.bytes();
    // The flush is checked as well, because a write error may show only when the buffered bytes
    // leave the process.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "vctool pack: cannot write standard output\n");
        return 1;
    }
    return 0;
}

int runCut(const std::vector<std::string>& args)
{
    std::uint64_t limit = PacketStreamCutter::DefaultMaxPayload;
    if (!args.empty()) {
        // On failure limit keeps its default. The bound of 0xFFFFFFFF makes the cast to 32 bits
        // below exact.
        if (args.size() != 2 || args[0] != "--max" || !parseNumber(args[1], 0xFFFFFFFF, limit)) {
            std::fprintf(stderr, "usage: vctool cut [--max BYTES]\n");
            return 2;
        }
    }
    PacketStreamCutter cutter(static_cast<std::uint32_t>(limit));
    std::vector<std::uint8_t> chunk(64 * 1024);
    DataPacket packet;
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), stdin);
        cutter.append(chunk.data(), n);
        // One chunk may hold several packets or only part of one, so the cutter is emptied before
        // more is read. What is incomplete stays buffered for the next chunk.
        while (cutter.next(packet)) {
            std::printf("id=%u remote=%u type=%u len=%u %s\n", packet.uId, packet.uRemoteId, packet.uType, packet.uLen,
                        quoted(packet.payload).c_str());
        }
        // Asked after the loop, so packets cut ahead of the oversized one are still printed.
        if (cutter.broken()) {
            std::fprintf(stderr, "vctool cut: a packet announces %u payload bytes, more than the limit of %llu\n",
                         cutter.announcedLength(), static_cast<unsigned long long>(limit));
            return 1;
        }
        // fread returns less than a full chunk only at the end of input or on an error; the check
        // after the loop tells the two apart.
        if (n < chunk.size())
            break;
    }
    if (std::ferror(stdin)) {
        std::fprintf(stderr, "vctool cut: cannot read standard input\n");
        return 1;
    }
    if (cutter.buffered() > 0) {
        std::fprintf(stderr, "vctool cut: the stream ends inside a packet (%zu bytes left over)\n", cutter.buffered());
        return 1;
    }
    return 0;
}
