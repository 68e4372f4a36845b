/*
 * Runs one anonymous LDAP search from start to end inside a single call. searchFirstAttribute
 * fixes a deadline before anything else, checks host and port, puts the limits on the library
 * handle, sends the search asynchronously and then waits for messages in short slices, so that
 * deadline and stop descriptor are looked at between them. Failures go through setError into the
 * returned Answer. Once the handle is set up, each return unbinds it first, and no state outlives
 * the call.
 */
#include "platform/ldap/LdapSearch.h"

#include <ldap.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>

namespace Platform {
namespace Ldap {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps out characters that would change the meaning of the URI built from the host, such as a
// slash, a question mark or a space, which would begin a second URI. The colon is let through for
// IPv6 addresses.
bool acceptableHost(const std::string& host)
{
    if (host.empty() || host.size() > 255)
        return false;
    return std::all_of(host.begin(), host.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':'; });
}

// Raised to at least 1 ms, since a zero timeval would turn a wait into a mere poll. Example: 1250
// gives 1 s and 250000 microseconds.
timeval toTimeval(long ms)
{
    ms = std::max(ms, 1L);
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

// Zero or negative once the deadline has passed; the cast cuts fractions, so less than a
// millisecond left already counts as expired.
long remainingMs(Clock::time_point deadline)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

void setError(Answer& answer, Answer::Outcome outcome, int code)
{
    answer.outcome = outcome;
    answer.errorNumber = code;
    answer.errorText = ldap_err2string(code);
}

// How long one wait for the answer lasts at most: a stop is seen within it.
constexpr long waitSliceMs = 50;

// The zero timeout makes this a check that never blocks. The descriptor is not read, so it stays
// readable for others that watch it.
bool stopRequested(int descriptor)
{
    if (descriptor < 0)
        return false;
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

// LDAP_OTHER stands if the handle cannot tell its last result code.
int connectionError(LDAP* ld)
{
    int code = LDAP_OTHER;
    ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
    return code;
}

}  // namespace

Answer searchFirstAttribute(const Search& search)
{
    Answer answer;
    // Measured on the steady clock, so changes of the system time do not move it. A limit of zero
    // or less becomes 1 ms.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(search.timeoutMs, 1L));
    if (!acceptableHost(search.host) || search.port <= 0 || search.port > 65535) {
        setError(answer, Answer::Outcome::ConnectFailed, LDAP_PARAM_ERROR);
        return answer;
    }
    const std::string host = search.host.find(':') != std::string::npos ? "[" + search.host + "]" : search.host;
    const std::string uri = "ldap://" + host + ":" + std::to_string(search.port);

    LDAP* ld = nullptr;
    // This only prepares the handle. The connection is opened by the first operation, so an
    // unreachable server shows up as SearchFailed from the search call below.
    int rc = ldap_initialize(&ld, uri.c_str());
    if (rc != LDAP_SUCCESS || !ld) {
        setError(answer, Answer::Outcome::ConnectFailed, rc != LDAP_SUCCESS ? rc : LDAP_OTHER);
        return answer;
    }
    const int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    timeval limit = toTimeval(remainingMs(deadline));
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &limit);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &limit);
    // Each message is read whole before the library hands it out: one larger than the bound is
    // refused from its length, before its body is read.
    if (search.maxBytes > 0) {
        // The Sockbuf belongs to the handle and is not freed here.
        Sockbuf* socket = nullptr;
        ber_len_t most = static_cast<ber_len_t>(search.maxBytes);
        if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &socket) != LDAP_OPT_SUCCESS || socket == nullptr ||
            ber_sockbuf_ctrl(socket, LBER_SB_OPT_SET_MAX_INCOMING, &most) != 1) {
            setError(answer, Answer::Outcome::ConnectFailed, LDAP_LOCAL_ERROR);
            ldap_unbind_ext_s(ld, nullptr, nullptr);
            return answer;
        }
    }

    int scope = LDAP_SCOPE_BASE;
    if (search.scope == Scope::OneLevel)
        scope = LDAP_SCOPE_ONELEVEL;
    else if (search.scope == Scope::Subtree)
        scope = LDAP_SCOPE_SUBTREE;
    // The library takes a non-const char pointer, hence a local copy, which has to live until the
    // search has been sent.
    std::string attribute = search.attribute;
    char* attributes[] = {attribute.data(), nullptr};
    int messageId = 0;
    // No filter: the library's default matches every entry. No bind: the search is anonymous.
    rc = ldap_search_ext(ld, search.baseDn.c_str(), scope, nullptr, attributes, 0, nullptr, nullptr, &limit, 0,
                         &messageId);
    if (rc != LDAP_SUCCESS) {
        setError(answer, Answer::Outcome::SearchFailed, rc);
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        return answer;
    }

    // The messages one at a time, up to the first entry (or the end of the answer without one):
    // the entries after it are never read.
    LDAPMessage* result = nullptr;
    for (;;) {
        const long left = remainingMs(deadline);
        const bool stop = stopRequested(search.stopDescriptor);
        if (left <= 0 || stop) {
            ldap_abandon_ext(ld, messageId, nullptr, nullptr);
            // A stop wins over an expired deadline when both hold; the outcome tells them apart,
            // as the error number is the same.
            setError(answer, stop ? Answer::Outcome::Stopped : Answer::Outcome::TimedOut, LDAP_TIMEOUT);
            ldap_unbind_ext_s(ld, nullptr, nullptr);
            return answer;
        }
        // With 30000 ms left the wait is 50 ms, with 20 ms left it is 20 ms, so the last slice
        // does not overrun the deadline.
        timeval wait = toTimeval(std::min(left, waitSliceMs));
        // Cleared so that an ERANGE left by some earlier call is not taken for a message over the
        // bound.
        errno = 0;
        rc = ldap_result(ld, messageId, LDAP_MSG_ONE, &wait, &result);
        if (rc == 0)
            continue;
        if (rc == -1) {
            // The library tells a message over the bound only by the error it leaves behind.
            const bool tooLarge = errno == ERANGE && search.maxBytes > 0;
            setError(answer, tooLarge ? Answer::Outcome::TooLarge : Answer::Outcome::WaitFailed, connectionError(ld));
            if (result)
                ldap_msgfree(result);
            ldap_unbind_ext_s(ld, nullptr, nullptr);
            return answer;
        }
        if (rc == LDAP_RES_SEARCH_ENTRY || rc == LDAP_RES_SEARCH_RESULT)
            break;
        ldap_msgfree(result);  // a reference or an intermediate answer
        result = nullptr;
    }
    // The server may still be sending further entries, so the search is abandoned. After a final
    // search result there is nothing left to abandon.
    if (rc == LDAP_RES_SEARCH_ENTRY)
        ldap_abandon_ext(ld, messageId, nullptr, nullptr);

    // A lone search result contains no entry and ends as NoEntry. The chain below stops at the
    // first missing piece and leaves the later pointers null, which the cleanup relies on.
    LDAPMessage* entry = ldap_first_entry(ld, result);
    BerElement* cursor = nullptr;
    char* name = nullptr;
    berval** values = nullptr;
    if (!entry) {
        setError(answer, Answer::Outcome::NoEntry, connectionError(ld));
    } else if (!(name = ldap_first_attribute(ld, entry, &cursor))) {
        setError(answer, Answer::Outcome::NoAttribute, connectionError(ld));
    } else if (!(values = ldap_get_values_len(ld, entry, name))) {
        setError(answer, Answer::Outcome::NoValues, connectionError(ld));
        answer.attributeName = name;
    } else {
        answer.outcome = Answer::Outcome::Found;
        answer.attributeName = name;
        // Values are copied by their length, so binary ones with zero bytes stay whole, and the
        // copies outlive the library's memory.
        const int count = ldap_count_values_len(values);
        for (int i = 0; i < count; ++i)
            answer.values.emplace_back(values[i]->bv_val, values[i]->bv_len);
    }
    if (values)
        ldap_value_free_len(values);
    if (name)
        ldap_memfree(name);
    // The 0 keeps the underlying buffer, which belongs to the message; the cursor therefore goes
    // before the message is freed.
    if (cursor)
        ber_free(cursor, 0);
    ldap_msgfree(result);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    return answer;
}

}  // namespace Ldap
}  // namespace Platform
