#pragma once

#include "brick/virtual/brickstate.h"

#include <QWidget>

#include <array>
#include <optional>

class QComboBox;
class QLabel;
class QLCDNumber;
class QPushButton;
class QSlider;
class QSpinBox;
class QTableView;
class QTimer;

namespace tarvex {

class BrickMemoryModel;
class OutputIndicator;
class SoundStrip;
class VirtualBrick;

/**
 * A window onto one virtual brick: its outputs, display and sounds as they change, its three
 * sensor inputs with controls that act on them (a touch switch, a light level, a count), its
 * variables and timers, the selected slot, the running tasks and the firmware (3.09 or 3.28, to
 * choose), and the last task stopped at an instruction its firmware does not know. It follows the
 * brick ten times a second by taking one snapshot and updating only what changed; the sensor
 * controls go through the brick's own thread-safe setters, as a sensor on a real input would.
 */
class FrmVirtualBrick : public QWidget {
    Q_OBJECT
public:
    /** How often the window looks at the brick: often enough to follow it, seldom enough to cost nothing. */
    static constexpr int kRefreshIntervalMs = 100;

    FrmVirtualBrick(VirtualBrick &brick, int port, QWidget *parent = nullptr);
    ~FrmVirtualBrick() override;

    /**
     * The program's one virtual brick window, on `brick`, the virtual brick of `port`: brought to the
     * front if it is open on that port, otherwise (re)opened on it. `owner` is the window it
     * belongs to; it closes with it. Call it only for a port whose brick is virtual.
     */
    static FrmVirtualBrick *showFor(VirtualBrick &brick, int port, QWidget *owner);

    int port() const { return m_port; }
    VirtualBrick &brick() const { return m_brick; }
    QTimer *timerRefresh() const { return TimerRefresh; }
    BrickMemoryModel *memoryModel() const { return m_memory; }

    std::array<OutputIndicator *, 3> OutputIndicators{};
    std::array<QLabel *, 3> LabelOutput{};
    QLCDNumber *LCDDisplay = nullptr;
    QLabel *LabelDisplay = nullptr;
    SoundStrip *StripSound = nullptr;
    QLabel *LabelSound = nullptr;
    std::array<QLabel *, 3> LabelSensorSetup{};
    std::array<QPushButton *, 3> CommandTouch{};
    std::array<QSlider *, 3> SliderLight{};
    std::array<QLabel *, 3> LabelLight{};
    std::array<QSpinBox *, 3> SpinCount{};
    std::array<QLabel *, 3> LabelSensorValue{};
    QLabel *LabelBrick = nullptr;
    QPushButton *CommandPower = nullptr;
    QLabel *LabelFirmware = nullptr;
    QComboBox *ComboFirmware = nullptr;
    QLabel *LabelFirmwareChoice = nullptr;
    QLabel *LabelSlot = nullptr;
    QLabel *LabelTasks = nullptr;
    QLabel *LabelTime = nullptr;
    QLabel *LabelMessage = nullptr;
    QLabel *LabelRemote = nullptr;
    QLabel *LabelDatalog = nullptr;
    QLabel *LabelLink = nullptr;
    QLabel *LabelFaults = nullptr;
    QLabel *LabelStopped = nullptr; ///< "task N stopped: unknown instruction 0xNN at offset M"
    QTableView *TableMemory = nullptr;
    QTimer *TimerRefresh = nullptr;

public slots:
    /** One look at the brick: a snapshot, shown where it differs from the last one. */
    void refresh();

    void CommandTouch_Click(int n);
    void SliderLight_Change(int n);
    void SpinCount_Change(int n);
    void CommandPower_Click();
    void ComboFirmware_Change(int index);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildWindow();
    QWidget *buildOutputs();
    QWidget *buildDisplay();
    QWidget *buildSounds();
    QWidget *buildSensors();
    QWidget *buildStatus();
    QWidget *buildMemory();

    void showSnapshot(const BrickSnapshot &s);
    void showSensorControls(const BrickSnapshot &s);

    VirtualBrick &m_brick;
    int m_port;
    BrickMemoryModel *m_memory = nullptr;
    std::optional<BrickSnapshot> m_shown;
};

} // namespace tarvex
