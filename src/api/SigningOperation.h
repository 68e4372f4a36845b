#pragma once

#include <vector>

class QJsonObject;
struct ApiRequest;
struct SigningResult;

// One signing operation as the API runs it: it owns the request record of its kind, fills it
// from the JSON body and runs the library on it. BrevanatController runs an operation for a
// request; an operation knows nothing of how the request came.
class SigningOperation {
public:
    virtual ~SigningOperation() = default;

    // 1 when the body is a valid request; otherwise -300 with the failure's error and
    // message set.
    virtual int parseRequest(const QJsonObject& json, SigningResult& failure) = 0;
    // Appends the operation's result(s); returns the first result's error. Without an
    // override the operation is not implemented.
    virtual int execute(std::vector<SigningResult>& results);

    // Answers that the operation is not implemented (error 0); returns 0.
    static int notImplemented(std::vector<SigningResult>& results);
    // Steps after the library call: the status dialog of kind for a successful first result
    // (for any result with always) when the request asked for it; returns the first result's
    // error.
    static int finish(const ApiRequest& request, std::vector<SigningResult>& results, int kind, bool always = false);
};
