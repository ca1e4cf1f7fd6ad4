#pragma once

#include "combi/actionsettings.h"

#include <QObject>
#include <QString>

#include <functional>

namespace tarvex {

struct AppContext;
class Spirit;

/**
 * The combicontroller's behaviour: the action table, the keys, the Go buttons, continuous mode
 * and the setting slots. The window binds its widgets to one of these.
 */
class CombiController : public QObject {
    Q_OBJECT
public:
    /** Key codes of the keypad digits with Num Lock on: keypad 0 is 96, keypad 9 is 105. */
    static constexpr qint16 kKeypad0 = 96;
    static constexpr qint16 kKeypad5 = 101;
    static constexpr int kTabs = 8;

    /**
     * `settingsFolder` is the folder of the file "settings" (the program's working directory).
     * Creating the controller sends nothing to the brick.
     */
    CombiController(AppContext &context, QString settingsFolder, QObject *parent = nullptr);

    const ActionSettings &actionSettings() const { return m_actionSettings; }
    qint16 lastKey() const { return m_lastKey; }
    qint16 settingSlot() const { return m_settingSlot; }
    bool continuousMode() const { return m_continuousMode; }
    qint16 currentTab() const { return m_currentTab; }
    QString settingsFolder() const { return m_settingsFolder; }
    void setSettingsFolder(const QString &folder) { m_settingsFolder = folder; }

    /** Sends action `direction` (0 to 5): the seven calls, unguarded. */
    void PerformAction(qint16 direction);

    /**
     * A key went down: repeats of the last key are swallowed, keypad keys send their action. A
     * key's action is one job on the port; while one is on the wire, a newer key replaces the
     * one still waiting, so the brick follows the last key and no backlog builds up.
     */
    void keyDown(qint16 keyCode);
    /** A key went up: `lastKey` becomes 96 or 101, then the release runs (as a key's job). */
    void keyUp();
    /** Whether a key's job is on the wire. */
    bool isKeyActionRunning() const { return m_keyActionRunning; }
    /** Mouse down on Go button `index`: the action, inside the guarded send. */
    void goPressed(int index);
    /** Mouse up on a Go button, and every key release: all outputs off unless in continuous mode. */
    void release();

    void setContinuousMode(bool on) { m_continuousMode = on; }
    /**
     * The tab strip chose tab `tab` (1 to 8). Returns the tab whose page must be hidden, or 0
     * when `tab` is already shown and nothing changes.
     */
    int selectTab(int tab);

    // Editing of entry `index` (0 to 17), as the controls of the action pages report it.
    void setIsOn(int index, bool on);
    void setForward(int index, bool forward);
    void setPower(int index, int power);

    /** Chooses slot 1 to 8 for Save and Load. */
    void setSettingSlot(int slot);
    /** The table back to the defaults; nothing is written to the file. */
    void ResetSettings();
    /** Writes the table into the chosen slot; a failure is reported to the user. */
    bool save();
    /**
     * Reads the chosen slot into the table. A slot without a record, a damaged record or a file
     * that cannot be read leaves the table as it was, and the user is told why.
     */
    bool load();

signals:
    /** The whole table changed (reset or load): the editing controls must show it again. */
    void settingsReplaced();

private:
    /** A key's calls, made on the job's control. */
    using KeyAction = std::function<void(Spirit &)>;
    /** Sends nothing while transmission is held; `withStatus`: with `Sending` around it (a release). */
    void sendKeyAction(KeyAction action, bool withStatus);

    AppContext &m_context;
    bool m_keyActionRunning = false;
    KeyAction m_waitingKeyAction;
    bool m_waitingWithStatus = false;
    /** Whether the last key's job failed: a run of failures is reported once. */
    bool m_keysFailing = false;
    QString m_settingsFolder;
    ActionSettings m_actionSettings = defaultActionSettings();
    qint16 m_currentTab = 1;
    qint16 m_lastKey = 0;
    qint16 m_settingSlot = 1;
    bool m_continuousMode = false;
};

/**
 * The key code of a key as the combicontroller knows it: the keypad digits with Num Lock on are
 * 96 to 105; other keys get codes outside that range, so they only set `lastKey`.
 * `qtKey` is a Qt::Key value; `keypad` tells whether the key event came from the keypad.
 */
qint16 combiKeyCode(int qtKey, bool keypad);

} // namespace tarvex
