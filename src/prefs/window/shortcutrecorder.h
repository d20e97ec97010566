#pragma once

// A control that records a key combination: click it, type the combination, and it shows the
// combination and writes it into its setting as the dictionary the hot keys read ("keyCode" a Mac
// virtual key code, "modifierFlags" the Mac modifier bits, "characters",
// "charactersIgnoringModifiers"). Esc ends recording without a change; Backspace or Delete clears
// the combination. The row's owner decides, through the hooks, whether a recording may start and
// whether a combination is accepted.

#include <QPushButton>
#include <QVariantMap>

#include <functional>
#include <optional>

class ShortcutRecorder : public QPushButton
{
    Q_OBJECT

public:
    struct Hooks
    {
        // Asked before a recording starts; false refuses it.
        std::function<bool(ShortcutRecorder *)> mayBeginRecording;
        std::function<void(ShortcutRecorder *)> didEndRecording;
        // Asked for a combination the modifier rules allow; false refuses it (the value stays).
        std::function<bool(ShortcutRecorder *, int keyCode, qint64 flags)> mayRecord;
        // Asked for a combination the modifier rules refuse; true accepts it all the same.
        std::function<bool(ShortcutRecorder *, int keyCode, qint64 flags)> acceptsUnconditionally;
    };

    explicit ShortcutRecorder(QWidget *parent = nullptr);
    ~ShortcutRecorder() override;

    // Shows the setting's combination and writes every change into it.
    void bindToSetting(const QString &key);
    QString settingKey() const { return m_key; }

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    bool hasHooks() const { return static_cast<bool>(m_hooks.mayRecord); }

    // Mac modifier bits: a combination needs all the required ones and none outside the allowed
    // ones, and at least one unless an empty set is allowed.
    void setAllowedModifiers(qint64 flags) { m_allowed = flags; }
    void setRequiredModifiers(qint64 flags) { m_required = flags; }
    void setAllowsEmptyModifiers(bool allows) { m_allowsEmpty = allows; }
    qint64 allowedModifiers() const { return m_allowed; }
    qint64 requiredModifiers() const { return m_required; }

    // The combination shown, or none.
    std::optional<QVariantMap> value() const { return m_value; }
    bool isRecording() const { return m_recording; }
    void beginRecording();
    void endRecording();

    // The Mac virtual key code of a Qt key (keypad keys carry Qt::KeypadModifier), or none; the
    // Mac modifier bits of Qt modifiers (Ctrl is Command, Alt is Option, Super is Control).
    static std::optional<int> macKeyCode(int qtKey, Qt::KeyboardModifiers modifiers);
    static qint64 macFlags(Qt::KeyboardModifiers modifiers);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void readSetting();
    void updateText();
    void store(const std::optional<QVariantMap> &value);

    QString m_key;
    Hooks m_hooks;
    std::optional<QVariantMap> m_value;
    qint64 m_allowed = 0;
    qint64 m_required = 0;
    bool m_allowsEmpty = false;
    bool m_recording = false;
    QMetaObject::Connection m_settingConnection;
};
