// The diagnostic lines over a long run: every status read adds one trace line
// to the hidden Memo1. An hour of polling with a status read on every tick
// (100 ms; a sequence reads it far less often) is 36,000 lines, appended here
// as the status read appends them, without the line's pauses. Prints the
// resident memory after the first minute's lines and after the hour's.
// Usage: memo_bench [HOURS]
#include "control/commands.h"
#include "ui/Korad.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {
long ResidentKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}
} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const double hours = argc > 1 ? std::atof(argv[1]) : 1.0;
    QApplication app(argc, argv);
    char dir[] = "/tmp/ka-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    TForm1 form(std::string(dir) + "/");
    form.show();
    QApplication::processEvents();
    const long perHour = 36000;
    const long lines = long(hours * double(perHour));
    const std::string replies[] = {"\x51", "\x50", "\x40", ""};
    auto append = [&](long i) {
        form.Memo1->appendPlainText(Latin1(StatusTrace(replies[i % 4])));
        if (i % 100 == 0)
            QApplication::processEvents();
    };
    const long minute = perHour / 60;
    for (long i = 0; i < minute; ++i)
        append(i);
    const long startKb = ResidentKb();
    long fullKb = -1; // when Memo1 first holds all the lines it keeps
    for (long i = minute; i < lines; ++i) {
        append(i);
        if (fullKb < 0 && form.Memo1->blockCount() >= TForm1::MemoLines)
            fullKb = ResidentKb();
    }
    QApplication::processEvents();
    const long endKb = ResidentKb();
    std::printf("lines=%ld\nmemo_lines=%d\nrss_after_a_minute_kb=%ld\nrss_memo_full_kb=%ld\n"
                "rss_end_kb=%ld\ngrowth_kb=%ld\n",
                lines, form.Memo1->blockCount(), startKb, fullKb, endKb, endKb - startKb);
    std::string rm = std::string("rm -rf ") + dir;
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
