// A question in a box that nothing waits for: the call returns with the box on screen and no
// other window held, only the box's own buttons answer it, and an answer that comes after its
// owner is gone goes nowhere.

#include "core/questionbox.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

TEST(QuestionBox, OnlyItsButtonsAnswerItAndOnlyWhileItsOwnerLives)
{
    enum class Act { click, escape, ownerGone, windowGone };
    struct Case
    {
        const char *what;
        bool inOwnersWindow;
        Act act;
        std::optional<QString> answer; // the answering button's text; none for no answer
    };
    const Case cases[] = {
        {"its button", false, Act::click, QStringLiteral("Retry")},
        {"Escape, which is its Cancel", false, Act::escape, QStringLiteral("Cancel")},
        {"its button in its owner's window", true, Act::click, QStringLiteral("Retry")},
        {"its button after its owner went", false, Act::ownerGone, std::nullopt},
        {"the window it belongs to closed under it", true, Act::windowGone, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto owner = std::make_unique<QWidget>();
        owner->show();
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvella"),
                                    QStringLiteral("Upload Failed"), QMessageBox::NoButton,
                                    c.inOwnersWindow ? owner.get() : nullptr);
        QPushButton *retry = box->addButton(QStringLiteral("Retry"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        const QPointer<QMessageBox> shown(box);
        std::optional<QString> answer;
        int answers = 0;
        QuestionBox::ask(box, owner.get(), [&](QAbstractButton *clicked) {
            ++answers;
            answer = clicked ? clicked->text() : QString();
        });
        ASSERT_TRUE(box->isVisible());
        if (!c.inOwnersWindow) {
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr)
                << "a box of its own holds the program's other windows";
        }
        switch (c.act) {
        case Act::click:
            retry->click();
            break;
        case Act::escape:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case Act::ownerGone:
            owner.reset();
            retry->click();
            break;
        case Act::windowGone:
            owner.reset();
            break;
        }
        // (No event loop runs here to delete what is deleted later.)
        EXPECT_TRUE(qvtest::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return shown.isNull();
        })) << "the box stays";
        EXPECT_EQ(answer, c.answer);
        EXPECT_LE(answers, 1);
    }
}
