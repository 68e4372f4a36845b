// The PDF entry points of the signing library.
#include "signing/BrevantaLib.h"
#include "signing/PdfRequest.h"
#include "signing/ResultCodes.h"
#include "signing/SignContext.h"
#include "signing/SigningResult.h"
#include "signing/VaxelPdf.h"

SigningResult BrevantaLib::VerifyPDF(PdfRequest& request)
{
    SigningResult result;
    SignContext context(defaultPlatform());
    context.options = request.options;
    if (!request.sigId.empty())
        context.fieldName = request.sigId.front();

    VaxelPdf pdf;
    if (request.contentType != ApiRequest::Files) {
        if (request.bytes.empty()) {
            result.error = ResultCode::Failed;
            return result;
        }
        pdf.VerifyPdf(result, context, request.bytes.front());
        return result;
    }
    if (request.files.empty()) {
        result.error = ResultCode::Failed;
        return result;
    }
    context.SetFile(request.files.front());
    pdf.VerifyPdf(result, context, std::string());
    return result;
}
