/*
 * Checks the version, system and user-agent texts of DataHelper, giving the version and system
 * parsers fixed input so that their results do not depend on the machine.
 */
#include "core/datahelper.h"
#include "testsupport.h"

TEST(Identity, VersionJoinsWhatIsPresent)
{
    EXPECT_EQ(DataHelper::appVersionFrom(QStringLiteral("2.5"), QStringLiteral("731")),
              QStringLiteral("2.5-731"));
    EXPECT_EQ(DataHelper::appVersionFrom(QStringLiteral("2.5"), std::nullopt),
              QStringLiteral("2.5"));
    EXPECT_EQ(DataHelper::appVersionFrom(std::nullopt, QStringLiteral("731")),
              QStringLiteral("731"));
    EXPECT_EQ(DataHelper::appVersionFrom(std::nullopt, std::nullopt), QString());
    EXPECT_EQ(DataHelper::appVersion(), QStringLiteral("1.0.0"));
}

TEST(Identity, SystemTextFromOsRelease)
{
    // NAME and VERSION_ID are joined with a space, PRETTY_NAME alone also serves, and empty text
    // gives "Linux". An escape loses its backslash and keeps its letter: the written \r\n between
    // 1 and 2 ends up as "1rn2", so no line break gets in.
    const struct
    {
        const char *text;
        const char *expected;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12"},
        {"NAME=Fedora\nVERSION_ID=40\n", "Fedora 40"},
        {"# comment\nNAME='Arch Linux'\nBUILD_ID=rolling\n", "Arch Linux"},
        {"PRETTY_NAME=\"Some OS\"\n", "Some OS"},
        {"NAME=\"Say \\\"hi\\\"\"\nVERSION_ID=\"1\\r\\n2\"\n", "Say \"hi\" 1rn2"},
        {"NAME=\"Evil\x01\x1f\tName\"\n", "Evil Name"},
        {"", "Linux"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DataHelper::osVersionFromOsRelease(c.text), QString::fromUtf8(c.expected))
            << c.text;
}

TEST(Identity, UserAgentShape)
{
    // The system part differs between machines, so the expected text takes it from osVersion()
    // itself.
    EXPECT_EQ(DataHelper::userAgent(),
              QStringLiteral("Quorvella/1.0.0 (Enterprise) ") + DataHelper::osVersion());
    EXPECT_FALSE(DataHelper::osVersion().isEmpty());
    for (const QChar c : DataHelper::userAgent())
        EXPECT_TRUE(c.isPrint());
}
