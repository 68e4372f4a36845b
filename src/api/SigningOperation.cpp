/*
 * Supplies the default execute and the closing step that operations share after their library
 * call.
 */
#include "api/SigningOperation.h"

#include "api/SigningDialogs.h"
#include "base/Translator.h"
#include "signing/ApiRequest.h"
#include "signing/NameTables.h"
#include "signing/SigningResult.h"

int SigningOperation::execute(std::vector<SigningResult>& results)
{
    return notImplemented(results);
}

int SigningOperation::notImplemented(std::vector<SigningResult>& results)
{
    // An existing first entry is overwritten instead of a second one being added.
    if (results.empty())
        results.emplace_back();
    results.front().errorMessage = Translator::translate(335, "Not implemented.").toStdString();
    results.front().error = 0;
    return 0;
}

int SigningOperation::finish(const ApiRequest& request, std::vector<SigningResult>& results, int kind, bool always)
{
    // Needs at least one result, so callers append theirs first.
    SigningResult& first = results.front();
    // With error 0 and always false no dialog appears, even if the option is set.
    if ((first.error == 1 || always) && request.hasOption(VAXEL_OPTION_SHOW_DLG))
        SigningDialogs::instance().showStatus(first, kind);
    return first.error;
}
