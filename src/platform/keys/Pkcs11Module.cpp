/*
 * Loads PKCS#11 modules by path and shares one initialised instance of each between all callers.
 * get() finds or loads a module under one process-wide lock, and functions() then gives access to
 * its function table. keepLogin() holds one extra session per slot, guarded by a lock of the
 * instance.
 */
#include "platform/keys/Pkcs11Module.h"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace Platform {
namespace Keys {

std::string ckrText(CK_RV rv)
{
    switch (rv) {
        case CKR_OK:
            return "CKR_OK";
        case CKR_PIN_INCORRECT:
            return "CKR_PIN_INCORRECT";
        case CKR_PIN_LOCKED:
            return "CKR_PIN_LOCKED";
        case CKR_USER_NOT_LOGGED_IN:
            return "CKR_USER_NOT_LOGGED_IN";
        case CKR_TOKEN_NOT_PRESENT:
            return "CKR_TOKEN_NOT_PRESENT";
        case CKR_KEY_HANDLE_INVALID:
            return "CKR_KEY_HANDLE_INVALID";
        case CKR_MECHANISM_INVALID:
            return "CKR_MECHANISM_INVALID";
        case CKR_FUNCTION_CANCELED:
            return "CKR_FUNCTION_CANCELED";
        default: {
            char buf[32];
            // The longest result fits: 6 characters, 16 hex digits and the terminator make 23 of
            // 32 bytes. A value of 48 gives "CKR 0x30".
            std::snprintf(buf, sizeof buf, "CKR 0x%lx", static_cast<unsigned long>(rv));
            return buf;
        }
    }
}

std::shared_ptr<Pkcs11Module> Pkcs11Module::get(const std::string& path, std::string* error)
{
    static std::mutex lock;
    // Modules stay loaded until the process ends and are never finalised from exit
    // handlers: a module's own static data may already be gone by then.
    static auto& modules = *new std::map<std::string, std::shared_ptr<Pkcs11Module>>;
    // Held through loading and C_Initialize, so two threads asking for the same path cannot both
    // initialise it.
    std::lock_guard<std::mutex> guard(lock);
    auto it = modules.find(path);
    if (it != modules.end())
        return it->second;
    if (path.empty()) {
        if (error)
            *error = "no PKCS#11 module configured";
        return nullptr;
    }
    std::shared_ptr<Pkcs11Module> module(new Pkcs11Module);
    module->handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module->handle == nullptr) {
        if (error)
            *error = "cannot load PKCS#11 module " + path;
        return nullptr;
    }
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module->handle, "C_GetFunctionList"));
    if (getList == nullptr || getList(&module->list) != CKR_OK || module->list == nullptr) {
        if (error)
            *error = "not a PKCS#11 module: " + path;
        return nullptr;
    }
    CK_C_INITIALIZE_ARGS args = {};
    args.flags = CKF_OS_LOCKING_OK;
    const CK_RV rv = module->list->C_Initialize(&args);
    // Another user of the same library in this process may have initialised it already, which is
    // no error.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        if (error)
            *error = "C_Initialize failed: " + ckrText(rv);
        // Keeps the destructor from calling C_Finalize on a module that was not initialised.
        module->list = nullptr;
        return nullptr;
    }
    // Only a success is stored, so a failed path is tried afresh on the next call.
    modules[path] = module;
    return module;
}

void Pkcs11Module::keepLogin(CK_SLOT_ID slot)
{
    // A token logs the application out when its last session closes. If opening the session fails,
    // nothing is stored and the next call tries again.
    std::lock_guard<std::mutex> guard(sessionLock);
    if (loginSessions.count(slot) != 0)
        return;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    if (list->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK)
        loginSessions[slot] = session;
}

Pkcs11Module::~Pkcs11Module()
{
    // Finalising comes before dlclose, because the function table lies inside the loaded library.
    if (list != nullptr)
        list->C_Finalize(nullptr);
    if (handle != nullptr)
        ::dlclose(handle);
}

}  // namespace Keys
}  // namespace Platform
