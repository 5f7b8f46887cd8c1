#include "app/timer.h"

#include "app/errorreport.h"

TTimer::TTimer(int intervalMs, bool enabled, QObject* parent, std::function<void()> onTimer)
    : QObject(parent), onTimer_(std::move(onTimer))
{
    timer_.setInterval(intervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { Guarded(onTimer_); });
    setEnabled(enabled);
}

void TTimer::setEnabled(bool enabled)
{
    if (enabled == timer_.isActive())
        return;
    if (enabled)
        timer_.start();
    else
        timer_.stop();
}
