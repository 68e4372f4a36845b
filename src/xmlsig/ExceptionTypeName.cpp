/*
 * Turns an exception's run-time type name into readable form with the C++ ABI's demangler, whose
 * malloc'd result the unique_ptr releases through free.
 */
#include "xmlsig/ExceptionTypeName.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

std::string exceptionTypeName(const std::exception& e)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? demangled.get() : typeid(e).name();
}
