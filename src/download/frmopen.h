#pragma once

#include <QDialog>

class QComboBox;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarvex {

struct AppContext;

/**
 * The file chooser "Open file": a drive list, the folder tree of the chosen drive and the files
 * of the chosen folder. It always starts at the program's working directory and, on "Ok", hands
 * the selected file name and its folder back through `scriptFileName` and `startDirectory`;
 * "Ok" with no file selected, "Cancel", Escape and the close box leave both as they were.
 */
class frmOpen : public QDialog {
    Q_OBJECT
public:
    explicit frmOpen(AppContext &ctx, QWidget *parent = nullptr);

    /** The folder whose files the file list shows. */
    QString folder() const { return m_folder; }

    /**
     * A folder as `startDirectory` holds it: a full path with no trailing separator, except the
     * root folder "/", which is the separator itself.
     */
    static QString settingsFolder(const QString &path);

    /** The mounted file systems that serve as drives, root first; never empty. */
    static QStringList driveRoots();

private:
    void DriveToOpen_Change(int index);
    void DirToOpen_Change(QTreeWidgetItem *current);
    void DirToOpen_Expand(QTreeWidgetItem *item);
    void CommandOK_Click();

    /** Points the folder tree at `root` and opens it down to `folder`. */
    void openTree(const QString &root, const QString &folder);
    void fillFolder(QTreeWidgetItem *item);
    void showFiles(const QString &folder);
    void reportUnreadableDrive(const QString &root);

    AppContext &m_ctx;
    QComboBox *m_drives = nullptr;
    QTreeWidget *m_folders = nullptr;
    QListWidget *m_files = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    QString m_folder;
    int m_driveIndex = -1;
};

} // namespace tarvex
