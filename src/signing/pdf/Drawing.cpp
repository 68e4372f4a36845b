/*
 * Keeps one table of drawing functions for the process in an atomic pointer, and loads it from the
 * module when none is registered. drawing() first reads the pointer without a lock and takes the
 * mutex only to load; both ways of getting a table end in registerDrawing, which connects the log
 * before it publishes the table.
 */
#include "signing/pdf/Drawing.h"

#include <atomic>
#include <mutex>

#include "base/LogFormat.h"
#include "platform/module/Module.h"

namespace PDF {

const char drawingModuleFile[] = "zentrel-drawing.so";
const char drawingModuleEntry[] = "zentrelDrawingFunctions";

namespace {

std::atomic<const DrawingFunctions*> registered{nullptr};

void logDrawingLine(const char* line)
{
    logDebugFormat("%s", line);
}

}  // namespace

void registerDrawing(const DrawingFunctions* functions)
{
    if (functions)
        functions->setLog(logDrawingLine);
    registered = functions;
}

const DrawingFunctions* drawing(std::string& error)
{
    if (const DrawingFunctions* functions = registered.load())
        return functions;
    // One loading at a time; a failed one is tried again on the next call.
    static std::mutex loading;
    std::lock_guard<std::mutex> lock(loading);
    // Another thread may have loaded the module while this one waited for the lock.
    if (const DrawingFunctions* functions = registered.load())
        return functions;
    using Entry = const DrawingFunctions* (*)();
    auto entry = reinterpret_cast<Entry>(Platform::Module::entryPoint(drawingModuleFile, drawingModuleEntry, error));
    if (!entry)
        return nullptr;
    const DrawingFunctions* functions = entry();
    // Checked before registerDrawing calls setLog through the table, so a table of another version
    // is neither called nor published.
    if (!functions || functions->version != drawingInterfaceVersion) {
        error = std::string(drawingModuleFile) + " does not match this program's version";
        return nullptr;
    }
    registerDrawing(functions);
    return functions;
}

}  // namespace PDF
