#include "signing/SignContext.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "signing/ApiRequest.h"
#include "signing/Base64.h"
#include "signing/FileSystem.h"
#include "signing/NameTables.h"
#include "signing/PdfStaging.h"
#include "signing/ResultCodes.h"
#include "signing/ResultSaving.h"
#include "signing/SigningResult.h"

SignContext::SignContext(Crypto::Platform* platform) : platform(platform) {}

SignContext::~SignContext() = default;

void SignContext::SetFile(const std::string& input)
{
    inputSpec = input;
    SetFile();
}

void SignContext::SetFile()
{
    fileStatus = stagePdfInput(inputSpec, localFile);
}

void SignContext::SetPrecalculatedHash(const std::string& text)
{
    hashInput = text;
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
    std::string text(bytes.size() / 3 * 4 + bytes.size() / 54 + 16, '\0');
    Base64EncodeState state;
    base64EncodeInit(state);
    std::size_t length = base64EncodeBlock(bytes.data(), bytes.size(), &text[0], state, lineBreaks);
    length += base64EncodeEnd(&text[length], state);
    text.resize(length);
    result.result = std::move(text);
    return ResultCode::Success;
}

int savePdfResult(SignContext& context, std::string& path, const std::string& filter, const ApiRequest& request)
{
    const int chosen = chooseSavePath(path, filter, request);
    if (chosen != ResultCode::Success)
        return chosen;
    return context.SaveAs(path);
}
