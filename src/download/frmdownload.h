#pragma once

#include <QDialog>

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

    /** Bytes of the firmware image sent, while a firmware download runs. */
    QProgressBar *ProgressFirmware = nullptr;
    /** The bytes sent of the total, and the time the download still needs at its pace so far. */
    QLabel *LabelTimeLeft = nullptr;
    /** Stops the running firmware download. */
    QPushButton *CommandCancel = nullptr;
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
