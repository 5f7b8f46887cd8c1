#include "ui/announce.h"

#include <QLabel>

void Announce(QWidget* window, const QString& text)
{
    auto* note = window->findChild<QLabel*>(QStringLiteral("Announcer"), Qt::FindDirectChildrenOnly);
    if (!note) {
        // Outside every layout and of no size: nothing to see, and the
        // window's layout stays as it is.
        note = new QLabel(window);
        note->setObjectName(QStringLiteral("Announcer"));
        note->setGeometry(0, 0, 0, 0);
        note->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    note->hide(); // the notification leaves the screen reader's view ...
    note->setAccessibleName(text);
    note->show(); // ... and comes back: spoken
}
