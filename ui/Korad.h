// The main window of the panel: the view of one supply session (control/supply.h).
// Its handlers ask the session; it repaints from the session's signals.
//
// The methods are defined beside the work they do: app/ (start-up and closing),
// ui/ (the window, its buttons and sliders, memory slots, the chart and its
// menu, the servers' dialogs) and settings/ (the settings file).
#pragma once

#include "app/timer.h"
#include "control/commands.h"
#include "control/panelevent.h"
#include "control/supply.h"
#include "measure/recorder.h"
#include "ui/image.h"
#include "ui/shape.h"
#include "ui/trackbar.h"

#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QWidget>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;
class TComSetup;
class TSettingsLock;
class TMetricsServer;
class TRemoteServer;
class TCurveWindow;
class TSequenceWindow;

// How a panel starts when several may run on one bench (app/lifecycle.cpp).
struct PanelStart {
    // --port NAME: connect to this port at start, as if it were picked in the
    // port dialog and OK pressed; the settings live in its own file
    // (initfile-<port>.txt, settings/portfile.h). Empty: the port dialog opens.
    std::string port;
    // Without a port: take the settings folder's lock and hold initfile.txt;
    // where another panel holds it, the settings follow the port this one
    // opens (and nothing is written while it opens none).
    bool lockSettings = false;
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // appDir: the folder of the settings file; empty: the executable's folder, or the
    // user's configuration folder for an installed copy (app/lifecycle.cpp picks it).
    explicit TForm1(const std::string& appDirectory = {}, QWidget* parent = nullptr);
    explicit TForm1(const PanelStart& start, const std::string& appDirectory = {},
                    QWidget* parent = nullptr);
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

    TTimer Timer2, StoreTimer;
    TComSetup* ComSetup = nullptr; // the port dialog, created right after this window

    // The session this window shows and commands.
    TSupply& Session() { return session_; }
    const TSupply& Session() const { return session_; }

    // --- the memory slots' state ---
    bool recallPending = true;
    int memorySlot = 0;
    std::array<std::string, 5> storeVolt, storeAmpere; // slots 1 to 4; [0] unused
    std::string appDir;

    // --- start-up and closing (app/) ---
    void FormCreate();
    void FormClose();
    // From now on the session runs on a thread of its own: the window never
    // waits for the line. Called once, on the window's thread.
    void RunSessionOnItsThread();
    void StopTicks(); // every timer of the window and the session: nothing more goes out
    void Timer2Timer();

    // --- the connection ---
    void Button1Click();
    void ComPortSetup();
    void Button7Click();
    // Connects to port as the port dialog's OK does with it picked (--port).
    void ConnectTo(const std::string& port);

    // --- set-points (ui/setpoints.cpp) ---
    void SetVoltage();
    void SetCurrent();
    // A set-point by hand, handed to the session (SetVoltage_st, SetCurrent_st there).
    void AskVoltage(const std::string& text);
    void AskCurrent(const std::string& text);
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
    void VoltTrackBarChange();
    void MilliVoltTrackBarChange();
    void AmpereTrackBarChange();
    void MilliAmpereTrackBarChange();

    // --- the chart (ui/chartview.cpp) ---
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

    // --- chart export and recording (ui/chartmenu.cpp) ---
    void Image1MouseDown(QPoint globalPos);
    void SaveChartClick();
    bool SaveChartTo(const QString& path, const QImage& picture); // false after saying why
    void CopyChartClick();
    void RecordClick();
    void StartRecording(const std::string& path);
    void StopRecording();
    bool Recording() const { return recorder_.Recording(); }
    QImage ChartPicture() const;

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
    // They live beside the session, on its thread. Each listens on 127.0.0.1
    // and ::1 at port (0: a free one); done hears why not, on this window's thread.
    using ServerDone = std::function<void(std::optional<QString>)>;
    void StartRemote(quint16 port, ServerDone done);
    void StartMetrics(quint16 port, ServerDone done);
    // The same, waiting for the session's answer (at start-up, before the
    // window is shown): returns why not.
    std::optional<QString> StartRemote(quint16 port);
    std::optional<QString> StartMetrics(quint16 port);
    void StopRemote();
    void StopMetrics();
    // Made at their first start; objects of the session's thread.
    TRemoteServer* Remote() const { return remote_; }
    TMetricsServer* Metrics() const { return metrics_; }
    void RemoteClick();
    void MetricsClick();

    // --- settings file (settings/) ---
    void SaveInit();
    void LoadInit();
    // A panel for one port: its settings in that port's own file, its title
    // ending with " on PORT". Not so for the panel that holds initfile.txt.
    bool PerPort() const { return perPort_; }
    // The port whose file a per-port panel uses; empty: none yet.
    const std::string& SettingsPort() const { return filePort_; }
    // The port the window chose for its session (at start, from the settings or the port dialog).
    const std::string& ChosenPort() const { return port_; }
    void ChoosePort(const std::string& port); // the session's port takes the name
    // The file SaveInit writes; empty: none (a per-port panel that has not opened its port).
    std::string SettingsPath() const;

    static const QColor Red, Gray;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TSupply session_;                  // made before the controls
    QThread* sessionThread_ = nullptr; // none: the session runs on the window's thread
    std::optional<QString> closeFailure_; // why the closing "OUT0" failed
    // Runs call on the session's thread and waits for it (at start-up and at
    // the close only: the window otherwise never waits for the line).
    void WaitForSession(const std::function<void()>& call);
    // What the window shows of its session, kept from the session's signals:
    // the window never reads the session's own state, which may be changing on
    // the session's thread.
    HistoryRing history_{};
    int historyIndex_ = 0;
    std::string setVoltageText_, setCurrentText_; // as last read back
    double setVoltageValue_ = 30.0, setCurrentValue_ = 5.0;
    QString runMark_;              // empty: no run
    std::string port_;             // the port the session opens, as this window chose it
    bool followingSupply_ = false; // the sliders move to the supply's values: they send nothing
    void ResetShown();
    PanelStart start_;
    std::unique_ptr<TSettingsLock> settingsLock_; // held while the panel holds initfile.txt
    bool perPort_ = false;
    std::string filePort_;
    bool fileHeld_ = false; // filePort_ has been opened by this panel: its file is written
    std::optional<std::string> openedPort_; // opened during the present connection attempt
    void SettingsRole();
    std::string LoadPath() const;
    void ReadSettings(const std::string& path, bool memoriesOnly);
    // Runs onSession on the session when attempt, then follows the port it opened.
    void AttemptConnection(bool attempt, const std::function<void()>& onSession);
    void FollowOpenedPort();
    void SetTitle(const QString& caption); // with " on PORT" on a per-port panel
    void CreateControls();
    void ShowFocus();
    void ShowToScreenReaders();
    void DescribeSetPoints(); // the set-points' text on the sliders
    bool EnterAsSpace(QObject* watched, QEvent* event);
    void ChartMenuFromKeyboard();
    int keyPressSlot_ = 0; // the memory slot whose key is held down; 0: none
    void ConnectHandlers();
    void ConnectSession();
    void SetCaption(QLabel* label, const std::string& text);
    void AppendMemo(const std::string& line);
    void ShowSetPoint(bool volts, std::optional<int> coarse, std::optional<int> fine);
    void ShowStatus(const std::string& reply);
    QPushButton* MemoryButton(int slot) const;
    void MButtonMouseDown(int slot);
    void SwitchClick(const char* command, TShape* shape, const QColor& shown);
    QFont chartFont_; // made once: a new QFont per redraw would look its engine up again
    void RedrawMarks();
    bool ServerOn() const;  // on the session's thread: a server listens, the status stays fresh
    void DescribeChart();   // its readings as last said and its marks, to a screen reader
    QString chartReadings_; // the readings the chart's description last said
    void RecorderEvent(const PanelEvent& event);
    TRecorder recorder_;
    TCurveWindow* curveWindow_ = nullptr;
    TSequenceWindow* sequenceWindow_ = nullptr; // made at the first "Sequence..."
    TRemoteServer* remote_ = nullptr;           // on the session's thread
    TMetricsServer* metrics_ = nullptr;         // likewise
    // What the window shows of a server, as the session last told it.
    struct ServerShown {
        bool listening = false;
        quint16 port = 0, lastPort = 0;
        QString mark; // "REMOTE 2"
    };
    ServerShown remoteShown_, metricsShown_;
    void ServersChanged(); // on the session's thread: the window learns of them
    void StartServer(bool remote, quint16 port, ServerDone done);
    void StopServer(bool remote);
    void CloseServers(); // on the session's thread, as the panel ends
    std::optional<QString> Listen(bool remote, quint16 port);
    std::optional<QString> ListenAndWait(bool remote, quint16 port);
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
