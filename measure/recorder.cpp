/*
 * Keeps the latest voltage, set-points and output from the panel's events, and writes them out as
 * one row whenever an answered current arrives during a recording. The current therefore has to
 * come after the voltage it belongs to. A failed row is reported through Take's return value; the
 * other events return nothing.
 */
#include "measure/recorder.h"

#include "control/commands.h"
#include "measure/record.h"

std::optional<QString> TRecorder::Start(const std::string& path)
{
    // An earlier recording ends first, even if the new file then cannot be opened.
    Stop();
    if (const std::optional<QString> why = file_.Open(path, RecordHeader))
        return QStringLiteral("The readings cannot be recorded to \"%1\": %2.")
            .arg(ShownName(path), *why);
    // Started once the file is open, so elapsed times count from there.
    clock_.start();
    return std::nullopt;
}

void TRecorder::Stop() { file_.Close(); }

std::optional<QString> TRecorder::Take(const PanelEvent& event)
{
    using Kind = PanelEvent::Kind;
    switch (event.kind) {
    case Kind::Voltage:
        // An unanswered voltage leaves the earlier one in place, and the next row uses that.
        if (event.value)
            volts_ = event.value;
        break;
    case Kind::Current:
        // A reading the supply did not answer is no measurement: no row.
        if (event.value && Recording())
            return WriteRow(*event.value);
        break;
    case Kind::Status:
        // An unanswered status read (after "OUT0", say) leaves the output unknown.
        output_ = event.status ? (*event.status & cmd::OutputBit ? 1 : 0) : -1;
        break;
    case Kind::SetVoltage:
        setVoltage_ = event.text;
        break;
    case Kind::SetCurrent:
        setCurrent_ = event.text;
        break;
    // The file stays open: a recording runs on across a reconnection with the same clock, and
    // fields not yet told again are written empty.
    case Kind::Disconnected:
        // Whatever the next supply holds, it has not told it yet.
        volts_.reset();
        setVoltage_.clear();
        setCurrent_.clear();
        output_ = -1;
        break;
    case Kind::Closing:
        Stop();
        break;
    default:
        break;
    }
    return std::nullopt;
}

std::optional<QString> TRecorder::WriteRow(double amps)
{
    RecordRow row;
    row.time = QDateTime::currentDateTime();
    row.elapsedMs = clock_.elapsed();
    row.volts = volts_;
    row.amps = amps;
    row.setVoltage = setVoltage_;
    row.setCurrent = setCurrent_;
    row.output = output_;
    // A copy taken before the append, so the messages can name the file whatever a failure does to
    // file_.
    const std::string path = file_.Path();
    QString why;
    switch (file_.Append(RecordLine(row), why)) {
    case TRowFile::Failure::Deleted:
        return QStringLiteral("Recording stopped: \"%1\" was deleted. The rows recorded so far "
                              "went with it.")
            .arg(ShownName(path));
    case TRowFile::Failure::Write:
        return QStringLiteral("Recording stopped: writing to \"%1\" failed: %2. The rows written "
                              "so far are kept.")
            .arg(ShownName(path), why);
    case TRowFile::Failure::None:
        break;
    }
    return std::nullopt;
}
