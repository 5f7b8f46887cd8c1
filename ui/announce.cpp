#include "ui/announce.h"

#include <QLabel>
#include <QVariant>

namespace {
// A few notifications in turn: a screen reader that is behind (it asks the
// window about each event) may fold the news of one object into its last,
// and would drop those of an object already gone.
constexpr int Kept = 4;
} // namespace

void Announce(QWidget* window, const QString& text)
{
    const QList<QLabel*> notes =
        window->findChildren<QLabel*>(QStringLiteral("Announcer"), Qt::FindDirectChildrenOnly);
    const int turn = window->property("announcerTurn").toInt();
    window->setProperty("announcerTurn", (turn + 1) % Kept);
    QLabel* note = notes.size() > turn ? notes[turn] : nullptr;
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
