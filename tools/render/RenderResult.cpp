#include "RenderResult.h"

void MeterTrace::add(double timeSeconds, double durationSeconds, float deessDb, float compDb, float pitchHz,
                     int note)
{
    maxDeessReductionDb = std::max(maxDeessReductionDb, deessDb);
    maxCompReductionDb = std::max(maxCompReductionDb, compDb);
    if (pitchHz > 0.0f)
    {
        lowestPitchHz = std::min(lowestPitchHz.value_or(pitchHz), pitchHz);
        highestPitchHz = std::max(highestPitchHz.value_or(pitchHz), pitchHz);
    }
    if (note >= 0)
    {
        doubleNotes.insert(note);
        noteSeconds[note] += durationSeconds;
    }

    // A new interval starts when the block lies beyond the current one's end.
    if (points.empty() || timeSeconds >= points.back().timeSeconds + interval)
    {
        points.push_back({timeSeconds, deessDb, compDb, pitchHz, note});
        return;
    }
    auto& last = points.back();
    last.deessReductionDb = std::max(last.deessReductionDb, deessDb);
    last.compReductionDb = std::max(last.compReductionDb, compDb);
    last.followedPitchHz = pitchHz;
    last.doubleNote = note;
}
