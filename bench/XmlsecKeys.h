#pragma once

#include <xmlsec/crypto.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/xmlsec.h>

// libxmlsec1 started with its default crypto back end and one keys manager, for benchmarks that
// run it beside our own code in the same process; shut down again when this goes.
class XmlsecKeys {
public:
    XmlsecKeys()
    {
        xmlInitParser();
        xmlSecInit();
        xmlSecCryptoAppInit(nullptr);
        xmlSecCryptoInit();
        m_keys = xmlSecKeysMngrCreate();
        xmlSecCryptoAppDefaultKeysMngrInit(m_keys);
    }
    ~XmlsecKeys()
    {
        xmlSecKeysMngrDestroy(m_keys);
        xmlSecCryptoShutdown();
        xmlSecCryptoAppShutdown();
        xmlSecShutdown();
    }
    XmlsecKeys(const XmlsecKeys&) = delete;
    XmlsecKeys& operator=(const XmlsecKeys&) = delete;

    xmlSecKeysMngrPtr get() const { return m_keys; }

private:
    xmlSecKeysMngrPtr m_keys = nullptr;
};
