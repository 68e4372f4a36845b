#pragma once

#include <string>

struct ApiRequest;
struct SigningResult;

// The save step of the signing library's entry points.

// With option 45 asks for the file in the save dialog, proposing path and offering filter
// (such as "*.xml"); the chosen path replaces path. Returns 1 when the path may be written,
// otherwise the dialog's answer (-103 when the user cancelled) with path emptied. Without
// option 45 returns 1 and leaves path alone.
int chooseSavePath(std::string& path, const std::string& filter, const ApiRequest& request);

// Writes all bytes of result.result to path after chooseSavePath, and sets result.filename
// to it. The bytes go beside path and replace an earlier file of that name only once all
// of them are on disk. Returns 1, the dialog's answer, or -103 when the file cannot be
// written completely (an earlier file then stays as it was).
int saveResultData(SigningResult& result, std::string& path, const std::string& filter, const ApiRequest& request);
