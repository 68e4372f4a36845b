/*
 * Serves find and keep from the verdict map of the innermost live scope on the calling thread.
 */
#include "crypto/CheckVerdicts.h"

namespace Crypto {

namespace {

thread_local CheckVerdicts* currentVerdicts = nullptr;

}  // namespace

CheckVerdicts::Scope::Scope() : own(new CheckVerdicts), previous(currentVerdicts)
{
    currentVerdicts = own.get();
}

CheckVerdicts::Scope::~Scope()
{
    // Scopes must end in reverse order of creation, on their own thread, or this would leave a
    // pointer to a destroyed set.
    currentVerdicts = previous;
}

CheckVerdicts::Key CheckVerdicts::keyOf(const Question& question)
{
    return Key(question.platform, question.der, question.crl, question.time, question.chain, question.at);
}

const CheckVerdicts::Verdict* CheckVerdicts::find(const Question& question)
{
    if (currentVerdicts == nullptr || question.der.empty())
        return nullptr;
    const auto found = currentVerdicts->verdicts.find(keyOf(question));
    // The pointer stays valid while the scope lives, as map entries do not move.
    return found != currentVerdicts->verdicts.end() ? &found->second : nullptr;
}

void CheckVerdicts::keep(const Question& question, const Verdict& verdict)
{
    if (currentVerdicts == nullptr || question.der.empty())
        return;
    currentVerdicts->verdicts[keyOf(question)] = verdict;
}

}  // namespace Crypto
