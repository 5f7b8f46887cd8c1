/*
 * Shows a sequence's plan and run on a time axis that can be zoomed and read out with a cursor.
 * view_ holds the zoom and cursor asked for, where a span of 0 stands for the whole axis, and
 * View() fits it to the data's current end. Wheel, key and mouse handlers turn their input into
 * times and pass them to ZoomAt, ResetZoom or PlaceCursor, which change view_, see to the screen
 * reader's description and ask for a repaint. byPointer_ records whether mouse or keys last placed
 * the cursor, which decides what clears it.
 */
#include "ui/sequenceplotview.h"

#include "ui/Korad.h"
#include "ui/focusstyle.h"

#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

namespace {
const char* const Described =
    "The steps' voltage and current over time, and the measured run. Left and Right move a "
    "cursor that reads out the values; plus and minus zoom, 0 shows the whole run.";
constexpr double WheelNotch = 0.8; // one notch away from you shows this share of the span
} // namespace

TSequencePlot::TSequencePlot(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SequencePlot"));
    font_ = font();
    font_.setPixelSize(11);
    // The plot grows with the window; the smallest window fits a small screen.
    setMinimumSize(SeqPlotWidth / 2, SeqPlotHeight * 3 / 4);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setAttribute(Qt::WA_OpaquePaintEvent); // every pixel is painted
    // Without tracking, moves would arrive only while a button is held, and the cursor could not
    // follow a hovering pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(QStringLiteral("Wheel or + and -: zoom; 0: the whole run; the cursor reads out "
                              "the values"));
    setAccessibleName(QStringLiteral("Plan"));
    setAccessibleDescription(QString::fromLatin1(Described));
    // A screen reader is answered between the poll's exchanges: a description
    // event with every pixel the mouse moves would queue up behind them.
    describeLater_.setSingleShot(true);
    describeLater_.setInterval(400);
    connect(&describeLater_, &QTimer::timeout, this, [this] { Describe(); });
}

void TSequencePlot::Show(const SeqPlotData& data)
{
    // Read before data_ is overwritten below; a null run counts as one not started.
    const bool hadRun = data_.run && data_.run->Started();
    const bool hasRun = data.run && data.run->Started();
    data_ = data;
    static const std::vector<SeqStep> none;
    const std::vector<SeqStep>& steps = data.steps ? *data.steps : none;
    // Compared with a copy by value, since the caller may edit the vector behind data.steps in
    // place. The reset drops the cursor along with the zoom.
    if (steps != shownSteps_ || hadRun != hasRun) {
        shownSteps_ = steps;
        view_ = {};
    }
    Describe();
    update();
}

std::int64_t TSequencePlot::EndMs() const { return SeqTimeline(data_).EndMs(); }

SeqPlotView TSequencePlot::View() const { return ShownView(view_, EndMs()); }

QString TSequencePlot::Readout() const
{
    return QString::fromStdString(SequenceCursorText(size(), font_, data_, view_));
}

std::int64_t TSequencePlot::MsAt(double x) const
{
    const SeqPlotView shown = View();
    const SeqFrame f = SequencePlotFrame(size(), font_);
    // A position outside the frame gives the nearest end of the view. With left 40 and width 400,
    // x = 140 is a share of 0.25; in a view from 10000 ms spanning 20000 ms that is 15000 ms.
    const double share = f.width > 0 ? std::clamp((x - f.left) / f.width, 0.0, 1.0) : 0.0;
    return shown.startMs + std::llround(share * double(shown.spanMs));
}

// ms stays where it is on the screen; the rest of the axis closes in or opens out.
void TSequencePlot::ZoomAt(std::int64_t ms, double factor)
{
    const std::int64_t end = EndMs();
    const SeqPlotView shown = View();
    const std::int64_t span = std::llround(double(shown.spanMs) * factor);
    // Zooming out to the full length goes back to a span of 0, so Zoomed() turns false.
    if (span >= end) {
        ResetZoom();
        return;
    }
    view_.spanMs = std::max(span, MinSpanMs);
    const double share =
        double(ms - shown.startMs) / double(std::max<std::int64_t>(shown.spanMs, 1));
    // With 20000 to 60000 ms shown, ms = 30000 and factor 0.5, the share is 0.25 and the new span
    // 20000, so the view starts at 25000 and ms is still a quarter of the way in.
    view_.startMs = ms - std::llround(share * double(view_.spanMs));
    view_ = ShownView(view_, end); // kept within the axis
    Describe();
    update();
}

void TSequencePlot::ResetZoom()
{
    // The cursor keeps its time; only the zoom goes.
    view_.startMs = view_.spanMs = 0;
    Describe();
    update();
}

void TSequencePlot::PlaceCursor(std::optional<std::int64_t> ms)
{
    if (ms) {
        const std::int64_t end = EndMs();
        ms = std::clamp<std::int64_t>(*ms, 0, end);
        // A zoomed view follows a cursor moved out of it.
        const SeqPlotView shown = View();
        // The view shifts just far enough to put the cursor on its edge: with 20000 to 30000 ms
        // shown, a cursor at 32000 moves the start to 22000.
        if (*ms < shown.startMs)
            view_.startMs = *ms;
        else if (*ms > shown.startMs + shown.spanMs)
            view_.startMs = *ms - shown.spanMs;
    }
    view_.cursorMs = ms;
    // Each start() restarts the wait, so the description changes only once the pointer has rested
    // for the timer's interval. Keys, and a cursor taken away, are described at once.
    if (ms && byPointer_)
        describeLater_.start();
    else
        Describe();
    update();
}

void TSequencePlot::Describe()
{
    // A description still waiting is covered by this one and must not follow it.
    describeLater_.stop();
    const QString readout = Readout();
    ChangeDescription(this, readout.isEmpty() ? QString::fromLatin1(Described) : readout);
}

void TSequencePlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawSequencePlot(painter, size(), data_, view_, font_);
    if (hasFocus()) { // the frame the other controls show with the focus
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawRect(QRectF(FocusFrameRect(rect())).adjusted(0.5, 0.5, 0.5, 0.5));
    }
}

void TSequencePlot::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    // A delta of 120 gives 0.8 and -120 gives 1.25, so a notch in and a notch out cancel; finer
    // wheels zoom by matching fractions.
    ZoomAt(MsAt(event->position().x()), std::pow(WheelNotch, delta / 120.0));
    event->accept();
}

void TSequencePlot::keyPressEvent(QKeyEvent* event)
{
    const SeqPlotView shown = View();
    // A cursor outside the view is not used as a starting point: zooming and stepping then work
    // from the middle of what is shown.
    const bool inView = view_.cursorMs && *view_.cursorMs >= shown.startMs &&
                        *view_.cursorMs <= shown.startMs + shown.spanMs;
    const std::int64_t centre = inView ? *view_.cursorMs : shown.startMs + shown.spanMs / 2;
    // A fiftieth of the view, but at least 100 ms: 60000 ms shown gives 1200, 3000 ms would give
    // 60 and so takes 100.
    const std::int64_t stride = std::max<std::int64_t>(shown.spanMs / 50, 100);
    std::optional<std::int64_t> cursor; // where a cursor key puts it
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: // '+' without Shift
        ZoomAt(centre, 0.5);
        break;
    case Qt::Key_Minus:
        ZoomAt(centre, 2.0);
        break;
    case Qt::Key_0:
        ResetZoom();
        break;
    case Qt::Key_Left:
        // Without a cursor in view, the first press only places one at the middle. Times beyond
        // the axis are clamped by PlaceCursor.
        cursor = inView ? centre - stride : centre;
        break;
    case Qt::Key_Right:
        cursor = inView ? centre + stride : centre;
        break;
    case Qt::Key_PageUp:
        cursor = centre - shown.spanMs / 5;
        break;
    case Qt::Key_PageDown:
        cursor = centre + shown.spanMs / 5;
        break;
    case Qt::Key_Home:
        cursor = 0;
        break;
    case Qt::Key_End:
        cursor = EndMs();
        break;
    default:
        QWidget::keyPressEvent(event); // Escape and the rest go to the window
        return;
    }
    if (cursor) {
        // Set before the call, so that PlaceCursor describes at once.
        byPointer_ = false;
        PlaceCursor(cursor);
    }
    event->accept();
}

void TSequencePlot::mouseMoveEvent(QMouseEvent* event)
{
    const SeqFrame f = SequencePlotFrame(size(), font_);
    const QPointF at = event->position();
    const bool inside = at.x() >= f.left && at.x() <= f.left + f.width && at.y() >= f.top &&
                        at.y() <= f.top + f.height;
    // Set even outside the frame, where the move also clears a cursor the keys had placed.
    byPointer_ = true;
    PlaceCursor(inside ? std::optional<std::int64_t>(MsAt(at.x())) : std::nullopt);
}

void TSequencePlot::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // A cursor placed by the keys outlasts the pointer leaving; it goes with the focus instead.
    if (byPointer_)
        PlaceCursor(std::nullopt);
}

void TSequencePlot::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void TSequencePlot::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    if (!byPointer_)
        PlaceCursor(std::nullopt);
    update();
}
