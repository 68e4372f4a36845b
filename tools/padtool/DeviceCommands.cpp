/*
 * Three subcommands on top of the pad library: the list of plugged-in devices, the first wired
 * network address, and a timing of the mouse device's commands. Those that use devices keep one
 * order: global_init, detection, use, global_release. The timing collects its waits in call order
 * and pairs them with log lines by position afterwards, so it depends on one matching log line for
 * each timed call.
 */
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "Subcommands.h"
#include "ToolLog.h"
#include "signpad/CaptureDevice.h"
#include "signpad/EventAction.h"
#include "signpad/PadUtilities.h"

using namespace TORVEX::SignPad;

int runList(const std::vector<std::string>&)
{
    CaptureDevice::global_init();
    CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
    for (const auto& info : CaptureDevice::get_plugged_in_devices()) {
        std::printf("%d %s", info->instance_id, info->tablet_name.c_str());
        if (!info->serial_number.empty())
            std::printf(" (%s)", info->serial_number.c_str());
        std::printf("\n");
    }
    CaptureDevice::global_release();
    return 0;
}

int runNic(const std::vector<std::string>&)
{
    const std::vector<std::string> addresses = network_card_addresses();
    if (addresses.empty()) {
        std::fprintf(stderr, "padtool: no wired Ethernet adapter with an IPv4 address\n");
        return 1;
    }
    // Only the first address is printed, however many there are.
    std::printf("%s\n", addresses.front().c_str());
    return 0;
}

int runMouseCommands(const std::vector<std::string>&)
{
    using Clock = std::chrono::steady_clock;
    std::vector<long long> waits;
    std::vector<std::string> lines;
    try {
        ToolLog log;
        CaptureDevice::global_init();
        CaptureDevice::detect_devices_and_invalidate_preiously_found_ids_if_needed(false);
        int mouse = -1;
        for (const auto& info : CaptureDevice::get_plugged_in_devices()) {
            if (info->device_type == MOUSE)
                mouse = info->instance_id;
        }
        {
            // The enclosing block ends the life of this reference before global_release runs.
            std::shared_ptr<CaptureDevice> device = CaptureDevice::connect(mouse, "SIGNING", false, false, "", nullptr);
            // The wait is stored only after the command returns, so one that throws adds no entry
            // and its exception ends the run with status 1.
            const auto timed = [&waits](auto&& command) {
                const auto start = Clock::now();
                command();
                waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
            };
            timed([&] { device->start_capturing(); });
            timed([&] { device->stop_capturing(); });
            timed([&] { device->flush_event_queue(); });
            timed([&] { device->clear_screens(); });
            timed([&] { device->clear_signature_data(); });
            timed([&] { device->set_capture_wnd_background_image(SIGN_IMAGE); });
        }
        CaptureDevice::global_release();
        // Copied to a variable outside the try block, because log is gone when that block ends.
        lines = log.finish();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "padtool: %s\n", e.what());
        return 1;
    }
    std::size_t next = 0;
    for (const std::string& line : lines) {
        // rfind with position 0 is a prefix test: the line must start with this text, not merely
        // contain it.
        if (line.rfind("SignPad lib: API: ", 0) != 0 || line.find("command executed") == std::string::npos)
            continue;
        // The first matching line gets waits[0], the start_capturing call, the second waits[1],
        // and so on; a line beyond the last wait shows -1.
        std::printf("%s (waited %lld ms)\n", line.c_str(), next < waits.size() ? waits[next] : -1LL);
        ++next;
    }
    // Six commands are timed, so success takes exactly six matching lines; five or seven give
    // status 1.
    return next == waits.size() ? 0 : 1;
}
