// The history chart: 500 x 200 pixels, the voltage (blue) and current (red)
// traces scaled to the set-points, newest record at the right edge. The
// pixels are logical ones: a picture for a screen at scale 2 has 1000 x 400
// device pixels (its devicePixelRatio), where every line is two pixels wide
// and the text is drawn at that size, so both stay crisp.
#pragma once

#include "measure/history.h"

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>

inline constexpr int ChartWidth = 500;
inline constexpr int ChartHeight = 200;
inline constexpr int ChartColumns =
    500; // columns 0 to 500; record of column i: (index + i) mod 500

// Full scales: the set-points, but never below 1 V and 0.1 A.
double VoltageScale(double setVoltage);
double CurrentScale(double setCurrent);

// Pixel rows, rounded half to even: 0 lies on row 190, the scale on 100 / 10.
int VoltageRow(double volts, double scale);
int CurrentRow(double amps, double scale);

// A picture of the chart's size for a screen at this scale (1 on an ordinary one).
QImage NewChartPicture(double scale);

// One-pixel lines that cover a and stop one pixel short of b, cut at the edges;
// points and width in logical pixels, drawn at the image's devicePixelRatio.
void SolidLine(QImage& image, QPoint a, QPoint b, QRgb colour);
void DottedLine(QImage& image, QPoint a, QPoint b, QRgb colour);

// Draws the whole chart into image, which must be a NewChartPicture (32 bits,
// ChartWidth x ChartHeight logical pixels at its devicePixelRatio).
void DrawChart(QImage& image, const HistoryRing& history, int historyIndex, double setVoltage,
               double setCurrent, const QFont& labelFont);

// A small red "REC" in the top-right corner, over everything else, on a white
// box of its own that interrupts the grid line behind it.
void DrawRecordMark(QImage& image, const QFont& font);

// An automated run's mark ("SEQ 3/12") in the top-left corner, right of the
// current scale's label, over everything else.
inline constexpr int RunMarkLeft = 72;
void DrawRunMark(QImage& image, const QString& text, const QFont& font);
// Where the run's mark lies on the chart (its logical pixels), for a click on it.
QRect RunMarkBox(const QString& text, const QFont& font);

// The control socket's mark ("REMOTE 2": two clients) in the top-right corner,
// left of "REC" when that is shown, in dark blue.
void DrawRemoteMark(QImage& image, const QString& text, bool besideRecord, const QFont& font);
