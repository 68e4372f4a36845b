#pragma once

#include <string>
#include <vector>

#include "base/SettingsRegistry.h"

// The settings a process that works on documents from outside (the PDF and the XML process) reads:
// its parent hands their values over with every request, and the process opens no settings file
// (the program's holds the token's and the proxy's passwords, which its rules keep from it). A row
// such a process reads must be one of rows(); any other reads as its default there.
class WorkerSettings {
public:
    static const std::vector<Setting::Spec>& rows();

    // In the parent: the values in force of rows(), as "group/key=text" entries, in their order.
    static std::vector<std::string> current();

    // In the process, before it reads any setting and with every request: from now on its
    // settings are entries (those of rows() only; the others are dropped), never the file's, and
    // what it keeps of them (the places references may be read from) follows them.
    static void hold(const std::vector<std::string>& entries);
};
