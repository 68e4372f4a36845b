#include "base/Secrets.h"

#include <openssl/crypto.h>

#include <QByteArray>
#include <QString>

void wipeSecret(std::string& secret)
{
    // The whole buffer: beyond the size it may still hold earlier, longer contents. Growing
    // to the capacity does not move the buffer.
    secret.resize(secret.capacity());
    if (!secret.empty())
        OPENSSL_cleanse(&secret[0], secret.size());
    secret.clear();
}

void wipeSecret(QByteArray& secret)
{
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    secret.clear();
}

void wipeSecret(QString& secret)
{
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()) * sizeof(QChar));
    secret.clear();
}
