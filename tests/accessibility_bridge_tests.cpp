// The lamps' announcements, in process through QAccessible: Qt passes change
// events on only while an accessibility bridge is active, so this runs on an
// X display with the AT-SPI bridge switched on (tests/on-accessibility-bus),
// not offscreen.

#include "tests/fixtures/WindowControl.h"
#include "tests/fixtures/WindowOnSlave.h"
#include "ui/TCheckListBox.h"

#include <QAccessible>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

// The lamps' checked changes as the update handler receives them: which lamp,
// and whether it reads on afterwards.
std::vector<std::pair<QString, bool>> lampEvents;
void recordLampEvent(QAccessibleEvent* event) {
    auto* lamp = qobject_cast<TShape*>(event->object());
    if (event->type() != QAccessible::StateChanged || !lamp)
        return;
    if (static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().checked)
        lampEvents.emplace_back(lamp->objectName(),
                                QAccessible::queryAccessibleInterface(lamp)->state().checked);
}

class LampEventTest : public WindowOnSlaveTest {
protected:
    QAccessible::UpdateHandler bridgeHandler = nullptr;
    void SetUp() override {
        WindowOnSlaveTest::SetUp();
        ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
            << "no active accessibility bridge";
        lampEvents.clear();
        bridgeHandler = QAccessible::installUpdateHandler(recordLampEvent);
    }
    void TearDown() override {
        QAccessible::installUpdateHandler(bridgeHandler);
        WindowOnSlaveTest::TearDown();
    }
};

using Events = std::vector<std::pair<QString, bool>>;

TEST_F(LampEventTest, ALampWhoseBitChangesSaysSo) {
    form->show();
    form->BitBtn8Click(); // DI 5, DO 3: from no reading, the lit ones change
    ASSERT_TRUE(readShown());
    EXPECT_EQ(lampEvents,
              (Events{{"Shape1", true}, {"Shape3", true}, {"Shape5", true}, {"Shape6", true}}));

    // A write of DO 4 and its refresh: the DO lamps whose bit changed say so,
    // the others keep still.
    lampEvents.clear();
    auto* list = control<TCheckListBox>(*form, "CheckListBox1");
    for (int i = 0; i < 4; ++i)
        list->setChecked(i, i == 2);
    form->CheckListBox1Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid()->Cells(2, 2) == "4"; }, 5000));
    EXPECT_EQ(lampEvents, (Events{{"Shape5", false}, {"Shape6", false}, {"Shape7", true}}));

    lampEvents.clear();
    form->BitBtn8Click(); // the same values again
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid()->Cells(2, 2) == ""; }, 5000));
    ASSERT_TRUE(readShown());
    EXPECT_TRUE(lampEvents.empty());
}

} // namespace
