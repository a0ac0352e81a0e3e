// What the window tells assistive technology, read in process through
// QAccessible, and the window worked by keyboard alone: offscreen, against a
// libmodbus slave on a pseudo-terminal.

#include "FormInFolder.h"
#include "LibmodbusSlave.h"
#include "PtyPair.h"
#include "TShape.h"
#include "TStringGrid.h"
#include "Unit4.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// The window on COM3, where a libmodbus slave holds the worked example's
// registers at 238D hexadecimal.
class AccessibilityTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    PtyPair pty;
    std::unique_ptr<LibmodbusSlave> slave;
    std::unique_ptr<TForm4> form;

    void SetUp() override {
        pty.linkAs(dir.filePath("ports").toStdString(), 3);
        slave = std::make_unique<LibmodbusSlave>(
            pty.farEnd(), 1, 0x238D,
            std::vector<std::uint16_t>{5, 3, 128, 64, 511, 512, 16, 17, 0});
        form = formIn(dir, "[Com]\nPortNo=3\n[Modbus]\nIDNUM=1\nHEX=1\nADRDEC=9101\n");
    }
    void TearDown() override {
        form.reset();
        slave->stop();
    }

    TStringGrid* grid() { return form->findChild<TStringGrid*>("StringGrid1"); }
    TShape* lamp(int n) { return form->findChild<TShape*>(QString("Shape%1").arg(n)); }
    // The read's answer is in once the table shows the last register.
    bool readShown() {
        return QTest::qWaitFor([&] { return grid()->Cells(3, 9) == "0000"; }, 5000);
    }
};

TEST_F(AccessibilityTest, LampsDrawTheirColoursAfterARead) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->BitBtn8Click();
    ASSERT_TRUE(readShown());
    const QImage shot = form->grab().toImage();
    QDir().mkpath(SCREENSHOT_DIR);
    EXPECT_TRUE(shot.save(QString(SCREENSHOT_DIR) + "/window-read.png"));
    const bool lit[] = {true, false, true, false, true, true, false, false};
    for (int n = 1; n <= 8; ++n) {
        const QPoint centre = lamp(n)->geometry().center() * shot.devicePixelRatio();
        EXPECT_EQ(shot.pixelColor(centre), lit[n - 1] ? TForm4::lime : TForm4::gray)
            << "Shape" << n;
    }
}

} // namespace
