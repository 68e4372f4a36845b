#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "viewer/LectornEvent.h"

class QSettings;

// The viewer library's application object: its settings from group "lectorn" of the INI
// file, the names of the viewer's buttons, and the viewer thread's queue, which carries the
// events of the windows and the requests other threads post (bring a window up, cancel).
class CLectornApp {
public:
    struct Settings {
        QString pdftool;  // absolute, or empty
        QString pdfinfo;
        int pdfDpi = 150;
        int toolTimeoutMs = 120000;
        // The address space the renderer and the information program run in: a page that needs
        // more is not shown, and the service stays within bounds.
        qint64 toolAddressSpace = qint64(1) << 30;
        double maxScrollSpeed = 10000.0;
        double scrollDeccel = 1000.0;
        int scrollInterval = 25;
        int pageCacheSize = 10;
        qint64 pageCacheBytes = qint64(256) << 20;
        int tabletLockTimeout = 0;  // seconds, 0 never
        std::set<int> enabledButtons;
    };

    // What other threads ask of the viewer thread.
    enum class Command { None, BringRenderWindow, BringSigningWindow, Quit };
    // One item of the queue: an event or a command.
    struct Item {
        Lectorn::Event* event = nullptr;
        Command command = Command::None;
    };

    // The one object; the INI file is read on first use: "../etc/zentrel.ini" beside the
    // program, or the program's own INI file where that does not exist.
    static CLectornApp& instance();
    CLectornApp(const CLectornApp&) = delete;
    CLectornApp& operator=(const CLectornApp&) = delete;

    // Reads the settings from ini; relative tool paths are taken relative to iniFolder.
    void configure(const QSettings& ini, const QString& iniFolder);
    Settings settings() const;
    static QString iniFile();

    // The button names and their option codes; the codes a "buttons" value names (pieces
    // split at commas, blanks around them removed, unknown names ignored).
    static const std::map<std::string, int>& buttonNames();
    static std::set<int> enabledButtonsOf(const QByteArray& names);

    // Whether the pad monitor of the open session is at least 1900 pixels wide.
    void setLargePadDisplay(bool large);
    bool largePadDisplay() const;

    // The queue. PushEvent takes the event; PopEvent gives the oldest queued event (commands
    // ahead of it stay), or null.
    void PushEvent(Lectorn::Event* event);
    Lectorn::Event* PopEvent();
    void post(Command command);
    // The oldest item, waiting for one.
    Item waitItem();
    // Frees every queued event and drops the commands.
    void clearQueue();

private:
    CLectornApp();

    mutable std::mutex settingsLock;
    Settings values;
    bool large = false;

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<Item> queue;
};
