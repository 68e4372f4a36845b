#include "viewer/LectornModule.h"

#include <QtGlobal>
#include <string>

#include "base/LogFormat.h"
#include "platform/module/Module.h"
#include "viewer/PictureDecoding.h"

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
        ILectornInterface* loaded = entry();
        // The viewer's pictures are decoded by this program's decoders, under its requests'
        // budgets: the library starts no decoders of its own.
        loaded->UsePictureDecoding(&Lectorn::PictureDecoding::here());
        return loaded;
    }();
    return viewer;
}

bool lectornHasPdfTools()
{
    ILectornInterface* viewer = lectornViewer();
    return viewer && viewer->HasPdfTools();
}
