/*
 * Turns one RecordRow into a line of CSV text. RecordLine joins the fields in the order of
 * RecordHeader, and passes just the set-points through CsvField, since as raw replies they could
 * hold a comma or a quote.
 */
#include "measure/record.h"

#include "measure/format.h"

#include <cstdlib>

std::string IsoLocalTime(const QDateTime& time)
{
    const int offset = time.offsetFromUtc() / 60; // minutes
    // The sign is written separately, so the parts come from the absolute value: -12600 s is -210
    // minutes and gives "-03:30".
    const int hours = std::abs(offset) / 60, minutes = std::abs(offset) % 60;
    const QString text = time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
                         QStringLiteral("%1%2:%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(hours, 2, 10, QLatin1Char('0'))
                             .arg(minutes, 2, 10, QLatin1Char('0'));
    return text.toStdString();
}

std::string CsvField(const std::string& bytes)
{
    // Latin-1 has a character for every byte, so a garbled reply still becomes valid UTF-8.
    const std::string text =
        QString::fromLatin1(bytes.data(), qsizetype(bytes.size())).toUtf8().toStdString();
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string RecordLine(const RecordRow& row)
{
    // Adding 1000 keeps the leading zeros: 5042 ms gives "5" and "1042" cut to "042", so "5.042".
    const std::string elapsed = std::to_string(row.elapsedMs / 1000) + "." +
                                std::to_string(1000 + row.elapsedMs % 1000).substr(1);
    // Without a measured voltage there is no power either: both stay empty.
    const std::string volts = row.volts ? FormatFixed(*row.volts, 2) : std::string();
    const std::string power = row.volts ? FormatFixed(*row.volts * row.amps, 3) : std::string();
    return IsoLocalTime(row.time) + "," + elapsed + "," + volts + "," + FormatFixed(row.amps, 3) +
           "," + power + "," + CsvField(row.setVoltage) + "," + CsvField(row.setCurrent) + "," +
           (row.output < 0 ? std::string() : std::to_string(row.output)) + "\r\n";
}

QString DefaultRecordName(const QDateTime& time)
{
    // The single quotes keep Qt from reading letters of the name as date fields.
    return time.toString(QStringLiteral("'ka3005p-'yyyyMMdd-HHmmss'.csv'"));
}
