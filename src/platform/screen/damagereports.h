#pragma once

// Whether the screen changed since the capture's last grab, told by the display's damage
// reports. The display sends a report as it draws, but the report reaches this process only
// when the display gets round to sending it: on a busy display a report sent before a tick may
// still be on its way when the tick looks. A tick that found none asks the display one question
// and looks again once the answer is in: the display sends what it reported before it answers,
// so a report still missing then means the screen did not change.

namespace qv {

class DamageReports
{
public:
    virtual ~DamageReports() = default;
    // Reads what the display has sent so far; true when a damage report was among it.
    virtual bool reportArrived() = 0;
    // Asks the display a question and waits for its answer.
    virtual void roundTrip() = 0;
};

// Whether the screen changed since the last grab (the reports are read to the end).
bool screenChanged(DamageReports &reports);

} // namespace qv
