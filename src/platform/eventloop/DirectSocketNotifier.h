#pragma once

#include <QSocketNotifier>
#include <functional>

namespace Platform {

// A socket notifier that runs one function when its descriptor is ready, instead of
// emitting activated(). Under PollEventDispatcher the function is called straight from
// the wait, without an event sent through the application and two signals; under any
// other dispatcher it is called from the notifier's event as usual.
class DirectSocketNotifier : public QSocketNotifier {
public:
    DirectSocketNotifier(qintptr socket, Type type, std::function<void()> onReady, QObject* parent = nullptr);

    void activate() { onReady(); }

protected:
    bool event(QEvent* e) override;

private:
    std::function<void()> onReady;
};

}  // namespace Platform
