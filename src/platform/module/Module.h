#pragma once

#include <string>

// Parts of a program that only some of its runs need, kept in shared modules beside the program's
// executable and loaded the first time they are asked for, so that a run that does not need them
// does not pay for loading them and the libraries they bring.
namespace Platform {
namespace Module {

// The address of the function entry of the module fileName (a bare file name) in the folder of
// the calling program's executable. The module is loaded on the first call and stays loaded
// until the process ends. Null when the module or its entry cannot be had; error then says why.
void* entryPoint(const std::string& fileName, const char* entry, std::string& error);

// The file of the module loaded into this process that holds address (the program or a shared
// library); empty when no loaded module holds it.
std::string fileOf(const void* address);

}  // namespace Module
}  // namespace Platform
