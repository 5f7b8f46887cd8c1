// The panel as it runs: its supply session on a thread of its own, the window
// on the test's thread. The window goes on while the session is busy, what
// the user does meanwhile reaches the session afterwards in its order, and
// every way the window follows the session (readings, runs, recording,
// servers, closing) works across the two threads.
#include "settings/portfile.h"
#include "tests/helpers.h"
#include "ui/Korad.h"
#include "ui/sequencewindow.h"

#include <QAccessible>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace {
using Entry = SimProcess::Entry;

struct Threaded : testing::Test {
    RuntimeDir runtime;
    TempDir app;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<BoxWatcher> watcher;
    std::unique_ptr<TForm1> form;

    void SetUp() override
    {
        sim = std::make_unique<SimProcess>(std::vector<std::string>{"--load", "10"});
        watcher = std::make_unique<BoxWatcher>();
        form = std::make_unique<TForm1>(PanelStart{sim->Link(), false}, app.Path());
        form->RunSessionOnItsThread();
        form->show();
        // Connected and polling, as the window shows it.
        ASSERT_TRUE(WaitUntil([&] {
            return form->windowTitle().startsWith("KORADKA3005PV2.0") &&
                   form->UoutLabel->text().endsWith(" V");
        }));
    }
    void TearDown() override
    {
        form.reset();
        EXPECT_TRUE(watcher->boxes.empty()) << watcher->boxes.front().text.toStdString();
    }

    // The commands that change the supply, in the order the simulator read them.
    std::vector<std::string> Changes()
    {
        std::vector<std::string> changes;
        for (const Entry& e : sim->Entries())
            if (e.kind == "RX" && e.bytes.find('?') == std::string::npos)
                changes.push_back(e.bytes);
        return changes;
    }
    bool Received(const std::string& command)
    {
        const std::vector<std::string> changes = Changes();
        return std::find(changes.begin(), changes.end(), command) != changes.end();
    }
};

// Holds the session's thread, as a long exchange would, until released.
class Hold {
public:
    explicit Hold(TSupply& session)
    {
        session.Post([this] {
            std::unique_lock lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    ~Hold() { Release(); }
    void Release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, released_ = false;
};
} // namespace

// The session stuck on the line: the window still takes the user's keys and
// clicks and answers a screen reader; what was asked meanwhile reaches the
// supply afterwards, in the order it was asked, and nothing went out before.
TEST_F(Threaded, TheWindowGoesOnWhileTheSessionIsBusy)
{
    Hold hold(form->Session());
    const std::size_t before = sim->LogLines("RX").size();
    form->Button16->click(); // 5 V
    form->Button3->click();  // OUTPUT on
    SendKey(form->M1Button, QEvent::KeyPress, Qt::Key_Space);
    Pump(300);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(form->Button3);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), "OUTPUT on");
    EXPECT_EQ(form->outputShape->Brush(), TForm1::Red); // shown at once, as before
    // The command written just before the hold may reach the simulator's log
    // a moment late; a poll going on would add two or three in 300 ms.
    EXPECT_LE(sim->LogLines("RX").size(), before + 1) << "the line stays quiet while the session is held";
    hold.Release();
    ASSERT_TRUE(WaitUntil([&] { return Received("OUT1"); }));
    std::vector<std::string> changes = Changes();
    changes.erase(changes.begin(),
                  std::find(changes.begin(), changes.end(), std::string("VSET1:05.00")));
    ASSERT_GE(changes.size(), 2u);
    EXPECT_EQ(changes[0], "VSET1:05.00");
    EXPECT_EQ(changes[1], "OUT1");
    SendKey(form->M1Button, QEvent::KeyRelease, Qt::Key_Space);
}

// A sequence runs on the session's thread; its window follows it from here:
// the running step, the end and why, the plot's trace of the readings.
TEST_F(Threaded, ASequenceRunsAndItsWindowFollows)
{
    form->SequenceClick();
    TSequenceWindow* window = form->SequenceWindow();
    ASSERT_NE(window, nullptr);
    window->SetSteps({{500, 200, true, 20, -1}, {700, 200, true, 20, -1}});
    window->RunButton->click();
    ASSERT_TRUE(WaitUntil([&] { return window->RunShownActive(); }));
    EXPECT_TRUE(WaitUntil([&] { return form->RunActive(); })); // the chart's mark
    ASSERT_TRUE(WaitUntil([&] { return !window->RunShownActive(); }));
    EXPECT_TRUE(WaitUntil([&] { return window->StatusLabel->text().startsWith("Finished: "); }))
        << window->StatusLabel->text().toStdString();
    EXPECT_FALSE(window->Trace().Amps().empty()); // the readings heard during the run
    ASSERT_TRUE(sim->WaitForLastRx("STATUS?"));
    std::vector<std::string> changes = Changes();
    changes.erase(changes.begin(),
                  std::find(changes.begin(), changes.end(), std::string("VSET1:05.00")));
    EXPECT_EQ(changes, (std::vector<std::string>{"VSET1:05.00", "ISET1:0.200", "OUT1",
                                                 "VSET1:07.00", "OUT0"}));
    EXPECT_TRUE(WaitUntil([&] { return !form->RunActive(); }));
}

// The recording and the servers hear the session across the threads.
TEST_F(Threaded, RecordingAndServersFollowTheSession)
{
    const std::string csv = app.File("rec.csv");
    form->StartRecording(csv);
    std::optional<QString> refused = QStringLiteral("no answer yet");
    bool answered = false;
    form->StartMetrics(0, [&](std::optional<QString> why) {
        refused = why;
        answered = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return answered; }));
    EXPECT_FALSE(refused.has_value());
    ASSERT_TRUE(WaitUntil([&] {
        const std::string text = ReadFile(csv);
        return std::count(text.begin(), text.end(), '\n') >= 4;
    }));
    form->StopRecording();
    form->StopMetrics();
}

// Closing with the output on: the session sends "OUT0" last from its own
// thread, then the window closes and the settings are written.
TEST_F(Threaded, ClosingSendsOut0LastThenTheWindowCloses)
{
    form->Button3->click();
    ASSERT_TRUE(WaitUntil([&] { return Received("OUT1"); }));
    form->close();
    ASSERT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
    ASSERT_TRUE(sim->WaitForLastRx("OUT0"));
    form.reset(); // the session comes back to end on this thread
    Pump(300);    // nothing more from a tick
    std::vector<Entry> log = sim->Entries();
    while (!log.empty() && log.back().kind != "RX")
        log.pop_back();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().bytes, "OUT0");
    EXPECT_FALSE(ReadFile(app.File(PortFileName(sim->Link()))).empty());
}
