/*
 * One hidden keeper object per parent widget is created on the first SetAnchors call for that
 * parent and watches the parent's resize events through an event filter. Keep records a control's
 * distances to all four parent edges and its size. On each resize, Apply moves or stretches the
 * right- and bottom-anchored controls from those records, and drops entries whose control was
 * deleted or moved to another parent. RefreshAnchors finds keepers anywhere below the given widget
 * and records their controls' present distances again.
 */
#include "foundation/ui/KZAnchors.h"

#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QWidget>

namespace {

// One per parent: holds the distances of its anchored children and applies them on resize.
class TAnchorKeeper : public QObject
{
    Q_OBJECT

public:
    explicit TAnchorKeeper(QWidget* parent) : QObject(parent), FParent(parent)
    {
        parent->installEventFilter(this);
    }

    void Keep(QWidget* control, TAnchors anchors)
    {
        const QRect r = control->geometry();
        const QSize p = FParent->size();
        // QRect::right() is left + width - 1, hence the -1. Example: parent width 400, control at
        // x 10 with width 100 gives right() 109 and a right distance of 400 - 109 - 1 = 290.
        FEntries.insert(control, {control, anchors, r.left(), r.top(), p.width() - r.right() - 1,
                                  p.height() - r.bottom() - 1, r.width(), r.height()});
    }

    // Records every kept control's present distances again.
    void Refresh()
    {
        // Iterates a copy of the values, because Keep writes into FEntries while the loop runs.
        for (const TEntry& e : QList<TEntry>(FEntries.values()))
            if (e.Control != nullptr && e.Control->parentWidget() == FParent)
                Keep(e.Control.data(), e.Anchors);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == FParent && event->type() == QEvent::Resize)
            Apply();
        // Returns false so that the parent still handles its own resize.
        return false;
    }

private:
    struct TEntry
    {
        QPointer<QWidget> Control;
        TAnchors Anchors;
        int Left, Top, Right, Bottom, Width, Height;
    };

    void Apply()
    {
        const QSize p = FParent->size();
        for (auto it = FEntries.begin(); it != FEntries.end();) {
            const TEntry& e = it.value();
            QWidget* control = e.Control.data();
            // A deleted control leaves its QPointer null, and a reparented one no longer belongs
            // here; either entry is erased for good.
            if (control == nullptr || control->parentWidget() != FParent) {
                it = FEntries.erase(it);
                continue;
            }
            QRect r = control->geometry();
            if (e.Anchors.testFlag(akRight)) {
                // Example: Left 10 and Right 290, then the parent grows to 500; a control anchored
                // left and right gets width 500 - 10 - 290 = 200 at x 500 - 290 - 200 = 10.
                const int width = e.Anchors.testFlag(akLeft) ? p.width() - e.Left - e.Right : e.Width;
                r.setRect(p.width() - e.Right - width, r.top(), width, r.height());
            }
            if (e.Anchors.testFlag(akBottom)) {
                const int height = e.Anchors.testFlag(akTop) ? p.height() - e.Top - e.Bottom : e.Height;
                r.setRect(r.left(), p.height() - e.Bottom - height, r.width(), height);
            }
            control->setGeometry(r);
            ++it;
        }
    }

    QWidget* FParent;
    // Keyed by the control, so calling Keep again for the same control replaces its entry instead
    // of adding one.
    QHash<QWidget*, TEntry> FEntries;
};

} // namespace

void SetAnchors(QWidget* control, TAnchors anchors)
{
    // A keeper of an earlier parent drops the control on its next resize.
    QWidget* parent = control->parentWidget();
    // Searches direct children only, so a keeper belonging to a nested widget is never reused for
    // this parent.
    auto* keeper = parent->findChild<TAnchorKeeper*>(QString(), Qt::FindDirectChildrenOnly);
    if (keeper == nullptr)
        keeper = new TAnchorKeeper(parent);
    keeper->Keep(control, anchors);
}

void RefreshAnchors(QWidget* parent)
{
    for (auto* keeper : parent->findChildren<TAnchorKeeper*>())
        keeper->Refresh();
}

#include "KZAnchors.moc"
