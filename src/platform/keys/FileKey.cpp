/*
 * Reads a whole key file into memory and lets OpenSSL decode it, as PEM when a PEM header is found
 * and as DER otherwise. An encrypted key makes OpenSSL call passwordCallback, which asks through
 * the caller's prompt.
 */
#include "platform/keys/FileKey.h"

#include <openssl/pem.h>

#include <fstream>
#include <iterator>

#include "platform/openssl/OpenSsl.h"

namespace Platform {
namespace Keys {

namespace {

struct PromptContext {
    const PinPrompt* prompt;
    std::string path;
    bool asked = false;
};

// Asks once per load; a second call returns -1, which makes the decoding fail. A pass phrase that
// does not fit into buf is refused, not cut.
int passwordCallback(char* buf, int size, int, void* userdata)
{
    auto* context = static_cast<PromptContext*>(userdata);
    if (context == nullptr || context->prompt == nullptr || !*context->prompt || context->asked)
        return -1;
    context->asked = true;
    std::string pin;
    const OpenSsl::CleanseOnExit wipe(pin);
    const int answered = (*context->prompt)(pin, "Enter the pass phrase of the key " + context->path);
    if (answered != 1 || static_cast<int>(pin.size()) >= size)
        return -1;
    std::copy(pin.begin(), pin.end(), buf);
    return static_cast<int>(pin.size());
}

}  // namespace

std::unique_ptr<FileKey> FileKey::load(const std::string& path, const PinPrompt& prompt, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot read key file " + path;
        return nullptr;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const OpenSsl::CleanseOnExit wipe(data);
    PromptContext context{&prompt, path};
    // Each attempt needs a new BIO, since a failed one has already consumed bytes. The BIO reads
    // data in place, so data must outlive it.
    const auto reader = [&data] { return OpenSsl::BioPtr(BIO_new_mem_buf(data.data(), int(data.size()))); };
    OpenSsl::EvpPkeyPtr key;
    if (data.find("-----BEGIN") != std::string::npos) {
        key.reset(PEM_read_bio_PrivateKey(reader().get(), nullptr, passwordCallback, &context));
    } else {
        key.reset(d2i_PrivateKey_bio(reader().get(), nullptr));
        if (!key)
            key.reset(d2i_PKCS8PrivateKey_bio(reader().get(), nullptr, passwordCallback, &context));
    }
    // The first DER attempt leaves errors queued even when the second succeeds.
    OpenSsl::clearErrors();
    if (!key) {
        if (error)
            *error = "cannot decode key file " + path;
        return nullptr;
    }
    return std::unique_ptr<FileKey>(new FileKey(std::move(key)));
}

}  // namespace Keys
}  // namespace Platform
