// A field and its label, for the eye and for a screen reader alike.
#pragma once

class QLabel;
class QWidget;

// Makes label the field's buddy (its mnemonic focuses the field) and names the
// field by the label's text without the mnemonic's '&'; an editable drop-down
// list's edit field is named the same.
void LabelField(QLabel* label, QWidget* field);
