#pragma once

#include "combi/combicontroller.h"

#include <QWidget>

#include <array>
#include <chrono>
#include <optional>

class QCheckBox;
class QComboBox;
class QFrame;
class QKeyEvent;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabBar;
class QTimer;

namespace tarvex {

struct AppContext;

/**
 * The combicontroller window: drives the brick from the numeric keypad and six Go buttons, and
 * edits, saves and loads the action table. It sees every key before the control that has the
 * focus, on every page.
 */
class FrmCombicontroller : public QWidget {
    Q_OBJECT
public:
    explicit FrmCombicontroller(AppContext &ctx, QWidget *parent = nullptr);
    ~FrmCombicontroller() override;

    CombiController &controller() { return m_controller; }
    /** The folder of the file "settings"; the working directory unless set otherwise. */
    void setSettingsFolder(const QString &folder);

    /**
     * How long a key release waits for the press that would make it half of a repeated key
     * (30 ms unless set). With zero it waits only for the events already queued; tests use that.
     */
    void setReleaseSettleTime(std::chrono::milliseconds time);

    /** Shows the whole table in the editing controls. */
    void ShowSettings();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControlsPage();
    void buildSettingsPage(int act);
    void buildSavePage();
    QWidget *pageOfTab(int tab) const;
    bool isKeyReceiver(QObject *watched) const;

    void TabStripCombi_Click(int tab);
    void keyPressed(const QKeyEvent &key);
    void keyReleased(const QKeyEvent &key);
    void runPendingRelease();

    /** A key release not yet acted on: it may be the first half of a repeated key. */
    struct PendingRelease {
        int key;
        quint64 timestamp;
    };
    std::optional<PendingRelease> m_pendingRelease;
    // An X server sends the two halves of a repeat together; 30 ms leaves room for the second
    // half to be read while keeping the stop prompt.
    std::chrono::milliseconds m_releaseSettleTime{30};
    QTimer *m_releaseTimer = nullptr;

    CombiController m_controller;

    QTabBar *TabStripCombi = nullptr;
    QFrame *m_tabClient = nullptr;
    QGroupBox *FrameControls = nullptr;
    std::array<QGroupBox *, kActions> FrameSettings{};
    QGroupBox *FrameSave = nullptr;
    QGroupBox *FrameHint = nullptr;

    std::array<QPushButton *, kActions> CommandGo{};
    QCheckBox *CheckContinuous = nullptr;

    std::array<QSlider *, kEntries> SliderPower{};
    std::array<QLabel *, kEntries> LabelPower{};
    std::array<QCheckBox *, kEntries> CheckIsOn{};
    std::array<QRadioButton *, kEntries> OptionFwd{};
    std::array<QRadioButton *, kEntries> OptionRwd{};

    QComboBox *ComboSettingSlot = nullptr;
    QPushButton *CommandSave = nullptr;
    QPushButton *CommandLoad = nullptr;
    QPushButton *CommandDefault = nullptr;
};

} // namespace tarvex
