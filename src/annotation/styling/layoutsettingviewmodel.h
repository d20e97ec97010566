#pragma once

// The layout of a styled screenshot (padding, inset, rounded corners, shadow, auto-balance) as
// the editor and the layout panel edit it, loaded from and written to a preset's stored row.

#include <QObject>

#include <memory>

class LayoutSetting;
class StylingContext;

// The plain value the sidebar and the layout panel keep as view state.
struct LayoutSettings
{
    double padding = 50;
    double inset = 0;
    bool autobalance = false;
    double rounded = 10;
    double shadow = 20;
};

class LayoutSettingViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double padding READ padding WRITE setPadding NOTIFY changed)
    Q_PROPERTY(double newId READ newId WRITE setNewId NOTIFY changed)
    Q_PROPERTY(double inset READ inset WRITE setInset NOTIFY changed)
    Q_PROPERTY(bool autobalance READ autobalance WRITE setAutobalance NOTIFY changed)
    Q_PROPERTY(double rounded READ rounded WRITE setRounded NOTIFY changed)
    Q_PROPERTY(double shadow READ shadow WRITE setShadow NOTIFY changed)

public:
    // The only way one is made: from a stored row.
    explicit LayoutSettingViewModel(const LayoutSetting &row, QObject *parent = nullptr);

    double defaultPadding = 50;
    bool shouldAddInset = false;

    double padding() const { return m_padding; }
    double newId() const { return m_newId; }
    double inset() const { return m_inset; }
    bool autobalance() const { return m_autobalance; }
    double rounded() const { return m_rounded; }
    double shadow() const { return m_shadow; }
    void setPadding(double v);
    void setNewId(double v);
    void setInset(double v);
    void setAutobalance(bool v);
    void setRounded(double v);
    void setShadow(double v);

    LayoutSettings values() const
    {
        return {m_padding, m_inset, m_autobalance, m_rounded, m_shadow};
    }

    // Writes the five values into the row (padding, inset, rounded, shadow, autobalance); the
    // caller saves.
    void store(LayoutSetting &row) const;
    // A new row in the context with this model's values, not saved.
    std::shared_ptr<LayoutSetting> makeRow(StylingContext &context) const;

Q_SIGNALS:
    // Told after each write, with the new value in place.
    void changed();

private:
    double m_padding = 50;
    double m_newId = 0;
    double m_inset = 0;
    bool m_autobalance = false;
    double m_rounded = 10;
    double m_shadow = 20;
};
