/*
 * Tests SetAnchors, which keeps a child at fixed distances from the anchored edges of its parent
 * as the parent resizes. Anchoring two opposite edges stretches the child, while anchoring one
 * keeps its size on that axis. A child that is anchored again after a move to another parent
 * follows only the new parent.
 */
#include "foundation/ui/KZAnchors.h"

#include <QWidget>
#include <gtest/gtest.h>

TEST(KZAnchors, ControlsKeepTheirDistancesToTheAnchoredEdges)
{
    struct TCase
    {
        TAnchors Anchors;
        QRect After; // child placed at (10, 20, 50, 30) in a 200 x 100 parent, which grows to 300 x 160
    };
    // Worked example with akRight: the right margin is 200 - 60 = 140, so at width 300 x becomes
    // 300 - 140 - 50 = 110. With akBottom the bottom margin is 50, so at height 160 y becomes 160
    // - 50 - 30 = 80.
    const TCase cases[] = {
        {akLeft | akTop, QRect(10, 20, 50, 30)},
        {akRight | akTop, QRect(110, 20, 50, 30)},
        {akLeft | akRight | akTop, QRect(10, 20, 150, 30)},
        {akLeft | akBottom, QRect(10, 80, 50, 30)},
        {akLeft | akTop | akBottom, QRect(10, 20, 50, 90)},
        {akLeft | akRight | akBottom, QRect(10, 80, 150, 30)},
        {akAll, QRect(10, 20, 150, 90)},
    };
    for (const TCase& c : cases) {
        QWidget parent;
        parent.resize(200, 100);
        auto* child = new QWidget(&parent);
        child->setGeometry(10, 20, 50, 30);
        SetAnchors(child, c.Anchors);
        parent.resize(300, 160);
        parent.show(); // delivers the pending resize
        EXPECT_EQ(child->geometry(), c.After) << c.Anchors.toInt();
        // Shrinking back restores the first rect, so the distances are kept rather than grown on
        // each resize.
        parent.resize(200, 100);
        EXPECT_EQ(child->geometry(), QRect(10, 20, 50, 30)) << c.Anchors.toInt();
    }
}

TEST(KZAnchors, AControlMovedToAnotherParentFollowsOnlyTheNewOne)
{
    QWidget first;
    QWidget second;
    first.resize(200, 100);
    second.resize(200, 100);
    first.show();
    second.show();
    auto* child = new QWidget(&first);
    child->setGeometry(10, 20, 50, 30);
    SetAnchors(child, akAll);
    // After the move the child is anchored only to the top left. Resizing either parent must leave
    // it at 0,0,100,50.
    child->setParent(&second);
    child->setGeometry(0, 0, 100, 50);
    SetAnchors(child, akLeft | akTop);
    first.resize(400, 400);
    EXPECT_EQ(child->geometry(), QRect(0, 0, 100, 50));
    second.resize(400, 400);
    EXPECT_EQ(child->geometry(), QRect(0, 0, 100, 50));
}
