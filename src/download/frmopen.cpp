#include "download/frmopen.h"

#include "download/downloadfailure.h"
#include "link/linksettings.h"
#include "services/appcontext.h"
#include "ui/twips.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QStorageInfo>
#include <QTreeWidget>

namespace tarvex {

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kFilledRole = Qt::UserRole + 1;

QString itemPath(const QTreeWidgetItem *item)
{
    return item ? item->data(0, kPathRole).toString() : QString();
}

QString childPath(const QString &parent, const QString &name)
{
    return parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
}

QTreeWidgetItem *makeFolderItem(const QString &name, const QString &path)
{
    auto *item = new QTreeWidgetItem(QStringList{name});
    item->setData(0, kPathRole, path);
    item->setToolTip(0, path);
    // Children are read when the folder is first opened.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

bool isReadableFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && info.isReadable() && info.isExecutable();
}

} // namespace

frmOpen::frmOpen(AppContext &ctx, QWidget *parent)
    : QDialog(parent)
    , m_ctx(ctx)
{
    setObjectName(QStringLiteral("frmOpen"));
    setWindowTitle(QStringLiteral("Open file"));
    // A fixed dialog with a title and a close box, no minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    m_drives = new QComboBox(this);
    m_drives->setObjectName(QStringLiteral("DriveToOpen"));
    m_folders = new QTreeWidget(this);
    m_folders->setObjectName(QStringLiteral("DirToOpen"));
    m_folders->setHeaderHidden(true);
    m_folders->setColumnCount(1);
    m_folders->setSelectionMode(QAbstractItemView::SingleSelection);
    m_files = new QListWidget(this);
    m_files->setObjectName(QStringLiteral("FileToOpen"));
    m_files->setSelectionMode(QAbstractItemView::SingleSelection);
    m_ok = new QPushButton(QStringLiteral("Ok"), this);
    m_ok->setObjectName(QStringLiteral("CommandOK"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("CommandCancel"));

    auto *grid = new QGridLayout(this);
    grid->addWidget(m_drives, 0, 0);
    grid->addWidget(m_folders, 1, 0);
    grid->addWidget(m_files, 0, 1, 2, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(m_ok);
    bottom->addWidget(m_cancel);
    grid->addLayout(bottom, 2, 0, 1, 2);
    // The two columns share the width evenly, whatever their contents ask for.
    for (QWidget *w : {static_cast<QWidget *>(m_drives), static_cast<QWidget *>(m_folders),
                       static_cast<QWidget *>(m_files)})
        w->setSizePolicy(QSizePolicy::Ignored, w->sizePolicy().verticalPolicy());
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    setFixedSize(twips(5640), twips(3840));

    // The lists start at the working directory, which the program never changes.
    const QString start = settingsFolder(QDir::currentPath());
    const QStringList roots = driveRoots();
    QString startRoot = QStorageInfo(start).rootPath();
    if (startRoot.isEmpty() || !roots.contains(startRoot))
        startRoot = QStringLiteral("/");
    for (const QString &root : roots)
        m_drives->addItem(root, root);
    m_driveIndex = m_drives->findData(startRoot);
    m_drives->setCurrentIndex(m_driveIndex);

    connect(m_drives, &QComboBox::activated, this, &frmOpen::DriveToOpen_Change);
    connect(m_folders, &QTreeWidget::currentItemChanged, this, &frmOpen::DirToOpen_Change);
    connect(m_folders, &QTreeWidget::itemExpanded, this, &frmOpen::DirToOpen_Expand);
    connect(m_ok, &QPushButton::clicked, this, &frmOpen::CommandOK_Click);
    connect(m_cancel, &QPushButton::clicked, this, &frmOpen::reject);

    openTree(startRoot, start);
}

QString frmOpen::settingsFolder(const QString &path)
{
    QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (clean.isEmpty())
        clean = QStringLiteral("/");
    return clean;
}

QStringList frmOpen::driveRoots()
{
    QStringList roots;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid())
            continue;
        const QString root = settingsFolder(volume.rootPath());
        if (!roots.contains(root))
            roots << root;
    }
    roots.removeAll(QStringLiteral("/"));
    roots.sort();
    roots.prepend(QStringLiteral("/"));
    return roots;
}

void frmOpen::DriveToOpen_Change(int index)
{
    const QString root = m_drives->itemData(index).toString();
    if (index == m_driveIndex)
        return;
    if (!isReadableFolder(root)) {
        // The lists stay where they were, on the drive chosen before.
        m_drives->setCurrentIndex(m_driveIndex);
        reportUnreadableDrive(root);
        return;
    }
    m_driveIndex = index;
    // The drive of the working directory opens at that directory, any other at its root.
    const QString start = settingsFolder(QDir::currentPath());
    const bool startDrive = QStorageInfo(start).rootPath() == root;
    openTree(root, startDrive ? start : root);
}

void frmOpen::DirToOpen_Change(QTreeWidgetItem *current)
{
    if (current)
        showFiles(itemPath(current));
}

void frmOpen::DirToOpen_Expand(QTreeWidgetItem *item)
{
    fillFolder(item);
}

void frmOpen::CommandOK_Click()
{
    // With no file selected there is nothing to hand back: the script chosen before stays.
    const QList<QListWidgetItem *> selected = m_files->selectedItems();
    if (!selected.isEmpty()) {
        m_ctx.settings->scriptFileName = selected.first()->text();
        m_ctx.settings->startDirectory = m_folder;
    }
    accept();
}

void frmOpen::openTree(const QString &root, const QString &folder)
{
    m_folders->clear();
    QTreeWidgetItem *item = makeFolderItem(root, root);
    m_folders->addTopLevelItem(item);

    // Walk from the root down to the folder, opening each level on the way.
    QString below = folder.startsWith(root) ? folder.mid(root.size()) : QString();
    const QStringList names = below.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        fillFolder(item);
        item->setExpanded(true);
        QTreeWidgetItem *next = nullptr;
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->text(0) == name) {
                next = item->child(i);
                break;
            }
        }
        if (!next) {
            // A hidden folder on the way is not listed among its siblings; show it all the same.
            next = makeFolderItem(name, childPath(itemPath(item), name));
            item->addChild(next);
        }
        item = next;
    }
    fillFolder(item);
    item->setExpanded(true);
    m_folders->setCurrentItem(item);
    m_folders->scrollToItem(item);
    // setCurrentItem reports the change only when the item differs from the current one.
    if (m_folder != itemPath(item))
        showFiles(itemPath(item));
}

void frmOpen::fillFolder(QTreeWidgetItem *item)
{
    if (!item || item->data(0, kFilledRole).toBool())
        return;
    item->setData(0, kFilledRole, true);
    const QString path = itemPath(item);
    const QStringList names =
        QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names)
        item->addChild(makeFolderItem(name, childPath(path, name)));
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void frmOpen::showFiles(const QString &folder)
{
    m_folder = settingsFolder(folder);
    m_files->clear();
    // Every file of the folder, hidden (dot) files too: the list has no filter of any kind.
    m_files->addItems(QDir(m_folder).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase));
}

void frmOpen::reportUnreadableDrive(const QString &root)
{
    reportDownloadFailure(m_ctx, tr("The drive %1 cannot be read.").arg(root));
}

} // namespace tarvex
