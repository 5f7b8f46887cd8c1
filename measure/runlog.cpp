/*
 * Hooks a row file to a sequencer's callbacks: a finished row is appended, a step's end syncs the
 * file. Both do nothing while no file is open, and Failed closes it, so a failure is told once per
 * opened file. The callbacks hold this, so the log has to exist as long as they can be called.
 */
#include "measure/runlog.h"

TRunLog::TRunLog(TSequencer& sequencer, std::function<void(const QString&)> onFailure)
    : onFailure_(std::move(onFailure))
{
    sequencer.OnRowDone = [this](const SeqRunRow& row) {
        QString why;
        if (!file_.IsOpen())
            return;
        switch (file_.Append(SequenceRunLine(row), why)) {
        case TRowFile::Failure::Deleted:
            Failed(QStringLiteral("the file was deleted"));
            break;
        case TRowFile::Failure::Write:
            Failed(why);
            break;
        case TRowFile::Failure::None:
            break;
        }
    };
    sequencer.OnStepDone = [this] {
        if (!file_.IsOpen())
            return;
        if (const std::optional<QString> why = file_.Sync())
            Failed(*why);
    };
}

std::optional<QString> TRunLog::Open(const std::string& path)
{
    return file_.Open(path, SequenceRunHeader);
}

void TRunLog::Failed(const QString& why)
{
    // Append may have closed the file already, but Close leaves path_ set for this text.
    const QString text = QStringLiteral("The run log stopped: writing to \"%1\" failed: %2. The "
                                        "rows written so far are kept; the run goes on.")
                             .arg(ShownName(file_.Path()), why);
    file_.Close();
    if (onFailure_)
        onFailure_(text);
}
