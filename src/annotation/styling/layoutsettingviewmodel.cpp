/*
 * Moves layout values between a stored row and an observable model: the constructor reads a row,
 * the setters announce each write, and store or makeRow puts the values into a row again. Saving
 * the context is left to the caller.
 */
#include "annotation/styling/layoutsettingviewmodel.h"

#include "annotation/styling/stylingcontext.h"
#include "annotation/styling/stylingobjects.h"

// The signals sent by these setters reach nobody, as nothing can be connected yet.
LayoutSettingViewModel::LayoutSettingViewModel(const LayoutSetting &row, QObject *parent)
    : QObject(parent)
{
    setPadding(row.padding());
    setInset(row.inset());
    setAutobalance(row.autobalance());
    setRounded(row.rounded());
    setShadow(row.shadow());
}

void LayoutSettingViewModel::setPadding(double v)
{
    m_padding = v;
    Q_EMIT changed();
}

// Neither read from a row nor written to one; it starts at 0 for each model.
void LayoutSettingViewModel::setNewId(double v)
{
    m_newId = v;
    Q_EMIT changed();
}

void LayoutSettingViewModel::setInset(double v)
{
    m_inset = v;
    Q_EMIT changed();
}

void LayoutSettingViewModel::setAutobalance(bool v)
{
    m_autobalance = v;
    Q_EMIT changed();
}

void LayoutSettingViewModel::setRounded(double v)
{
    m_rounded = v;
    Q_EMIT changed();
}

void LayoutSettingViewModel::setShadow(double v)
{
    m_shadow = v;
    Q_EMIT changed();
}

void LayoutSettingViewModel::store(LayoutSetting &row) const
{
    row.setPadding(m_padding);
    row.setInset(m_inset);
    row.setRounded(m_rounded);
    row.setShadow(m_shadow);
    row.setAutobalance(m_autobalance);
}

// The row is not attached to a preset here; the caller does that.
std::shared_ptr<LayoutSetting> LayoutSettingViewModel::makeRow(StylingContext &context) const
{
    auto row = context.insertLayoutSetting();
    store(*row);
    return row;
}
