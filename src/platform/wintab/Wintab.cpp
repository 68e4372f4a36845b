/*
 * Loads a pen-tablet provider with dlopen and connects it to the host's callbacks through a C
 * table. load() opens the library, finds its attach entry and hands it the table; the provider
 * then calls back through postThroughHost and readThroughHost, which forward to the Host
 * functions. unload() undoes this in reverse, and a new load() or destruction runs it first.
 */
#include "platform/wintab/Wintab.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Platform {
namespace Wintab {

// Lives on the heap because the provider is given the address of table, whose context points at
// host. Moving a Library hands over only the pointer, so both addresses stay valid.
struct Library::State {
    void* handle = nullptr;
    Host host;
    ZentrelWintabHost table{};
    ZentrelWintabAttach_t attach = nullptr;
};

namespace {

int postThroughHost(void* context, HWND window, UINT message, std::uintptr_t wParam, std::intptr_t lParam)
{
    const Host& host = *static_cast<const Host*>(context);
    return host.postMessage && host.postMessage(window, message, wParam, lParam) ? 1 : 0;
}

// Returns the full length even when the copy is cut: "12345" with size 4 copies "123" and a NUL
// and returns 5. A null buffer just asks for the length.
int readThroughHost(void* context, const char* key, char* buffer, int size)
{
    const Host& host = *static_cast<const Host*>(context);
    if (!host.setting || !key)
        return -1;
    const std::string value = host.setting(key);
    if (value.empty())
        return -1;
    if (buffer && size > 0) {
        const std::size_t n = std::min<std::size_t>(value.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, value.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(value.size());
}

}  // namespace

Library::Library() : state(new State) {}

Library::~Library()
{
    if (state) {
        unload();
        delete state;
    }
}

Library::Library(Library&& other) noexcept : state(std::exchange(other.state, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept
{
    if (this != &other) {
        if (state) {
            unload();
            delete state;
        }
        state = std::exchange(other.state, nullptr);
    }
    return *this;
}

bool Library::load(const std::string& path, const Host& host, std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!state)
        state = new State;
    // The old provider goes before the new one is tried, so a failed load leaves nothing loaded.
    unload();
    // dlopen searches the library path for a name without a slash and resolves a relative
    // one against the working folder: only absolute paths are taken.
    if (path.empty() || path[0] != '/')
        return fail("not an absolute path: " + path);
    // RTLD_NOW makes unresolved functions fail here instead of at a later call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return fail(why ? why : "cannot load " + path);
    }
    auto attach = reinterpret_cast<ZentrelWintabAttach_t>(::dlsym(handle, kAttachEntry));
    if (!attach) {
        ::dlclose(handle);
        return fail(path + " is no pen-tablet provider (no " + kAttachEntry + ")");
    }
    state->host = host;
    // Filled in before attaching, since the provider may call back from within attach.
    state->table = ZentrelWintabHost{kHostVersion, &state->host, postThroughHost, readThroughHost};
    if (!attach(&state->table)) {
        ::dlclose(handle);
        state->host = Host{};
        return fail(path + " refused the host");
    }
    state->handle = handle;
    state->attach = attach;
    return true;
}

// The pointers returned go stale once the provider is unloaded.
void* Library::symbol(const char* name) const
{
    if (!state || !state->handle || !name)
        return nullptr;
    return ::dlsym(state->handle, name);
}

bool Library::isLoaded() const
{
    return state && state->handle;
}

void Library::unload()
{
    if (!state || !state->handle)
        return;
    // Must come before dlclose: a provider thread still running would lose its code, and its
    // callbacks use the host cleared below.
    state->attach(nullptr);
    ::dlclose(state->handle);
    state->handle = nullptr;
    state->attach = nullptr;
    state->host = Host{};
}

}  // namespace Wintab
}  // namespace Platform
