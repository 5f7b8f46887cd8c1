// The window on a high-resolution screen (run with QT_SCALE_FACTOR set): the
// layout keeps its logical geometry, and the chart is drawn, shown, saved and
// copied at the screen's resolution.
#include "measure/chart.h"
#include "measure/sequenceplot.h"
#include "tests/helpers.h"
#include "ui/Korad.h"
#include "ui/curvewindow.h"
#include "ui/fitscreen.h"
#include "ui/sequenceplotview.h"
#include "ui/sequencewindow.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {
// Pixel by pixel, whatever each image's devicePixelRatio says.
int Differing(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size())
        return -1;
    int n = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            n += (x.pixel(col, row) & 0xffffff) != (y.pixel(col, row) & 0xffffff);
    return n;
}

struct HighResolution : testing::Test {
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
    const QSize device{int(std::ceil(ChartWidth * scale)), int(std::ceil(ChartHeight* scale))};
    TempDir dir;
    std::unique_ptr<PtyPeer> peer;
    std::unique_ptr<TForm1> form;

    void SetUp() override
    {
        peer = std::make_unique<PtyPeer>(FixedSupply("KORADKA3005PV2.0", "12.34", "1.500", "\x40"));
        form = std::make_unique<TForm1>(dir.Path());
        form->Session().Timer3.setEnabled(false);
        form->Session().ComPort1.setPort(peer->SlavePath());
        form->Session().ComPort1.Open();
        form->show();
        form->Session().GetOutVoltage();
        form->Session().GetOutCurrent();
    }
};
} // namespace

TEST_F(HighResolution, TheChartIsDrawnAtTheScreensResolution)
{
    ASSERT_GT(scale, 1.0) << "run with QT_SCALE_FACTOR above 1";
    EXPECT_EQ(form->Image1->geometry(), QRect(528, 40, 500, 200)); // logical, as at scale 1
    const QImage& picture = form->Image1->Picture;
    EXPECT_EQ(picture.size(), device);
    EXPECT_DOUBLE_EQ(picture.devicePixelRatio(), scale);
    // Shown one picture pixel to one screen pixel, not enlarged.
    const QImage shown = form->Image1->grab().toImage();
    EXPECT_EQ(shown.size(), device);
    EXPECT_EQ(Differing(shown, picture), 0);
}

TEST_F(HighResolution, SavedAndCopiedChartsAreThePictureAsDrawn)
{
    const std::string png = dir.File("chart.png");
    BoxWatcher watcher;
    watcher.onDialog = [&](QWidget* w) { TypeIntoFileDialog(w, png); };
    form->SaveChartClick();
    const QImage saved(QString::fromStdString(png));
    EXPECT_EQ(saved.size(), device);
    EXPECT_EQ(Differing(saved, form->Image1->Picture), 0);
    form->CopyChartClick();
    EXPECT_EQ(Differing(QApplication::clipboard()->image(), form->Image1->Picture), 0);
}

// The I-V plot is painted straight at the screen's resolution, as a picture
// drawn at that device pixel ratio, not a logical-size picture enlarged; its
// PNG keeps the plot's default size.
TEST_F(HighResolution, TheCurvePlotIsPaintedAtTheScreensResolution)
{
    form->CurveClick();
    TCurveWindow* window = form->CurveWindow();
    QWidget* plot = window->PlotLabel;
    const QImage shown = plot->grab().toImage();
    EXPECT_EQ(shown.size(),
              QSize(int(std::ceil(plot->width() * scale)), int(std::ceil(plot->height() * scale))));
    QImage drawn(shown.size(), QImage::Format_RGB32);
    drawn.setDevicePixelRatio(scale);
    DrawCurvePlot(drawn, window->Tracer.Curves(), false, window->PlotFont());
    EXPECT_EQ(Differing(shown, drawn), 0);
    // The same plot at one pixel a logical pixel, enlarged, is not what is shown.
    QImage coarse(plot->size(), QImage::Format_RGB32);
    DrawCurvePlot(coarse, window->Tracer.Curves(), false, window->PlotFont());
    EXPECT_GT(Differing(shown, coarse.scaled(shown.size())), 100);
    EXPECT_EQ(window->PlotPicture().size(),
              QSize(TCurveWindow::PlotWidth, TCurveWindow::PlotHeight));
    // Painted by itself, it is still the chart a screen reader knows.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(plot);
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->role(), QAccessible::Chart);
    EXPECT_EQ(spoken->text(QAccessible::Name), "I-V plot");
}

// A plot with curves (the way back dashed, power dotted) is painted at the
// screen's device pixels: the picture it shows is the one drawn at that ratio,
// each point's 5-pixel mark covers 5 x scale device pixels in its colour, and
// it is not the one-pixel-a-pixel plot enlarged, sharply or smoothly.
TEST(CurvePlotPixels, APlotWithCurvesIsPaintedAtTheScreensResolution)
{
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
    ASSERT_GT(scale, 1.0) << "run with QT_SCALE_FACTOR above 1";
    std::vector<TracedCurve> curves(2);
    for (int c = 0; c < 2; ++c) {
        curves[std::size_t(c)].number = c + 1;
        curves[std::size_t(c)].settings.bothDirections = true;
        for (int i = 0; i <= 16; ++i) {
            const int step = i <= 8 ? i : 16 - i; // up to 8, then back down
            PointReadings p{{step * 50, 1000, i > 8}};
            p.AddVolts(step * 0.5);
            p.AddAmps((c + 1) * step * step * 0.004 + (i > 8 ? 0.02 : 0.0));
            curves[std::size_t(c)].points.push_back(p);
        }
    }
    TCurvePlot plot(nullptr, curves);
    plot.ShowPower(true);
    plot.resize(TCurveWindow::PlotWidth, TCurveWindow::PlotHeight);
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
    const QImage shown = plot.grab().toImage();
    const QSize device(int(std::ceil(plot.width() * scale)), int(std::ceil(plot.height() * scale)));
    ASSERT_EQ(shown.size(), device);
    QImage drawn(device, QImage::Format_RGB32);
    drawn.setDevicePixelRatio(scale);
    DrawCurvePlot(drawn, curves, true, plot.PlotFont());
    EXPECT_EQ(Differing(shown, drawn), 0);

    const PlotFrame frame = LayOutPlot(curves, plot.size(), true, false, plot.PlotFont()).frame;
    const PointReadings& point = curves[1].points[6]; // drawn last, inside the frame
    const QPoint at(PlotX(frame, point.MeanVolts()), PlotY(frame, point.MeanAmps()));
    const int side = int(std::lround(5 * scale));
    const QPoint corner(int(std::lround((at.x() - 2) * scale)),
                        int(std::lround((at.y() - 2) * scale)));
    int marked = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            marked += (shown.pixel(corner + QPoint(x, y)) & 0xffffff) == CurveColour(2);
    EXPECT_GE(marked, (side - 1) * (side - 1)) << "the mark at " << at.x() << "," << at.y();

    QImage coarse(plot.size(), QImage::Format_RGB32);
    DrawCurvePlot(coarse, curves, true, plot.PlotFont());
    EXPECT_GT(Differing(shown, coarse.scaled(device)), 100);
    EXPECT_GT(
        Differing(shown, coarse.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
        100);
}

// The Sequence window's plot too: painted by itself at the screen's
// resolution, not a logical-size picture enlarged, and still the plan's chart
// for a screen reader.
TEST_F(HighResolution, TheSequencePlotIsPaintedAtTheScreensResolution)
{
    form->SequenceClick();
    TSequenceWindow* window = form->SequenceWindow();
    window->SetSteps({{500, 1000, true, 100, -1}, {1230, 450, false, 50, -1}});
    TSequencePlot* plot = window->Plot;
    const QImage shown = plot->grab().toImage();
    EXPECT_EQ(shown.size(), (QSizeF(plot->size()) * scale).toSize()); // rounded as Qt rounds it
    const auto draw = [&](QSize pixels, double ratio) {
        QImage picture(pixels, QImage::Format_RGB32);
        picture.setDevicePixelRatio(ratio);
        QPainter painter(&picture);
        DrawSequencePlot(painter, plot->size(), plot->Data(), SeqPlotView{}, plot->PlotFont());
        return picture;
    };
    EXPECT_EQ(Differing(shown, draw(shown.size(), scale)), 0);
    const QImage coarse = draw(plot->size(), 1.0);
    EXPECT_GT(Differing(shown, coarse.scaled(shown.size())), 100);
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(plot);
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->role(), QAccessible::Chart);
    EXPECT_EQ(spoken->text(QAccessible::Name), "Plan");
}

// The test screen (800 x 600 device pixels) is smaller than the layout at any
// scale above 1: the window keeps to the screen and scrolls over its controls,
// which keep their places and sizes; the focus walks them as before.
TEST_F(HighResolution, AWindowLargerThanTheScreenScrollsOverItsLayout)
{
    ASSERT_GT(scale, 1.0) << "run with QT_SCALE_FACTOR above 1";
    WaitUntil([&] { return TFitScreen::Scroller(form.get()) != nullptr; });
    QScrollArea* scroller = TFitScreen::Scroller(form.get());
    ASSERT_NE(scroller, nullptr);
    const QRect screen = form->screen()->availableGeometry();
    EXPECT_LE(form->width(), screen.width());
    EXPECT_LE(form->height(), screen.height());
    QWidget* content = scroller->widget();
    EXPECT_GE(content->width(), 1054 - 20); // the layout as designed, a frame at most less
    EXPECT_TRUE(content->isAncestorOf(form->Image1));
    EXPECT_EQ(QRect(form->Image1->mapTo(content, QPoint(0, 0)), form->Image1->size()),
              QRect(528, 40, 500, 200)); // in its place
    // The scroll bars reach the layout's far edges (the chart's right part).
    EXPECT_EQ(scroller->horizontalScrollBar()->maximum() + scroller->viewport()->width(),
              content->width());
    EXPECT_EQ(scroller->verticalScrollBar()->maximum() + scroller->viewport()->height(),
              content->height());
    EXPECT_TRUE(form->Memo1->isHidden()); // hidden controls stay hidden
    // Tab brings every control it reaches into view.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->Button1->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* w = QApplication::focusWidget();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(content->isAncestorOf(w)) << w->objectName().toStdString() << " after " << i;
        const QRect shown(w->mapTo(scroller->viewport(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(scroller->viewport()->rect().intersects(shown)) << w->objectName().toStdString();
    }
}
