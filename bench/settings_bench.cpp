// Start-up with a large or hostile settings file: the main window's creation,
// which reads the file, for 4 MB files of three kinds (each the worst of its
// kind): lines that each leave a diagnostic line, one single line, and valid
// key lines. The goal: within a second for any file of a few megabytes.
#include "settings/initlines.h"
#include "ui/Korad.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {
constexpr std::size_t FileSize = 4 << 20;

std::string Repeated(const std::string& line)
{
    std::string text;
    while (text.size() + line.size() <= FileSize)
        text += line;
    return text;
}

void BM_StartWithSettingsFile(benchmark::State& state, const std::string& text)
{
    char dir[] = "/tmp/ka-settings-bench-XXXXXX";
    const std::string folder = std::string(mkdtemp(dir)) + "/";
    std::ofstream(folder + InitFileName, std::ios::binary) << text;
    for (auto _ : state) {
        TForm1 form(folder);
        form.Timer2.setEnabled(false);
        form.Session().Timer3.setEnabled(false);
    }
    std::remove((folder + InitFileName).c_str());
    rmdir(folder.c_str());
}
} // namespace

BENCHMARK_CAPTURE(BM_StartWithSettingsFile, diagnostics,
                  Repeated("FormTop                       = 12x\r\n"))
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_StartWithSettingsFile, one_line, std::string(FileSize, 'x'))
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_StartWithSettingsFile, key_lines,
                  Repeated(InitQuotedLine("StoreVolt_4", "12.34") + "\r\n"))
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
