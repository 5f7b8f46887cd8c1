// A timer with the panel's rule: disabling and then enabling it starts its full
// interval again; enabling an enabled timer (or disabling a disabled one) changes
// nothing. QTimer::start() alone would restart a running timer. Ticks run their
// handler inside the general error report, and a failing handler leaves the timer
// running.
//
// A timer runs on the real clock (a QTimer) unless it is put on a virtual
// clock, which a test advances: the same rule, with no wait.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

class TVirtualClock;

class TTimer : public QObject {
    Q_OBJECT
public:
    TTimer(int intervalMs, bool enabled, QObject* parent, std::function<void()> onTimer);
    ~TTimer() override;

    bool Enabled() const { return clock_ ? virtualEnabled_ : timer_.isActive(); }
    void setEnabled(bool enabled);
    int Interval() const { return timer_.interval(); }

    // From now on on this clock (an enabled timer starts its interval anew there).
    void RunOn(TVirtualClock& clock);

private:
    friend class TVirtualClock;
    void Fire();

    QTimer timer_;
    std::function<void()> onTimer_;
    TVirtualClock* clock_ = nullptr;
    bool virtualEnabled_ = false;
    std::int64_t dueUs_ = 0;
    std::uint64_t dueOrder_ = 0; // of two due at once, the one set due first fires first
};

// Time that passes only when told. While a handler runs no other timer fires,
// as none does while the panel's thread is busy: time that passes inside a
// handler (a pause on the line, a read) makes the timers due, not fired. A
// timer that fires late is next due one interval after it was due, or one
// interval after it fired when that is already past; of two due at the same
// time, the one that was set due first fires first (as QTimer does).
class TVirtualClock {
public:
    TVirtualClock() = default;
    TVirtualClock(const TVirtualClock&) = delete;
    TVirtualClock& operator=(const TVirtualClock&) = delete;
    ~TVirtualClock();

    std::int64_t NowUs() const { return nowUs_; }
    std::int64_t NowMs() const { return nowUs_ / 1000; }
    void Pass(std::int64_t us) { nowUs_ += us; }
    // Fires the timer due first, after moving on to its time; false when none is enabled.
    bool FireNext();
    // Fires every timer due within ms from now, in time order; then it is that time
    // (or later, when a handler ran past it).
    void RunFor(std::int64_t ms);

private:
    friend class TTimer;
    TTimer* DueFirst() const;

    std::int64_t nowUs_ = 0;
    std::uint64_t dueOrder_ = 0;
    std::vector<TTimer*> timers_;
};
