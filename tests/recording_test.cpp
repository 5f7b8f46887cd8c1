// Recording the readings to CSV, and saving and copying the chart.
#include "app/signals.h"
#include "measure/chart.h"
#include "measure/record.h"
#include "measure/recorder.h"
#include "tests/helpers.h"
#include "ui/Korad.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLocale>
#include <QMenu>
#include <QSet>
#include <QTimeZone>
#include <clocale>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::vector<std::string> Lines(const std::string& text) // split at CR LF
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    if (at != text.size())
        lines.push_back("<unterminated>" + text.substr(at));
    return lines;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ',');)
        fields.push_back(f);
    if (!line.empty() && line.back() == ',')
        fields.emplace_back();
    return fields;
}

// A window on a supply that answers 12.34 V, 1.234 A, set-points 12.34 / 1.500,
// status "output on".
// Its readings go silent while `silent` is set (the supply busy, a loose cable).
struct Recording : testing::Test {
    TempDir dir;
    std::unique_ptr<PtyPeer> peer;
    std::unique_ptr<TForm1> form;
    std::shared_ptr<std::atomic<bool>> silent = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> statusSilent = std::make_shared<std::atomic<bool>>(false);
    std::string Csv() const { return dir.File("run.csv"); }

    void SetUp() override
    {
        auto fixed = FixedSupply("KORADKA3005PV2.0", "12.34", "1.500", "\x40");
        peer = std::make_unique<PtyPeer>(
            [fixed, quiet = silent, quietStatus = statusSilent](const std::string& c) {
                if (*quiet && (c == "VOUT1?" || c == "IOUT1?"))
                    return std::string();
                if (*quietStatus && c == "STATUS?")
                    return std::string();
                return c == "VOUT1?"   ? std::string("12.34")
                       : c == "IOUT1?" ? std::string("1.234")
                                       : fixed(c);
            });
        form = std::make_unique<TForm1>(dir.Path());
        form->Session().Timer3.setEnabled(false);
        form->Session().ComPort1.setPort(peer->SlavePath());
        form->Session().ComPort1.Open();
    }
    void Reading()
    {
        form->Session().GetOutVoltage();
        form->Session().GetOutCurrent();
    }
};
} // namespace

TEST(RecordRows, Layout)
{
    const QDateTime at(QDate(2026, 12, 16), QTime(10, 20, 30, 123), QTimeZone(3600));
    EXPECT_EQ(IsoLocalTime(at), "2026-12-16T10:20:30.123+01:00");
    EXPECT_EQ(IsoLocalTime(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), QTimeZone(-19800))),
              "2026-01-02T03:04:05.006-05:30");
    EXPECT_EQ(IsoLocalTime(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone(0))),
              "2026-01-02T03:04:05.000+00:00");
    EXPECT_EQ(DefaultRecordName(at), "ka3005p-20261216-102030.csv");

    struct Case {
        RecordRow row;
        std::string line;
    };
    const Case cases[] = {
        {{at, 1234, 12.34, 1.234, "12.34", "1.500", 1},
         "2026-12-16T10:20:30.123+01:00,1.234,12.34,1.234,15.228,12.34,1.500,1\r\n"},
        {{at, 5, 0.0, 0.0, "", "", -1}, // before any read-back and status
         "2026-12-16T10:20:30.123+01:00,0.005,0.00,0.000,0.000,,,\r\n"},
        {{at, 3600000, 5.0, 0.05, "1,2", "a\"b", 0}, // a garbled reply is quoted
         "2026-12-16T10:20:30.123+01:00,3600.000,5.00,0.050,0.250,\"1,2\",\"a\"\"b\",0\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordLine(c.row), c.line);
    EXPECT_EQ(CsvField("\r\n"), "\"\r\n\"");
    EXPECT_EQ(CsvField("\xe9"), "\xc3\xa9"); // bytes shown as Latin-1, written as UTF-8
}

TEST_F(Recording, OneRowPerCurrentReading)
{
    form->StartRecording(Csv());
    ASSERT_TRUE(form->Recording());
    Reading(); // before any read-back or status: those fields stay empty
    form->Session().Timer3Timer();
    form->Session().GetStatus();
    Reading();
    form->Session().GetOutVoltage(); // a voltage alone writes nothing
    form->StopRecording();
    Reading(); // nor does anything after the stop
    const auto lines = Lines(ReadFile(Csv()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "time,elapsed_s,voltage_V,current_A,power_W,set_voltage_V,set_current_A,output");
    const auto first = Fields(lines[1]), second = Fields(lines[2]);
    ASSERT_EQ(first.size(), 8u);
    ASSERT_EQ(second.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(first.begin() + 2, first.end()),
              (std::vector<std::string>{"12.34", "1.234", "15.228", "", "", ""}));
    EXPECT_EQ(std::vector<std::string>(second.begin() + 2, second.end()),
              (std::vector<std::string>{"12.34", "1.234", "15.228", "12.34", "1.500", "1"}));
    EXPECT_LE(std::stod(first[1]), std::stod(second[1]));
}

TEST_F(Recording, PointsUnderACommaLocale)
{
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine (scripts/setup does it)";
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    form->StartRecording(Csv());
    Reading();
    form->StopRecording();
    const QString qtProbe = QLocale().toString(1.5);
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(qtProbe, "1,5"); // the comma locale was in force
    const auto fields = Fields(Lines(ReadFile(Csv())).at(1));
    EXPECT_EQ(fields.at(2), "12.34");
    EXPECT_EQ(fields.at(4), "15.228");
}

TEST_F(Recording, AFileThatCannotBeCreatedIsSaid)
{
    BoxWatcher watcher;
    const std::string path = dir.File("missing/run.csv");
    form->StartRecording(path);
    EXPECT_FALSE(form->Recording());
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_NE(watcher.boxes[0].text.toStdString().find(path), std::string::npos);
    Reading(); // the panel goes on
    EXPECT_EQ(form->PowerLabel->text(), "15.22 W");
}

TEST_F(Recording, AWriteFailureStopsOnceAndKeepsTheRows)
{
    BoxWatcher watcher;
    form->StartRecording(Csv());
    Reading();
    Reading();
    // A file-size limit, as on a full disk: the next row does not fit.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = rlim_t(ReadFile(Csv()).size() + 20);
    setrlimit(RLIMIT_FSIZE, &small);
    Reading();
    Reading(); // no second box
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(form->Recording());
    WaitUntil([&] { return !watcher.boxes.empty(); });
    Pump(50); // a window for a second box, which must not come
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_NE(watcher.boxes[0].text.toStdString().find(Csv()), std::string::npos);
    const auto lines = Lines(ReadFile(Csv()));
    ASSERT_EQ(lines.size(), 3u); // the header and the two whole rows
    EXPECT_EQ(Fields(lines[2]).at(3), "1.234");
    Reading(); // polling goes on
    EXPECT_EQ(form->IOutLabel->text(), "1.234 A");
}

TEST_F(Recording, TheChartShowsRecWhileRecording)
{
    auto redCorner = [&] {
        int red = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = ChartWidth - 40; x < ChartWidth; ++x)
                red += (form->Image1->Picture.pixel(x, y) & 0xffffff) == 0xff0000;
        return red;
    };
    Reading();
    EXPECT_EQ(redCorner(), 0);
    form->StartRecording(Csv()); // at once, not only from the next reading
    EXPECT_GT(redCorner(), 10);
    Reading();
    EXPECT_GT(redCorner(), 10);
    form->StopRecording();
    EXPECT_EQ(redCorner(), 0);
}

TEST_F(Recording, SavedAndCopiedChartsAreThePictureShown)
{
    form->show();
    Reading();
    const std::string png = dir.File("chart.png");
    BoxWatcher watcher;
    watcher.onDialog = [&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Save chart");
        TypeIntoFileDialog(dialog, png);
    };
    form->SaveChartClick();
    const QImage shown = form->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage saved = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(saved.size(), QSize(ChartWidth, ChartHeight));
    EXPECT_EQ(saved, shown);
    form->CopyChartClick();
    EXPECT_EQ(QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), shown);

    // A path that cannot be written: said, nothing else changes.
    watcher.onDialog = [&](QWidget* w) {
        TypeIntoFileDialog(w, "/proc/chart.png"); // a folder where nobody creates files
    };
    form->SaveChartClick();
    WaitUntil([&] { return !watcher.boxes.empty(); });
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_NE(watcher.boxes[0].text.toStdString().find("/proc/chart.png"), std::string::npos);
}

TEST_F(Recording, RightClickOnTheChartOpensTheMenu)
{
    form->show();
    std::vector<QStringList> menus;
    auto readMenu = [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QStringList items;
            for (QAction* action : menu->actions())
                items << action->text();
            menus.push_back(items);
            menu->close();
        }
    };
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, readMenu);
    reader.start(10);
    SendMouse(form->Image1, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton); // not this one
    SendMouse(form->Image1, QEvent::MouseButtonRelease, {100, 100}, Qt::LeftButton);
    Pump(100); // a window for a menu, which must not open
    EXPECT_TRUE(menus.empty());
    SendMouse(form->Image1, QEvent::MouseButtonPress, {100, 100}, Qt::RightButton);
    WaitUntil([&] { return !menus.empty(); });
    form->StartRecording(Csv());
    SendMouse(form->Image1, QEvent::MouseButtonPress, {100, 100}, Qt::RightButton);
    WaitUntil([&] { return menus.size() == 2; });
    ASSERT_EQ(menus.size(), 2u);
    // The first three items are the chart's and the recording's (more follow
    // them), each with its own underlined letter.
    EXPECT_EQ(menus[0].mid(0, 3),
              QStringList({"&Save chart as PNG...", "&Copy chart", "Start &recording..."}));
    EXPECT_EQ(menus[1].mid(0, 3),
              QStringList({"&Save chart as PNG...", "&Copy chart", "Stop &recording"}));
    EXPECT_EQ(menus[0].mid(3),
              QStringList({"Se&quence...", "&I-V curve...", "Remo&te control...",
                           "&Metrics..."})); // the additions follow the recording
    QSet<QChar> letters;
    for (const QString& item : menus[0])
        letters.insert(item.at(item.indexOf(QLatin1Char('&')) + 1).toLower());
    EXPECT_EQ(letters.size(), menus[0].size());
}

TEST_F(Recording, ClosingEndsTheRecordingAfterTheSettings)
{
    form->show();
    form->StartRecording(Csv());
    Reading();
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->Recording());
    EXPECT_EQ(Lines(ReadFile(Csv())).size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(dir.File("initfile.txt")));
}

// Readings the supply did not answer are no measurements: no row for them, and
// no voltage that was not read.
TEST_F(Recording, UnansweredReadingsWriteNoRow)
{
    form->StartRecording(Csv());
    *silent = true;
    Reading(); // neither answered
    *silent = false;
    form->Session().GetOutCurrent(); // a current, but no voltage has been read yet
    Reading();
    *silent = true;
    Reading();
    form->StopRecording();
    const auto lines = Lines(ReadFile(Csv()));
    ASSERT_EQ(lines.size(), 3u);
    auto measured = [&](std::size_t i) { // voltage, current, power
        const auto f = Fields(lines[i]);
        return std::vector<std::string>(f.begin() + 2, f.begin() + 5);
    };
    EXPECT_EQ(measured(1), (std::vector<std::string>{"", "1.234", ""}));
    EXPECT_EQ(measured(2), (std::vector<std::string>{"12.34", "1.234", "15.228"}));
}

// After a new identification the supply's output and set-points are unknown
// until it has told them again.
TEST_F(Recording, ANewConnectionEmptiesWhatItHasNotToldYet)
{
    form->Session().Timer3Timer();
    form->Session().GetStatus();
    form->StartRecording(Csv());
    Reading();
    form->Session().readKorad(); // identifies again and reads the set-points back, no status
    form->Session().Timer1.setEnabled(false);
    Reading();
    form->Session().GetStatus();
    Reading();
    form->StopRecording();
    const auto lines = Lines(ReadFile(Csv()));
    ASSERT_EQ(lines.size(), 4u);
    auto tail = [&](std::size_t i) {
        const auto f = Fields(lines[i]);
        return std::vector<std::string>(f.begin() + 5, f.end());
    };
    EXPECT_EQ(tail(1), (std::vector<std::string>{"12.34", "1.500", "1"}));
    EXPECT_EQ(tail(2), (std::vector<std::string>{"12.34", "1.500", ""}));
    EXPECT_EQ(tail(3), (std::vector<std::string>{"12.34", "1.500", "1"}));
}

// A status read the supply did not answer (after a command sent into a stall)
// leaves the output unknown: the old bit would be a made-up "1" after "OUT0".
TEST_F(Recording, AnUnansweredStatusReadLeavesTheOutputUnknown)
{
    form->Session().GetStatus();
    form->StartRecording(Csv());
    Reading();
    *statusSilent = true;
    form->Session().GetStatus();
    Reading();
    *statusSilent = false;
    form->Session().GetStatus();
    Reading();
    form->StopRecording();
    const auto lines = Lines(ReadFile(Csv()));
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::string> outputs = {Fields(lines[1]).back(), Fields(lines[2]).back(),
                                              Fields(lines[3]).back()};
    EXPECT_EQ(outputs, (std::vector<std::string>{"1", "", "1"}));
}

// Places that are no regular file are refused at once, without blocking, and
// no file is made; the poll goes on.
TEST_F(Recording, OnlyRegularFilesAreRecordedInto)
{
    const std::string fifo = dir.File("pipe.csv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // a reader is there, too
    for (const std::string& path : {fifo, std::string("/dev/null"), dir.Path()}) {
        SCOPED_TRACE(path);
        BoxWatcher watcher;
        form->StartRecording(path);
        EXPECT_FALSE(form->Recording());
        WaitUntil([&] { return !watcher.boxes.empty(); });
        ASSERT_EQ(watcher.boxes.size(), 1u);
        EXPECT_NE(watcher.boxes[0].text.indexOf("not a regular file"), -1)
            << watcher.boxes[0].text.toStdString();
    }
    close(reader);
    Reading();
    EXPECT_EQ(form->IOutLabel->text(), "1.234 A");
}

TEST(BrokenPipe, IsAWriteFailureNotTheEnd)
{
    IgnoreBrokenPipe();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

TEST_F(Recording, AHeaderThatDoesNotFitLeavesNoFile)
{
    BoxWatcher watcher;
    {
        SizeLimit limit(10);
        form->StartRecording(Csv());
    }
    EXPECT_FALSE(form->Recording());
    EXPECT_FALSE(std::filesystem::exists(Csv()));
    WaitUntil([&] { return !watcher.boxes.empty(); });
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_NE(watcher.boxes[0].text.indexOf(QString::fromLocal8Bit(strerror(EFBIG))), -1);
}

TEST_F(Recording, AFileDeletedWhileRecordingStopsItOnce)
{
    BoxWatcher watcher;
    form->StartRecording(Csv());
    Reading();
    ASSERT_EQ(unlink(Csv().c_str()), 0);
    Reading();
    Reading();
    EXPECT_FALSE(form->Recording());
    WaitUntil([&] { return !watcher.boxes.empty(); });
    Pump(50); // a window for a second box, which must not come
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_NE(watcher.boxes[0].text.indexOf("was deleted"), -1);
}

// What the save dialog is given for the chart and the recording, and where it
// may go. A failed save says why and leaves no empty or partial file.
struct SaveCase {
    const char* name;
    std::function<std::string(const TempDir&)> target; // typed into the dialog
    rlim_t sizeLimit;                                  // 0: none
    const char* said;                                  // in the box; "" for no box
};

class ChartSaves : public Recording, public testing::WithParamInterface<SaveCase> {};

TEST_P(ChartSaves, SaidAndNothingHalfWritten)
{
    const SaveCase& c = GetParam();
    form->show();
    Reading();
    const std::string target = c.target(dir);
    BoxWatcher watcher;
    watcher.onDialog = [&](QWidget* w) { TypeIntoFileDialog(w, target); };
    {
        std::optional<SizeLimit> limit;
        if (c.sizeLimit)
            limit.emplace(c.sizeLimit);
        form->SaveChartClick();
    }
    Pump(200, [&] { return !watcher.boxes.empty(); }); // a box comes at once, if at all
    if (*c.said == 0) {
        EXPECT_TRUE(watcher.boxes.empty());
        EXPECT_FALSE(QImage(QString::fromStdString(target)).isNull());
        return;
    }
    WaitUntil([&] { return !watcher.boxes.empty(); });
    ASSERT_FALSE(watcher.boxes.empty());
    EXPECT_NE(watcher.boxes.back().text.indexOf(QString::fromUtf8(c.said)), -1)
        << watcher.boxes.back().text.toStdString();
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "something was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ChartSaves,
    testing::Values(SaveCase{"Plain", [](const TempDir& d) { return d.File("chart.png"); }, 0, ""},
                    SaveCase{"FullDisk", [](const TempDir& d) { return d.File("chart.png"); }, 100,
                             strerror(EFBIG)},
                    SaveCase{"QuoteInTheName",
                             [](const TempDir& d) { return d.File("a \"b\".png"); }, 0,
                             "double quote"}),
    [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

// A typed name is the name it is: with a double quote in it, the dialog
// would take it as a list of other names. Refused, and no file appears.
TEST_F(Recording, AQuoteInATypedNameRecordsNowhere)
{
    BoxWatcher watcher;
    // What follows the quote is taken as a name in the dialog's own folder (the
    // user's documents): one that cannot be there already, or the dialog asks
    // whether to replace it.
    const std::string unique = std::filesystem::path(dir.Path()).parent_path().filename();
    watcher.onDialog = [&](QWidget* w) {
        TypeIntoFileDialog(w, dir.File("a \"" + unique + "\".csv"));
    };
    form->RecordClick();
    WaitUntil([&] { return !watcher.boxes.empty(); });
    EXPECT_FALSE(form->Recording());
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_NE(watcher.boxes[0].text.indexOf("double quote"), -1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}
