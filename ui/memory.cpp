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

void TForm1::MButtonMouseUp() { ReadFromStore(); }

void TForm1::StoreTimerTimer()
{
    StoreTimer.setEnabled(false);
    recallPending = false;
    if (memorySlot >= 1 && memorySlot <= 4) {
        storeVolt[std::size_t(memorySlot)] = setVoltageText;
        storeAmpere[std::size_t(memorySlot)] = setCurrentText;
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
    const std::string& volts = storeVolt[std::size_t(memorySlot)];
    const std::string& amps = storeAmpere[std::size_t(memorySlot)];
    if (IsVoltageText(volts))
        SetVoltage_st(volts);
    if (IsCurrentText(amps))
        SetCurrent_st(amps);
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
