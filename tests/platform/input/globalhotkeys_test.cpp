/*
 * Drives the hot key registry with synthetic key presses on an X display and checks which
 * registered ids fire. The fixture's tests register Mac key codes and flags under an id, press the
 * matching X chord, wait, and compare the ids gathered by the callback. Registrations belong to
 * static functions rather than to the fixture, so they outlast a test unless removed. The mapping
 * test at the end checks the translation from Mac codes to X keysyms and modifier masks without
 * pressing anything.
 */
#include "platform/input/globalhotkeys.h"
#include "testsupport.h"
#include "xtestinput.h"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

using qv::GlobalHotKeys;

namespace {

// Single bits, combined with OR: Shift is 1 << 17, Option 1 << 19 and Command 1 << 20.
constexpr qint64 kShift = 131072;
constexpr qint64 kOption = 524288;
constexpr qint64 kCommand = 1048576;
constexpr int kMacKey6 = 22;
constexpr int kMacKeyU = 32;

class GlobalHotKeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display";
        ASSERT_TRUE(input.isValid());
    }
    // The callbacks hold a pointer to this fixture, so both ids must go before it is destroyed.
    // This also runs after a skipped or failed test, when an id may not be registered.
    void TearDown() override
    {
        GlobalHotKeys::unregisterHotKey(QStringLiteral("values.a"));
        GlobalHotKeys::unregisterHotKey(QStringLiteral("values.b"));
    }

    bool registerKey(const QString &id, int keyCode, qint64 flags, QString *error = nullptr)
    {
        return GlobalHotKeys::registerHotKey(
            id, keyCode, flags, [this](const QString &fired) { this->fired.append(fired); }, error);
    }

    qvtest::XTestInput input;
    QStringList fired;
};

// X compares a key grab's modifiers exactly and counts Caps Lock and Num Lock among them, so a
// grab for Control+Shift alone would miss presses made while a lock is on.
TEST_F(GlobalHotKeysTest, FiresWhateverLockIsOn)
{
    ASSERT_TRUE(registerKey(QStringLiteral("values.a"), kMacKey6, kShift | kCommand));
    // None, Caps Lock, Num Lock, both.
    const QList<QList<unsigned long>> locks
        = {{}, {XK_Caps_Lock}, {XK_Num_Lock}, {XK_Caps_Lock, XK_Num_Lock}};
    for (const auto &lock : locks) {
        fired.clear();
        for (const unsigned long key : lock)
            input.key(key); // on
        input.chord({XK_Control_L, XK_Shift_L}, XK_6);
        EXPECT_TRUE(qvtest::waitUntil([&] { return !fired.isEmpty(); }, 10000))
            << "locks on: " << lock.size();
        // A lock left on would carry over into the next round and later tests.
        for (const unsigned long key : lock)
            input.key(key); // off again
        EXPECT_EQ(fired, QStringList{QStringLiteral("values.a")});
    }
}

TEST_F(GlobalHotKeysTest, OnlyTheMatchingCombinationFiresAndUnregisteredKeysStaySilent)
{
    ASSERT_TRUE(registerKey(QStringLiteral("values.a"), kMacKey6, kShift | kCommand));
    ASSERT_TRUE(registerKey(QStringLiteral("values.b"), kMacKeyU, kOption));
    input.chord({XK_Control_L}, XK_6); // Shift missing: not the hot key
    GlobalHotKeys::unregisterHotKey(QStringLiteral("values.a"));
    input.chord({XK_Control_L, XK_Shift_L}, XK_6); // no longer registered
    GlobalHotKeys::suspendAll();
    input.chord({XK_Alt_L}, XK_u); // suspended
    GlobalHotKeys::resumeAll();
    // This press must fire, so its arrival marks the end of the wait for the silent ones before
    // it.
    input.chord({XK_Alt_L}, XK_u);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !fired.isEmpty(); }, 10000));
    // The X server delivers in order: nothing before the last press came through.
    qvtest::spin(50);
    EXPECT_EQ(fired, QStringList{QStringLiteral("values.b")});
}

// A second X connection plays the other program, because a grab conflicts only between different
// clients.
TEST_F(GlobalHotKeysTest, ACombinationAnotherProgramHoldsIsReportedAndCanBeTakenLater)
{
    Display *other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode code = XKeysymToKeycode(other, XK_u);
    XGrabKey(other, code, ControlMask | ShiftMask, DefaultRootWindow(other), True, GrabModeAsync,
             GrabModeAsync);
    // Xlib buffers requests; without this round trip the registration below could reach the server
    // before the grab.
    XSync(other, False);

    QString error;
    EXPECT_FALSE(registerKey(QStringLiteral("values.a"), kMacKeyU, kShift | kCommand, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("another program")));
    EXPECT_EQ(GlobalHotKeys::failure(QStringLiteral("values.a")), error);
    EXPECT_FALSE(GlobalHotKeys::isRegistered(QStringLiteral("values.a")));

    XUngrabKey(other, code, ControlMask | ShiftMask, DefaultRootWindow(other));
    XCloseDisplay(other);
    ASSERT_TRUE(registerKey(QStringLiteral("values.a"), kMacKeyU, kShift | kCommand));
    // A successful registration clears the failure kept for that id.
    EXPECT_FALSE(GlobalHotKeys::failure(QStringLiteral("values.a")).has_value());
    input.chord({XK_Control_L, XK_Shift_L}, XK_u);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !fired.isEmpty(); }, 10000));
}

TEST(GlobalHotKeysMapping, StoredKeysMapToThisKeyboard)
{
    struct Case
    {
        int macKeyCode;
        // Sums of flag bits: 1179648 is 1048576 + 131072, Command and Shift, and maps to Control
        // and Shift; 786432 is 524288 + 262144, where Option gives Mod1 and Control gives Mod4.
        qint64 flags;
        unsigned long keysym;
        unsigned int mask;
    } cases[] = {
        {22, 1179648, XK_6, ShiftMask | ControlMask}, // Shift-Command-6
        {32, 786432, XK_u, Mod4Mask | Mod1Mask}, // Control-Option-U
        {2, 524288, XK_d, Mod1Mask}, // Option-D
        {97, 0, XK_F6, 0},
        {90, 0, XK_F20, 0},
        {29, 1179648, XK_0, ShiftMask | ControlMask},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(GlobalHotKeys::keysymForMacKeyCode(c.macKeyCode), c.keysym) << c.macKeyCode;
        EXPECT_EQ(GlobalHotKeys::xModifiersForMacFlags(c.flags), c.mask) << c.flags;
    }
    EXPECT_EQ(GlobalHotKeys::keysymForMacKeyCode(10), 0UL); // no such key here
}

} // namespace
