/*
 * Reads the viewer settings on first use, hands out copies of them, and carries window events and
 * commands through one queue. configure builds a whole Settings value before it takes the lock, so
 * a reader gets either the old set or the new one. settingsLock guards the settings and the
 * large-pad flag, queueLock guards the queue, and neither is taken while the other is held.
 * PushEvent and post add at the back and then wake waiting threads; waitItem takes from the front
 * in order, while PopEvent picks out events from between commands.
 */
#include "viewer/CLectornApp.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "base/SettingsRegistry.h"
#include "platform/process/Process.h"

CLectornApp::CLectornApp() = default;

CLectornApp& CLectornApp::instance()
{
    // The object is made and configured inside one static initialiser, so threads that arrive
    // together wait until the settings are read. Nothing called from here may call instance():
    // re-entering an initialiser that is still running is undefined.
    static CLectornApp& app = []() -> CLectornApp& {
        static CLectornApp made;
        const QString file = iniFile();
        const QSettings ini(file, QSettings::IniFormat);
        made.configure(ini, QFileInfo(file).absolutePath());
        return made;
    }();
    return app;
}

QString CLectornApp::iniFile()
{
    const QString program = QString::fromStdString(Platform::Process::currentExecutable());
    // A program in /opt/app/bin looks for /opt/app/etc/zentrel.ini. The folder of the file chosen
    // here is also the base for relative tool paths.
    const QString beside = QFileInfo(program).absolutePath() + QStringLiteral("/../etc/zentrel.ini");
    if (QFileInfo(beside).isFile())
        return QDir::cleanPath(beside);
    return Setting::iniFilePath();
}

void CLectornApp::configure(const QSettings& ini, const QString& iniFolder)
{
    // An empty value stays empty; joined to the folder it would name the folder itself. With
    // iniFolder /opt/app/etc, "../bin/tool" becomes /opt/app/bin/tool.
    auto path = [&](const Setting::Text& key) {
        const QString value = Setting::read(key, ini).trimmed();
        if (value.isEmpty() || QDir::isAbsolutePath(value))
            return value;
        return QDir::cleanPath(iniFolder + QLatin1Char('/') + value);
    };
    Settings read;
    read.pdftool = path(Setting::lectornPdfTool);
    read.pdfinfo = path(Setting::lectornPdfInfo);
    read.pdfDpi = static_cast<int>(Setting::read(Setting::lectornPdfDpi, ini));
    read.toolTimeoutMs = static_cast<int>(Setting::read(Setting::lectornToolTimeout, ini));
    read.toolAddressSpace = Setting::read(Setting::pdfWorkerAddressSpace, ini);
    read.maxScrollSpeed = static_cast<double>(Setting::read(Setting::lectornMaxScrollSpeed, ini));
    read.scrollDeccel = static_cast<double>(Setting::read(Setting::lectornScrollDeccel, ini));
    read.scrollInterval = static_cast<int>(Setting::read(Setting::lectornScrollInterval, ini));
    read.pageCacheSize = static_cast<int>(Setting::read(Setting::lectornPageCache, ini));
    read.pageCacheBytes = Setting::read(Setting::lectornPageBytes, ini);
    read.tabletLockTimeout = static_cast<int>(Setting::read(Setting::lectornTabletLockTimeout, ini));
    // No button name is the beginning of another, so a name cut in two at 2047 characters is
    // dropped like an unknown one.
    read.enabledButtons = enabledButtonsOf(Setting::read(Setting::lectornButtons, ini).left(2047).toUtf8());
    std::lock_guard<std::mutex> guard(settingsLock);
    values = read;
}

CLectornApp::Settings CLectornApp::settings() const
{
    std::lock_guard<std::mutex> guard(settingsLock);
    return values;
}

const std::map<std::string, int>& CLectornApp::buttonNames()
{
    static const std::map<std::string, int> names{
        {"LQ_BTN_DISPLAY_ZOOMIN", 17},        {"LQ_BTN_DISPLAY_ZOOMOUT", 18},       {"LQ_BTN_DISPLAY_ZOOMRESET", 19},
        {"LQ_BTN_DISPLAY_PREVPAGE", 20},      {"LQ_BTN_DISPLAY_NEXTPAGE", 21},      {"LQ_BTN_DISPLAY_NUMPAGE", 22},
        {"LQ_BTN_DISPLAY_PREVDOC", 23},       {"LQ_BTN_DISPLAY_NEXTDOC", 24},       {"LQ_BTN_DISPLAY_NUMDOC", 25},
        {"LQ_BTN_DISPLAY_SIGN", 26},          {"LQ_BTN_DISPLAY_CONFIRM", 27},       {"LQ_BTN_DISPLAY_MARK", 28},
        {"LQ_BTN_DISPLAY_SHOWSIGNATURE", 29}, {"LQ_BTN_PREVIEW_ZOOMIN", 30},        {"LQ_BTN_PREVIEW_ZOOMOUT", 31},
        {"LQ_BTN_PREVIEW_ZOOMRESET", 32},     {"LQ_BTN_PREVIEW_PREVPAGE", 33},      {"LQ_BTN_PREVIEW_NEXTPAGE", 34},
        {"LQ_BTN_PREVIEW_NUMPAGE", 35},       {"LQ_BTN_PREVIEW_PREVDOC", 36},       {"LQ_BTN_PREVIEW_NEXTDOC", 37},
        {"LQ_BTN_PREVIEW_NUMDOC", 38},        {"LQ_BTN_PREVIEW_SIGN", 39},          {"LQ_BTN_PREVIEW_CONFIRM", 40},
        {"LQ_BTN_PREVIEW_MARK", 41},          {"LQ_BTN_PREVIEW_SHOWSIGNATURE", 42},
    };
    return names;
}

// Matching is case-sensitive and duplicates collapse: "LQ_BTN_DISPLAY_SIGN, x,LQ_BTN_DISPLAY_SIGN"
// gives just 26. An empty text gives an empty set.
std::set<int> CLectornApp::enabledButtonsOf(const QByteArray& names)
{
    std::set<int> codes;
    for (const QByteArray& piece : names.split(',')) {
        const auto found = buttonNames().find(piece.trimmed().toStdString());
        if (found != buttonNames().end())
            codes.insert(found->second);
    }
    return codes;
}

void CLectornApp::setLargePadDisplay(bool isLarge)
{
    std::lock_guard<std::mutex> guard(settingsLock);
    large = isLarge;
}

bool CLectornApp::largePadDisplay() const
{
    std::lock_guard<std::mutex> guard(settingsLock);
    return large;
}

// Null is refused because an item without an event stands for a command.
void CLectornApp::PushEvent(Lectorn::Event* event)
{
    if (!event)
        return;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        queue.push_back(Item{event, Command::None});
    }
    queueChanged.notify_all();
}

// Does not wait. The event leaves the queue, so clearQueue can no longer destroy it and that falls
// to the caller.
Lectorn::Event* CLectornApp::PopEvent()
{
    std::lock_guard<std::mutex> guard(queueLock);
    for (auto item = queue.begin(); item != queue.end(); ++item) {
        if (item->event) {
            Lectorn::Event* event = item->event;
            queue.erase(item);
            return event;
        }
    }
    return nullptr;
}

void CLectornApp::post(Command command)
{
    {
        std::lock_guard<std::mutex> guard(queueLock);
        queue.push_back(Item{nullptr, command});
    }
    queueChanged.notify_all();
}

CLectornApp::Item CLectornApp::waitItem()
{
    std::unique_lock<std::mutex> lock(queueLock);
    // The condition is tested again after each wake-up, since another thread may have emptied the
    // queue first; front() on an empty deque is undefined.
    queueChanged.wait(lock, [this] { return !queue.empty(); });
    const Item item = queue.front();
    queue.pop_front();
    return item;
}

void CLectornApp::clearQueue()
{
    // The items are swapped out first, so Destroy runs without the lock. Whatever is pushed after
    // the swap stays queued.
    std::deque<Item> dropped;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        dropped.swap(queue);
    }
    for (const Item& item : dropped) {
        if (item.event)
            item.event->Destroy();
    }
}
