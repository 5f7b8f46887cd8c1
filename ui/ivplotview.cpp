#include "ui/ivplotview.h"

#include <QPainter>

TCurvePlot::TCurvePlot(QWidget* parent, const std::vector<TracedCurve>& curves)
    : QWidget(parent), curves_(curves), font_(QStringLiteral("Liberation Sans"))
{
    setObjectName(QStringLiteral("PlotLabel"));
    font_.setPixelSize(11);
    setAttribute(Qt::WA_OpaquePaintEvent); // every pixel is painted
    // A chart to a screen reader (ui/accessible.cpp), with the same name and
    // description as ever.
    setAccessibleName(QStringLiteral("I-V plot"));
    setAccessibleDescription(QStringLiteral("Current against voltage of each curve"));
}

void TCurvePlot::ShowPower(bool on)
{
    power_ = on;
    update();
}

void TCurvePlot::LogCurrent(bool on)
{
    log_ = on;
    update();
}

QImage TCurvePlot::Picture(QSize size) const
{
    QImage picture(size, QImage::Format_RGB32);
    DrawCurvePlot(picture, curves_, power_, font_, log_);
    return picture;
}

void TCurvePlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintCurvePlot(painter, size(), curves_, power_, font_, log_);
}
