#pragma once

#include <QByteArray>

#include "SignModes.h"
#include "api/BrevanatController.h"
#include "api/WebRequest.h"
#include "base/Translator.h"

// A mode that runs body through the controller as the HTTP API would run a request's body,
// and returns the reply's body.
template <typename Controller>
SignMode controllerMode(const char* name, const char* summary, bool batch = false,
                        bool (*drawsText)(const QByteArray&) = nullptr)
{
    return {name, summary,
            [batch](const QByteArray& body) {
                WebRequest request;
                request.method = "POST";
                request.contentType = "application/json";
                request.body = body;
                request.language = currentLanguage;
                return BrevanatController::run<Controller>(request, batch).body;
            },
            false, drawsText};
}
