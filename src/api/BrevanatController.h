#pragma once

#include "api/WebReply.h"

class SigningOperation;
struct WebRequest;

// The life of one signing request: read the JSON body into the operation's request record,
// run the operation, answer with the result JSON (always status 200; the reply's "error"
// tells success from failure). A batch answers in the batch form.
class BrevanatController {
public:
    explicit BrevanatController(SigningOperation& operation, bool batch = false);

    WebReply handle(const WebRequest& request);

    // A new Operation run for request.
    template <typename Operation>
    static WebReply run(const WebRequest& request, bool batch = false)
    {
        Operation operation;
        return BrevanatController(operation, batch).handle(request);
    }

private:
    SigningOperation& operation;
    bool batch;
};
