// A timer with the panel's rule: disabling and then enabling it starts its full
// interval again; enabling an enabled timer (or disabling a disabled one) changes
// nothing. QTimer::start() alone would restart a running timer. Ticks run their
// handler inside the general error report, and a failing handler leaves the timer
// running.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

class TTimer : public QObject {
    Q_OBJECT
public:
    TTimer(int intervalMs, bool enabled, QObject* parent, std::function<void()> onTimer);

    bool Enabled() const { return timer_.isActive(); }
    void setEnabled(bool enabled);
    int Interval() const { return timer_.interval(); }

private:
    QTimer timer_;
    std::function<void()> onTimer_;
};
