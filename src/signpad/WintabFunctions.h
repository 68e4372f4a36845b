#pragma once

#include <string>

#include "platform/wintab/Wintab.h"

namespace TORVEX {
namespace SignPad {

// The process-wide table of the pen-tablet interface's entry points, filled by load_wintab
// from the provider named in the settings and emptied by unload_wintab. DTU detection and the
// DTU driver call through wt_ (null until load_wintab has run).
struct WintabFunctions {
    Platform::Wintab::WTInfoW_t pWTInfo = nullptr;
    Platform::Wintab::WTOpenW_t pWTOpen = nullptr;
    Platform::Wintab::WTClose_t pWTClose = nullptr;
    Platform::Wintab::WTGetW_t pWTGet = nullptr;
    Platform::Wintab::WTSetW_t pWTSet = nullptr;
    Platform::Wintab::WTEnable_t pWTEnable = nullptr;
    Platform::Wintab::WTPacket_t pWTPacket = nullptr;
    Platform::Wintab::WTPacketsGet_t pWTPacketsGet = nullptr;
    Platform::Wintab::WTOverlap_t pWTOverlap = nullptr;
    Platform::Wintab::WTSave_t pWTSave = nullptr;
    Platform::Wintab::WTConfig_t pWTConfig = nullptr;
    Platform::Wintab::WTRestore_t pWTRestore = nullptr;
    Platform::Wintab::WTExtSet_t pWTExtSet = nullptr;
    Platform::Wintab::WTExtGet_t pWTExtGet = nullptr;
    Platform::Wintab::WTQueueSizeSet_t pWTQueueSizeSet = nullptr;
    Platform::Wintab::WTQueueSizeGet_t pWTQueueSizeGet = nullptr;
    Platform::Wintab::WTDataPeek_t pWTDataPeek = nullptr;
    Platform::Wintab::WTMgrOpen_t pWTMgrOpen = nullptr;
    Platform::Wintab::WTMgrClose_t pWTMgrClose = nullptr;
    Platform::Wintab::WTMgrDefContext_t pWTMgrDefContext = nullptr;
    Platform::Wintab::WTMgrDefContextEx_t pWTMgrDefContextEx = nullptr;
    Platform::Wintab::Library module;

    static WintabFunctions& instance();
};

extern WintabFunctions* wt_;

// Where the provider is looked for: the INI setting [wintab] provider, an absolute path or a
// path relative to the program's folder (never the working folder); empty when unset.
std::string wintab_provider_path();
// A provider that tools load in place of the configured one (an absolute path; empty goes
// back to the setting). Takes effect at the next load_wintab.
void set_wintab_provider_override(const std::string& absolute_path);

}  // namespace SignPad
}  // namespace TORVEX
