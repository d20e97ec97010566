// A settings file damaged on disk: every readable key survives, the damaged ones read as missing,
// and the file itself is kept aside.

#include "platform/foundation/userdefaults.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ostream>

using namespace qv;

namespace {

struct DamageCase
{
    const char *name;
    QByteArray text;
    QStringList kept; // keys read with their values
    QStringList dropped; // keys that read as missing
};

void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.name;
}

const QByteArray kWhole = R"({
    "appearance": {"s": "Dark Mode"},
    "defaultscleaned": {"b": true},
    "launchcount": {"i": "12"},
    "hotkeys": {"m": {"capture": {"a": [{"s": "Ctrl"}, {"i": "4"}]}}},
    "uploadaction": {"i": "3"}
})";

class SettingsDamage : public ::testing::TestWithParam<DamageCase>
{
};

TEST_P(SettingsDamage, ReadableKeysSurviveAndTheFileIsKeptAside)
{
    const DamageCase &c = GetParam();
    const QString folder = qvtest::testHome() + QStringLiteral("/damage-") + QLatin1String(c.name);
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/settings.json");
    qvtest::writeFile(path, c.text);

    UserDefaults d(path);
    const UserDefaults::Damage damage = d.loadDamage();
    ASSERT_TRUE(damage.damaged);
    EXPECT_FALSE(damage.reason.isEmpty());
    for (const QString &key : c.kept)
        EXPECT_TRUE(d.hasStoredValue(key)) << key.toStdString();
    for (const QString &key : c.dropped)
        EXPECT_FALSE(d.hasStoredValue(key)) << key.toStdString();
    EXPECT_EQ(damage.keptKeys, c.kept.size());

    // The damaged bytes are kept as they were, beside the file.
    ASSERT_TRUE(damage.movedTo.startsWith(path + QStringLiteral(".damaged-")));
    QFile aside(damage.movedTo);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), c.text);

    // The readable values are written back whole; the next start finds nothing damaged.
    ASSERT_TRUE(d.synchronize());
    UserDefaults again(path);
    EXPECT_FALSE(again.loadDamage().damaged);
    EXPECT_EQ(again.storedValues(), d.storedValues());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsDamage,
    ::testing::Values(
        // Cut off in the middle of the fourth key: the three before it are whole.
        DamageCase{"cutoff",
                   kWhole.left(kWhole.indexOf("\"capture\"") + 12),
                   {"appearance", "defaultscleaned", "launchcount"},
                   {"hotkeys", "uploadaction"}},
        DamageCase{"text_as_number",
                   R"({"appearance": {"s": 12345}, "defaultscleaned": {"b": true}})",
                   {"defaultscleaned"},
                   {"appearance"}},
        DamageCase{"bool_as_text",
                   R"({"defaultscleaned": {"b": "yes"}, "appearance": {"s": "Dark Mode"}})",
                   {"appearance"},
                   {"defaultscleaned"}},
        DamageCase{
            "bad_list_item",
            R"({"hotkeys": {"a": [{"s": "Ctrl"}, {"i": "four"}]}, "uploadaction": {"i": "3"}})",
            {"uploadaction"},
            {"hotkeys"}},
        DamageCase{"array_at_top", R"([{"s": "x"}, 1, 2])", {}, {}},
        DamageCase{"not_json", QByteArray("\x00\x01garbage\xff", 11), {}, {}}),
    [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

// A settings file that is there but cannot be opened (here a folder in its place) is damaged,
// not missing: missing would make the start look like the first one.
TEST(SettingsDamage, AFileThatCannotBeOpenedIsDamagedAndMovedAside)
{
    const QString path = qvtest::testHome() + QStringLiteral("/unopenable/settings.json");
    ASSERT_TRUE(QDir().mkpath(path));
    UserDefaults d(path);
    const UserDefaults::Damage damage = d.loadDamage();
    EXPECT_TRUE(damage.damaged);
    EXPECT_TRUE(damage.reason.startsWith(QStringLiteral("cannot be opened")))
        << damage.reason.toStdString();
    ASSERT_FALSE(damage.movedTo.isEmpty());
    EXPECT_TRUE(QFileInfo(damage.movedTo).isDir());
    d.setString(QStringLiteral("appearance"), QStringLiteral("Dark Mode"));
    ASSERT_TRUE(d.synchronize());
    EXPECT_FALSE(UserDefaults(path).loadDamage().damaged);
}

TEST(SettingsDamage, AWholeFileIsNotDamaged)
{
    const QString path = qvtest::testHome() + QStringLiteral("/whole/settings.json");
    qvtest::writeFile(path, kWhole);
    UserDefaults d(path);
    EXPECT_FALSE(d.loadDamage().damaged);
    EXPECT_EQ(d.storedValues().size(), 5);
    EXPECT_EQ(d.stringForKey(QStringLiteral("appearance")), QStringLiteral("Dark Mode"));
    EXPECT_EQ(QDir(qvtest::testHome() + QStringLiteral("/whole")).entryList(QDir::Files).size(), 1);
}

} // namespace
