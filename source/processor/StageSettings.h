#pragma once

#include <cstring>

// What a stage works out from its control and the sample rate (filter designs, drive, envelope
// constants), kept until the control moves: the chain reads each control once per decision step,
// while a host's small blocks call the stage several times per step. Compared by bit pattern, so
// any change of the control, however small, is worked out afresh.
template <typename Settings>
struct StageSettings
{
    Settings settings{};
    float amount = 0.0f;
    bool valid = false; // false after prepare(): nothing worked out yet

    template <typename WorkOut>
    const Settings& forAmount(float newAmount, WorkOut workOut) noexcept
    {
        if (!valid || std::memcmp(&newAmount, &amount, sizeof amount) != 0)
        {
            settings = workOut(newAmount);
            amount = newAmount;
            valid = true;
        }
        return settings;
    }
};
