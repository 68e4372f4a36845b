/*
 * Gets one CRL for an LDAP URL, either from a fetch function that has been handed over or by its
 * own directory search. The search path parses the URL, fills a search request from it and the
 * download settings, turns the outcome into a log line and a reason, and then unpacks the single
 * value. The result is written just before a successful return, so a failed call leaves the
 * caller's result as it was.
 */
#include "crypto/DownloadLDAPCRL.h"

#include <cctype>
#include <memory>
#include <vector>

#include "base/LogFormat.h"
#include "crypto/DownloadSettings.h"
#include "crypto/NetworkHandOver.h"
#include "crypto/ParseURL.h"
#include "crypto/PemCRL.h"
#include "platform/ldap/LdapSearch.h"
#include "platform/worker/Worker.h"

namespace {

std::string lower(std::string text)
{
    // std::tolower is undefined for negative values, which a plain char above 127 can be; hence
    // the cast to unsigned char.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void logLdapError(const char* message, const Platform::Ldap::Answer& answer)
{
    logDebugFormat("%s,error %s [%d]", message, answer.errorText.c_str(), answer.errorNumber);
}

}  // namespace

bool DownloadLDAPCRL(const std::string& url, Crypto::CRLDownloadResult& result, long timeoutMs, std::string* failure)
{
    std::string ignored;
    // why always refers to a string, so the failure branches can set it without testing the
    // pointer. It is not cleared on success.
    std::string& why = failure ? *failure : ignored;
    logDebugFormat("Downloading LDAP CRL %s", escapeForLog(url).c_str());
    // A handed-over fetch function replaces the whole look-up: the URL goes to it unparsed, and
    // its content is stored as it comes, without the PEM decoding below. Its failure is final,
    // with no fall back to the search. An empty content counts as failure even when the function
    // reports success.
    if (const NetworkHandOver::Fetch fetch = NetworkHandOver::fetch()) {
        std::string content, reason;
        if (!fetch(url, content, reason) || content.empty()) {
            logDebugFormat("LDAP CRL not fetched: %s", escapeForLog(reason).c_str());
            why = reason.empty() ? "no CRL was handed over" : reason;
            return false;
        }
        result.crl = std::make_unique<std::vector<unsigned char>>(content.begin(), content.end());
        result.message = url;
        return true;
    }
    std::string scheme, host, path, query;
    int port = 0;
    if (!ParseURL(url, scheme, host, port, path, query, true)) {
        logDebugFormat("LDAP URI parsing failed!\n");
        why = "the LDAP URL does not parse";
        return false;
    }
    // Port 0 stands for none given; 389 is the standard LDAP port.
    if (port == 0)
        port = 389;
    // The path begins with the slash that follows the host, which is not part of the base DN:
    // "/CN=ca,O=x" becomes "CN=ca,O=x".
    if (!path.empty())
        path.erase(0, 1);
    // The scheme is compared without regard to case. "ldaps" is refused too.
    if (lower(scheme) != "ldap") {
        logDebugFormat("Not a ldap URL\n");
        why = "not an LDAP URL";
        return false;
    }
    logDebugFormat("Server: %s\nPort: %d\nPath: %s\nQuery: %s", escapeForLog(host).c_str(), port,
                   escapeForLog(path).c_str(), escapeForLog(query).c_str());

    // The query in the form of an LDAP URL: attributes?scope?filter. Only the scope is used.
    std::string scopeText = "base";
    const size_t mark = query.find('?');
    // For "attr?sub?(x)" mark is 4 and the next "?" is at 8, so 8 - 5 = 3 characters give "sub".
    // Without a second "?" the length comes out huge and substr stops at the end of the text.
    if (mark != std::string::npos)
        scopeText = lower(query.substr(mark + 1, query.find('?', mark + 1) - (mark + 1)));
    Platform::Ldap::Search search;
    search.host = host;
    search.port = port;
    search.baseDn = path;
    // An empty or unknown scope ends up as Base, the narrowest search.
    search.scope = scopeText == "sub"   ? Platform::Ldap::Scope::Subtree
                   : scopeText == "one" ? Platform::Ldap::Scope::OneLevel
                                        : Platform::Ldap::Scope::Base;
    search.attribute = "certificateRevocationList";
    const DownloadSettings settings = downloadSettings();
    search.timeoutMs = settings.ldapTimeoutMs;
    // The caller can shorten the limit but not extend it. With 30000 configured, 5000 gives 5000,
    // while 60000, 0 or a negative value leaves 30000.
    if (timeoutMs > 0 && timeoutMs < search.timeoutMs)
        search.timeoutMs = timeoutMs;
    search.maxBytes = settings.maxBytes;
    search.stopDescriptor = Platform::Worker::stopDescriptor();

    using Outcome = Platform::Ldap::Answer::Outcome;
    const Platform::Ldap::Answer answer = Platform::Ldap::searchFirstAttribute(search);
    const std::string server = "the LDAP server " + host + ":" + std::to_string(port);
    // Found is the one outcome that goes on to the values; the others return false with their
    // reason. There is no default, so a new outcome needs its own case here or it would be treated
    // as found.
    switch (answer.outcome) {
        case Outcome::Found:
            break;
        case Outcome::ConnectFailed:
            logDebugFormat("ldap_init failed\n");
            why = server + " could not be reached: " + answer.errorText;
            return false;
        case Outcome::SearchFailed:
            logLdapError("ldap_search failed on initialization", answer);
            why = server + " did not take the search: " + answer.errorText;
            return false;
        case Outcome::WaitFailed:
        case Outcome::TimedOut:
            logLdapError("ldap_search error while waiting", answer);
            // Both outcomes share the log line, but the reason tells them apart; the time named is
            // the limit actually used, after any shortening by timeoutMs.
            why = answer.outcome == Outcome::TimedOut
                      ? server + " did not answer within " + std::to_string(search.timeoutMs) + " ms"
                      : server + " failed: " + answer.errorText;
            return false;
        case Outcome::TooLarge:
            logLdapError("ldap_search answer too large", answer);
            why = server + " answered more than " + std::to_string(search.maxBytes) + " bytes";
            return false;
        case Outcome::Stopped:
            logDebugFormat("ldap_search stopped: the program is stopping");
            why = "the program is stopping";
            return false;
        case Outcome::NoEntry:
            logDebugFormat("ldap_first_entry failed");
            why = server + " holds no entry there";
            return false;
        case Outcome::NoAttribute:
            logDebugFormat("ldap_first_attribute failed");
            why = server + " holds no CRL there";
            return false;
        case Outcome::NoValues:
            logDebugFormat("ldap_get_values_len failed");
            why = server + " gave a CRL attribute without values";
            return false;
    }
    // This also catches an empty list, so front() below has an element to return.
    if (answer.values.size() != 1) {
        logDebugFormat("LDAP CRL entry holds %d values, exactly one expected", static_cast<int>(answer.values.size()));
        why = server + " holds " + std::to_string(answer.values.size()) + " CRLs there, exactly one expected";
        return false;
    }

    const std::string& value = answer.values.front();
    if (value.empty()) {
        logDebugFormat("LDAP CRL entry holds an empty value");
        why = server + " holds an empty CRL there";
        return false;
    }
    auto crl = std::make_unique<std::vector<unsigned char>>();
    // The decoder writes DER into the new vector, not into result, so a failed decoding does not
    // touch what the caller holds.
    switch (decodePemCRL(reinterpret_cast<const unsigned char*>(value.data()), value.size(), *crl)) {
        case PemCRLForm::Decoded:
            logDebugFormat("PEM CRL downloaded with LDAP, decoding...");
            break;
        // Broken PEM is kept apart from NotPem; otherwise its text would be stored as if it were a
        // binary CRL.
        case PemCRLForm::Malformed:
            logDebugFormat("PEM CRL downloaded with LDAP is incomplete or broken, not used");
            why = server + " holds a PEM CRL that is incomplete or broken";
            return false;
        // A value that is not PEM is taken as it is, byte for byte. Whether it really is a CRL is
        // not checked here.
        case PemCRLForm::NotPem:
            crl->assign(value.begin(), value.end());
            break;
    }
    result.crl = std::move(crl);
    result.message = url;
    return true;
}
