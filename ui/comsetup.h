// The port dialog: picks the serial port and the line rate, and on OK writes
// them into the main window's port. It does not connect.
#pragma once

#include "link/comport.h"

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TComSetup : public QDialog {
    Q_OBJECT
public:
    enum ModalResult { mrOk = 1, mrCancel = 2 };

    explicit TComSetup(TComPort* port, QWidget* parent = nullptr);

    QGroupBox* GroupBox1;
    QLabel *Label1, *Label2;
    QComboBox *PortComboBox, *BaudrateComboBox;
    QPushButton *Button1, *Button2;

    void FormCreate();
    void FormActivate();
    void updateLists();
    void Button1Click();
    void Button2Click();

    // Where updateLists takes the port names from; tests may replace it.
    std::function<std::vector<std::string>()> ListPorts;

    // The panel's port belongs to its supply session, which may run on a
    // thread of its own. Then the dialog shows the port the window chose and
    // the rate it last set, and OK's steps run where the port lives: RunSteps
    // runs them there and calls finished back on the dialog's thread with
    // the failure, if any (the dialog stays open then, as on a failure at once).
    using Steps = std::function<void(TComPort&)>;
    using Finished = std::function<void(std::optional<QString>)>;
    void RunStepsThrough(std::function<void(Steps, Finished)> runSteps,
                         std::function<std::string()> chosenPort);

    void reject() override; // the frame's close box: Cancel

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowWholePortName();
    void FitPortList();
    TComPort* ComPort1;
    std::function<void(Steps, Finished)> runSteps_;
    std::function<std::string()> chosenPort_;
    int rate_ = 9600; // as the last OK set it
    bool refilledOnShow_ = false;
};
