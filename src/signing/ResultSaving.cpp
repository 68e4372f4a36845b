#include "signing/ResultSaving.h"

#include <cstdio>
#include <exception>

#include "base/GuiBridge.h"
#include "base/LogFormat.h"
#include "signing/ApiRequest.h"
#include "signing/FileSystem.h"
#include "signing/NameTables.h"
#include "signing/ResultCodes.h"
#include "signing/SigningResult.h"

int chooseSavePath(std::string& path, const std::string& filter, const ApiRequest& request)
{
    if (!request.hasOption(VAXEL_OPTION_SAVE_DIALOG))
        return ResultCode::Success;
    const int answer = guiSaveFileAs(path, filter);
    if (answer != guiSaveChosen) {
        path.clear();
        return answer;
    }
    return ResultCode::Success;
}

int saveResultData(SigningResult& result, std::string& path, const std::string& filter, const ApiRequest& request)
{
    const int chosen = chooseSavePath(path, filter, request);
    if (chosen != ResultCode::Success)
        return chosen;
    std::FILE* file = nullptr;
    try {
        file = openFile(path, "w+b");
    } catch (const std::exception&) {
        // A path that is not UTF-8.
    }
    if (!file) {
        logDebugFormat("saveResultData: cannot open %s for writing", path.c_str());
        return ResultCode::SaveFailed;
    }
    const std::size_t written = std::fwrite(result.result.data(), 1, result.result.size(), file);
    // A short write or a failing close (full disk) is no saved file.
    if (std::fclose(file) != 0 || written != result.result.size()) {
        logDebugFormat("saveResultData: writing %s failed", path.c_str());
        return ResultCode::SaveFailed;
    }
    result.filename = path;
    return ResultCode::Success;
}
