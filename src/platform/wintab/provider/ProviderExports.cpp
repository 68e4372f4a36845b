// The exported entry points of a provider module: each forwards to the shared core. Compiled
// into every provider module (not into the core's library, whose symbols stay hidden).
#include "platform/wintab/provider/ProviderCore.h"

// C linkage keeps the entry names unmangled so they can be looked up by name, and default
// visibility exports them even when the module is built with hidden symbols.
#define WINTAB_EXPORT extern "C" __attribute__((visibility("default")))

using namespace Platform::Wintab;

namespace {
// The core is created on the first call and then shared by all entries of the module, so no entry
// needs a set-up step of its own.
ProviderCore& core()
{
    return ProviderCore::instance();
}
}  // namespace

// Goes to the module's own attachProvider() instead of the core, because the backend may refuse
// the host or have to start and stop along with it. A null host detaches.
WINTAB_EXPORT int ZentrelWintabAttach(const ZentrelWintabHost* host)
{
    return attachProvider(host);
}

// Call with a null output to learn the size in bytes, then again with a buffer of that size.
WINTAB_EXPORT UINT WTInfoW(UINT category, UINT index, void* output)
{
    return core().info(category, index, output);
}

// Returns null when the request is refused. The record is only read, so the caller must use WTGetW
// to see the context's status.
WINTAB_EXPORT HCTX WTOpenW(HWND window, LOGCONTEXTW* context, BOOL enable)
{
    return core().open(window, context, enable);
}

WINTAB_EXPORT BOOL WTClose(HCTX context)
{
    return core().close(context);
}

WINTAB_EXPORT BOOL WTGetW(HCTX context, LOGCONTEXTW* out)
{
    return core().get(context, out);
}

WINTAB_EXPORT BOOL WTSetW(HCTX context, LOGCONTEXTW* in)
{
    return core().set(context, in);
}

WINTAB_EXPORT BOOL WTEnable(HCTX context, BOOL enable)
{
    return core().enable(context, enable);
}

// Consumes the packet and all older ones; WTDataPeek is the way to look without removing.
WINTAB_EXPORT BOOL WTPacket(HCTX context, UINT serial, void* packet)
{
    return core().packet(context, serial, packet);
}

// The buffer must hold maxPackets packets of the size that the context's lcPktData implies, at 4
// bytes per field.
WINTAB_EXPORT int WTPacketsGet(HCTX context, int maxPackets, void* packets)
{
    return core().packetsGet(context, maxPackets, packets);
}

WINTAB_EXPORT BOOL WTOverlap(HCTX context, BOOL toTop)
{
    return core().overlap(context, toTop);
}

WINTAB_EXPORT BOOL WTSave(HCTX context, void* saveInfo)
{
    return core().save(context, saveInfo);
}

WINTAB_EXPORT BOOL WTConfig(HCTX context, HWND window)
{
    return core().config(context, window);
}

WINTAB_EXPORT HCTX WTRestore(HWND window, void* saveInfo, BOOL enable)
{
    return core().restore(window, saveInfo, enable);
}

WINTAB_EXPORT BOOL WTExtSet(HCTX context, UINT extension, void* data)
{
    return core().extSet(context, extension, data);
}

WINTAB_EXPORT BOOL WTExtGet(HCTX context, UINT extension, void* data)
{
    return core().extGet(context, extension, data);
}

// Discards the queued packets on success, so read them before resizing.
WINTAB_EXPORT BOOL WTQueueSizeSet(HCTX context, int size)
{
    return core().queueSizeSet(context, size);
}

WINTAB_EXPORT int WTQueueSizeGet(HCTX context)
{
    return core().queueSizeGet(context);
}

// A build may leave this entry out (an incomplete installation the host must refuse).
#ifndef WINTAB_WITHOUT_DATAPEEK
WINTAB_EXPORT int WTDataPeek(HCTX context, UINT first, UINT last, int maxPackets, void* packets, int* count)
{
    return core().dataPeek(context, first, last, maxPackets, packets, count);
}
#endif

WINTAB_EXPORT HMGR WTMgrOpen(HWND window, UINT messageBase)
{
    return core().managerOpen(window, messageBase);
}

WINTAB_EXPORT BOOL WTMgrClose(HMGR manager)
{
    return core().managerClose(manager);
}

// Stands for device 0 of the extended variant below. Both return null, as the core opens no
// context for managers.
WINTAB_EXPORT HCTX WTMgrDefContext(HMGR manager, BOOL system)
{
    return core().managerDefaultContext(manager, 0, system);
}

WINTAB_EXPORT HCTX WTMgrDefContextEx(HMGR manager, UINT device, BOOL system)
{
    return core().managerDefaultContext(manager, device, system);
}
