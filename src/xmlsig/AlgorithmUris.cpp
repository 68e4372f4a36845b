#include "xmlsig/AlgorithmUris.h"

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
