/*
 * Drives a repeating handler from a QTimer or from a virtual clock that keeps plain pointers to
 * its timers. On a virtual clock setEnabled only notes a due time and an order number; DueFirst
 * picks the smallest pair, and FireNext or RunFor moves the time there and calls Fire. Both
 * destructors cut the link between timer and clock, so either object may go first.
 */
#include "app/timer.h"

#include "app/errorreport.h"

#include <algorithm>
#include <utility>

TTimer::TTimer(int intervalMs, bool enabled, QObject* parent, std::function<void()> onTimer)
    : QObject(parent), onTimer_(std::move(onTimer))
{
    timer_.setParent(this); // moves to another thread with its owner
    timer_.setInterval(intervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { Guarded(onTimer_); });
    setEnabled(enabled);
}

TTimer::~TTimer()
{
    if (clock_)
        std::erase(clock_->timers_, this);
}

void TTimer::setEnabled(bool enabled)
{
    if (enabled == Enabled())
        return;
    if (clock_) {
        virtualEnabled_ = enabled;
        dueUs_ = clock_->NowUs() + std::int64_t(Interval()) * 1000;
        dueOrder_ = ++clock_->dueOrder_;
    } else if (enabled) {
        timer_.start();
    } else {
        timer_.stop();
    }
}

void TTimer::RunOn(TVirtualClock& clock)
{
    const bool enabled = Enabled();
    // Stopped while clock_ still names the old clock; otherwise the QTimer would go on ticking
    // beside the virtual one.
    setEnabled(false);
    if (clock_)
        std::erase(clock_->timers_, this);
    clock_ = &clock;
    clock.timers_.push_back(this);
    setEnabled(enabled);
}

void TTimer::Fire()
{
    const std::int64_t interval = std::int64_t(Interval()) * 1000;
    // At 100 ms, a timer due at 100,000 us that fires at 130,000 is next due at 200,000; had it
    // fired at 250,000, at 350,000.
    dueUs_ += interval;
    if (dueUs_ < clock_->NowUs())
        dueUs_ = clock_->NowUs() + interval;
    dueOrder_ = ++clock_->dueOrder_;
    // Runs last, so a handler that disables its own timer has the final word.
    Guarded(onTimer_);
}

TVirtualClock::~TVirtualClock()
{
    for (TTimer* timer : timers_) { // the timers outlive their clock: they stop
        timer->virtualEnabled_ = false;
        timer->clock_ = nullptr;
    }
}

TTimer* TVirtualClock::DueFirst() const
{
    const auto due = [](const TTimer* timer) { return std::pair(timer->dueUs_, timer->dueOrder_); };
    TTimer* first = nullptr;
    for (TTimer* timer : timers_)
        if (timer->virtualEnabled_ && (!first || due(timer) < due(first)))
            first = timer;
    return first;
}

bool TVirtualClock::FireNext()
{
    TTimer* timer = DueFirst();
    if (!timer)
        return false;
    nowUs_ = std::max(nowUs_, timer->dueUs_);
    timer->Fire();
    return true;
}

void TVirtualClock::RunFor(std::int64_t ms)
{
    const std::int64_t end = nowUs_ + ms * 1000;
    for (TTimer* timer; (timer = DueFirst()) && timer->dueUs_ <= end;) {
        nowUs_ = std::max(nowUs_, timer->dueUs_);
        timer->Fire();
    }
    // A handler may have passed end already, and the time must not go back.
    nowUs_ = std::max(nowUs_, end);
}
