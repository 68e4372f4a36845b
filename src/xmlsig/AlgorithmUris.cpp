#include "xmlsig/AlgorithmUris.h"

#include <xercesc/util/XMLString.hpp>
#include <xsec/dsig/DSIGConstants.hpp>

const XMLCh* digestMethodUri(int hashType)
{
    switch (hashType) {
        case 2:
            return DSIGConstants::s_unicodeStrURIMD5;
        case 3:
            return DSIGConstants::s_unicodeStrURISHA224;
        case 4:
            return DSIGConstants::s_unicodeStrURISHA256;
        case 5:
            return DSIGConstants::s_unicodeStrURISHA384;
        case 6:
            return DSIGConstants::s_unicodeStrURISHA512;
        default:
            return DSIGConstants::s_unicodeStrURISHA1;
    }
}

namespace {

struct CanonicalizationEntry {
    int code;
    const XMLCh* const* uri;
};

const CanonicalizationEntry canonicalizations[] = {
    {1, &DSIGConstants::s_unicodeStrURIC14N_NOC},     {2, &DSIGConstants::s_unicodeStrURIC14N_COM},
    {3, &DSIGConstants::s_unicodeStrURIEXC_C14N_NOC}, {4, &DSIGConstants::s_unicodeStrURIEXC_C14N_COM},
    {5, &DSIGConstants::s_unicodeStrURIC14N11_NOC},   {6, &DSIGConstants::s_unicodeStrURIC14N11_COM},
};

}  // namespace

int canonicalizationCode(const XMLCh* uri)
{
    if (!uri)
        return 0;
    for (const CanonicalizationEntry& entry : canonicalizations)
        if (xercesc::XMLString::equals(uri, *entry.uri))
            return entry.code;
    return 0;
}

const XMLCh* canonicalizationUri(int code)
{
    for (const CanonicalizationEntry& entry : canonicalizations)
        if (entry.code == code)
            return *entry.uri;
    return nullptr;
}
