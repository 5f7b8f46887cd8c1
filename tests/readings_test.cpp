// Measured output: readouts, the history ring, the power and the chart redraw.
#include "tests/helpers.h"
#include "ui/Korad.h"

#include <QLocale>
#include <clocale>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

namespace {
// The peer answers from vout and iout, and the port is opened without identification, so each test
// asks for its own readings. Members go in reverse order: form, then peer, then the strings and
// mutex its responder uses.
struct Readings : testing::Test {
    TempDir dir;
    std::mutex mutex;
    std::string vout = "12.34", iout = "1.234";
    std::unique_ptr<PtyPeer> peer;
    std::unique_ptr<TForm1> form;

    void SetUp() override
    {
        peer = std::make_unique<PtyPeer>([this](const std::string& c) {
            std::lock_guard<std::mutex> lock(mutex);
            return c == "VOUT1?" ? vout : c == "IOUT1?" ? iout : std::string();
        });
        form = std::make_unique<TForm1>(dir.Path());
        form->Session().Timer3.setEnabled(false);
        form->Session().ComPort1.setPort(peer->SlavePath());
        form->Session().ComPort1.Open();
    }
    void Replies(const std::string& v, const std::string& i)
    {
        // One lock covers both strings, so the responder never reads one half written.
        std::lock_guard<std::mutex> lock(mutex);
        vout = v;
        iout = i;
    }
};
} // namespace

TEST_F(Readings, ReadoutsShowTheRepliesAndThePower)
{
    struct Case {
        std::string v, i;
        std::string vLabel, iLabel, power;
        double volts, amps;
    };
    // The power texts match three decimals cut to five characters: 12.34 x 1.234 = 15.22756 gives
    // 15.228, then 15.22, where rounding to two decimals would give 15.23; 9.99 x 1.001 = 9.99999
    // gives 10.000, then 10.00. An unreadable voltage is shown as received but counts as 0.
    const Case cases[] = {
        {"12.34", "1.234", "12.34 V", "1.234 A", "15.22 W", 12.34, 1.234},
        {"09.99", "1.001", "09.99 V", "1.001 A", "10.00 W", 9.99, 1.001},
        {"05.00", "0.050", "05.00 V", "0.050 A", "0.250 W", 5.0, 0.05},
        {"", "", " V", " A", "0.000 W", 0.0, 0.0},
        {"ab.cd", "1.000", "ab.cd V", "1.000 A", "0.000 W", 0.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        Replies(c.v, c.i);
        const int before = form->Session().historyIndex;
        form->Session().GetOutVoltage();
        EXPECT_EQ(form->Session().historyIndex, (before + 1) % 501);
        // Must follow the voltage: the current goes into the record that reading opened, and the
        // power needs both.
        form->Session().GetOutCurrent();
        EXPECT_EQ(form->Session().historyIndex, (before + 1) % 501); // a current never advances
        EXPECT_EQ(form->UoutLabel->text().toStdString(), c.vLabel);
        EXPECT_EQ(form->IOutLabel->text().toStdString(), c.iLabel);
        EXPECT_EQ(form->PowerLabel->text().toStdString(), c.power);
        EXPECT_DOUBLE_EQ(form->Session().history[std::size_t(form->Session().historyIndex)].voltage, c.volts);
        EXPECT_DOUBLE_EQ(form->Session().history[std::size_t(form->Session().historyIndex)].current, c.amps);
        EXPECT_FALSE(form->Image1->Picture.isNull());
    }
}

// No voltage has opened a record, so the index stays 0 and the power is 0 V x 1.234 A.
TEST_F(Readings, FirstReadingIsACurrentIntoRecordZero)
{
    form->Session().GetOutCurrent();
    EXPECT_EQ(form->Session().historyIndex, 0);
    EXPECT_DOUBLE_EQ(form->Session().history[0].current, 1.234);
    EXPECT_EQ(form->PowerLabel->text(), "0.000 W");
}

TEST_F(Readings, TheRingWrapsOnlyAboveFiveHundred)
{
    // Set by hand to spare 499 exchanges. 499 + 1 = 500 is still a valid record; the step after it
    // goes to 0, not 501.
    form->Session().historyIndex = 499;
    form->Session().GetOutVoltage();
    EXPECT_EQ(form->Session().historyIndex, 500);
    EXPECT_DOUBLE_EQ(form->Session().history[500].voltage, 12.34);
    Replies("01.00", "0.100");
    form->Session().GetOutVoltage();
    EXPECT_EQ(form->Session().historyIndex, 0);
    EXPECT_DOUBLE_EQ(form->Session().history[0].voltage, 1.0);
}

// The closed port leaves the reply empty, yet the reading still takes a record.
TEST_F(Readings, ClosedPortStillAdvancesTheRing)
{
    form->Session().ComPort1.Close();
    form->Session().GetOutVoltage();
    EXPECT_EQ(form->Session().historyIndex, 1);
    EXPECT_EQ(form->UoutLabel->text(), " V");
}

TEST_F(Readings, PointsWhateverTheLocale)
{
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine (scripts/setup does it)";
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Both probes are taken while the German locales are set; without them the test could pass
    // under a point locale and prove nothing.
    char cProbe[16];
    std::snprintf(cProbe, sizeof cProbe, "%.1f", 1.5);
    const QString qtProbe = QLocale().toString(1.5);
    form->Session().GetOutVoltage();
    form->Session().GetOutCurrent();
    const QString power = form->PowerLabel->text();
    // Put back before the checks, so later tests in this process format with a point again.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, "C");
    EXPECT_STREQ(cProbe, "1,5"); // the comma locale was in force, for C and for Qt
    EXPECT_EQ(qtProbe, "1,5");
    EXPECT_EQ(power, "15.22 W");
}
