#include "platform/keys/FileKey.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>

namespace Platform {
namespace Keys {

namespace {

struct PromptContext {
    const PinPrompt* prompt;
    std::string path;
    bool asked = false;
};

int passwordCallback(char* buf, int size, int, void* userdata)
{
    auto* context = static_cast<PromptContext*>(userdata);
    if (context == nullptr || context->prompt == nullptr || !*context->prompt || context->asked)
        return -1;
    context->asked = true;
    std::string pin;
    const int answered = (*context->prompt)(pin, "Enter the pass phrase of the key " + context->path);
    int length = -1;
    if (answered == 1 && static_cast<int>(pin.size()) < size) {
        std::copy(pin.begin(), pin.end(), buf);
        length = static_cast<int>(pin.size());
    }
    std::fill(pin.begin(), pin.end(), '\0');
    return length;
}

}  // namespace

FileKey::~FileKey()
{
    EVP_PKEY_free(key);
}

std::unique_ptr<FileKey> FileKey::load(const std::string& path, const PinPrompt& prompt, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot read key file " + path;
        return nullptr;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PromptContext context{&prompt, path};
    EVP_PKEY* key = nullptr;
    BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    if (data.find("-----BEGIN") != std::string::npos) {
        key = PEM_read_bio_PrivateKey(bio, nullptr, passwordCallback, &context);
    } else {
        key = d2i_PrivateKey_bio(bio, nullptr);
        if (key == nullptr) {
            BIO_free(bio);
            bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
            key = d2i_PKCS8PrivateKey_bio(bio, nullptr, passwordCallback, &context);
        }
    }
    BIO_free(bio);
    std::fill(data.begin(), data.end(), '\0');
    if (key == nullptr) {
        if (error)
            *error = "cannot decode key file " + path;
        ERR_clear_error();
        return nullptr;
    }
    return std::unique_ptr<FileKey>(new FileKey(key));
}

}  // namespace Keys
}  // namespace Platform
