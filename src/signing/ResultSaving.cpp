/*
 * Settles where a result goes and writes it there. saveResultData first lets chooseSavePath
 * replace the path through the dialog, then writes the bytes through an AtomicFile. The path is
 * passed by reference through both, so the caller sees the name chosen.
 */
#include "signing/ResultSaving.h"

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
    // Holds for the case where openOutputFile throws and there is no file object to ask; otherwise
    // errorText replaces it before the log line.
    std::string reason = "the path is not UTF-8";
    bool saved = false;
    try {
        Platform::Files::AtomicFile file = openOutputFile(path);
        // A short write or a full disk leaves no file, and an earlier one as it was.
        saved = file.write(result.result.data(), result.result.size()) && file.commit();
        reason = file.errorText();
    } catch (const std::exception&) {
        // A path that is not UTF-8.
    }
    if (!saved) {
        logDebugFormat("saveResultData: writing %s failed: %s", path.c_str(), reason.c_str());
        return ResultCode::SaveFailed;
    }
    // Set only after the commit, so a failed save leaves result.filename untouched.
    result.filename = path;
    return ResultCode::Success;
}
