#pragma once

typedef struct CERTSignedCrlStr CERTSignedCrl;

namespace Crypto {

// True when an NSS CRL is current: its lastUpdate lies before now and its nextUpdate after
// now. Null, or a time that does not decode (a CRL without nextUpdate too), gives false.
bool IsCRLTimeValid(CERTSignedCrl* crl);

}  // namespace Crypto
