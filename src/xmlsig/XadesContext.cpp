/*
 * Builds elements for the document at hand and keeps what the steps on one signature share: the
 * crypto platform and the list of signatures already checked. New elements come from `document`,
 * so XadesDocument::Parse must have succeeded before either create method is called. The prefixes
 * are read at the time of the call, so a change such as the one in Signature's constructor affects
 * the elements made after it.
 */
#include "xmlsig/XadesContext.h"

#include <algorithm>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include "base/StringTools.h"
#include "crypto/PlatformRegistry.h"
#include "xmlsig/XMLChText.h"
#include "xmlsig/XmlNames.h"

XadesContext::XadesContext(bool prettyPrint, const std::string& namespaceUri)
    : xadesNamespace(namespaceUri), prettyPrint(prettyPrint)
{
}

XadesContext::~XadesContext() = default;

xercesc::DOMElement* XadesContext::createDsElement(const std::string& localName) const
{
    return document->createElementNS(XMLChText(XmlNames::dsig), XMLChText(qualifiedName(dsPrefix.c_str(), localName)));
}

xercesc::DOMElement* XadesContext::createXadesElement(const std::string& localName) const
{
    return document->createElementNS(XMLChText(xadesNamespace),
                                     XMLChText(qualifiedName(xadesPrefix.c_str(), localName)));
}

Crypto::Platform* XadesContext::platform()
{
    if (!cryptoPlatform)
        cryptoPlatform = Crypto::defaultPlatform();
    return cryptoPlatform;
}

void XadesContext::setPlatform(Crypto::Platform* platform)
{
    if (platform)
        cryptoPlatform = platform;
}

bool XadesContext::isCheckedSignature(const xercesc::DOMElement* element) const
{
    return std::find(checkedSignatures.begin(), checkedSignatures.end(), element) != checkedSignatures.end();
}

void XadesContext::addCheckedSignature(xercesc::DOMElement* element)
{
    // Entries are compared by address, so the list holds a given element once however often it is
    // added.
    if (!isCheckedSignature(element))
        checkedSignatures.push_back(element);
}
