#pragma once

#include "brick/virtual/brickstate.h"

#include <QString>

/**
 * How the virtual brick window words a snapshot of the brick, kept apart from the widgets so
 * that the words can be checked without a window.
 */
namespace tarvex::brickview {

/** The letter of output n: "A", "B", "C". */
QString outputName(int n);
/** "on, forward, power 7", "off (braked), reverse, power 3", "float, forward, power 0". */
QString outputText(const OutputState &output);

/** "RCX" or "CyberMaster", with "on" or "off". */
QString brickText(const BrickSnapshot &s);
/** What answers on the brick: its firmware, only the ROM, or a CyberMaster still locked. */
QString firmwareText(const BrickSnapshot &s);
/** "2 of 5": the selected slot, counted from 1. */
QString slotText(const BrickSnapshot &s);
/** The running tasks with where each is, or "none". */
QString tasksText(const BrickSnapshot &s);
/** Brick time since the brick was made: "1:02:03.4". */
QString timeText(qint64 ms);

/** What the display shows: the watch as "hh:mm", anything else as its number; nothing when off. */
QString displayText(const BrickSnapshot &s);
/** What the display is set to show: "watch", "input 2", "power of output A", "variable 3" ... */
QString displayCaption(const BrickSnapshot &s);

/** The remote's buttons by name: "message 1", "A forward, C forward"; "none" for no button. */
QString remoteButtonsText(quint16 buttons);
/** The remote's last buttons and whether they are still held: "A forward (held)", "message 2 (released)". */
QString remoteText(const BrickSnapshot &s);

/** "tone 440 Hz, 0.50 s" or "system sound 3". */
QString soundText(const SoundRecord &sound);
/** How long a tone sounds in milliseconds; 0 for a system sound, whose length the firmware keeps. */
qint64 toneLengthMs(const SoundRecord &sound);

/** "touch", "light" ... for a sensor type code. */
QString sensorTypeName(int type);
/** "raw", "boolean", "percent" ... for a sensor mode code. */
QString sensorModeName(int mode);
/** "light, percent" (the type and mode a program set). */
QString sensorSetupText(const SensorState &sensor);
/** "40 (raw 613)": the value programs read and the input's raw reading. */
QString sensorValueText(const SensorState &sensor);

/**
 * Light and touch act on the input's raw reading, 0..1023, as a real sensor does: more light
 * pulls the reading down, and a closed switch pulls it to the bottom. The percent mode turns
 * a reading r into (1023 - r) * 100 / 1023, rounded down.
 */
inline constexpr int kRawMax = 1023;
inline constexpr int kTouchPressedRaw = 0;
inline constexpr int kTouchReleasedRaw = kRawMax;

/** The raw reading whose percent-mode value is exactly `percent` (clamped to 0..100). */
int lightPercentToRaw(int percent);
/** The percent-mode value of a raw reading. */
int rawToLightPercent(int raw);

} // namespace tarvex::brickview
