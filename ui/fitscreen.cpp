#include "ui/fitscreen.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

TFitScreen::TFitScreen(QWidget* window) : QObject(window), window_(window)
{
    window->installEventFilter(this);
}

void TFitScreen::Apply(QWidget* window) { new TFitScreen(window); }

QScrollArea* TFitScreen::Scroller(const QWidget* window)
{
    return window->findChild<QScrollArea*>(QStringLiteral("Scroller"), Qt::FindDirectChildrenOnly);
}

bool TFitScreen::eventFilter(QObject* watched, QEvent* event)
{
    // At the show, and again when the frame has come, the window was resized
    // to its layout's size (its frame added) or moved to another screen.
    if (watched == window_ && (event->type() == QEvent::Show || event->type() == QEvent::Move ||
                               event->type() == QEvent::Resize))
        Fit();
    return false;
}

void TFitScreen::Fit()
{
    const QScreen* screen = window_->screen();
    if (!screen || screen->devicePixelRatio() <= 1.0 || !window_->isVisible())
        return;
    // The frame as the window manager drew it, or room for a title bar before it has.
    QSize frame = window_->frameGeometry().size() - window_->size();
    if (frame.isEmpty())
        frame = QSize(0, 32);
    // Two pixels spare: at a scale above 1 a frame of one device pixel is
    // rounded to none in logical ones.
    const QSize room = screen->availableGeometry().size() - frame - QSize(2, 2);
    if (!Scroller(window_)) {
        if (window_->width() <= room.width() && window_->height() <= room.height())
            return;
        Wrap();
    }
    const QSize fitting = window_->size().boundedTo(room);
    if (fitting != window_->size())
        window_->resize(fitting); // where it stands: at the screen's left edge
}

void TFitScreen::Wrap()
{
    const QSize layout = window_->size();
    QWidget* focus = window_->focusWidget();
    auto* scroller = new QScrollArea(window_);
    scroller->setObjectName(QStringLiteral("Scroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setFocusPolicy(Qt::NoFocus); // Tab goes on among the controls, as before
    auto* content = new QWidget(scroller);
    content->setObjectName(QStringLiteral("Content"));
    content->setFixedSize(layout);
    // Every control moves into the content as it stands; hidden ones stay hidden.
    const QObjectList children = window_->children(); // a copy: the loop takes them away
    for (QObject* child : children) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w == scroller || w->isWindow())
            continue;
        const bool hidden = w->isHidden();
        w->setParent(content); // keeps its place; hides it
        w->setVisible(!hidden);
    }
    scroller->setWidget(content);
    auto* frameLayout = new QVBoxLayout(window_);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(scroller);
    scroller->show();
    if (focus)
        focus->setFocus(Qt::OtherFocusReason);
}
