// Number boxes take '.' as their decimal point, whatever the user's region.
// Qt's spin box silently drops a keystroke it cannot take, so "1,5" typed by
// someone whose decimals are commas became 15: ten times the voltage meant.
#pragma once

class QDoubleSpinBox;

// From now on a typed comma is the decimal point in this box.
void TakeCommaAsPoint(QDoubleSpinBox* spin);
