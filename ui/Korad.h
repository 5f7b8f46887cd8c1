// The main window of the panel, its controls and the controller state.
//
// The methods are defined beside the work they do: app/ (start-up and closing),
// link/ (the exchange and the connection), control/ (poll, queue, set-points),
// measure/ (readings and chart), ui/ (the window, its buttons, memory slots) and
// settings/ (the settings file).
#pragma once

#include "app/addons.h"
#include "app/timer.h"
#include "control/commands.h"
#include "control/runhost.h"
#include "control/trackbar.h"
#include "link/comport.h"
#include "measure/history.h"
#include "measure/image.h"
#include "measure/recorder.h"
#include "ui/shape.h"

#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;
class TComSetup;
class TMetricsServer;
class TRemoteServer;
class TCurveWindow;
class TSequenceWindow;

class TForm1 : public QWidget, public RunHost {
    Q_OBJECT
public:
    // appDir: the folder of the settings file; empty: the executable's folder, or the
    // user's configuration folder for an installed copy (app/lifecycle.cpp picks it).
    explicit TForm1(const std::string& appDirectory = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // --- controls ---
    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4, *GroupBox5;
    TImage* Image1;
    QPushButton* Button7;
    QPlainTextEdit* Memo1;
    static constexpr int MemoLines = 1200; // the most recent diagnostic lines kept
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8;
    QLabel *USetLabel, *UoutLabel, *ISetLabel, *IOutLabel, *PowerLabel;
    TTrackBar *VoltTrackBar, *MilliVoltTrackBar, *AmpereTrackBar, *MilliAmpereTrackBar;
    QPushButton *Button14, *Button15, *Button16, *Button17, *Button23, *Button24, *Button25;
    QPushButton *Button6, *Button9, *Button18, *Button19, *Button20, *Button21, *Button22;
    QPushButton *Button12, *Button13, *Button10, *Button11, *Button3, *Button4;
    TShape *ovpShape, *ocpShape, *outputShape;
    QPushButton *Button1, *M1Button, *M2Button, *M3Button, *M4Button, *Button8;

    TComPort ComPort1;
    TTimer Timer1, Timer2, Timer3, StoreTimer;
    TComSetup* ComSetup = nullptr; // the port dialog, created right after this window

    // --- controller state ---
    bool readCurrentNext = true;
    bool readBackActive = false;
    std::string nextCommand1, nextCommand2;
    std::string setVoltageText, setCurrentText;
    double setVoltageValue = 30.0, setCurrentValue = 5.0;
    HistoryRing history{};
    int historyIndex = 0;
    bool recallPending = true;
    int memorySlot = 0;
    std::array<std::string, 5> storeVolt, storeAmpere; // slots 1 to 4; [0] unused
    std::string appDir;

    // --- start-up and closing (app/) ---
    void FormCreate();
    void FormClose();
    void Timer2Timer();
    void ComPort1BeforeClose();

    // --- the exchange and the connection (link/) ---
    void Sende_Empfange(const std::string& command, int replyLength, std::string& reply);
    void Button1Click();
    void ComPortSetup();
    void readKorad();
    std::string Identify();

    // --- poll and command queue (control/) ---
    void SetNextCommand(const std::string& command);
    void Timer1Timer();
    void GetStatus(int replyLength = cmd::LongReply);
    void Button7Click();

    // --- set-points (control/) ---
    void SetVoltage();
    void SetCurrent();
    void SetVoltage_st(const std::string& text);
    void SetCurrent_st(const std::string& text);
    void Button14Click();
    void Button15Click();
    void Button16Click();
    void Button17Click();
    void Button23Click();
    void Button24Click();
    void Button25Click();
    void Button6Click();
    void Button9Click();
    void Button18Click();
    void Button19Click();
    void Button20Click();
    void Button21Click();
    void Button22Click();
    void Timer3Timer();
    void GetSetVoltage();
    void GetSetCurrent();
    void VoltTrackBarChange();
    void MilliVoltTrackBarChange();
    void AmpereTrackBarChange();
    void MilliAmpereTrackBarChange();

    // --- readings and chart (measure/) ---
    void GetOutVoltage();
    void GetOutCurrent();
    void ShowHist();

    // --- output and protection buttons, End (ui/) ---
    void Button3Click();
    void Button4Click();
    void Button10Click();
    void Button11Click();
    void Button12Click();
    void Button13Click();
    void Button8Click();

    // --- memory slots (ui/) ---
    void M1ButtonMouseDown();
    void M2ButtonMouseDown();
    void M3ButtonMouseDown();
    void M4ButtonMouseDown();
    void M1ButtonMouseUp();
    void M2ButtonMouseUp();
    void M3ButtonMouseUp();
    void M4ButtonMouseUp();
    void StoreTimerTimer();
    void ReadFromStore();
    void UpdateStoreLabels();

    // --- chart export and recording (measure/) ---
    void Image1MouseDown(QPoint globalPos);
    void SaveChartClick();
    bool SaveChartTo(const QString& path, const QImage& picture); // false after saying why
    void CopyChartClick();
    void RecordClick();
    void StartRecording(const std::string& path);
    void StopRecording();
    bool Recording() const { return recorder_.Recording(); }
    QImage ChartPicture() const;

    // --- add-ons beside the poll: the recorder and the automated runs (app/addons.cpp) ---
    void AddAddOn(PanelAddOn addOn);
    void NotifyAddOns(const PanelEvent& event);
    // The host of the automated runs (control/runhost.h): the sequencer and
    // the curve tracer reach the supply only through these.
    bool Polling() const override { return ComPort1.Connected() && Timer1.Enabled(); }
    // Whether SetNextCommand takes one more command now without dropping or
    // overtaking one that waits.
    bool CommandRoom() const override { return nextCommand2.empty(); }
    bool QueueEmpty() const override { return nextCommand1.empty() && nextCommand2.empty(); }
    // The next tick that has no command to send reads the status instead of measuring.
    void RequestStatus() override { statusRequested_ = true; }
    // The set-points are read back 500 ms from now, as after a change by hand.
    void RequestReadBack() override { RestartReadBack(); }
    // An add-on's command: queued as any other, and a set-point moves the
    // sliders to it at once without sending more, so that a stray touch of a
    // slider during a run sends a value near what the supply holds, never the
    // one from before the run.
    void SendFromAddOn(const std::string& command);
    // The same for a script's command (link/remoteserver.h), which waits for
    // its status: the read after it takes the supply's one status byte and
    // stops there, instead of waiting out the 50-byte read. Set into an empty
    // queue only, so it is the next command the poll sends.
    void SendFromScript(const std::string& command);
    // The same for a run's command, which its end withdraws while it waits.
    void SendRunCommand(const std::string& command) override;
    // One automated run at a time: its mark on the chart ("SEQ 3/12"). Claiming
    // fails while another run holds it.
    bool ClaimRun(const QString& mark) override;
    void SetRunMark(const QString& mark) override;
    using RunHost::EndRun;
    void EndRun(bool switchOff, const std::vector<std::string>& keep) override;
    int RunCommandsWaiting() const override { return int(runSlots_.first) + int(runSlots_.second); }
    std::int64_t NowMs() const override { return runClock_.elapsed(); }
    bool RunActive() const { return !runMark_.isEmpty(); }
    // A click on the chart at (its coordinates): on the run's mark, it opens the run's window.
    bool RunMarkClick(QPoint at);
    // The I-V curve tracer's window, made at its first opening (ui/curvewindow.cpp).
    void CurveClick();
    TCurveWindow* CurveWindow() const { return curveWindow_; }

    // --- the sequencer's window (ui/sequencewindow.cpp) ---
    void SequenceClick();
    TSequenceWindow* SequenceWindow() const { return sequenceWindow_; }

    // --- the control socket and the readings for Prometheus (ui/servers.cpp) ---
    // The identity the supply answered at connection: the title shows it while polling.
    std::string IdentityRead() const { return windowTitle().toLatin1().toStdString(); }
    // Each listens on 127.0.0.1 and ::1 at port (0: a free one); returns why not.
    std::optional<QString> StartRemote(quint16 port);
    std::optional<QString> StartMetrics(quint16 port);
    void StopRemote();
    void StopMetrics();
    TRemoteServer* Remote() const { return remote_; }    // made at its first start
    TMetricsServer* Metrics() const { return metrics_; } // likewise
    void RemoteClick();
    void MetricsClick();

    // --- settings file (settings/) ---
    void SaveInit();
    void LoadInit();

    static const QColor Red, Gray;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void ShowFocus();
    void ShowToScreenReaders();
    void DescribeSetPoints(); // the set-points' text on the sliders
    bool EnterAsSpace(QObject* watched, QEvent* event);
    void ChartMenuFromKeyboard();
    int keyPressSlot_ = 0; // the memory slot whose key is held down; 0: none
    void ConnectHandlers();
    void SetCaption(QLabel* label, const std::string& text);
    void AppendMemo(const std::string& line);
    void ReadSetPoint(const char* query, const char* unit,
                      SetPointReply (*decode)(std::string_view), std::string& text, QLabel* label,
                      TTrackBar* coarse, TTrackBar* fine, double& value);
    QPushButton* MemoryButton(int slot) const;
    void MButtonMouseDown(int slot);
    void RestartReadBack();
    void QueueCommand(const std::string& command, bool byRun);
    void SendAndFollow(const std::string& command, bool byRun);
    RunSlots runSlots_; // which slots hold a run's command
    QElapsedTimer runClock_;
    QFont chartFont_; // made once: a new QFont per redraw would look its engine up again
    void RedrawMarks();
    bool ServerOn() const;            // a server is listening: the status stays fresh
    QElapsedTimer statusClock_;       // since the latest status read
    void DescribeChart(); // its readings as last said and its marks, to a screen reader
    QString chartReadings_; // the readings the chart's description last said
    void RecorderEvent(const PanelEvent& event);
    TRecorder recorder_;
    std::vector<PanelAddOn> addOns_;
    std::deque<PanelEvent> pendingEvents_; // raised while another is being told
    bool delivering_ = false;
    bool statusRequested_ = false;
    bool shortStatusNext_ = false; // the next command sent is a script's (SendFromScript)
    QString runMark_;
    std::string handCommand_; // while the add-ons hear of a change by hand: its command
    TCurveWindow* curveWindow_ = nullptr;
    TSequenceWindow* sequenceWindow_ = nullptr; // made at the first "Sequence..."
    TRemoteServer* remote_ = nullptr;
    TMetricsServer* metrics_ = nullptr;
};

// How a screen reader sees the window, the indicators and the chart; before
// the first of them is made (an interface, once made, is kept).
void InstallScreenReaderViews();
// Sets a widget's description for screen readers when it differs (each change is an event).
void ChangeDescription(QWidget* widget, const QString& description);

// The chart's description for a screen reader: its readings ("Latest
// readings: 12.00 V, 1.000 A", or none yet) and the marks it shows.
QString ChartDescription(const QString& readings, const QStringList& marks);

// Bytes from the supply or the settings file, shown as 8-bit text.
QString Latin1(const std::string& bytes);

// The file chosen in a save or open dialog (shown modal), or empty when it was
// cancelled or the typed name holds a double quote (said in a message).
QString ChosenFile(QFileDialog& dialog);

// A save dialog, a child of parent (the keyboard comes back there), that
// proposes the name proposed in the user's documents folder.
QString AskSavePath(QWidget* parent, const QString& title, const QString& proposed,
                    const QString& filter);

// Saves bytes as the whole file at path (SaveFileWhole): returns the system's
// reason when it failed, and then nothing was changed.
std::optional<QString> SaveWhole(const QString& path, const std::string& bytes);
// A picture as PNG bytes, encoded in memory before anything is written.
std::string PngBytes(const QImage& picture);

// Where the save and open dialogs start: the user's documents folder where it
// exists, otherwise the home folder.
QString DocumentsFolder();
