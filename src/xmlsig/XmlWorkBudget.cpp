/*
 * Sums the work of a request in one saturating total per kind and remembers the first kind that
 * passed its limit. A Scope points a thread-local pointer at the budget, and the static functions
 * and the digest meter reach it through that pointer. Totals meet their limits only when work is
 * charged, so an allowance has to be added before the work it covers.
 */
#include "xmlsig/XmlWorkBudget.h"

#include <limits>
#include <xsec/framework/XSECException.hpp>

#include "base/SettingsRegistry.h"
#include "crypto/UntrustedXml.h"
#include "signing/MeteredCryptoHash.h"

namespace {

// Not owning: a budget has to outlive the Scope that installed it.
thread_local XmlWorkBudget* currentBudget = nullptr;

std::uint64_t setting(const Setting::Number& key)
{
    const qint64 value = Setting::read(key);
    // A negative setting counts as 0; a plain cast would turn it into an enormous limit.
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

// factor × size, at least floor; saturates instead of wrapping.
std::uint64_t scaled(std::uint64_t size, std::uint64_t factor, std::uint64_t floor)
{
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // Dividing first tells whether the product would wrap. Size 10, factor 3 and floor 50 give a
    // product of 30 and so the result 50.
    const std::uint64_t product = factor != 0 && size > most / factor ? most : size * factor;
    return product > floor ? product : floor;
}

// A count in the largest binary unit that divides it, for a reason a reader takes in at a glance.
std::string binaryAmount(std::uint64_t amount)
{
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB"};
    int unit = 0;
    // 67108864 divides evenly twice and reads "64 MiB"; 1536 leaves a remainder at once and stays
    // "1536 bytes".
    while (unit < 3 && amount >= 1024 && amount % 1024 == 0) {
        amount /= 1024;
        ++unit;
    }
    return std::to_string(amount) + " " + units[unit];
}

void chargeDigest(std::size_t bytes)
{
    XmlWorkBudget::chargeCurrentOrThrow(XmlWorkBudget::Work::BytesDigested, bytes);
}

}  // namespace

XmlWorkBudget::Limits XmlWorkBudget::limitsFor(std::uint64_t documentBytes)
{
    return Limits{
        scaled(documentBytes, setting(Setting::xmlWorkBytesFactor), setting(Setting::xmlWorkBytesFloor)),
        scaled(documentBytes, setting(Setting::xmlWorkXPathNodesFactor), setting(Setting::xmlWorkXPathNodesFloor)),
    };
}

XmlWorkBudget::XmlWorkBudget(const Limits& limits) : bounds(limits) {}

XmlWorkBudget* XmlWorkBudget::current()
{
    return currentBudget;
}

XmlWorkBudget::Scope::Scope(XmlWorkBudget& budget) : previous(currentBudget)
{
    // The meter stays set after the Scope ends; chargeDigest then finds the previous budget, or
    // none and counts nothing.
    MeteredCryptoHash::setMeter(&chargeDigest);
    currentBudget = &budget;
}

XmlWorkBudget::Scope::~Scope()
{
    currentBudget = previous;
}

bool XmlWorkBudget::charge(Work work, std::uint64_t amount)
{
    const int kind = static_cast<int>(work);
    std::uint64_t& total = totals[kind];
    total = amount > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                       : total + amount;
    const std::uint64_t limit = kind == 0 ? bounds.bytesDigested : bounds.xpathNodes;
    // Only the first kind to pass is kept, so reason() goes on naming it. Raising a limit later
    // does not clear it.
    if (passed < 0 && total > limit)
        passed = kind;
    return passed < 0;
}

bool XmlWorkBudget::chargeCurrent(Work work, std::uint64_t amount)
{
    return !currentBudget || currentBudget->charge(work, amount);
}

void XmlWorkBudget::allow(Work work, std::uint64_t amount)
{
    const int kind = static_cast<int>(work);
    std::uint64_t& limit = kind == 0 ? bounds.bytesDigested : bounds.xpathNodes;
    limit = amount > std::numeric_limits<std::uint64_t>::max() - limit ? std::numeric_limits<std::uint64_t>::max()
                                                                       : limit + amount;
}

void XmlWorkBudget::allowCurrent(Work work, std::uint64_t amount)
{
    if (currentBudget)
        currentBudget->allow(work, amount);
}

bool XmlWorkBudget::exhausted() const
{
    return passed >= 0;
}

std::string XmlWorkBudget::reason() const
{
    switch (passed) {
        case 0:
            return "the work budget of " + binaryAmount(bounds.bytesDigested) + " of canonicalised and digested bytes";
        case 1:
            return "the work budget of " + std::to_string(bounds.xpathNodes) + " XPath nodes visited";
        default:
            return {};
    }
}

std::string XmlWorkBudget::refusal() const
{
    return std::string(UntrustedXml::refusalLead) + "it needs more than " + reason();
}

void XmlWorkBudget::chargeCurrentOrThrow(Work work, std::uint64_t amount)
{
    // A false answer implies a current budget, so the pointer can be used in the throw.
    if (!chargeCurrent(work, amount))
        throw XSECException(XSECException::InternalError, currentBudget->refusal().c_str());
}

std::uint64_t XmlWorkBudget::spent(Work work) const
{
    return totals[static_cast<int>(work)];
}

const XmlWorkBudget::Limits& XmlWorkBudget::limits() const
{
    return bounds;
}
