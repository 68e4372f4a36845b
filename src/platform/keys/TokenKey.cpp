/*
 * Makes a private key on a PKCS#11 token usable as an ordinary OpenSSL key. TokenKey::open() finds
 * the slot and key object a URI names, then builds an EVP_PKEY from the certificate's public half
 * with replaced signing methods. When OpenSSL signs, those methods find the TokenKey through the
 * key's ex data and call tokenSign(), which runs the operation on the token and logs in when asked
 * to. initMethods() must run before such a key is built, as it creates the ex data indexes and
 * method tables.
 */
#include "platform/keys/TokenKey.h"

#include <openssl/ec.h>
#include <openssl/rsa.h>
#include <p11-kit/uri.h>

#include <cstring>
#include <mutex>

#include "platform/openssl/OpenSsl.h"

namespace Platform {
namespace Keys {

namespace {

std::mutex& defaultModuleLock()
{
    static std::mutex m;
    return m;
}

// Reached only with defaultModuleLock() held, both in modulePathOf() and in
// setDefaultModulePath().
std::string& defaultModule()
{
    static std::string path;
    return path;
}

// PKCS#11 text fields have a fixed width, are padded with blanks and carry no terminator. A
// 32-byte label holding "Card" and 28 blanks gives "Card"; one of blanks only gives an empty
// string.
std::string trimmed(const unsigned char* text, size_t size)
{
    std::string s(reinterpret_cast<const char*>(text), size);
    const auto end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// The key objects handed to OpenSSL hold a shared reference to the token key state, so
// a key kept alive inside an OpenSSL structure never points to freed memory.
struct TokenRef {
    // A plain pointer that owns nothing. ~TokenKey sets it to null, after which the signing
    // methods find no token and report failure.
    TokenKey* key;
};

int rsaIndex = -1;
int ecIndex = -1;
RSA_METHOD* rsaMethod = nullptr;
EC_KEY_METHOD* ecMethod = nullptr;

TokenKey* tokenOfRsa(RSA* rsa)
{
    auto* ref = static_cast<TokenRef*>(RSA_get_ex_data(rsa, rsaIndex));
    return ref ? ref->key : nullptr;
}

TokenKey* tokenOfEc(const EC_KEY* ec)
{
    auto* ref = static_cast<TokenRef*>(EC_KEY_get_ex_data(ec, ecIndex));
    return ref ? ref->key : nullptr;
}

// Called by OpenSSL for RSA signatures. With PKCS#1 padding the input is the DigestInfo and the
// token adds the padding; without padding the input is already a full block and the token does the
// bare RSA operation. Other paddings are refused.
int rsaPrivateEncrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    TokenKey* token = tokenOfRsa(rsa);
    if (token == nullptr)
        return -1;
    CK_MECHANISM_TYPE mechanism;
    if (padding == RSA_PKCS1_PADDING)
        mechanism = CKM_RSA_PKCS;
    else if (padding == RSA_NO_PADDING)
        mechanism = CKM_RSA_X_509;
    else
        return -1;
    const std::vector<unsigned char> sig = token->tokenSign(mechanism, from, size_t(flen));
    // OpenSSL provides RSA_size() bytes at to, so a longer result must not be copied. An empty one
    // means that tokenSign() failed.
    if (sig.empty() || sig.size() > size_t(RSA_size(rsa)))
        return -1;
    std::memcpy(to, sig.data(), sig.size());
    return int(sig.size());
}

// The token's r||s signature as DER.
std::vector<unsigned char> tokenSignatureDer(const unsigned char* dgst, int dlen, EC_KEY* ec)
{
    TokenKey* token = tokenOfEc(ec);
    if (token == nullptr)
        return {};
    // The token returns r and s as two halves of equal length, while OpenSSL's callers expect DER.
    // Both ecSign() and ecSignSig() take an empty result as failure.
    return OpenSsl::ecdsaRawToDer(token->tokenSign(CKM_ECDSA, dgst, size_t(dlen)));
}

ECDSA_SIG* ecSignSig(const unsigned char* dgst, int dlen, const BIGNUM*, const BIGNUM*, EC_KEY* ec)
{
    const std::vector<unsigned char> der = tokenSignatureDer(dgst, dlen, ec);
    // d2i_ECDSA_SIG moves the pointer it is given, so it gets a copy.
    const unsigned char* p = der.data();
    return der.empty() ? nullptr : d2i_ECDSA_SIG(nullptr, &p, long(der.size()));
}

int ecSign(int, const unsigned char* dgst, int dlen, unsigned char* sig, unsigned int* siglen, const BIGNUM*,
           const BIGNUM*, EC_KEY* ec)
{
    const std::vector<unsigned char> der = tokenSignatureDer(dgst, dlen, ec);
    if (der.empty() || der.size() > size_t(ECDSA_size(ec)))
        return 0;
    std::memcpy(sig, der.data(), der.size());
    *siglen = unsigned(der.size());
    return 1;
}

int ecSignSetup(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**)
{
    return 1;
}

// OpenSSL calls this when the RSA or EC key is finally freed, which may be after the TokenKey has
// gone. It also runs for keys that never had a TokenRef; ptr is then null, which delete accepts.
void freeRef(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*)
{
    delete static_cast<TokenRef*>(ptr);
}

void initMethods()
{
    static std::once_flag once;
    std::call_once(once, [] {
        rsaIndex = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, freeRef);
        ecIndex = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, freeRef);
        // The tables start as copies of OpenSSL's own, so public operations such as verifying stay
        // in software and only the replaced entries differ.
        rsaMethod = RSA_meth_dup(RSA_get_default_method());
        RSA_meth_set1_name(rsaMethod, "zentrel PKCS#11 RSA");
        RSA_meth_set_priv_enc(rsaMethod, rsaPrivateEncrypt);
        RSA_meth_set_priv_dec(rsaMethod, nullptr);
        ecMethod = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
        EC_KEY_METHOD_set_sign(ecMethod, ecSign, ecSignSetup, ecSignSig);
    });
}

using UriPtr = OpenSsl::Handle<P11KitUri, p11_kit_uri_free>;

UriPtr parseUri(const std::string& text, std::string* error)
{
    UriPtr uri(p11_kit_uri_new());
    const int rc = p11_kit_uri_parse(text.c_str(), P11_KIT_URI_FOR_ANY, uri.get());
    if (rc != P11_KIT_URI_OK) {
        if (error)
            *error = std::string("bad PKCS#11 URI: ") + p11_kit_uri_message(rc);
        return nullptr;
    }
    return uri;
}

std::string modulePathOf(P11KitUri* uri)
{
    const char* path = p11_kit_uri_get_module_path(uri);
    if (path != nullptr && *path != '\0')
        return path;
    std::lock_guard<std::mutex> guard(defaultModuleLock());
    // Returns a copy made under the lock, so a later setDefaultModulePath() cannot change it under
    // the caller.
    return defaultModule();
}

// The first slot whose token matches the URI.
bool findSlot(Pkcs11Module& module, P11KitUri* uri, CK_SLOT_ID* slot, CK_TOKEN_INFO* info)
{
    CK_FUNCTION_LIST_PTR f = module.functions();
    CK_ULONG count = 0;
    // Asks for the count first and then for the list, counting only slots that hold a token. The
    // second call updates count, so the loop stays right when a token was pulled in between.
    if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0)
        return false;
    std::vector<CK_SLOT_ID> slots(count);
    if (f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK)
        return false;
    for (CK_ULONG i = 0; i < count; i++) {
        CK_TOKEN_INFO tokenInfo;
        // A token that cannot be read is passed over, so that it does not hide a matching one in a
        // later slot.
        if (f->C_GetTokenInfo(slots[i], &tokenInfo) != CKR_OK)
            continue;
        if (p11_kit_uri_match_token_info(uri, &tokenInfo)) {
            *slot = slots[i];
            *info = tokenInfo;
            return true;
        }
    }
    return false;
}

}  // namespace

void setDefaultModulePath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(defaultModuleLock());
    defaultModule() = path;
}

// Opens no session and asks for no PIN, but may load and initialise the module as a side effect.
bool TokenKey::tokenPresent(const std::string& text)
{
    UriPtr uri = parseUri(text, nullptr);
    if (!uri)
        return false;
    auto module = Pkcs11Module::get(modulePathOf(uri.get()), nullptr);
    if (!module)
        return false;
    CK_SLOT_ID slot;
    CK_TOKEN_INFO info;
    return findSlot(*module, uri.get(), &slot, &info);
}

// Each early return destroys the half-built token, whose destructor closes the session if one was
// opened. The key reads its public half from certificateKey, so that must be an RSA or EC key.
std::unique_ptr<TokenKey> TokenKey::open(const std::string& text, EVP_PKEY* certificateKey, const PinPrompt& prompt,
                                         std::string* error)
{
    UriPtr uri = parseUri(text, error);
    if (!uri)
        return nullptr;
    if (certificateKey == nullptr) {
        if (error)
            *error = "no public key for the token key";
        return nullptr;
    }
    const int id = EVP_PKEY_get_base_id(certificateKey);
    if (id != EVP_PKEY_RSA && id != EVP_PKEY_EC) {
        if (error)
            *error = "token keys must be RSA or EC keys";
        return nullptr;
    }
    std::unique_ptr<TokenKey> token(new TokenKey);
    token->prompt = prompt;
    token->module = Pkcs11Module::get(modulePathOf(uri.get()), error);
    if (!token->module)
        return nullptr;
    CK_SLOT_ID slot;
    CK_TOKEN_INFO info;
    if (!findSlot(*token->module, uri.get(), &slot, &info)) {
        if (error)
            *error = "token not present";
        return nullptr;
    }
    token->tokenLabel = trimmed(info.label, sizeof info.label);
    token->slot = slot;
    CK_FUNCTION_LIST_PTR f = token->module->functions();
    // A read-only session is enough for finding a key and signing.
    CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &token->session);
    if (rv != CKR_OK) {
        if (error)
            *error = "C_OpenSession failed: " + ckrText(rv);
        return nullptr;
    }

    // The private key object the URI names (by label and/or id).
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    // The entries point into keyClass and the parsed URI, so both must live until the searches
    // below are over. A label or id the URI does not give is left out and does not narrow the
    // search.
    std::vector<CK_ATTRIBUTE> match = {{CKA_CLASS, &keyClass, sizeof keyClass}};
    for (CK_ATTRIBUTE_TYPE type : {CKA_LABEL, CKA_ID}) {
        if (CK_ATTRIBUTE_PTR attribute = p11_kit_uri_get_attribute(uri.get(), type))
            match.push_back(*attribute);
    }
    // Searching before any login avoids a needless prompt. Login state belongs to the whole
    // application, so if another key has already logged in to this token, private objects show at
    // once.
    if (!token->findKey(match)) {
        // Private objects show only after a login.
        if (!(info.flags & CKF_LOGIN_REQUIRED) || !token->login() || !token->findKey(match)) {
            // lastError is set when login() failed; it is empty when the search itself found
            // nothing.
            if (error)
                *error = token->lastError.empty() ? std::string("private key not found on token") : token->lastError;
            return nullptr;
        }
    }

    initMethods();
    OpenSsl::EvpPkeyPtr pkey(EVP_PKEY_new());
    if (id == EVP_PKEY_RSA) {
        // EVP_PKEY_get_bn_param allocates both numbers and RSA_set0_key takes them over, so they
        // are not freed here. The private exponent stays null, because the private part never
        // leaves the token.
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        EVP_PKEY_get_bn_param(certificateKey, "n", &n);
        EVP_PKEY_get_bn_param(certificateKey, "e", &e);
        RSA* rsa = RSA_new();
        RSA_set_method(rsa, rsaMethod);
        RSA_set0_key(rsa, n, e, nullptr);
        // The pointer stays valid when the unique_ptr is returned, since moving it does not move
        // the TokenKey.
        RSA_set_ex_data(rsa, rsaIndex, new TokenRef{token.get()});
        EVP_PKEY_assign_RSA(pkey.get(), rsa);
    } else {
        const EC_KEY* pub = EVP_PKEY_get0_EC_KEY(certificateKey);
        EC_KEY* ec = EC_KEY_new();
        EC_KEY_set_method(ec, ecMethod);
        // The group has to be set before the public key, which is a point on it. Both calls copy,
        // so certificateKey keeps its own.
        EC_KEY_set_group(ec, EC_KEY_get0_group(pub));
        EC_KEY_set_public_key(ec, EC_KEY_get0_public_key(pub));
        EC_KEY_set_ex_data(ec, ecIndex, new TokenRef{token.get()});
        EVP_PKEY_assign_EC_KEY(pkey.get(), ec);
    }
    token->key = std::move(pkey);
    return token;
}

TokenKey::~TokenKey()
{
    // Detach OpenSSL's copies first: a key object kept by OpenSSL then fails cleanly.
    if (key) {
        if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA) {
            RSA* rsa = const_cast<RSA*>(EVP_PKEY_get0_RSA(key.get()));
            if (auto* ref = static_cast<TokenRef*>(RSA_get_ex_data(rsa, rsaIndex)))
                ref->key = nullptr;
        } else if (const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key.get())) {
            if (auto* ref = static_cast<TokenRef*>(EC_KEY_get_ex_data(ec, ecIndex)))
                ref->key = nullptr;
        }
        // Drops only this object's reference. The OpenSSL key may live on elsewhere, which is why
        // its TokenRef was cleared first.
        key.reset();
    }
    if (session != CK_INVALID_HANDLE && module)
        module->functions()->C_CloseSession(session);
}

bool TokenKey::findKey(const std::vector<CK_ATTRIBUTE>& match)
{
    CK_FUNCTION_LIST_PTR f = module->functions();
    std::vector<CK_ATTRIBUTE> templ = match;
    if (f->C_FindObjectsInit(session, templ.data(), CK_ULONG(templ.size())) != CKR_OK)
        return false;
    CK_ULONG found = 0;
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    // Asks for a single handle, so the first match wins. The search is closed even when this call
    // fails, because a session allows one search at a time and the next C_FindObjectsInit would be
    // refused.
    const CK_RV rv = f->C_FindObjects(session, &handle, 1, &found);
    f->C_FindObjectsFinal(session);
    if (rv != CKR_OK || found == 0)
        return false;
    object = handle;
    return true;
}

// Leaves the reason in lastError when it fails. It is called from open() and from tokenSign(), so
// a prompt can also appear in the middle of signing.
bool TokenKey::login()
{
    if (!prompt) {
        lastError = "a PIN is needed and nobody can be asked";
        return false;
    }
    std::string pin;
    const OpenSsl::CleanseOnExit wipe(pin);
    if (prompt(pin, "Please enter PIN for the token " + tokenLabel) != 1) {
        lastError = "PIN entry cancelled";
        return false;
    }
    // C_Login reads the PIN in place: no copy of it is made.
    const CK_RV rv = module->functions()->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(&pin[0]),
                                                  CK_ULONG(pin.size()));
    // Already logged in counts as success: another key of this process may have logged in to the
    // same token.
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
        lastError = "C_Login failed: " + ckrText(rv);
        return false;
    }
    // Done only after a successful login, while this key's own session still keeps it alive.
    module->keepLogin(slot);
    return true;
}

std::vector<unsigned char> TokenKey::tokenSign(CK_MECHANISM_TYPE mechanism, const unsigned char* data, size_t length)
{
    // A session carries one signing operation at a time, so the steps from C_SignInit to the last
    // C_Sign must not mix with another thread's. The lock is also held while a PIN is being asked.
    std::lock_guard<std::mutex> guard(lock);
    CK_FUNCTION_LIST_PTR f = module->functions();
    CK_MECHANISM mech = {mechanism, nullptr, 0};
    CK_RV rv = f->C_SignInit(session, &mech, object);
    // The login can be lost after open(), or may not have been needed to find the key. One login
    // and one retry follow; a second refusal is returned as an error.
    if (rv == CKR_USER_NOT_LOGGED_IN) {
        if (!login())
            return {};
        rv = f->C_SignInit(session, &mech, object);
    }
    if (rv != CKR_OK) {
        lastError = "C_SignInit failed: " + ckrText(rv);
        return {};
    }
    std::vector<CK_BYTE> input(data, data + length);
    CK_ULONG size = 0;
    // A call without a buffer only reports the size and leaves the operation active, so the next
    // C_Sign needs no new C_SignInit.
    rv = f->C_Sign(session, input.data(), CK_ULONG(input.size()), nullptr, &size);
    if (rv != CKR_OK) {
        lastError = "C_Sign failed: " + ckrText(rv);
        return {};
    }
    std::vector<unsigned char> signature(size);
    rv = f->C_Sign(session, input.data(), CK_ULONG(input.size()), signature.data(), &size);
    if (rv != CKR_OK) {
        lastError = "C_Sign failed: " + ckrText(rv);
        return {};
    }
    // The first size is an upper bound; the second call reports the bytes really written.
    signature.resize(size);
    return signature;
}

}  // namespace Keys
}  // namespace Platform
