/*
 * Carries one PDF operation from its input to its output. SetFile stages the input and keeps the
 * status, AdoptVisualRepresentation draws the visible part, and SaveAs or ReturnBytes hands out
 * the file named by outputFile. Those last two therefore make sense only once the signed document
 * has been written.
 */
#include "signing/SignContext.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "base/TextConversions.h"
#include "signing/ApiRequest.h"
#include "signing/Base64.h"
#include "signing/FileSystem.h"
#include "signing/NameTables.h"
#include "signing/PdfStaging.h"
#include "signing/ResultCodes.h"
#include "signing/ResultSaving.h"
#include "signing/SigningResult.h"
#include "signing/VisualRepresentation.h"

SignContext::SignContext(Crypto::Platform* platform) : platform(platform) {}

SignContext::~SignContext() = default;

void SignContext::SetFile(const std::string& input)
{
    inputSpec = input;
    SetFile();
}

void SignContext::SetFile()
{
    // The outcome is stored, not returned, so callers have to look at fileStatus before they use
    // localFile.
    fileStatus = stagePdfInput(inputSpec, localFile);
}

void SignContext::SetPrecalculatedHash(const std::string& text)
{
    hashInput = text;
}

void SignContext::AdoptVisualRepresentation(const VisualRepresentation& visual, Crypto::Certificate* certificate,
                                            bool issuerOrder, bool compactSerial)
{
    // The colour is packed with red in bits 16 to 23, green in 8 to 15 and blue lowest: 0xFF8000
    // gives 255, 128 and 0.
    visualRep.Create(visual.page, visual.posX, visual.posY, visual.width, visual.height,
                     static_cast<unsigned char>((visual.rgb >> 16) & 0xFF),
                     static_cast<unsigned char>((visual.rgb >> 8) & 0xFF),
                     static_cast<unsigned char>(visual.rgb & 0xFF), certificate);
    // Images first, so texts lie on top of them.
    for (const ImageInfo& image : visual.images) {
        visualRep.LoadImage(image.image);
        visualRep.DrawImage(image.posX, image.posY, image.scaleX, image.scaleY);
    }
    for (const TextInfo& text : visual.texts) {
        // The flags are combined bit by bit, so a flag listed twice changes nothing: 1, 4 and 4
        // give 5.
        int styleFlags = 0;
        for (std::int32_t flag : text.fontFlags)
            styleFlags |= flag;
        visualRep.SetFont(text.fontFace, text.fontSize, styleFlags);
        std::u16string wide;
        try {
            wide = toWide(text.text);
        } catch (...) {
            continue;  // not UTF-8: nothing to draw
        }
        visualRep.DrawText(text.posX, text.posY, wide, issuerOrder, compactSerial);
    }
}

int SignContext::SaveAs(const std::string& path)
{
    if (outputFile.empty())
        return ResultCode::SaveFailed;
    try {
        return copyFile(outputFile, path) ? ResultCode::Success : ResultCode::SaveFailed;
    } catch (const std::exception&) {
        // A destination that is not UTF-8.
        return ResultCode::SaveFailed;
    }
}

int SignContext::ReturnBytes(SigningResult& result)
{
    if (!fileExists(outputFile))
        return ResultCode::Error;
    const std::int32_t size = fileSize(outputFile);
    std::FILE* file = openFile(outputFile, "rb");
    // A negative size must be caught before the cast to size_t below, which would turn it into a
    // huge length.
    if (file == nullptr || size < 0) {
        if (file != nullptr)
            std::fclose(file);
        result.result.clear();
        return ResultCode::SaveFailed;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t got = std::fread(bytes.data() + done, 1, bytes.size() - done, file);
        if (got == 0)
            break;
        done += got;
    }
    bytes.resize(done);

    // The block encoder: its closing step adds the padding and one line feed in both forms.
    const bool lineBreaks = !hasOption(VAXEL_OPTION_B64_NONEWLINES);
    // Room for four characters per three bytes, a line feed per 54 bytes (72 characters) and 16
    // spare for the last group and the final line feed. For 100 bytes that is 132 + 1 + 16 = 149,
    // while 138 are needed.
    std::string text(bytes.size() / 3 * 4 + bytes.size() / 54 + 16, '\0');
    Base64EncodeState state;
    base64EncodeInit(state);
    std::size_t length = base64EncodeBlock(bytes.data(), bytes.size(), &text[0], state, lineBreaks);
    length += base64EncodeEnd(&text[length], state);
    // Cuts off the unused zero characters, which would otherwise follow the Base64 text.
    text.resize(length);
    result.result = std::move(text);
    return ResultCode::Success;
}

int savePdfResult(SignContext& context, std::string& path, const std::string& filter, const ApiRequest& request)
{
    const int chosen = chooseSavePath(path, filter, request);
    // The dialog's answer goes back unchanged, and nothing is copied.
    if (chosen != ResultCode::Success)
        return chosen;
    return context.SaveAs(path);
}
