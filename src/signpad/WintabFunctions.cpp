/*
 * Loads a Wintab provider library and fills a shared table with its entry points. load_wintab
 * empties the table, gets a path from wintab_provider_path, loads the module and resolves the
 * symbols; a missing one unloads everything again. The provider reaches back into the program
 * through two host callbacks, for posting messages and for reading settings.
 */
#include "signpad/WintabFunctions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QtGlobal>
#include <memory>
#include <mutex>

#include "base/LogFormat.h"
#include "base/Settings.h"
#include "base/SettingsRegistry.h"
#include "platform/msgloop/MessageLoop.h"
#include "signpad/DeviceDetection.h"

namespace TORVEX {
namespace SignPad {

// Set before the provider is tried and left set by unload_wintab, so a non-null pointer alone does
// not mean that the entries are filled.
WintabFunctions* wt_ = nullptr;

namespace {

std::mutex override_mutex;
std::string provider_override;

const char* const kSettingsGroup = "wintab";

// Providers ask for their settings by name; only the registered keys of the group answer.
QString wintabSetting(const QString& key)
{
    const Setting::Spec* spec = Setting::find(QLatin1String(kSettingsGroup), key);
    return spec ? Setting::readText(*spec).trimmed() : QString();
}

template <typename F>
bool lookup(WintabFunctions& table, const char* name, F& field)
{
    // The field is written even when the symbol is missing; the result is what stops the && chain
    // in load_wintab.
    field = reinterpret_cast<F>(table.module.symbol(name));
    return field != nullptr;
}

void clear_entries(WintabFunctions& t)
{
    // The library object is moved out and back so that it outlives the reset. Replacing the whole
    // struct also clears entries added to it later.
    Platform::Wintab::Library module = std::move(t.module);
    t = WintabFunctions{};
    t.module = std::move(module);
}

}  // namespace

WintabFunctions& WintabFunctions::instance()
{
    static WintabFunctions table;
    return table;
}

void set_wintab_provider_override(const std::string& absolute_path)
{
    std::lock_guard<std::mutex> guard(override_mutex);
    provider_override = absolute_path;
}

std::string wintab_provider_path()
{
    {
        std::lock_guard<std::mutex> guard(override_mutex);
        // The override is returned as given, ahead of the setting and without path cleaning.
        if (!provider_override.empty())
            return provider_override;
    }
    const QString configured = wintabSetting("provider");
    if (configured.isEmpty())
        return {};
    if (QFileInfo(configured).isAbsolute())
        return QDir::cleanPath(configured).toStdString();
    // applicationDirPath needs a running application object. Without one a relative path cannot be
    // resolved, and the empty result makes load_wintab fail as if nothing were configured.
    if (!QCoreApplication::instance())
        return {};
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(configured)).toStdString();
}

bool load_wintab()
{
    wt_ = &WintabFunctions::instance();
    WintabFunctions& t = *wt_;
    // A repeated load starts from an empty table, so entries of the previous provider cannot mix
    // with those of the new one.
    unload_wintab();

    Platform::Wintab::Host host;
    host.postMessage = [](Platform::Wintab::HWND window, Platform::Wintab::UINT message, std::uintptr_t wParam,
                          std::intptr_t lParam) {
        return Platform::MsgLoop::postMessage(window, message, wParam, lParam);
    };
    host.setting = [](const std::string& key) { return wintabSetting(QString::fromStdString(key)).toStdString(); };

    const std::string path = wintab_provider_path();
    // This text stays in place when the path is empty, because the || then skips the load call
    // that takes &why.
    std::string why = "no provider configured ([wintab] provider)";
    if (path.empty() || !t.module.load(path, host, &why)) {
        logFormat(QtDebugMsg, "Signpad lib: pen-tablet provider not loaded: %s", why.c_str());
        logFormat(QtWarningMsg, "Signpad lib: Could not load Wintab32.dll. Locally connected DTU tablets wont work!");
        return false;
    }
    // Looked up in this order; the first missing entry ends the search.
    const bool complete =
        lookup(t, "WTInfoW", t.pWTInfo) && lookup(t, "WTOpenW", t.pWTOpen) && lookup(t, "WTClose", t.pWTClose) &&
        lookup(t, "WTSetW", t.pWTSet) && lookup(t, "WTPacket", t.pWTPacket) &&
        lookup(t, "WTPacketsGet", t.pWTPacketsGet) && lookup(t, "WTGetW", t.pWTGet) &&
        lookup(t, "WTEnable", t.pWTEnable) && lookup(t, "WTOverlap", t.pWTOverlap) && lookup(t, "WTSave", t.pWTSave) &&
        lookup(t, "WTConfig", t.pWTConfig) && lookup(t, "WTRestore", t.pWTRestore) &&
        lookup(t, "WTExtSet", t.pWTExtSet) && lookup(t, "WTExtGet", t.pWTExtGet) &&
        lookup(t, "WTQueueSizeSet", t.pWTQueueSizeSet) && lookup(t, "WTQueueSizeGet", t.pWTQueueSizeGet) &&
        lookup(t, "WTDataPeek", t.pWTDataPeek) && lookup(t, "WTMgrOpen", t.pWTMgrOpen) &&
        lookup(t, "WTMgrClose", t.pWTMgrClose) && lookup(t, "WTMgrDefContext", t.pWTMgrDefContext) &&
        lookup(t, "WTMgrDefContextEx", t.pWTMgrDefContextEx);
    if (complete)
        return true;
    logFormat(QtFatalMsg, "Could not load some dll functions: unloading Wintab32.dll");
    // A partly filled table is not kept: callers use the entries without checking each one.
    unload_wintab();
    return false;
}

// Does nothing when no module is loaded, so load_wintab can call it unconditionally. Contexts have
// to be closed before this, since closing one goes through an entry that is cleared here.
void unload_wintab()
{
    WintabFunctions& t = WintabFunctions::instance();
    if (!t.module.isLoaded())
        return;
    t.module.unload();
    clear_entries(t);
}

}  // namespace SignPad
}  // namespace TORVEX
