#include "signpad/PictureDecoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/JpegScans.h"
#include "base/LogFormat.h"
#include "base/SettingsRegistry.h"
#include "platform/memory/OwnMapping.h"
#include "platform/toolrun/ToolRun.h"

namespace TORVEX {
namespace SignPad {

namespace {

const char programName[] = "zentrel-picture";
constexpr std::int64_t bytesPerMiB = std::int64_t(1) << 20;
constexpr int bytesPerPixel = 4;
constexpr int millisecondsPerSecond = 1000;
// The wall-clock limit is this many times the processor-time limit: a loaded machine gives the
// program less than all of a core.
constexpr int wallClockFactor = 3;
constexpr int levelCritical = 2;

// Set before main runs by some programs: made on first use.
struct ProgramChoice {
    std::mutex lock;
    std::string path;
};
ProgramChoice& programChoice()
{
    static ProgramChoice choice;
    return choice;
}

struct Limits {
    std::int64_t memory;
    std::int64_t seconds;
};

Limits limits()
{
    return {Setting::read(Setting::pictureDecoderMemory), Setting::read(Setting::pictureDecoderSeconds)};
}

std::string memoryText(const Limits& l)
{
    return std::to_string(l.memory / bytesPerMiB) + " MiB ([pictures] decoderMemory)";
}

std::string secondsText(const Limits& l)
{
    return std::to_string(l.seconds) + " s of processor time ([pictures] decoderSeconds)";
}

// A format name as a file suffix: letters, digits and a few signs, no path and no option.
bool plainFormat(const std::string& format)
{
    if (format.empty() || format.size() > 16)
        return false;
    for (char c : format) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-'))
            return false;
    }
    return true;
}

void releaseMapping(void* mapping)
{
    delete static_cast<Platform::Memory::OwnMapping*>(mapping);
}

PictureDecoder::Result refused(std::string why, bool bounded = true)
{
    return {QImage(), std::move(why), bounded};
}

// The picture of a reply that says it decoded one, checked against the bounds before anything is
// allocated for it.
PictureDecoder::Result pictureOf(QFile& reply, const PictureDecoder::ReplyHead& head)
{
    const QImage::Format format = static_cast<QImage::Format>(head.format);
    if (!PictureDecoder::within_bounds(head.width, head.height) ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) ||
        head.bytes_per_line != head.width * bytesPerPixel)
        return refused("the picture decoder answered a picture of " + std::to_string(head.width) + " x " +
                       std::to_string(head.height) + " pixels that is out of bounds");
    const std::size_t bytes = std::size_t(head.bytes_per_line) * std::size_t(head.height);
    if (reply.size() != PictureDecoder::pixels_offset + std::int64_t(bytes) ||
        !reply.seek(PictureDecoder::pixels_offset))
        return refused("the picture decoder's answer is cut short");
    auto mapping = std::make_unique<Platform::Memory::OwnMapping>(bytes);
    if (!mapping->valid())
        return refused("no memory for a picture of " + std::to_string(head.width) + " x " +
                       std::to_string(head.height) + " pixels");
    for (std::size_t done = 0; done < bytes;) {
        const qint64 got = reply.read(reinterpret_cast<char*>(mapping->data()) + done, qint64(bytes - done));
        if (got <= 0)
            return refused("the picture decoder's answer cannot be read");
        done += std::size_t(got);
    }
    unsigned char* pixels = mapping->data();
    QImage picture(pixels, head.width, head.height, head.bytes_per_line, format, releaseMapping, mapping.get());
    if (picture.isNull())
        return refused("no memory for a picture of " + std::to_string(head.width) + " x " +
                       std::to_string(head.height) + " pixels");
    mapping.release();  // the picture owns it now
    return {picture, std::string(), false};
}

}  // namespace

std::string PictureDecoder::program()
{
    {
        ProgramChoice& choice = programChoice();
        std::lock_guard<std::mutex> guard(choice.lock);
        if (!choice.path.empty())
            return choice.path;
    }
    return (QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(programName)).toStdString();
}

void PictureDecoder::set_program(const std::string& path)
{
    ProgramChoice& choice = programChoice();
    std::lock_guard<std::mutex> guard(choice.lock);
    choice.path = path;
}

std::string PictureDecoder::describe(Reason reason, const std::string& detail, const std::string& format)
{
    const std::string bounds =
        std::to_string(longest_side) + " pixels a side and " + std::to_string(most_pixels) + " pixels in all";
    switch (reason) {
        case Reason::decoded:
            return std::string();
        case Reason::not_a_picture:
            return format.empty() ? "not a picture" : "not a picture of format " + format;
        case Reason::too_large:
            return "a picture of " + detail + " pixels is larger than " + bounds;
        case Reason::too_many_scans:
            return "a JPEG picture with more than " + std::to_string(JpegScans::most) + " scans";
        case Reason::outside_reference:
            return "an SVG picture that refers to \"" + detail + "\" outside itself";
        case Reason::out_of_memory:
            return "decoding needs more memory than the decoder's limit of " + memoryText(limits());
        case Reason::unknown_format:
            return "no picture format \"" + detail + "\"";
        case Reason::too_long:
            return "a picture of more than " + std::to_string(largest_encoded) + " bytes";
    }
    return "refused by the picture decoder";
}

PictureDecoder::Result PictureDecoder::decode(const QByteArray& encoded, const std::string& format)
{
    if (!format.empty() && !plainFormat(format))
        return refused(describe(Reason::unknown_format, format, format), false);
    if (encoded.size() > largest_encoded)
        return refused(describe(Reason::too_long, std::string(), format));
    // Refused at once, without a program started for it.
    if (JpegScans::isJpeg(encoded.constData(), std::size_t(encoded.size())) &&
        JpegScans::count(encoded.constData(), std::size_t(encoded.size())) > JpegScans::most)
        return refused(describe(Reason::too_many_scans, std::string(), format));

    // The picture and the answer are the user's: private files in the user's runtime folder.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QTemporaryFile input(folder + QStringLiteral("/zentrel-picture-XXXXXX.in"));
    QTemporaryFile output(folder + QStringLiteral("/zentrel-picture-XXXXXX.out"));
    if (!input.open() || input.write(encoded) != encoded.size() || !input.flush() || !output.open())
        return refused("no private file for the picture decoder in " + folder.toStdString());
    output.close();

    const Limits l = limits();
    std::vector<std::string> arguments;
    if (!format.empty())
        arguments = {"--format", format};
    Platform::ToolRun::Tool tool;
    Platform::ToolRun::Limits bounds;
    bounds.addressSpaceBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(l.memory, 0));
    bounds.cpuSeconds = static_cast<unsigned>(std::max<std::int64_t>(l.seconds, 1));
    const int wallClockSeconds = int(bounds.cpuSeconds) * wallClockFactor;
    const auto outcome = tool.run(program(), arguments, output.fileName().toStdString(),
                                  wallClockSeconds * millisecondsPerSecond, bounds, input.fileName().toStdString());
    input.remove();
    switch (outcome) {
        case Platform::ToolRun::Outcome::Finished:
            break;
        case Platform::ToolRun::Outcome::NotStarted:
            logTagged(levelCritical,
                      "Signpad: ", makeString("PictureDecoder: ", program(), " cannot be started: ", tool.error()));
            return refused("the picture decoder cannot be started: " + tool.error());
        case Platform::ToolRun::Outcome::TimedOut:
            return refused("decoding stopped at the time limit of " + std::to_string(wallClockSeconds) +
                           " s (three times " + secondsText(l) + ")");
        case Platform::ToolRun::Outcome::Stopped:
            return refused("decoding was stopped");
        case Platform::ToolRun::Outcome::Crashed:
            if (tool.signal() == SIGXCPU || tool.signal() == SIGKILL)
                return refused("decoding stopped at the limit of " + secondsText(l));
            return refused("the picture decoder ended by signal " + std::to_string(tool.signal()) +
                           " within its limits of " + memoryText(l) + " and " + secondsText(l));
    }

    QFile reply(output.fileName());
    if (!reply.open(QIODevice::ReadOnly))
        return refused("the picture decoder gave no answer");
    // The file goes at once; what is read from it stays open until read.
    output.remove();
    ReplyHead head{};
    if (reply.read(reinterpret_cast<char*>(&head), sizeof head) != qint64(sizeof head) ||
        std::memcmp(head.magic, reply_magic, sizeof head.magic) != 0)
        return refused("the picture decoder gave no answer");
    const auto reason = static_cast<Reason>(head.reason);
    if (reason == Reason::decoded)
        return pictureOf(reply, head);
    std::string detail;
    constexpr std::int32_t longestDetail = 1024;
    if (head.detail_length > 0 && head.detail_length <= longestDetail && reply.seek(pixels_offset))
        detail = reply.read(head.detail_length).toStdString();
    return refused(describe(reason, detail, format),
                   reason != Reason::not_a_picture && reason != Reason::unknown_format);
}

}  // namespace SignPad
}  // namespace TORVEX
