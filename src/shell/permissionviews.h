#pragma once

// The content of the permission window: the application icon, a title, a sentence and a card
// with one row per permission. Each row shows its image, its title and, at the right, its status:
// "Enabled" with a tick, or a button ("Enable", "Open Settings", "Relaunch"). The views hold no
// state of their own; they redraw whenever the model changes.

#include "shell/permissiononboarding.h"

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

// The capsule button of a row.
class PermissionCapsuleButton : public QPushButton
{
    Q_OBJECT
public:
    explicit PermissionCapsuleButton(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class PermissionRowView : public QWidget
{
    Q_OBJECT
public:
    PermissionRowView(PermissionRow row, std::optional<PermissionStatus> status,
                      std::function<void()> onAction, QWidget *parent = nullptr);

    PermissionRow row() const { return m_row; }
    std::optional<PermissionStatus> status() const { return m_status; }
    // The button's word, or none when the row shows "Enabled" or nothing.
    std::optional<QString> buttonText() const;
    bool showsEnabled() const;
    QPushButton *button() const { return m_button; }

    // The word of the button for a row and status ("Enable", "Open Settings", "Relaunch").
    static std::optional<QString> buttonWord(PermissionRow row,
                                             std::optional<PermissionStatus> status);

private:
    PermissionRow m_row;
    std::optional<PermissionStatus> m_status;
    QPushButton *m_button = nullptr;
    QLabel *m_enabledLabel = nullptr;
};

class PermissionOnboardingView : public QWidget
{
    Q_OBJECT
public:
    PermissionOnboardingView(PermissionOnboardingModel *model,
                             std::function<void(PermissionRow)> onAction,
                             QWidget *parent = nullptr);

    QList<PermissionRowView *> rowViews() const;
    PermissionRowView *rowView(PermissionRow row) const;
    int dividerCount() const;

    // The dynamic colours of the card, for the light or dark appearance.
    struct Colours
    {
        QColor cardFill, outline, divider, iconTint, buttonFill;
    };
    static Colours colours(bool dark);
    static bool isDark(const QWidget *widget);

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();

    QPointer<PermissionOnboardingModel> m_model;
    std::function<void(PermissionRow)> m_onAction;
    QWidget *m_card = nullptr;
    QVBoxLayout *m_cardLayout = nullptr;
    int m_dividers = 0;
};
