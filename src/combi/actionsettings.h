#pragma once

#include <QtGlobal>

#include <array>

namespace tarvex {

class Spirit;

/** How one action drives one output: switched on or not, direction and power. */
struct OutputSetting {
    qint16 isOn = 0;     ///< -1 true, 0 false; any non-zero value reads as true
    qint16 forward = -1; ///< -1 forward, 0 reverse; any non-zero value reads as true
    qint16 power = 5;    ///< 1 to 7

    friend bool operator==(const OutputSetting &, const OutputSetting &) = default;
};

/** The six actions of the combicontroller, numbered as their Go buttons. */
namespace action {
inline constexpr qint16 Left = 0;
inline constexpr qint16 Front = 1;
inline constexpr qint16 Right = 2;
inline constexpr qint16 Back = 3;
inline constexpr qint16 Action1 = 4;
inline constexpr qint16 Action2 = 5;
} // namespace action

inline constexpr int kActions = 6;
inline constexpr int kOutputs = 3;
inline constexpr int kEntries = kActions * kOutputs;
inline constexpr qint16 kMinPower = 1;
inline constexpr qint16 kMaxPower = 7;

/**
 * The table `actionSettings`: one OutputSetting per output and action, the output varying
 * fastest (entry number = output + 3 × action). The editing controls and the settings file use
 * the same numbering.
 */
using ActionSettings = std::array<OutputSetting, kEntries>;

/** Every entry off, forward, power 5: no action switches anything on. */
ActionSettings defaultActionSettings();

/** The entry number, and the index of the editing controls, of output `output` in action `act`. */
constexpr int entryIndex(int output, int act) { return output + kOutputs * act; }
/** The output (0 A, 1 B, 2 C) that control index `index` edits. */
constexpr int OutputOfIndex(int index) { return index % kOutputs; }
/** The action that control index `index` edits. */
constexpr int ActionOfIndex(int index) { return index / kOutputs; }

/**
 * Sends action `direction` (0 to 5) of `settings`: power and direction of A, B and C, then `On`
 * with the outputs that the action switches on (possibly none). Seven calls, switching nothing off.
 */
void PerformAction(Spirit &spirit, const ActionSettings &settings, qint16 direction);

} // namespace tarvex
