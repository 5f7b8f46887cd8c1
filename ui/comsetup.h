// The port dialog: picks the serial port and the line rate, and on OK writes
// them into the main window's port. It does not connect.
#pragma once

#include "link/comport.h"

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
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

    void reject() override; // the frame's close box: Cancel

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowWholePortName();
    void FitPortList();
    TComPort* ComPort1;
    bool refilledOnShow_ = false;
};
