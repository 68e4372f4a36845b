/*
 * Gives out one shared constant empty request, built on first use.
 */
#include "signing/XmlRequest.h"

const XmlRequest& XmlRequest::empty()
{
    static const XmlRequest request;
    return request;
}
