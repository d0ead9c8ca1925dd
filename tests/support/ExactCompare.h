#pragma once

#include <type_traits>

namespace testsupport
{
// Compares two floating-point values for exact equality, for the checks that mean it: exact
// zeros, bit-identical channels, a value that must come out exactly. -Wfloat-equal flags every
// == on floats, since most are rounding mistakes; these are not.
template <typename T>
constexpr bool exactlyEqual(T a, T b) noexcept
{
    static_assert(std::is_floating_point_v<T>);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfloat-equal"
#endif
    return a == b;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}
} // namespace testsupport
