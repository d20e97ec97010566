/*
 * Pays for a round trip only when the first read finds nothing.
 */
#include "platform/screen/damagereports.h"

namespace qv {

bool screenChanged(DamageReports &reports)
{
    if (reports.reportArrived()) {
        return true;
    }
    reports.roundTrip();
    return reports.reportArrived();
}

} // namespace qv
