#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace Crypto {

class Platform;

// The verdicts of the certificate checks made while one document is worked on. A certificate that
// many signatures or EncryptedData of a document name is checked once: a check asked again of the
// same certificate (its bytes, on the same platform) with the same questions (revocation, time,
// chain, at the same time) gets the first check's verdict, without building its chain again. The
// work on one document installs a set of verdicts for its thread (Scope), which ends with it: the
// next document checks afresh, against the stores as they are then. Without a scope every check
// runs.
class CheckVerdicts {
public:
    // What a check found: its three results, the status and the status text.
    struct Verdict {
        int timeResult = 0;
        int chainResult = 0;
        int crlResult = 0;
        int status = 0;
        std::string statusText;
    };

    // The check asked: of which certificate, with which questions; `at` as the caller gave it
    // (0: now, which for one document is one time).
    struct Question {
        const Platform* platform = nullptr;
        std::vector<unsigned char> der;
        bool crl = false;
        bool time = false;
        bool chain = false;
        std::int64_t at = 0;
    };

    // Installs an empty set of verdicts as this thread's for its lifetime (restoring the one before).
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::unique_ptr<CheckVerdicts> own;
        CheckVerdicts* previous;
    };

    CheckVerdicts() = default;
    CheckVerdicts(const CheckVerdicts&) = delete;
    CheckVerdicts& operator=(const CheckVerdicts&) = delete;

    // The verdict this thread's set holds for the question; null without a set or such a verdict.
    static const Verdict* find(const Question& question);
    // Keeps a verdict in this thread's set, if there is one.
    static void keep(const Question& question, const Verdict& verdict);

private:
    using Key = std::tuple<const Platform*, std::vector<unsigned char>, bool, bool, bool, std::int64_t>;
    static Key keyOf(const Question& question);

    std::map<Key, Verdict> verdicts;
};

}  // namespace Crypto
