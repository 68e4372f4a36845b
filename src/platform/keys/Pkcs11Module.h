#pragma once

#include <p11-kit/pkcs11.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Platform {
namespace Keys {

// One PKCS#11 module, loaded with dlopen and initialised once for the whole process.
class Pkcs11Module {
public:
    // The module at path, loaded and initialised on first use; null with an error text.
    static std::shared_ptr<Pkcs11Module> get(const std::string& path, std::string* error);

    CK_FUNCTION_LIST_PTR functions() const { return list; }

    // Keeps one session of the slot open for the rest of the process, so that a login on
    // the token (which belongs to the application, not to a session) outlives the key
    // objects that made it: the PIN is asked once per token, not once per signature.
    void keepLogin(CK_SLOT_ID slot);

    ~Pkcs11Module();

private:
    Pkcs11Module() = default;
    void* handle = nullptr;
    CK_FUNCTION_LIST_PTR list = nullptr;
    std::mutex sessionLock;
    std::map<CK_SLOT_ID, CK_SESSION_HANDLE> loginSessions;
};

// Text of a PKCS#11 return value ("CKR_PIN_INCORRECT" or "CKR 0x..").
std::string ckrText(CK_RV rv);

}  // namespace Keys
}  // namespace Platform
