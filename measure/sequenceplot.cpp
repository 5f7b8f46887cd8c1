/*
 * Records a sequence's run and draws it with its plan over one time axis, in milliseconds from the
 * start. SeqTrace gathers step begins, pauses and thinned readings; SeqTimeline joins those begins
 * with the steps still to come and tells which step holds at a given time. DrawSequencePlot asks
 * it once per device column, turns plan and readings into rows per column and fills them as
 * rectangles. The cursor's text comes from the same timeline and view, so it agrees with the
 * picture. Begins, pauses and readings are searched by bisection and must stay in time order.
 */
#include "measure/sequenceplot.h"

#include "measure/format.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPointF>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr int Left = 46, Right = 50, Bottom = 22;
constexpr double Headroom = 7.0; // full scale lies this far below the frame's top line
const QColor PlanVolts(SeqPlanVolts), PlanAmps(SeqPlanAmps);
const QColor MeasuredVolts(SeqMeasuredVolts), MeasuredAmps(SeqMeasuredAmps);
const QColor Grid(215, 215, 215), Axis(128, 128, 128), Text(70, 70, 70);
const QColor OutputOff(230, 230, 230), Paused(255, 200, 0, 60);
// The wider line lies under the narrower one: where two meet, both show.
constexpr double PlanVoltsWidth = 6, PlanAmpsWidth = 3, MeasuredVoltsWidth = 4,
                 MeasuredAmpsWidth = 2;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

const std::vector<SeqStep>& StepsOf(const SeqPlotData& data)
{
    // A null steps pointer reads as an empty plan; the static vector gives the returned reference
    // something lasting to refer to.
    static const std::vector<SeqStep> none;
    return data.steps ? *data.steps : none;
}

// The plotting area on the device's pixel grid: columns are device pixels.
struct Area {
    // The frame is in logical pixels, while columns counts device pixels: a width of 600 at a dpr
    // of 1.5 gives 900 columns. The span must be above 0, as X divides by it.
    SeqFrame f;
    double dpr;
    int columns;
    std::int64_t start, span;
    double X(std::int64_t ms) const { return f.left + double(ms - start) * f.width / double(span); }
    double ColumnX(int c) const { return f.left + c / dpr; }
    std::int64_t ColumnMs(int c) const
    {
        // The time at the column's middle: with a span of 1000 ms over 100 columns, column 0
        // stands for 5 ms.
        return start + std::int64_t((c + 0.5) * double(span) / columns);
    }
    double Y(double value, double scale) const
    {
        // Values off the scale are held near the frame, so no coordinate runs away. In a frame 207
        // high, full scale lies 7 below the top and zero at 207; a negative value ends at most 6
        // below the frame, where the clip hides it.
        const double share = std::clamp(value / scale, -0.03, 1.0 + Headroom / f.height);
        return f.top + Headroom + (1.0 - share) * (f.height - Headroom);
    }
};

QPen LinePen(const QColor& colour, double width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
}

// A line as the rows it passes in each device column (none: low above high),
// drawn as whole device pixels: each column's rows widened by the line's
// width up and down and over its neighbours, runs of equal columns filled as
// one rectangle. Wide lines with thousands of jumps cost no more than thin
// ones, and no pixel is a blend.
struct Rows {
    static constexpr double None = std::numeric_limits<double>::infinity();
    std::vector<double> low, high; // device rows in a column; low > high: none
    explicit Rows(int columns) : low(std::size_t(columns), None), high(std::size_t(columns), -None)
    {
    }
    void Take(int c, double row)
    {
        // Callers may pass columns outside the view, such as -2 or the column count; they are
        // dropped here.
        if (c < 0 || c >= int(low.size()))
            return;
        low[std::size_t(c)] = std::min(low[std::size_t(c)], row);
        high[std::size_t(c)] = std::max(high[std::size_t(c)], row);
    }
};

void FillLine(QPainter& p, const Area& g, const Rows& rows, double width, const QColor& colour)
{
    // A line is at least one device pixel thick, however small its width and the dpr.
    const int thick = std::max(1, int(std::lround(width * g.dpr)));
    // The thickness is split around the column itself: 6 gives 3 before and 2 after, so the row
    // found in column 10 colours columns 7 to 12.
    const int before = thick / 2, after = thick - 1 - before;
    const int x0 = int(std::lround(g.f.left * g.dpr));
    p.save();
    // Everything below is in whole device pixels, so the scale undoes the dpr; restore brings the
    // caller's transform back.
    p.scale(1 / g.dpr, 1 / g.dpr);               // device pixels from here
    int runFrom = 0, runTop = 0, runBottom = -1; // the run of equal columns being gathered
    auto flush = [&](int c) {
        if (runBottom >= runTop)
            p.fillRect(QRect(x0 + runFrom, runTop, c - runFrom, runBottom - runTop), colour);
    };
    // The extra turn at c == columns has an empty window and serves only to flush the last run.
    for (int c = 0; c <= g.columns; ++c) {
        double low = Rows::None, high = -Rows::None; // of the columns whose width reaches here
        const int last = c < g.columns ? std::min(c + before, g.columns - 1) : -1;
        // Column c gathers from c - after to c + before, the mirror image of how one column
        // spreads over its neighbours.
        for (int n = std::max(c - after, 0); n <= last; ++n) {
            low = std::min(low, rows.low[std::size_t(n)]);
            high = std::max(high, rows.high[std::size_t(n)]);
        }
        int top = 0, bottom = -1;
        if (low <= high) {
            top = int(std::lround(low - thick / 2.0));
            // The bottom is exclusive and derived from the rounded top, so a flat line keeps its
            // thickness wherever it lies: row 50.2 with a thickness of 4 fills rows 48 to 51.
            bottom = top + int(std::lround(high - low)) + thick;
        }
        // A gap has top 0 and bottom -1, which flush does not draw, so gaps pass through the same
        // run logic as lines.
        if (c == g.columns || top != runTop || bottom != runBottom) {
            flush(c);
            runFrom = c;
            runTop = top;
            runBottom = bottom;
        }
    }
    p.restore();
}

// The plan's step line from one value a column: flat within a column,
// vertical where it changes.
Rows StepRows(const Area& g, const std::vector<double>& values, double scale)
{
    Rows rows(g.columns);
    for (int c = 0; c < g.columns; ++c) {
        const double v = values[std::size_t(c)];
        // No step holds in this column: it stays empty and the line breaks.
        if (std::isnan(v))
            continue;
        rows.Take(c, g.Y(v, scale) * g.dpr);
        // The former column's value is taken here too, which makes the vertical edge. When 5 V in
        // column 9 becomes 12 V in column 10, column 10 spans the rows of both; after a gap there
        // is nothing to join to.
        if (c > 0 && !std::isnan(values[std::size_t(c) - 1]))
            rows.Take(c, g.Y(values[std::size_t(c) - 1], scale) * g.dpr);
    }
    return rows;
}

// The readings joined by straight lines; readings further apart than gapMs
// are not joined. Each column holds the rows of the readings in it and of the
// joins that cross it, so the line looks as if every reading were drawn.
Rows ReadingRows(const Area& g, const std::vector<SeqReading>& readings, std::int64_t gapMs,
                 double scale)
{
    Rows rows(g.columns);
    const auto byMs = [](const SeqReading& r, std::int64_t ms) { return r.ms < ms; };
    auto from = std::lower_bound(readings.begin(), readings.end(), g.start, byMs);
    if (from != readings.begin())
        --from; // one before the view: the line enters from the edge
    auto to = std::lower_bound(from, readings.end(), g.start + g.span, byMs);
    // One reading at or past the view's end is included, so that the line leaves through the right
    // edge.
    if (to != readings.end())
        ++to;
    const double perMs = double(g.columns) / double(g.span);
    const SeqReading* last = nullptr;
    double lastX = 0, lastRow = 0;
    int lastColumn = std::numeric_limits<int>::min();
    // Y(value) * dpr as one multiply and add, clamped as Y clamps it.
    const double zero = g.Y(0.0, scale) * g.dpr;
    // Negative, because rows grow downwards as values rise. For the same reason rowMin below comes
    // from a huge value and rowMax from a hugely negative one.
    const double perUnit = -(g.f.height - Headroom) / scale * g.dpr;
    const double rowMin = g.Y(1e300, scale) * g.dpr, rowMax = g.Y(-1e300, scale) * g.dpr;
    for (auto r = from; r != to; ++r) {
        const double x = double(r->ms - g.start) * perMs;
        const double row = std::clamp(zero + perUnit * r->value, rowMin, rowMax);
        // The cast cuts towards zero, so 2 is added first to keep the number positive: x = -0.4
        // becomes 1.6, then 1, then column -1, where a plain cast would give column 0. The clamp
        // also keeps readings far outside the view within an int's range.
        const int column = int(std::clamp(x, -2.0, g.columns + 1.0) + 2.0) - 2; // floor
        // Readings in the same column need no join, as their own rows already span it; this keeps
        // dense data cheap. Readings too far apart leave a gap.
        if (last && column != lastColumn && r->ms - last->ms <= gapMs) {
            // The join from the last reading: its rows in each column it crosses.
            const int c0 = int(std::floor(std::max(lastX, -1.0)));
            const int c1 = int(std::floor(std::min(x, double(g.columns))));
            const double slope = x > lastX ? (row - lastRow) / (x - lastX) : 0.0;
            for (int c = std::max(c0, 0); c <= std::min(c1, g.columns - 1); ++c) {
                // The join is cut to this column's part. From x = 2.5, row 10 to x = 4.5, row 30
                // the slope is 10, so column 2 gets rows 10 to 15, column 3 gets 15 to 25 and
                // column 4 gets 25 to 30.
                const double a = std::max(double(c), lastX), b = std::min(double(c + 1), x);
                rows.Take(c, lastRow + slope * (a - lastX));
                rows.Take(c, lastRow + slope * (b - lastX));
            }
        }
        rows.Take(column, row); // within one column the readings' rows cover the joins
        last = &*r;
        lastX = x;
        lastRow = row;
        lastColumn = column;
    }
    return rows;
}

// Runs of columns where a flag holds, filled.
void Shade(QPainter& p, const Area& g, const std::vector<char>& flags, const QColor& colour)
{
    for (int c = 0; c < g.columns;) {
        if (!flags[std::size_t(c)]) {
            ++c;
            continue;
        }
        int end = c;
        while (end < g.columns && flags[std::size_t(end)])
            ++end;
        // One rectangle covers the whole run: columns 3 to 5 at a dpr of 2 make one that is 1.5
        // logical pixels wide.
        p.fillRect(QRectF(g.ColumnX(c), g.f.top, (end - c) / g.dpr, g.f.height), colour);
        c = end;
    }
}

void ScaleLabels(QPainter& p, const Area& g, double scale, const char* unit, bool left,
                 const QColor& colour)
{
    for (int i = 0; i <= 2; ++i) {
        const double value = scale * i / 2;
        const double y = g.Y(value, scale);
        // The left scale alone draws grid lines. Y depends only on the share of full scale, so the
        // right scale's half and full marks fall on the same heights; zero lies on the frame's
        // lower edge and needs none.
        if (left && i > 0) {
            p.setPen(QPen(Grid, 1));
            p.drawLine(QPointF(g.f.left, y), QPointF(g.f.left + g.f.width, y));
        }
        p.setPen(colour);
        const QString text = QString::fromStdString(FormatPlain(value) + " " + unit);
        const QRectF box = left ? QRectF(0, y - 8, g.f.left - 4, 16)
                                : QRectF(g.f.left + g.f.width + 4, y - 8, Right - 4, 16);
        p.drawText(box, (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, text);
    }
}

void TimeLabels(QPainter& p, const Area& g, int plotWidth)
{
    // About one label for each 70 pixels, and never fewer than two asked for.
    const std::int64_t tick = ChooseTickMs(g.span, std::max(2, g.f.width / 70));
    const QFontMetrics metrics = p.fontMetrics();
    // The first tick is the start rounded up to a multiple of tick: 2500 with a tick of 1000 gives
    // 3000. Ticks therefore stay at the same times when the view is moved.
    for (std::int64_t at = (g.start + tick - 1) / tick * tick; at <= g.start + g.span; at += tick) {
        const double x = g.X(at);
        p.setPen(QPen(Grid, 1));
        p.drawLine(QPointF(x, g.f.top), QPointF(x, g.f.top + g.f.height));
        const QString text = QString::fromStdString(FormatElapsed(at, tick < 1000));
        const double w = metrics.horizontalAdvance(text);
        // A label is centred under its tick, but pushed inwards where it would leave the plot.
        const double left = std::clamp(x - w / 2, 0.0, plotWidth - w);
        p.setPen(Axis);
        p.drawText(QRectF(left, g.f.top + g.f.height + 3, w + 1, Bottom - 4),
                   Qt::AlignLeft | Qt::AlignVCenter, text);
    }
}

// The legend above the plotting area: a sample of each line or shade and its name.
void Legend(QPainter& p, const SeqFrame& f, int plotWidth, bool anyOff, bool anyPause)
{
    struct Item {
        const char* name;
        QColor colour;
        double width; // 0: a shade
    };
    std::vector<Item> items = {{"set V", PlanVolts, PlanVoltsWidth},
                               {"set A", PlanAmps, PlanAmpsWidth},
                               {"measured V", MeasuredVolts, MeasuredVoltsWidth},
                               {"measured A", MeasuredAmps, MeasuredAmpsWidth}};
    if (anyOff)
        items.push_back({"output off", OutputOff, 0});
    if (anyPause)
        items.push_back({"paused", Paused, 0});
    const QFontMetrics metrics = p.fontMetrics();
    const double mid = f.top / 2.0;
    double x = 4;
    for (const Item& item : items) {
        const QString name = QString::fromLatin1(item.name);
        // The sample's 18 pixels, a gap of 4 and the name; the same 22 is the text's offset below.
        const double w = 18 + 4 + metrics.horizontalAdvance(name);
        if (x + w > plotWidth - 2)
            break; // a narrow plot names what fits, the lines first
        if (item.width > 0) {
            p.setPen(LinePen(item.colour, item.width));
            p.drawLine(QPointF(x, mid), QPointF(x + 18, mid));
        } else {
            // A shade is pale on the white ground, so its sample gets an outline.
            p.fillRect(QRectF(x, mid - 5, 18, 10), item.colour);
            p.setPen(QPen(Axis, 1));
            p.drawRect(QRectF(x, mid - 5, 18, 10));
        }
        p.setPen(Text);
        p.drawText(QRectF(x + 22, 0, w - 22 + 1, f.top), Qt::AlignLeft | Qt::AlignVCenter, name);
        x += w + 12;
    }
}

// The cursor: a line, and its read-out in a box beside it at the top.
void Cursor(QPainter& p, const Area& g, std::int64_t ms, const QString& text)
{
    const double x = g.X(ms);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.drawLine(QPointF(x, g.f.top), QPointF(x, g.f.top + g.f.height));
    const QFontMetrics metrics = p.fontMetrics();
    // In a frame 300 wide the text is cut to 288; the padding of 8 makes a box of at most 296,
    // which leaves 2 on either side for the clamp below.
    const QString shown = metrics.elidedText(text, Qt::ElideRight, g.f.width - 12);
    const double w = metrics.horizontalAdvance(shown) + 8, h = metrics.height() + 4;
    // The box stands to the right of the line if it fits there, otherwise to the left.
    double left = x + 6 + w <= g.f.left + g.f.width ? x + 6 : x - 6 - w;
    left = std::clamp(left, double(g.f.left + 2), double(g.f.left + g.f.width) - w - 2);
    const QRectF box(left, g.f.top + 2, w, h);
    p.fillRect(box, QColor(255, 255, 255, 235));
    p.setPen(QPen(Axis, 1));
    p.drawRect(box);
    p.setPen(QColor(0, 0, 0));
    p.drawText(box.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

std::optional<double> Nearest(const std::vector<SeqReading>& readings, std::int64_t ms,
                              std::int64_t nearMs)
{
    const auto byMs = [](const SeqReading& r, std::int64_t at) { return r.ms < at; };
    // The first reading at or after ms; the nearest one is either this or the one before it.
    const auto after = std::lower_bound(readings.begin(), readings.end(), ms, byMs);
    const SeqReading* best = nullptr;
    if (after != readings.end())
        best = &*after;
    // A tie goes to the earlier reading: with readings at 1000 and 2000, a time of 1500 picks the
    // one at 1000.
    if (after != readings.begin() && (!best || ms - std::prev(after)->ms <= best->ms - ms))
        best = &*std::prev(after);
    if (!best || std::llabs(best->ms - ms) > nearMs)
        return std::nullopt;
    return best->value;
}
} // namespace

// ---- the run's trace -------------------------------------------------------

void SeqTrace::Clear() { *this = SeqTrace(); }

// Takes the run's state as it is now and records only what changed, so it can be called again with
// the same state. An active call after an inactive one starts a fresh trace; an inactive call ends
// the run but keeps its trace for display. A pause still under way has -1 as its end.
void SeqTrace::Follow(bool active, bool paused, int step, int pass, std::int64_t ms)
{
    const bool pausing = !pauses_.empty() && pauses_.back().to < 0;
    if (!active) {
        if (running_) {
            running_ = false;
            endMs_ = ms;
            if (pausing)
                pauses_.back().to = ms;
        }
        return;
    }
    if (!running_) {
        Clear();
        started_ = running_ = true;
    }
    // The pass is compared as well as the step, as a plan of one step repeats the same step number
    // in every pass.
    if (begins_.empty() || begins_.back().step != step || begins_.back().pass != pass) {
        // At the limit the older half is dropped, which bounds the memory of a run that repeats
        // forever. StepAt then finds no step for times before the oldest begin left.
        if (begins_.size() >= MaxBegins)
            begins_.erase(begins_.begin(), begins_.begin() + std::ptrdiff_t(begins_.size() / 2));
        begins_.push_back({ms, step, pass});
    }
    // Looked up anew rather than taken from pausing, because Clear may have emptied pauses_ since.
    if (paused && !(!pauses_.empty() && pauses_.back().to < 0))
        pauses_.push_back({ms, -1});
    else if (!paused && !pauses_.empty() && pauses_.back().to < 0)
        pauses_.back().to = ms;
}

void SeqTrace::Heard(const PanelEvent& event, std::int64_t ms)
{
    // The test is for started_, not running_: readings after the run's end are still added until
    // the next run clears them, and the timeline's end follows them.
    if (!started_ || !event.value)
        return;
    if (event.kind == PanelEvent::Kind::Voltage)
        volts_.Add(ms, *event.value);
    else if (event.kind == PanelEvent::Kind::Current)
        amps_.Add(ms, *event.value);
}

void SeqTrace::Channel::Add(std::int64_t ms, double value)
{
    // Taken before any reading is skipped, so the scale covers peaks that are not kept.
    max = std::max(max, value);
    // Only one reading in stride is kept.
    if (++skipped < stride)
        return;
    skipped = 0;
    kept.push_back({ms, value});
    if (kept.size() < MaxReadings)
        return;
    // At the limit every second reading goes and the stride doubles, so the whole run stays
    // covered at a coarser step. Eight readings leave numbers 0, 2, 4 and 6, and a stride of 1
    // becomes 2. Copying in place works because the source index never lies behind the target.
    for (std::size_t i = 0; 2 * i < kept.size(); ++i)
        kept[i] = kept[2 * i];
    kept.resize((kept.size() + 1) / 2);
    stride *= 2;
}

std::int64_t SeqTrace::GapMs() const
{
    // Thinned readings lie further apart, so the allowed gap grows with the stride, or the line
    // would fall to pieces. Strides of 4 and 1 give 10000 ms for both channels.
    return 2500 * std::int64_t(std::max(volts_.stride, amps_.stride));
}

// ---- the steps on the time axis --------------------------------------------

SeqTimeline::SeqTimeline(const SeqPlotData& data) : data_(data)
{
    // offsets_ holds each step's start within a pass and, last, the pass's length: steps of 10 and
    // 25 deciseconds give 0, 1000 and 3500.
    const std::vector<SeqStep>& steps = StepsOf(data);
    std::int64_t sum = 0;
    for (const SeqStep& s : steps) {
        offsets_.push_back(sum);
        sum += std::int64_t(s.deciseconds) * 100;
    }
    offsets_.push_back(sum);
    const std::int64_t pass = sum;
    // Zero passes, or fewer, stands for a plan repeated forever.
    const int passes = std::max(data.passes, 0);
    const SeqTrace* run = data.run && data.run->Started() ? data.run : nullptr;
    if (steps.empty() || pass <= 0) {
        // nothing planned
    } else if (!run) { // the plan as it would run now
        // A plan repeated forever is shown as a single pass.
        futureEnd_ = passes > 0 ? pass * passes : pass;
    } else if (!run->Running() || run->Begins().empty()) {
        // Past and future meet at the run's end, so there is no scheduled part and the recorded
        // begins alone answer StepAt.
        pastEnd_ = futureFrom_ = futureEnd_ = std::max<std::int64_t>(run->EndMs(), 0);
    } else {
        const SeqTrace::Began& last = run->Begins().back();
        const std::int64_t now = std::max(data.nowMs, last.ms);
        // The recorded step may lie beyond the present list, so it is held within it before it
        // serves as an index.
        const int k = std::clamp(last.step, 0, int(steps.size()) - 1);
        // The time of the steps after this one in the pass: with offsets 0, 1000 and 3500, step 0
        // leaves 2500.
        const std::int64_t restOfPass = pass - offsets_[std::size_t(k) + 1];
        std::int64_t presentEnd = 0;
        if (data.leftMs && passes > 0) { // the run's own schedule
            futureEnd_ = now + *data.leftMs;
            // Counted back from the end of the run. With passes of 3500, three of them, step 0 of
            // pass 0 under way at 400 and 10100 left, the end is 10500 and this step ends at 10500
            // - 2500 - 2 * 3500 = 1000.
            presentEnd =
                futureEnd_ - restOfPass - std::int64_t(std::max(passes - 1 - last.pass, 0)) * pass;
        } else { // forever: the step's duration and its pauses, then this pass and the next
            std::int64_t paused = 0;
            // From the newest pause backwards, up to the first that ended before this step began;
            // of a pause that reaches into the step only the part inside counts. A step begun at
            // 5000 that lasts 1000 and was paused from 5200 to 5700 ends at 6500.
            for (auto p = run->Pauses().rbegin(); p != run->Pauses().rend(); ++p) {
                const std::int64_t to = p->to < 0 ? now : std::min(p->to, now);
                if (to <= last.ms)
                    break;
                paused += to - std::max(p->from, last.ms);
            }
            presentEnd = last.ms + std::int64_t(steps[std::size_t(k)].deciseconds) * 100 + paused;
            futureEnd_ = std::max(presentEnd, now) + restOfPass + pass;
        }
        // A step that has run past its planned end still holds now, so the schedule begins no
        // earlier than now.
        pastEnd_ = futureFrom_ = std::max(presentEnd, now);
        futureEnd_ = std::max(futureEnd_, futureFrom_);
        // After the plan's last step the schedule goes on with step 0.
        futureStep_ = (k + 1) % int(steps.size());
    }
    // At least one second, so the axis always has a length.
    end_ = std::max({futureEnd_, pastEnd_, data.nowMs, std::int64_t(1000)});
    if (run) {
        for (const auto* readings : {&run->Volts(), &run->Amps()})
            if (!readings->empty())
                end_ = std::max(end_, readings->back().ms);
    }
}

int SeqTimeline::ScheduledStep(std::int64_t ms) const
{
    const std::int64_t pass = offsets_.back();
    // The time since futureFrom_ is added to the next step's offset and wrapped at the pass's
    // length, which StepAt has checked to be above 0. With offsets 0, 1000 and 3500, step 1 next
    // from 1000 on, a time of 4000 gives 4000 % 3500 = 500, which is step 0.
    const std::int64_t at = (offsets_[std::size_t(futureStep_)] + (ms - futureFrom_)) % pass;
    // The pass's length at the end is left out of the search. Of steps sharing an offset the last
    // is found, so a step of no duration is passed over.
    return int(std::upper_bound(offsets_.begin(), offsets_.end() - 1, at) - offsets_.begin()) - 1;
}

int SeqTimeline::StepAt(std::int64_t ms) const
{
    if (offsets_.size() < 2 || offsets_.back() <= 0 || ms < 0)
        return -1;
    // The scheduled part is answered from the plan; earlier times come from what the run recorded.
    if (ms >= futureFrom_ && ms < futureEnd_)
        return ScheduledStep(ms);
    if (!data_.run || !data_.run->Started())
        return -1;
    const std::vector<SeqTrace::Began>& begins = data_.run->Begins();
    auto it = std::upper_bound(begins.begin(), begins.end(), ms,
                               [](std::int64_t at, const SeqTrace::Began& b) { return at < b.ms; });
    if (it == begins.begin())
        return -1;
    // A recorded step lasts until the next begin, the newest one until pastEnd_.
    const std::int64_t end = it != begins.end() ? it->ms : pastEnd_;
    --it;
    // A step number beyond the present list counts as no step, since callers index the list with
    // the result.
    return ms < end && it->step < int(offsets_.size()) - 1 ? it->step : -1;
}

bool SeqTimeline::PausedAt(std::int64_t ms) const
{
    if (!data_.run)
        return false;
    const std::vector<SeqTrace::Pause>& pauses = data_.run->Pauses();
    auto it =
        std::upper_bound(pauses.begin(), pauses.end(), ms,
                         [](std::int64_t at, const SeqTrace::Pause& p) { return at < p.from; });
    if (it == pauses.begin())
        return false;
    --it;
    // A pause without an end lasts until now, or to the end of the axis when no present time is
    // given.
    const std::int64_t to = it->to >= 0 ? it->to : data_.nowMs >= 0 ? data_.nowMs : end_;
    return ms < to;
}

// ---- drawing -----------------------------------------------------------------

SeqPlotView ShownView(const SeqPlotView& view, std::int64_t endMs)
{
    SeqPlotView shown = view;
    endMs = std::max<std::int64_t>(endMs, 1);
    // A span of 0 or less means everything. The end is applied last, so it wins over MinSpanMs and
    // the upper bound for the start cannot drop below 0.
    shown.spanMs = view.spanMs <= 0 || view.spanMs >= endMs
                       ? endMs
                       : std::min(std::max(view.spanMs, MinSpanMs), endMs);
    // The window is moved back inside, not shortened: with an end of 60000 and a shown span of
    // 20000, a start of 50000 becomes 40000.
    shown.startMs = std::clamp<std::int64_t>(view.startMs, 0, endMs - shown.spanMs);
    return shown;
}

SeqFrame SequencePlotFrame(QSize size, const QFont& font)
{
    const int top = QFontMetrics(font).height() + 8; // the legend's band
    // A small widget makes the width or height negative; callers test for that before they use the
    // frame.
    return {Left, top, size.width() - Left - Right, size.height() - top - Bottom};
}

// Paints from the back forwards: shades, grid and labels, frame and legend, then the plan, the
// readings, the present time and the cursor. Each way out restores the painter, which also lifts
// the clip.
void DrawSequencePlot(QPainter& p, QSize size, const SeqPlotData& data, const SeqPlotView& view,
                      const QFont& font)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    p.setFont(font);
    const SeqFrame f = SequencePlotFrame(size, font);
    if (f.width < 2 || f.height < 2) {
        p.restore();
        return;
    }
    const std::vector<SeqStep>& steps = StepsOf(data);
    if (steps.empty()) {
        p.setPen(Axis);
        p.drawRect(f.left, f.top, f.width - 1, f.height);
        p.drawText(QRect(f.left, f.top, f.width, f.height), Qt::AlignCenter,
                   QStringLiteral("No steps yet: add steps, a ramp, or load a file."));
        p.restore();
        return;
    }
    const SeqTimeline timeline(data);
    const SeqPlotView shown = ShownView(view, timeline.EndMs());
    const double dpr = p.device() ? p.device()->devicePixelRatio() : 1.0;
    const Area g{f, dpr, std::max(1, int(std::lround(f.width * dpr))), shown.startMs, shown.spanMs};
    const SeqTrace* run = data.run && data.run->Started() ? data.run : nullptr;

    // These least values keep both scales above 0 for a plan of zeros, as Y divides by them.
    double vMax = 1.0, aMax = 0.1;
    bool anyOff = false;
    for (const SeqStep& s : steps) {
        vMax = std::max(vMax, s.centivolts / 100.0);
        aMax = std::max(aMax, s.milliamps / 1000.0);
        anyOff = anyOff || !s.output;
    }
    if (run) {
        // Readings above the plan raise the scale, so an overshoot stays visible.
        vMax = std::max(vMax, run->MaxVolts());
        aMax = std::max(aMax, run->MaxAmps());
    }
    vMax = NiceCeiling(vMax);
    aMax = NiceCeiling(aMax);

    // The plan, one step a device column (its values).
    std::vector<double> planVolts(std::size_t(g.columns)), planAmps(planVolts.size());
    std::vector<char> off(planVolts.size()), paused(planVolts.size());
    for (int c = 0; c < g.columns; ++c) {
        const std::int64_t at = g.ColumnMs(c);
        const int k = timeline.StepAt(at);
        const std::size_t i = std::size_t(c);
        // NaN marks a column without a step, where StepRows leaves a gap.
        planVolts[i] = k < 0 ? NaN : steps[std::size_t(k)].centivolts / 100.0;
        planAmps[i] = k < 0 ? NaN : steps[std::size_t(k)].milliamps / 1000.0;
        off[i] = k >= 0 && !steps[std::size_t(k)].output;
        paused[i] = run && timeline.PausedAt(at);
    }
    Shade(p, g, off, OutputOff);
    Shade(p, g, paused, Paused);
    TimeLabels(p, g, size.width());
    ScaleLabels(p, g, vMax, "V", true, MeasuredVolts);
    ScaleLabels(p, g, aMax, "A", false, MeasuredAmps);
    p.setPen(QPen(Axis, 1));
    p.drawRect(QRectF(f.left, f.top, f.width, f.height));
    Legend(p, f, size.width(), anyOff, run && !run->Pauses().empty());

    // Set only after the labels and the legend, which lie outside the frame. From here on it cuts
    // off thick lines and values held just beyond the edge.
    p.setClipRect(QRectF(f.left, f.top, f.width, f.height));
    FillLine(p, g, StepRows(g, planVolts, vMax), PlanVoltsWidth, PlanVolts);
    FillLine(p, g, StepRows(g, planAmps, aMax), PlanAmpsWidth, PlanAmps);
    if (run) {
        FillLine(p, g, ReadingRows(g, run->Volts(), run->GapMs(), vMax), MeasuredVoltsWidth,
                 MeasuredVolts);
        FillLine(p, g, ReadingRows(g, run->Amps(), run->GapMs(), aMax), MeasuredAmpsWidth,
                 MeasuredAmps);
    }
    if (data.nowMs >= 0 && data.nowMs >= g.start && data.nowMs <= g.start + g.span) {
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        p.drawLine(QPointF(g.X(data.nowMs), f.top), QPointF(g.X(data.nowMs), f.top + f.height));
    }
    const std::string readout = SequenceCursorText(size, font, data, view);
    // The text is empty unless the cursor is set and in view, so cursorMs has a value here.
    if (!readout.empty())
        Cursor(p, g, *view.cursorMs, QString::fromStdString(readout));
    p.restore();
}

std::string SequenceReadout(const SeqPlotData& data, std::int64_t ms, std::int64_t nearMs)
{
    std::string text = "At " + FormatElapsed(ms, true) + ": ";
    const SeqTrace* run = data.run && data.run->Started() ? data.run : nullptr;
    if (run) {
        std::vector<std::string> measured;
        if (const auto v = Nearest(run->Volts(), ms, nearMs))
            measured.push_back(FormatFixed(*v, 2) + " V");
        if (const auto a = Nearest(run->Amps(), ms, nearMs))
            measured.push_back(FormatFixed(*a, 3) + " A");
        if (measured.empty())
            text += "nothing measured";
        else
            text += measured.front() + (measured.size() > 1 ? ", " + measured.back() : "") +
                    " measured";
        text += "; ";
    }
    const SeqTimeline timeline(data);
    const int k = timeline.StepAt(ms);
    if (k < 0)
        return text + "no step";
    const SeqStep& step = StepsOf(data)[std::size_t(k)];
    text += "set " + FormatSeqField(SeqColumn::Voltage, step.centivolts) + " V, " +
            FormatSeqField(SeqColumn::Current, step.milliamps) + " A";
    if (!step.output)
        text += ", output off";
    if (timeline.PausedAt(ms))
        text += "; paused";
    return text;
}

std::string SequenceCursorText(QSize size, const QFont& font, const SeqPlotData& data,
                               const SeqPlotView& view)
{
    const SeqFrame f = SequencePlotFrame(size, font);
    const SeqPlotView shown = ShownView(view, SeqTimeline(data).EndMs());
    if (!view.cursorMs || StepsOf(data).empty() || f.width < 2 || *view.cursorMs < shown.startMs ||
        *view.cursorMs > shown.startMs + shown.spanMs)
        return {};
    // A reading counts as near within one second or one pixel's time, whichever is longer: an hour
    // over 600 pixels gives 6000 ms.
    const std::int64_t near = std::max<std::int64_t>(1000, shown.spanMs / f.width);
    return SequenceReadout(data, *view.cursorMs, near);
}

// Times are cut, not rounded: 65430 with tenths gives 01:05.4, and 3725000 without gives 1:02:05.
// Negative times show as zero.
std::string FormatElapsed(std::int64_t ms, bool tenths)
{
    ms = std::max<std::int64_t>(ms, 0);
    const std::int64_t seconds = ms / 1000;
    auto two = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    std::string text =
        h > 0 ? std::to_string(h) + ":" + two(m) + ":" + two(s) : two(m) + ":" + two(s);
    if (tenths)
        text += "." + std::to_string(ms / 100 % 10);
    return text;
}

std::int64_t ChooseTickMs(std::int64_t spanMs, int maxLabels)
{
    static const std::int64_t ladder[] = {100,      200,      500,     1000,    2000,    5000,
                                          10000,    15000,    30000,   60000,   120000,  300000,
                                          600000,   900000,   1800000, 3600000, 7200000, 10800000,
                                          21600000, 43200000, 86400000};
    // The time each label must cover at least: 600000 ms with 10 labels gives 60000, which is on
    // the ladder. The ladder has to stay in rising order, as the first fit is taken.
    const double wanted = double(std::max<std::int64_t>(spanMs, 1)) / std::max(maxLabels, 1);
    for (std::int64_t step : ladder)
        if (double(step) >= wanted)
            return step;
    // Beyond a day the tick is a round number of days: 3 wanted become 5.
    return std::int64_t(86400000.0 * NiceCeiling(wanted / 86400000.0)); // days
}

double NiceCeiling(double value)
{
    // Written as a negation so that NaN ends here too, along with zero and negative values.
    if (!(value > 0))
        return 1.0;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= value * (1 - 1e-9))
            return m * power;
    return 10.0 * power;
}

// ---- the plan's length -------------------------------------------------------

std::string PlanText(const std::vector<SeqStep>& steps, int passes, const QDateTime& now,
                     bool running, std::optional<std::int64_t> leftMs)
{
    if (steps.empty())
        return "No steps.";
    // A step with a current or voltage limit set, 0 included, can end early, so the planned length
    // is then only an upper bound.
    const bool cutOffs = std::any_of(steps.begin(), steps.end(), [](const SeqStep& s) {
        return s.untilMilliamps >= 0 || s.untilCentivolts >= 0;
    });
    std::string text = std::string("Plan: ") + (cutOffs ? "at most " : "") +
                       FormatClock(PassMs(steps)) + " a pass";
    const std::optional<std::int64_t> all = PlanMs(steps, passes);
    if (!all)
        return text + ", repeated forever";
    text += ", " + FormatClock(*all) + " in all";
    QDateTime end = now.addMSecs(running && leftMs ? *leftMs : *all);
    // The end is rounded up to a whole minute: 14:31:20.500 has 20500 ms past the minute and gains
    // 39500.
    const int pastMinute = end.time().second() * 1000 + end.time().msec();
    if (pastMinute > 0)
        end = end.addMSecs(60000 - pastMinute); // "at 14:32" is never before the end
    // Read after the rounding, which can carry an end at 23:59:30 into the next day.
    const QDate day = end.date();
    const std::string clock = end.toString(QStringLiteral("HH:mm")).toStdString();
    text += running ? "; ends " : "; if run now, it ends ";
    if (day == now.date())
        text += "at " + clock;
    else if (day == now.date().addDays(1))
        text += "tomorrow at " + clock;
    else
        text += "on " + day.toString(Qt::ISODate).toStdString() + " at " + clock;
    return text + (cutOffs ? " at the latest" : "");
}
