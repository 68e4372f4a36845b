#include "platform/module/Module.h"

#include <dlfcn.h>

#include "platform/process/Process.h"

namespace Platform {
namespace Module {

void* entryPoint(const std::string& fileName, const char* entry, std::string& error)
{
    if (fileName.empty() || fileName.find('/') != std::string::npos) {
        error = "not a module file name: " + fileName;
        return nullptr;
    }
    const std::string program = Process::currentExecutable();
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos) {
        error = "the program's own folder is unknown, so " + fileName + " cannot be found";
        return nullptr;
    }
    const std::string path = program.substr(0, slash + 1) + fileName;
    // Never closed: what the module hands out may live until the process ends. A second call
    // finds the module loaded already.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = why ? why : "cannot load " + path;
        return nullptr;
    }
    void* address = ::dlsym(handle, entry);
    if (!address) {
        error = path + " has no entry " + entry;
        return nullptr;
    }
    return address;
}

std::string fileOf(const void* address)
{
    Dl_info info{};
    if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname)
        return std::string();
    // The program itself comes back by the name it was started with, which may be relative to a
    // folder the process has left since; libraries the loader found come with their full path.
    const std::string file = info.dli_fname;
    if (file.empty() || file[0] != '/')
        return Process::currentExecutable();
    return file;
}

}  // namespace Module
}  // namespace Platform
