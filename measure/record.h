// The recording of the readings: one CSV row (RFC 4180, CR LF, '.' as the
// decimal separator, UTF-8) after every current reading.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <string>

inline constexpr const char* RecordHeader =
    "time,elapsed_s,voltage_V,current_A,power_W,set_voltage_V,set_current_A,output\r\n";

struct RecordRow {
    QDateTime time;          // local
    long long elapsedMs = 0; // since the recording started
    std::optional<double> volts; // none before the supply answered a voltage reading
    double amps = 0.0;
    std::string setVoltage, setCurrent; // the set-point replies as received
    int output = -1;                    // output bit of the latest status byte; -1: none yet
};

std::string RecordLine(const RecordRow& row);

// Local time in ISO 8601 with milliseconds and the UTC offset: 2026-12-16T10:20:30.123+01:00.
std::string IsoLocalTime(const QDateTime& time);

// A field as RFC 4180 wants it: bytes as Latin-1 in UTF-8, quoted where needed.
std::string CsvField(const std::string& bytes);

// ka3005p-20261216-102030.csv
QString DefaultRecordName(const QDateTime& time);
