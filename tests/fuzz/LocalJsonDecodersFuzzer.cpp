// Feeds arbitrary bytes to the decoders of "incident.json" and "false-alarms.json". Whatever
// decodes must survive a write and a second read unchanged.
#include "alarm/FalseAlarm.h"
#include "alarm/IncidentSummary.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));

    if (const auto summary = vellomar::IncidentSummary::decode(bytes)) {
        const auto encoded = summary->encoded();
        if (!encoded || vellomar::IncidentSummary::decode(*encoded) != summary)
            std::abort();
    }
    if (const auto alarms = vellomar::FalseAlarm::decodeList(bytes)) {
        const auto encoded = vellomar::FalseAlarm::encodeList(*alarms);
        if (!encoded || vellomar::FalseAlarm::decodeList(*encoded) != alarms)
            std::abort();
    }
    return 0;
}
