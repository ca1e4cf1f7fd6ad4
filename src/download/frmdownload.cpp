/*
 * The download window as a dialog whose widgets are built in code. It owns a DownloadSession and
 * hands it the slot, library, script, run, stop, clear and firmware requests; choosing a script
 * goes through frmOpen, and cancelling the firmware goes to the shared firmware download. The
 * session's jobRunning signal switches off whatever could start a second job, and its log's
 * appended and cleared signals keep the text box in step. A progress row shows only while
 * `m_ctx.firmware` runs and is fed by that object's signals. Closing goes through `done`, which
 * asks before stopping a running job and then detaches the log.
 */
#include "download/frmdownload.h"

#include "download/downloadsession.h"
#include "download/firmwaredownload.h"
#include "download/frmlisting.h"
#include "download/frmopen.h"
#include "download/programlibrary.h"
#include "link/brickcall.h"
#include "link/linksettings.h"
#include "services/appcontext.h"
#include "services/busyindicator.h"
#include "services/downloadlog.h"
#include "services/messageservice.h"
#include "ui/twips.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QVBoxLayout>

#include <memory>

namespace tarvex {

namespace {

QLabel *makeLabel(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

QFrame *makeLine(const QString &name, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setObjectName(name);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPushButton *makeButton(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Only "OK" answers the Enter key.
    button->setAutoDefault(false);
    return button;
}

/** The log in the text box: one line feed where the log has a carriage return and a line feed. */
QString shownText(QString text)
{
    // Example: "a\r\nb" becomes "a\nb"; a lone carriage return or line feed is left as it is.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

} // namespace

FrmDownload::FrmDownload(AppContext &ctx, QWidget *parent)
    : QDialog(parent)
    , m_ctx(ctx)
    , m_session(new DownloadSession(ctx, this))
{
    setObjectName(QStringLiteral("FrmDownload"));
    setWindowTitle(QStringLiteral("Download"));

    // Left column: slot, library, script file.
    auto *left = new QVBoxLayout;
    left->addWidget(makeLabel(QStringLiteral("Label1"), QStringLiteral("Program slot"), this));
    m_slot = new QComboBox(this);
    m_slot->setObjectName(QStringLiteral("ComboSlot"));
    left->addWidget(m_slot);
    left->addWidget(makeLine(QStringLiteral("Line3"), this));
    left->addWidget(makeLabel(QStringLiteral("Label4"), QStringLiteral("Download from library"), this));
    m_program = new QComboBox(this);
    m_program->setObjectName(QStringLiteral("ComboProgram"));
    left->addWidget(m_program);
    auto *download = makeButton(QStringLiteral("CommandDownload"), QStringLiteral("Download"), this);
    left->addWidget(download);
    left->addWidget(makeLine(QStringLiteral("Line2"), this));
    left->addWidget(makeLabel(QStringLiteral("Label2"), QStringLiteral("Download from text file"), this));
    auto *fileRow = new QHBoxLayout;
    m_fileName = new QLineEdit(this);
    m_fileName->setObjectName(QStringLiteral("TextFileToInterprete"));
    m_fileName->setReadOnly(true);
    m_fileName->setAlignment(Qt::AlignRight);
    fileRow->addWidget(m_fileName, 1);
    auto *open = makeButton(QStringLiteral("CommandOpen"), QStringLiteral("<"), this);
    // The "<" button is given the edit box's hinted height as both width and height, so it stays
    // square next to the box.
    const int square = m_fileName->sizeHint().height();
    open->setFixedSize(square, square);
    fileRow->addWidget(open);
    left->addLayout(fileRow);
    auto *interprete = makeButton(QStringLiteral("CommandInterprete"), QStringLiteral("Interprete"), this);
    // Kept because showChosenFile relabels this button; it must be set before showChosenFile is
    // first called below, which uses it.
    m_interprete = interprete;
    // Starts the program in the slot: task 0, as the brick's Run button does.
    auto *run = makeButton(QStringLiteral("CommandRun"), QStringLiteral("Run"), this);
    auto *sendRow = new QHBoxLayout;
    sendRow->addWidget(interprete, 1);
    sendRow->addWidget(run);
    left->addLayout(sendRow);
    // Stops the library program or the script being sent from here.
    auto *stop = makeButton(QStringLiteral("CommandStop"), QStringLiteral("Stop"), this);
    // Only the session's jobRunning signal turns Stop on and off after this.
    stop->setEnabled(false);
    left->addWidget(stop);
    left->addStretch();
    auto *leftColumn = new QWidget(this);
    leftColumn->setLayout(left);
    left->setContentsMargins(0, 0, 0, 0);
    // With a fixed width here and a stretch of 1 on the log's layout, all extra window width goes
    // to the log.
    leftColumn->setFixedWidth(twips(3240));

    // Right part: the log.
    auto *right = new QVBoxLayout;
    auto *logHead = new QHBoxLayout;
    logHead->addWidget(makeLabel(QStringLiteral("Label3"), QStringLiteral("Log"), this));
    logHead->addStretch();
    auto *clear = makeButton(QStringLiteral("CommandClear"), QStringLiteral("Clear log"), this);
    logHead->addWidget(clear);
    right->addLayout(logHead);
    m_textLog = new QPlainTextEdit(this);
    m_textLog->setObjectName(QStringLiteral("TextLog"));
    m_textLog->setReadOnly(true);
    m_textLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A vertical scroll bar only: long lines wrap.
    m_textLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_textLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    right->addWidget(m_textLog, 1);

    auto *columns = new QHBoxLayout;
    columns->addWidget(leftColumn);
    columns->addLayout(right, 1);

    // While a firmware download runs, a row of its own: how far it is, the time left, and a way
    // to stop it. Its place is kept while it is hidden, so the window never changes size.
    auto *progressRow = new QHBoxLayout;
    ProgressFirmware = new QProgressBar(this);
    ProgressFirmware->setObjectName(QStringLiteral("ProgressFirmware"));
    // %v and %m are the bar's value and maximum, so it reads, for example, "2048 of 16384 bytes".
    ProgressFirmware->setFormat(QStringLiteral("%v of %m bytes"));
    // A range of 0 to 0 would make the bar show a busy animation; 0 to 1 with value 0 shows an
    // empty bar until the first progress arrives.
    ProgressFirmware->setRange(0, 1);
    ProgressFirmware->setValue(0);
    progressRow->addWidget(ProgressFirmware, 1);
    LabelTimeLeft = makeLabel(QStringLiteral("LabelTimeLeft"), QString(), this);
    // Room for the longest text, "99 min 59 s left".
    LabelTimeLeft->setMinimumWidth(LabelTimeLeft->fontMetrics().horizontalAdvance(QStringLiteral("99 min 59 s left  ")));
    progressRow->addWidget(LabelTimeLeft);
    CommandCancel = makeButton(QStringLiteral("CommandCancel"), QStringLiteral("Cancel"), this);
    progressRow->addWidget(CommandCancel);
    for (QWidget *w : {static_cast<QWidget *>(ProgressFirmware), static_cast<QWidget *>(LabelTimeLeft),
                       static_cast<QWidget *>(CommandCancel)}) {
        QSizePolicy policy = w->sizePolicy();
        // Hidden widgets keep their space, so showing and hiding the row never moves the rest of
        // the window.
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }

    // Bottom row.
    auto *bottom = new QHBoxLayout;
    auto *firmware = makeButton(QStringLiteral("CommandFirmware"), QStringLiteral("Download firmware"), this);
    bottom->addWidget(firmware);
    CommandFirmwareFile = makeButton(QStringLiteral("CommandFirmwareFile"), QStringLiteral("File..."), this);
    bottom->addWidget(CommandFirmwareFile);
    // The fast download, as chosen the last time.
    CheckFast = new QCheckBox(QStringLiteral("Fast"), this);
    CheckFast->setObjectName(QStringLiteral("CheckFast"));
    CheckFast->setToolTip(QStringLiteral("Download the firmware about four times as fast, at 4800 baud without "
                                         "complement bytes (on a serial tower; the USB tower's speed cannot be set)"));
    // A key never written reads as an invalid value, whose toBool is false, so Fast starts
    // unchecked the first time.
    CheckFast->setChecked(QSettings(QStringLiteral("Tarvex"), QStringLiteral("Tarvex")).value(fastSettingKey()).toBool());
    bottom->addWidget(CheckFast);
    bottom->addStretch();
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("CommandOK"));
    // Every other button has autoDefault off, so Enter always means OK.
    ok->setDefault(true);
    bottom->addWidget(ok);

    auto *window = new QVBoxLayout(this);
    window->addLayout(columns, 1);
    window->addWidget(makeLine(QStringLiteral("Line1"), this));
    window->addLayout(progressRow);
    window->addLayout(bottom);
    resize(twips(7200), twips(5160));

    // Opening, in order: the chosen program, the script name, the program list, the slot list.
    m_session->setSelectedProgram(1);
    // Reads `scriptFileName` and relabels Interprete; needs `m_fileName` and `m_interprete`, both
    // created above.
    showChosenFile();
    for (int n = 1; n <= kLibraryPrograms; ++n)
        m_program->addItem(QStringLiteral("Program %1").arg(n));
    m_program->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, so the session is told directly that the first
    // entry, program 1, is chosen.
    ComboProgram_Click(0);
    for (int n = 1; n <= 5; ++n)
        m_slot->addItem(QString::number(n));
    // No slot is chosen: the box reads "Slot" whatever the program slot is.
    m_slot->setPlaceholderText(QStringLiteral("Slot"));
    // Index -1 shows the placeholder; the program slot in the settings stays as it is until the
    // user picks one.
    m_slot->setCurrentIndex(-1);
    // The log may already hold lines; from here on only changes arrive, through the connections at
    // the end.
    TextLog_Replace(log()->text());

    // activated fires only on a user's choice, so filling or resetting the box never sends a slot
    // to the brick.
    connect(m_slot, &QComboBox::activated, this, &FrmDownload::ComboSlot_Click);
    connect(m_program, &QComboBox::activated, this, &FrmDownload::ComboProgram_Click);
    connect(download, &QPushButton::clicked, this, &FrmDownload::CommandDownload_Click);
    connect(interprete, &QPushButton::clicked, this, &FrmDownload::CommandInterprete_Click);
    connect(run, &QPushButton::clicked, this, &FrmDownload::CommandRun_Click);
    connect(m_session, &DownloadSession::programSent, this, &FrmDownload::showListing);
    connect(open, &QPushButton::clicked, this, &FrmDownload::CommandOpen_Click);
    connect(clear, &QPushButton::clicked, this, &FrmDownload::CommandClear_Click);
    connect(firmware, &QPushButton::clicked, this, &FrmDownload::CommandFirmware_Click);
    // An empty reason makes chooseFirmwareFile use its plain title.
    connect(CommandFirmwareFile, &QPushButton::clicked, this, [this] { chooseFirmwareFile(QString()); });
    showFirmwareFile();
    connect(CheckFast, &QCheckBox::toggled, this, [](bool fast) {
        QSettings(QStringLiteral("Tarvex"), QStringLiteral("Tarvex")).setValue(fastSettingKey(), fast);
    });
    connect(CommandCancel, &QPushButton::clicked, this, &FrmDownload::CommandCancel_Click);
    // This `download` names the firmware download only inside this if; the lambda below captures
    // the library's Download button.
    if (FirmwareDownload *download = m_ctx.firmware) {
        connect(download, &FirmwareDownload::runningChanged, this, &FrmDownload::showFirmwareRunning);
        connect(download, &FirmwareDownload::progress, this, &FrmDownload::showFirmwareProgress);
        if (download->isRunning())
            showFirmwareProgress(download->bytesDone(), download->bytesTotal(), download->msLeft());
        showFirmwareRunning(download->isRunning());
    } else {
        showFirmwareRunning(false);
    }
    // While a library program or a script is sent from here, what would start another is off.
    connect(m_session, &DownloadSession::jobRunning, this, [this, download, interprete, run, open, stop](bool running) {
        for (QWidget *w : {static_cast<QWidget *>(download), static_cast<QWidget *>(interprete),
                           static_cast<QWidget *>(run), static_cast<QWidget *>(open), static_cast<QWidget *>(m_slot)})
            w->setEnabled(!running);
        stop->setEnabled(running);
    });
    // stopJob only sets the job's cancel flag; the buttons come back when jobRunning(false)
    // arrives after the job ends.
    connect(stop, &QPushButton::clicked, m_session, &DownloadSession::stopJob);
    connect(ok, &QPushButton::clicked, this, &FrmDownload::accept);
    // Each appended piece is added to the text box as it comes; a cleared log replaces the box's
    // whole text.
    connect(log(), &DownloadLog::appended, this, &FrmDownload::TextLog_Append);
    connect(log(), &DownloadLog::cleared, this, &FrmDownload::TextLog_Replace);
}

FrmDownload::~FrmDownload() = default;

DownloadLog *FrmDownload::log() const
{
    return m_session->log();
}

// OK, Escape and the close box all end here. Answering no returns before QDialog::done, so the
// window stays open. Without a message service, the job is stopped without asking.
void FrmDownload::done(int result)
{
    if (m_session->isJobRunning()) {
        // Closing the window stops what it is sending, once the user agrees.
        if (m_ctx.messages
            && !m_ctx.messages->ask(
                QStringLiteral("A program or script is being sent from this window. Stop it and close the window?")))
            return;
        m_session->stopJob();
    }
    // From here on the program's download log is null, so lines from a job still ending are not
    // sent to this window.
    m_session->close();
    QDialog::done(result);
}

void FrmDownload::ComboSlot_Click(int index)
{
    m_session->selectSlot(index);
}

void FrmDownload::ComboProgram_Click(int index)
{
    // The box lists "Program 1" at index 0, so index 2 selects library program 3.
    m_session->setSelectedProgram(qint16(index + 1));
}

void FrmDownload::CommandDownload_Click()
{
    m_session->downloadProgram();
}

void FrmDownload::CommandInterprete_Click()
{
    // An NQC source or compiled program is downloaded as a program, a script interpreted.
    if (m_session->isNqcProgramChosen())
        m_session->downloadNqcProgram();
    else
        m_session->interpretScript();
}

void FrmDownload::CommandRun_Click()
{
    m_session->runProgram();
}

void FrmDownload::showChosenFile()
{
    m_fileName->setText(m_ctx.settings->scriptFileName);
    // The same button either downloads an NQC program or interprets a script, depending on the
    // chosen file's kind.
    m_interprete->setText(m_session->isNqcProgramChosen() ? QStringLiteral("Download program")
                                                          : QStringLiteral("Interprete"));
}

void FrmDownload::showListing(const NqcProgram &program)
{
    // One listing window is created on first use, parented to this dialog, and reused for each
    // program sent later; raise brings it to the front.
    if (!m_listing)
        m_listing = new FrmListing(this);
    m_listing->showProgram(program);
    m_listing->show();
    m_listing->raise();
}

void FrmDownload::CommandOpen_Click()
{
    std::unique_ptr<frmOpen> chooser;
    {
        // The busy pointer covers only building the chooser; the guard's scope ends before exec,
        // so the pointer is normal while the user chooses.
        BusyGuard busy(m_ctx.busy);
        chooser = std::make_unique<frmOpen>(m_ctx, this);
    }
    chooser->exec();
    // The chooser may have changed `scriptFileName`; the name and the button's label are read
    // again.
    showChosenFile();
}

void FrmDownload::CommandClear_Click()
{
    m_session->clearLog();
}

QString FrmDownload::fastSettingKey()
{
    return QStringLiteral("Settings/FirmwareFast");
}

void FrmDownload::CommandFirmware_Click()
{
    // A file that is not there is said with its folder, and another one can be chosen at once.
    // (Held, the download refuses before any file is asked for.)
    const QString path = m_session->firmwarePath();
    // When the chooser is cancelled nothing starts; when a file is chosen the download goes on at
    // once with that file.
    if (mayTransmit(m_ctx) && !QFileInfo::exists(path)) {
        if (!chooseFirmwareFile(QStringLiteral("The firmware file %1 does not exist. Choose the firmware file")
                                    .arg(QDir::toNativeSeparators(path))))
            return;
    }
    m_session->downloadFirmware(CheckFast->isChecked());
}

bool FrmDownload::chooseFirmwareFile(const QString &why)
{
    const QString current = m_session->firmwarePath();
    const QString title = why.isEmpty() ? QStringLiteral("Choose the firmware file") : why;
    // When `firmwareChooser` is set, it is asked with the title and current path in place of the
    // file dialog.
    const QString chosen = firmwareChooser ? firmwareChooser(title, current)
                                           : QFileDialog::getOpenFileName(this, title, current,
                                                                          QStringLiteral("Firmware (*.lgo *.srec *.s19 *.mot);;All files (*)"));
    // An empty result means the choice was cancelled; the firmware path stays as it was.
    if (chosen.isEmpty())
        return false;
    // Stored as an absolute path, so a later change of working folder does not change which file
    // is sent.
    m_session->setFirmwarePath(chosen);
    showFirmwareFile();
    return true;
}

void FrmDownload::showFirmwareFile()
{
    CommandFirmwareFile->setToolTip(QStringLiteral("Firmware file: %1").arg(QDir::toNativeSeparators(m_session->firmwarePath())));
}

void FrmDownload::CommandCancel_Click()
{
    // Without a firmware download object there is nothing to cancel.
    if (m_ctx.firmware)
        m_ctx.firmware->cancel();
}

void FrmDownload::showFirmwareRunning(bool running)
{
    ProgressFirmware->setVisible(running);
    LabelTimeLeft->setVisible(running);
    CommandCancel->setVisible(running);
    if (running) {
        // Each new run starts from an empty bar and no time, not the last run's figures.
        ProgressFirmware->setRange(0, 1);
        ProgressFirmware->setValue(0);
        LabelTimeLeft->clear();
    }
}

void FrmDownload::showFirmwareProgress(qint64 done, qint64 total, qint64 msLeft)
{
    // A firmware image fits the brick's 32 KiB of memory, well within an int.
    ProgressFirmware->setRange(0, int(std::max<qint64>(total, 1)));
    ProgressFirmware->setValue(int(std::min(done, total)));
    LabelTimeLeft->setText(FirmwareDownload::timeLeftText(msLeft));
}

void FrmDownload::TextLog_Append(const QString &text)
{
    // Inserted at the end without a break of its own, since each log piece carries its own leading
    // line break.
    QTextCursor end = m_textLog->textCursor();
    end.movePosition(QTextCursor::End);
    end.insertText(shownText(text));
    TextLog_Change();
}

void FrmDownload::TextLog_Replace(const QString &text)
{
    m_textLog->setPlainText(shownText(text));
    TextLog_Change();
}

void FrmDownload::TextLog_Change()
{
    // The caret follows the end of the log, so the newest line is in view.
    m_textLog->moveCursor(QTextCursor::End);
    // Scrolls the box so that the caret, now at the end, is in view.
    m_textLog->ensureCursorVisible();
}

} // namespace tarvex
