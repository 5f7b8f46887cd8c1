// A sequence's run log: its rows (the columns of "Export run...") written to
// a file while it runs, each as soon as it is final, and on the disk at every
// step's end, so a crash or a pulled plug loses at most the step under way's
// last rows. A failed write (a full disk) stops the log, keeps its whole rows
// and is told once; the run goes on.
#pragma once

#include "control/sequencer.h"
#include "measure/rowfile.h"

#include <QString>
#include <functional>
#include <optional>
#include <string>

class TRunLog {
public:
    // Follows the sequencer's rows from now on; onFailure hears why the log stopped.
    TRunLog(TSequencer& sequencer, std::function<void(const QString&)> onFailure);

    // Opens path for the next run: the header, then its rows. Returns why not.
    std::optional<QString> Open(const std::string& path);
    void Close() { file_.Close(); }
    bool IsOpen() const { return file_.IsOpen(); }

private:
    void Failed(const QString& why);

    TRowFile file_;
    std::function<void(const QString&)> onFailure_;
};
