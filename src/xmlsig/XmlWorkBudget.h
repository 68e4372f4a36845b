#pragma once

#include <cstdint>
#include <string>

// One budget of work per request on an XML document from outside: bytes canonicalised and digested summed over
// every Signature, Manifest and Reference, XPath nodes visited. (The EncryptedKeys a decryption tries are no
// count of their own: each is tried once, and its work is the document's time's.)
//
// No bound on one element sees the work a document makes the library do through references among its
// elements (many References to one big node, Manifests of whole-document References, many Signatures): the
// request's work is summed instead, and the request ends once a sum passes its limit. The limits grow with
// the document (a multiple of its size, with a floor for small ones), so every document of an ordinary shape
// fits whatever its size. The budget a request works with is installed for its thread (Scope); the code that
// does the work charges the current one, and counts nothing while none is installed.
class XmlWorkBudget {
public:
    enum class Work { BytesDigested, XPathNodes };
    struct Limits {
        std::uint64_t bytesDigested;
        std::uint64_t xpathNodes;
    };

    // From the settings: a multiple of the document's size with a floor.
    static Limits limitsFor(std::uint64_t documentBytes);

    explicit XmlWorkBudget(const Limits& limits);

    // The budget of the request this thread works on (nullptr: none installed, nothing is counted).
    static XmlWorkBudget* current();

    // Installs a budget as this thread's current one for its lifetime (RAII; restores the previous one).
    // The signature library's hashes charge the current budget from then on.
    class Scope {
    public:
        explicit Scope(XmlWorkBudget& budget);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        XmlWorkBudget* previous;
    };

    // Adds amount of work; false once the total of that kind is past its limit (and stays false).
    // Once any kind has passed its limit the request is over: every charge answers false.
    bool charge(Work work, std::uint64_t amount);

    // Convenience: charges the current budget if any; true when there is none.
    static bool chargeCurrent(Work work, std::uint64_t amount);

    // Raises the limit of that kind by amount: for work whose data came from outside the
    // document (a referenced file or download), which brings its own allowance with it.
    void allow(Work work, std::uint64_t amount);
    // Raises the current budget's limit if there is one.
    static void allowCurrent(Work work, std::uint64_t amount);

    bool exhausted() const;

    // Names the limit that was passed, e.g. "the work budget of 64 MiB of canonicalised and digested bytes".
    std::string reason() const;

    // The refusal of a request past the budget: UntrustedXml::refusalLead and the limit passed.
    std::string refusal() const;

    // Charges the current budget if any, and throws the library's exception with the refusal
    // once it is past: for work done inside the library's calls, which end with it.
    static void chargeCurrentOrThrow(Work work, std::uint64_t amount);

    // The work of that kind charged so far (past the limit too).
    std::uint64_t spent(Work work) const;
    const Limits& limits() const;

private:
    static constexpr int kinds = 2;

    Limits bounds;
    std::uint64_t totals[kinds] = {};
    // The kind whose total passed its limit first; -1 while none has.
    int passed = -1;
};
