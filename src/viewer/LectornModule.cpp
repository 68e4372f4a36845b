#include "viewer/LectornModule.h"

#include <QtGlobal>
#include <string>

#include "base/LogFormat.h"
#include "platform/module/Module.h"

namespace {

const char lectornFile[] = "libLectorn.so";
const char lectornEntry[] = "GetLectorn";

}  // namespace

ILectornInterface* lectornViewer()
{
    static ILectornInterface* const viewer = []() -> ILectornInterface* {
        std::string error;
        using Entry = ILectornInterface* (*)();
        auto entry = reinterpret_cast<Entry>(Platform::Module::entryPoint(lectornFile, lectornEntry, error));
        if (!entry) {
            logFormat(QtWarningMsg, "Lectorn: the document viewer cannot be loaded: %s", error.c_str());
            return nullptr;
        }
        return entry();
    }();
    return viewer;
}

bool lectornHasPdfTools()
{
    ILectornInterface* viewer = lectornViewer();
    return viewer && viewer->HasPdfTools();
}
