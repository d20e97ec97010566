#pragma once

// QVAccountViewController: the "Account" pane of the preferences window ("AccountPreferences").
// It shows the signed-in user's avatar, name, e-mail address and the current workspace's storage
// use, links to the personal and workspace settings pages of the web service (opened signed in),
// and a sign-out button. It fills itself each time it is shown and whenever the user record is
// fetched again ("userInfoUpdated").

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AvatarView;
class CursorButton;
class CustomButton;
class QLabel;
class QVProgressIndicator;

class QVAccountViewController : public QWidget
{
    Q_OBJECT

public:
    explicit QVAccountViewController(QWidget *parent = nullptr);
    ~QVAccountViewController() override;

    // ---- The pane's description for the preferences window --------------------------------
    static QString viewIdentifier() { return QStringLiteral("AccountPreferences"); }
    static QImage toolbarItemImage();
    static QString toolbarItemLabel();
    static constexpr bool hasResizableWidth = false;
    static constexpr bool hasResizableHeight = false;

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

    // Fills avatar, name, address and storage from the user-info facade.
    void populateUIValues();

    // ---- Actions -----------------------------------------------------------------------------
    void signOut();
    void avatarHandler();
    void settingsClicked();
    void visitAdminConsole();

    // Closes the window that hosts the pane; by default its top-level window is hidden.
    std::function<void()> orderOutWindow;

    AvatarView *avatarView = nullptr;
    QVProgressIndicator *progressIndicator = nullptr;
    CustomButton *buttonSignout = nullptr;
    CursorButton *settingsButton = nullptr;
    CursorButton *consoleButton = nullptr;
    QLabel *nameLabel = nullptr;
    QLabel *emailLabel = nullptr;
    QLabel *storageLabel = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void closeWindow();

    bool m_enabled = true;
    std::optional<quint64> m_userInfoObservor;
};
