// The four memory slots: a press of two seconds stores the set-points the
// supply last reported; a shorter one sends the slot's pair back.
#include "ui/Korad.h"

#include "control/commands.h"

void TForm1::MButtonMouseDown(int slot)
{
    memorySlot = slot;
    recallPending = true;
    StoreTimer.setEnabled(true);
}

void TForm1::M1ButtonMouseDown() { MButtonMouseDown(1); }
void TForm1::M2ButtonMouseDown() { MButtonMouseDown(2); }
void TForm1::M3ButtonMouseDown() { MButtonMouseDown(3); }
void TForm1::M4ButtonMouseDown() { MButtonMouseDown(4); }

// A release acts on the slot pressed last, whichever button reports it.
void TForm1::M1ButtonMouseUp() { ReadFromStore(); }
void TForm1::M2ButtonMouseUp() { ReadFromStore(); }
void TForm1::M3ButtonMouseUp() { ReadFromStore(); }
void TForm1::M4ButtonMouseUp() { ReadFromStore(); }

void TForm1::StoreTimerTimer()
{
    StoreTimer.setEnabled(false);
    recallPending = false;
    if (memorySlot >= 1 && memorySlot <= 4) {
        storeVolt[std::size_t(memorySlot)] = setVoltageText_;
        storeAmpere[std::size_t(memorySlot)] = setCurrentText_;
        UpdateStoreLabels();
    }
}

void TForm1::ReadFromStore()
{
    StoreTimer.setEnabled(false);
    if (!recallPending || memorySlot < 1 || memorySlot > 4)
        return;
    // The slots come from the settings file: only a value in the set-point layout
    // goes to the supply (an empty slot would send a bare "VSET1:").
    const std::string volts = storeVolt[std::size_t(memorySlot)];
    const std::string amps = storeAmpere[std::size_t(memorySlot)];
    session_.Post([this, volts, amps] {
        if (IsVoltageText(volts))
            session_.SetVoltage_st(volts);
        if (IsCurrentText(amps))
            session_.SetCurrent_st(amps);
        session_.RestartReadBack(); // also when the slot held nothing to send
    });
}

void TForm1::UpdateStoreLabels()
{
    for (int n = 1; n <= 4; ++n) {
        const std::string& volts = storeVolt[std::size_t(n)];
        const std::string& amps = storeAmpere[std::size_t(n)];
        MemoryButton(n)->setText(!volts.empty() && !amps.empty()
                                     ? Latin1(volts + "/" + amps).replace('&', "&&")
                                     : QStringLiteral("M%1").arg(n));
    }
}
