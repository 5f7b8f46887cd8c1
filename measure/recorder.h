// The recording of the readings into a CSV file: one row for every current
// reading that the supply answered. It follows the panel through its events
// (app/addons.h) and touches neither the line nor the window: a failure stops
// the recording, keeps the whole rows written so far, and is told once.
#pragma once

#include "control/panelevent.h"
#include "measure/rowfile.h"

#include <QElapsedTimer>
#include <QString>
#include <optional>
#include <string>

class TRecorder {
public:
    TRecorder() = default;
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;
    ~TRecorder() { Stop(); }

    // Starts recording into path: a new file, or a regular file that is
    // replaced. Returns why it cannot; no file is left behind then.
    std::optional<QString> Start(const std::string& path);
    void Stop();
    bool Recording() const { return file_.IsOpen(); }

    // Follows one event of the panel, recording or not (a recording started
    // later still knows the set-points and the output). Returns why the
    // recording stopped, when it stopped on this event.
    std::optional<QString> Take(const PanelEvent& event);

private:
    std::optional<QString> WriteRow(double amps);

    TRowFile file_;
    QElapsedTimer clock_;
    // What the supply last told, since the present connection began.
    std::optional<double> volts_;
    std::string setVoltage_, setCurrent_;
    int output_ = -1;
};
