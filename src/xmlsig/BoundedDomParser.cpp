/*
 * Bounds the text a document's entities can expand to by lowering the Xerces scanner's entity
 * count limit to suit the longest entity declared. entityDecl gathers the greatest length,
 * endIntSubset turns it into a count and swaps in the parser's own security manager, and
 * startDocument undoes both before the next parse. While the swap is in force, given holds the
 * manager it replaced, which is also how error knows whose limit was hit.
 */
#include "xmlsig/BoundedDomParser.h"

#include <algorithm>
#include <string>
#include <xercesc/framework/XMLErrorCodes.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

#include "xmlsig/XMLChText.h"

using namespace xercesc;

BoundedDomParser::BoundedDomParser(MemoryManager* memory) : XercesDOMParser(nullptr, memory) {}

XMLSize_t BoundedDomParser::allowedExpansions(XMLSize_t longestEntity)
{
    if (longestEntity == 0)
        return expandedCharacterLimit;
    // With a limit of 1000 and a longest entity of 300 the count is 3. An entity longer than the
    // limit would give 0, which is raised to 1.
    return std::max<XMLSize_t>(1, expandedCharacterLimit / longestEntity);
}

void BoundedDomParser::startDocument()
{
    XercesDOMParser::startDocument();
    // A parse that ended early may have left the cut manager in place.
    XMLScanner* scanner = getScanner();
    // The comparison with cut leaves alone a manager that was installed between two parses.
    if (given && scanner->getSecurityManager() == &cut)
        scanner->setSecurityManager(given);
    given = nullptr;
    longestEntity = 0;
}

void BoundedDomParser::entityDecl(const DTDEntityDecl& entityDecl, const bool isPEDecl, const bool isIgnored)
{
    XercesDOMParser::entityDecl(entityDecl, isPEDecl, isIgnored);
    // Parameter entities expand into declarations, not into the document; an ignored
    // declaration (a second one of the same name) is never expanded.
    if (!isPEDecl && !isIgnored && !entityDecl.isExternal())
        longestEntity = std::max<XMLSize_t>(longestEntity, entityDecl.getValueLen());
}

void BoundedDomParser::endIntSubset()
{
    XercesDOMParser::endIntSubset();
    XMLScanner* scanner = getScanner();
    SecurityManager* current = scanner->getSecurityManager();
    // With cut already in place, going on would store its own address in given and lose the
    // manager to restore.
    if (!current || current == &cut || longestEntity == 0)
        return;
    const XMLSize_t allowed = allowedExpansions(longestEntity);
    // The limit is only lowered here: a stricter one already set stays in force.
    if (allowed >= current->getEntityExpansionLimit())
        return;
    given = current;
    cut.setEntityExpansionLimit(allowed);
    scanner->setSecurityManager(&cut);
}

void BoundedDomParser::error(const unsigned int errCode, const XMLCh* const msgDomain,
                             const XMLErrorReporter::ErrTypes errType, const XMLCh* const errorText,
                             const XMLCh* const systemId, const XMLCh* const publicId, const XMLFileLoc lineNum,
                             const XMLFileLoc colNum)
{
    // Error codes are numbered per message domain, so the code alone could match another domain's
    // error.
    if (given && errCode == XMLErrs::EntityExpansionLimitExceeded &&
        XMLString::equals(msgDomain, XMLUni::fgXMLErrDomain)) {
        // The parser's own text names only the count, which the document never saw.
        const std::string reason = "The document's entities would expand to more than " +
                                   std::to_string(expandedCharacterLimit) + " characters: its longest entity has " +
                                   std::to_string(longestEntity) + ", so no more than " +
                                   std::to_string(cut.getEntityExpansionLimit()) + " entity expansions are allowed";
        XercesDOMParser::error(errCode, msgDomain, errType, XMLChText(reason), systemId, publicId, lineNum, colNum);
        return;
    }
    XercesDOMParser::error(errCode, msgDomain, errType, errorText, systemId, publicId, lineNum, colNum);
}
