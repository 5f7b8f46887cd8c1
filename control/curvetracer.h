// The I-V curve tracer: steps the supply through the points of a sweep, lets
// each settle, averages the poll's readings and keeps up to eight curves. It
// rides on the panel's hook (app/addons.h) and reaches the line only through
// its host (control/runhost.h), one command where the queue has room for it.
#pragma once

#include "control/panelevent.h"
#include "control/runhost.h"
#include "measure/ivcurve.h"

#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What a window shows of the tracer, taken where the tracer runs.
struct CurveSnapshot {
    bool running = false;
    std::vector<TracedCurve> curves;
    int pointsDone = 0, pointsInAll = 0;
    double secondsLeft = 0.0;
    QString lastWord;
};

class TCurveTracer {
public:
    explicit TCurveTracer(RunHost& host) : host_(host) {}
    TCurveTracer(const TCurveTracer&) = delete;
    TCurveTracer& operator=(const TCurveTracer&) = delete;

    // Starts a sweep; returns why it cannot.
    std::optional<QString> Start(const SweepSettings& settings);
    // Ends the sweep the user's way: "At the end" is applied.
    void Stop(const QString& why);
    bool Running() const { return phase_ != Phase::Idle; }

    void Take(const PanelEvent& event);

    const std::vector<TracedCurve>& Curves() const { return curves_; }
    void Clear(); // all curves but a running one
    int PointsDone() const;
    int PointsInAll() const { return int(points_.size()); }
    double SecondsLeft() const;
    const QString& LastWord() const { return word_; } // why the last sweep ended
    CurveSnapshot Snapshot() const;

    // Told after every change worth showing, and when a sweep ends.
    std::function<void()> changed;

    // The readings' exchange writes its query 100 ms after its tick starts.
    static constexpr double WritePause = 0.1;
    static constexpr double StatusEvery = 9.0; // seconds: the output is checked this often
    static constexpr int SilentReadings = 10;  // unanswered in a row: the supply has gone quiet

private:
    // Asking: the supply's set values and output are read before the first command.
    enum class Phase { Idle, Asking, Sending, Settling, Collecting };
    void OnTick();
    void OnReading(bool volts, std::optional<double> value);
    void OnStatus(std::optional<unsigned char> status);
    void OnSetPoint(bool volts, const std::string& reply);
    void StartSending();
    void SendWaiting();
    void NextPoint();
    void TurnRound(QString limit);
    void End(const QString& why, bool applyEnd);
    void Changed();
    void Mark();

    double Now() const { return double(host_.NowMs()) / 1000.0; }

    RunHost& host_;
    Phase phase_ = Phase::Idle;
    SweepSettings settings_;
    std::vector<SweepPoint> points_;
    std::size_t index_ = 0;
    std::deque<std::string> waiting_; // commands of the run not yet handed to the queue
    bool outputOn_ = false;           // "OUT1" has gone out: a status must show it on
    bool limited_ = false;            // a status read of this point showed the current limited
    double settleEnd_ = 0.0, lastStatus_ = 0.0, started_ = 0.0;
    int silent_ = 0;
    PointReadings current_;
    std::optional<int> heldCentivolts_, heldMilliamps_; // read back while Asking
    std::optional<bool> heldOutput_;
    std::vector<TracedCurve> curves_;
    int nextNumber_ = 1; // numbers go on after Clear: a file's curve 3 stays one curve
    QString word_;
    QString turned_; // where the sweep turned round at a limit, for its last word
};
