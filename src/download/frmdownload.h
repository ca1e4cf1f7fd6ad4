#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tarvex {

struct AppContext;
class DownloadLog;
class DownloadSession;
class FrmListing;
struct NqcProgram;

/**
 * The download window "Download": choose the brick's program slot, download a library program,
 * interpret a script file into the brick, start a firmware download (and follow or cancel it:
 * it runs on while the window is closed), and read the log of what was sent and what the
 * control reported. Each opening is a new window with a new log; while it
 * is open, its log is `ctx.downloadLog`.
 */
class FrmDownload : public QDialog {
    Q_OBJECT
public:
    FrmDownload(AppContext &ctx, QWidget *parent);
    ~FrmDownload() override;

    DownloadLog *log() const;
    DownloadSession *session() const { return m_session; }

    /** Bytes of the firmware image sent of the total, while a firmware download runs. */
    QProgressBar *ProgressFirmware = nullptr;
    /** The time the download still needs at its pace so far. */
    QLabel *LabelTimeLeft = nullptr;
    /** Stops the running firmware download. */
    QPushButton *CommandCancel = nullptr;
    /** Chooses the firmware file; its tip names the one in use, with its folder. */
    QPushButton *CommandFirmwareFile = nullptr;

    /**
     * Asks for a firmware file: gets the dialog's title and the file in use, returns the file
     * chosen or an empty text. Unset, a file dialog asks; tests answer in its place.
     */
    std::function<QString(const QString &title, const QString &current)> firmwareChooser;
    /** "Fast": the firmware goes by the fast download; the choice is kept for the next time. */
    QCheckBox *CheckFast = nullptr;
    /** Where the choice of "Fast" is kept: the settings store's section and key. */
    static QString fastSettingKey();
    /** What the last NQC program sent from here put into the brick; null until one was sent. */
    FrmListing *listing() const { return m_listing; }

public slots:
    /** Closing, by "OK" or by the close box, ends the log's time as the open download log. */
    void done(int result) override;

private:
    void ComboSlot_Click(int index);
    void ComboProgram_Click(int index);
    void CommandDownload_Click();
    void CommandInterprete_Click();
    void CommandRun_Click();
    void showChosenFile();
    void showListing(const NqcProgram &program);
    void CommandOpen_Click();
    void CommandClear_Click();
    void CommandFirmware_Click();
    void CommandCancel_Click();
    /** Lets the user choose the firmware file; `why` heads the dialog. True when one was chosen. */
    bool chooseFirmwareFile(const QString &why);
    void showFirmwareFile();
    void showFirmwareRunning(bool running);
    void showFirmwareProgress(qint64 done, qint64 total, qint64 msLeft);
    void TextLog_Append(const QString &text);
    void TextLog_Replace(const QString &text);
    void TextLog_Change();

    AppContext &m_ctx;
    DownloadSession *m_session = nullptr;
    QComboBox *m_slot = nullptr;
    QComboBox *m_program = nullptr;
    QLineEdit *m_fileName = nullptr;
    QPlainTextEdit *m_textLog = nullptr;
    QPushButton *m_interprete = nullptr;
    FrmListing *m_listing = nullptr;
};

} // namespace tarvex
