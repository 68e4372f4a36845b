/*
 * Provides one shared request with default values, built on first use.
 */
#include "signing/TimestampRequest.h"

const TimestampRequest& TimestampRequest::empty()
{
    static const TimestampRequest request;
    return request;
}
