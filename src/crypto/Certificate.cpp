/*
 * Turns three check results into the status text: time passed, chain failed and CRL not run give
 * "10XX"; the third character stays 'X'.
 */
#include "crypto/Certificate.h"

#include "crypto/CryptoCodes.h"

namespace Crypto {

namespace {
char resultChar(int result)
{
    return result == CheckPassed ? '1' : result == CheckFailed ? '0' : 'X';
}
}  // namespace

std::string Certificate::BuildStatusText(int timeResult, int chainResult, int crlResult)
{
    std::string text = "XXXX";
    text[0] = resultChar(timeResult);
    text[1] = resultChar(chainResult);
    text[3] = resultChar(crlResult);
    return text;
}

}  // namespace Crypto
