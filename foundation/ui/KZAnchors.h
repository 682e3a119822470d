#pragma once

#include <QFlags>

class QWidget;

// Edges of its parent to which a control keeps its distance when the parent is resized.
// A control anchored on two opposite edges stretches; one anchored only right or bottom moves.
enum TAnchorKind
{
    akLeft = 1,
    akTop = 2,
    akRight = 4,
    akBottom = 8,
};
Q_DECLARE_FLAGS(TAnchors, TAnchorKind)
Q_DECLARE_OPERATORS_FOR_FLAGS(TAnchors)

inline constexpr TAnchors akAll = TAnchors(akLeft | akTop | akRight | akBottom);

// Records the control's present distances to its parent's edges and keeps the anchored ones from
// now on. Call it again after moving the control or giving it another parent.
void SetAnchors(QWidget* control, TAnchors anchors);
// Records the present distances of every anchored control in parent and in its children again,
// after the whole form was scaled.
void RefreshAnchors(QWidget* parent);
