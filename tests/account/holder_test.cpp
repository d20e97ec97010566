// The record holder: installing a record, the current workspace, notices, limits, the stored
// copy, and the completion step of a user-details request.
#include "account/userinfoviewmodel.h"
#include "core/datahelper.h"
#include "platform/foundation/userdefaults.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

// The name and path are made from the id, so tests can tell workspaces apart by id alone. Without
// isDefault the flag stays absent, which is not the same as false.
UserInfoModel::Workspace workspace(const QString &id, std::optional<bool> isDefault = {})
{
    UserInfoModel::Workspace w;
    w.id = id;
    w.name = id;
    w.path = QStringLiteral("/w/") + id;
    w.isDefault = isDefault;
    return w;
}

// Without a workspace id the notice is meant for the whole account; with one, for that workspace
// only.
UserInfoModel::Notification notice(const QString &id, std::optional<QString> workspaceId)
{
    UserInfoModel::Notification n;
    n.id = id;
    n.type = QStringLiteral("info");
    n.workspaceId = std::move(workspaceId);
    return n;
}

struct Completed
{
    int calls = 0;
    UserInfoViewModelPtr holder;
    std::optional<AccountError> error;
};

// The closure refers to `c`, so `c` has to outlive the request; the tests wait for the call before
// leaving its scope.
UserInfoViewModel::Completion into(Completed &c)
{
    return [&c](const UserInfoViewModelPtr &h, const std::optional<AccountError> &e) {
        ++c.calls;
        c.holder = h;
        c.error = e;
    };
}

auto &defaults()
{
    return qv::UserDefaults::standard();
}

} // namespace

TEST(UserRecordHolder, EmptyHolderAnswersDefaults)
{
    const auto holder = UserInfoViewModel::create();
    DataHelper::setWorkspaceId(QStringLiteral("stale"));
    EXPECT_FALSE(holder->currentWorkspace());
    EXPECT_FALSE(DataHelper::workspaceId()); // a read without a record clears it
    EXPECT_FALSE(holder->workspaceNotification());
    EXPECT_FALSE(holder->email());
    // Validation is asked for only by a record that says so, so an empty holder does not report an
    // unconfirmed address.
    EXPECT_TRUE(holder->isEmailValidated());
    EXPECT_EQ(holder->timezoneDescription(), QStringLiteral("GMT (+5)"));
    EXPECT_FALSE(holder->uploadLimits());
    EXPECT_FALSE(holder->userAvatar());
}

// Follows the choice through its steps: the stored id if the record has it, else the workspace
// marked default, else the first, else none. The read also corrects the stored id, as the checks
// for w1 and for the empty list show, so it is not a plain getter.
TEST(UserRecordHolder, CurrentWorkspaceFallsBackAndLeavesItsId)
{
    const auto holder = UserInfoViewModel::create();
    UserInfoModel user;
    user.workspaces = QList{workspace(QStringLiteral("w1"), true), workspace(QStringLiteral("w2"))};
    holder->setModel(user);

    DataHelper::setWorkspaceId(QStringLiteral("w2"));
    EXPECT_EQ(holder->currentWorkspace()->id, QStringLiteral("w2"));
    DataHelper::setWorkspaceId(QStringLiteral("gone"));
    EXPECT_EQ(holder->currentWorkspace()->id, QStringLiteral("w1"));
    EXPECT_EQ(DataHelper::workspaceId(), QStringLiteral("w1"));

    // Neither is marked default and no id is stored, so list order decides.
    user.workspaces = QList{workspace(QStringLiteral("a")), workspace(QStringLiteral("b"))};
    holder->setModel(user);
    DataHelper::setWorkspaceId(std::nullopt);
    EXPECT_EQ(holder->currentWorkspace()->id, QStringLiteral("a"));

    user.workspaces = QList<UserInfoModel::Workspace>{};
    holder->setModel(user);
    EXPECT_FALSE(holder->currentWorkspace());
    EXPECT_FALSE(DataHelper::workspaceId());
}

// The list starts with the notice for B, but the current workspace is A: the account-wide notice
// is offered first, then the one for A, and the one for B not at all. A removal takes out the
// notice currently offered, not the first in the list.
TEST(UserRecordHolder, NoticesForTheAccountComeFirstAndAreRemovedInPlace)
{
    const auto holder = UserInfoViewModel::create();
    UserInfoModel user;
    user.workspaces = QList{workspace(QStringLiteral("A"), true), workspace(QStringLiteral("B"))};
    user.notifications = QList{notice(QStringLiteral("forB"), QStringLiteral("B")),
                               notice(QStringLiteral("all"), std::nullopt),
                               notice(QStringLiteral("forA"), QStringLiteral("A"))};
    holder->setModel(user);
    DataHelper::setWorkspaceId(QStringLiteral("A"));
    // A marker in place of the stored record, put there after setModel; if a removal wrote the
    // record back, the marker would be gone.
    defaults().setObject(QStringLiteral("user"), QVariantMap{{QStringLiteral("kept"), 1}});

    EXPECT_EQ(holder->workspaceNotification()->id, QStringLiteral("all"));
    holder->removeWorkspaceNotification();
    EXPECT_EQ(holder->workspaceNotification()->id, QStringLiteral("forA"));
    holder->removeWorkspaceNotification();
    EXPECT_FALSE(holder->workspaceNotification());
    // Nothing is on offer any more, so this removal has to leave the notice for B alone.
    holder->removeWorkspaceNotification();
    ASSERT_EQ(holder->model()->notifications->size(), 1);
    EXPECT_EQ(holder->model()->notifications->first().id, QStringLiteral("forB"));
    // The stored copy is not rewritten by a removal.
    EXPECT_EQ(defaults().dictionaryForKey(QStringLiteral("user")),
              (QVariantMap{{QStringLiteral("kept"), 1}}));
}

TEST(UserRecordHolder, LimitsSettingAndTimeZoneFromTheRecord)
{
    const auto holder = UserInfoViewModel::create();
    UserInfoModel user;
    // The map is present but lacks "part_size", so the part limit falls back to 5 * 1024 * 1024 =
    // 5242880. The absent maximum falls back to 100 * 1024 * 1024 = 104857600.
    user.multipartUpload = QMap<QString, quint64>{{QStringLiteral("other"), 1}};
    user.shortUrl = false;
    holder->setModel(user);
    EXPECT_EQ(holder->uploadLimits(),
              (UserInfoViewModel::UploadLimits{5242880, 5242880, 104857600}));
    // A false setting is stored as false; an absent one removes the key, as checked further down.
    EXPECT_EQ(defaults().object(QStringLiteral("short_url")), QVariant(false));

    user.directUploadSize = 10;
    user.multipartUpload = QMap<QString, quint64>{{QStringLiteral("part_size"), 20}};
    user.maxUploadSize = 30;
    user.shortUrl.reset();
    user.timezone = UserInfoModel::Timezone{std::nullopt, std::nullopt, QStringLiteral("Paris"),
                                            QStringLiteral("+1")};
    holder->setModel(user);
    // The limits come from three places in the record: 10 from the direct size, 20 from
    // "part_size" and 30 from the maximum size.
    EXPECT_EQ(holder->uploadLimits(), (UserInfoViewModel::UploadLimits{10, 20, 30}));
    EXPECT_FALSE(defaults().contains(QStringLiteral("short_url")));
    EXPECT_EQ(holder->timezoneDescription(), QStringLiteral("Paris (+1)"));

    user.requireValidation = true;
    user.email = QStringLiteral("e@x");
    holder->setModel(user);
    EXPECT_FALSE(holder->isEmailValidated());
    EXPECT_EQ(holder->email(), QStringLiteral("e@x"));
}

TEST(UserRecordHolder, AvatarIsKeptOnlyOnceItsDownloadsHaveFinished)
{
    const auto holder = UserInfoViewModel::create();
    UserInfoModel user;
    user.name = QStringLiteral("ada");
    holder->setModel(user);
    const auto first = holder->userAvatar();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), QStringLiteral("A"));
    // Without addresses there is nothing to wait for: the same avatar stays, even when the
    // name changes.
    user.name = QStringLiteral("bob");
    holder->setModel(user);
    EXPECT_EQ(holder->userAvatar(), first);

    // An address whose download has not finished makes a new avatar at every installation.
    user.avatar = QUrl(QStringLiteral("http://127.0.0.1:9/a.png"));
    holder->setModel(user);
    const auto second = holder->userAvatar();
    EXPECT_NE(second, first);
    // The same record again, so the unfinished download alone is the reason for a new avatar.
    holder->setModel(user);
    EXPECT_NE(holder->userAvatar(), second);
}

// The outcomes of persist run in turn on the same settings, so their order matters: the failed
// request has to find the key absent, before a later step writes it.
TEST(UserRecordHolder, PersistReportsOnceAndKeepsTheRecordOnFailure)
{
    const auto holder = UserInfoViewModel::create();
    UserInfoModel good;
    good.email = QStringLiteral("one@x");
    holder->setModel(good);
    defaults().removeObject(QStringLiteral("user"));

    // A request error: nothing written, nothing installed, one call with the error.
    Completed failed;
    qv::http::HttpError transfer;
    UserInfoViewModel::persist(holder, std::nullopt, WebError(transfer), into(failed));
    ASSERT_TRUE(qvtest::waitUntil([&] { return failed.calls > 0; }));
    // Leaves time for a wrong second call to arrive before the count is checked.
    qvtest::spin(30);
    EXPECT_EQ(failed.calls, 1);
    EXPECT_FALSE(failed.holder);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->domain(), qv::http::HttpError::errorDomain());
    EXPECT_EQ(holder->email(), QStringLiteral("one@x"));
    EXPECT_FALSE(defaults().contains(QStringLiteral("user")));

    // No record at all: the 1001 error.
    Completed empty;
    UserInfoViewModel::persist(holder, std::nullopt, std::nullopt, into(empty));
    ASSERT_TRUE(qvtest::waitUntil([&] { return empty.calls > 0; }));
    EXPECT_EQ(empty.error->code(), 1001);

    // A record: stored as a dictionary (with "color_code"), installed on the main thread.
    Completed ok;
    UserInfoModel next;
    next.email = QStringLiteral("two@x");
    UserInfoViewModel::persist(holder, next, std::nullopt, into(ok));
    ASSERT_TRUE(qvtest::waitUntil([&] { return ok.calls > 0; }));
    EXPECT_EQ(ok.holder, holder);
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(holder->email(), QStringLiteral("two@x"));
    const QVariantMap stored = defaults().dictionaryForKey(QStringLiteral("user"));
    EXPECT_EQ(stored.value(QStringLiteral("email")), QStringLiteral("two@x"));
    // `next` has no colour, yet the key is there: the stored form writes it as an empty text when
    // there is no colour.
    EXPECT_TRUE(stored.contains(QStringLiteral("color_code")));

    // A holder that is gone: the copy is still written and the completion called without it.
    Completed orphan;
    std::weak_ptr<UserInfoViewModel> gone;
    {
        const auto temporary = UserInfoViewModel::create();
        // Only the weak reference leaves the block, so the holder is gone before persist is
        // called.
        gone = temporary;
    }
    next.email = QStringLiteral("three@x");
    UserInfoViewModel::persist(gone, next, std::nullopt, into(orphan));
    ASSERT_TRUE(qvtest::waitUntil([&] { return orphan.calls > 0; }));
    EXPECT_FALSE(orphan.holder);
    EXPECT_FALSE(orphan.error);
    EXPECT_EQ(defaults().dictionaryForKey(QStringLiteral("user")).value(QStringLiteral("email")),
              QStringLiteral("three@x"));
}

// The initial is a text, not one character: leading spaces, digits and signs are skipped, an
// accent that follows as a separate mark stays with its letter, and upper-casing can lengthen it,
// as a sharp s gives "SS". A name without letters gives an empty text, the same as an empty or
// absent name.
TEST(UserAvatar, InitialIsTheFirstLetterUpperCased)
{
    const struct
    {
        std::optional<QString> name;
        QString initial;
    } cases[] = {
        {QStringLiteral("ada lovelace"), QStringLiteral("A")},
        {QStringLiteral("  42 -bob"), QStringLiteral("B")},
        {QStringLiteral("\u00e9lodie"), QStringLiteral("\u00c9")},
        {QStringLiteral("e\u0301lodie"), QStringLiteral("E\u0301")}, // letter with its mark
        {QStringLiteral("\u00dfa"), QStringLiteral("SS")},
        {QStringLiteral("1234 !"), QString()},
        {QString(), QString()},
        {std::nullopt, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UserAvatarViewModel::initial(c.name), c.initial)
            << c.name.value_or(QStringLiteral("<none>")).toStdString();
}
