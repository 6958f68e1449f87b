/*
 * Shows one folder's entries in a list and a name field, and returns the exact bytes of the path
 * picked or typed. EntryModel holds the entries, and NameDelegate paints any byte marks in their
 * names. The constructor builds the widgets and calls ShowFolder, which refills the model and sets
 * folder_. Enter or the confirming button reaches Confirm: with the list focused it calls Activate
 * on the current row, otherwise it resolves the typed text. Activate opens a folder or calls
 * Choose; Choose sets the results and the shared LastFolder before accepting.
 */
#include "layer/qt/FileDialog.hpp"

#include <QAbstractListModel>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <iterator>
#include <vector>

#include "layer/Directory.hpp"
#include "layer/TextCodec.hpp"
#include "layer/qt/QtSupport.hpp"

namespace kestrane::qt {

namespace {

// Where a dialog without a remembered name starts: the folder the last confirmed dialog showed.
std::string& LastFolder()
{
    // Set once, on the first call, to the working directory; later dialogs overwrite it through
    // the returned reference.
    static std::string folder = os::WorkingDirectory();
    return folder;
}

std::string WithoutTrailingSlash(std::string path)
{
    // The size check keeps a lone root slash, so "/a//" becomes "/a" while "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

constexpr bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
// Marks lie inside the low-surrogate range DC00 to DFFF, which is why IsMarkAt also looks at the
// unit before.
constexpr bool IsMarkUnit(char16_t u) { return u >= 0xDC00 && u <= 0xDCFF; }

// Whether the unit at i is the mark of a byte, not the low half of a surrogate pair.
bool IsMarkAt(const QString& text, qsizetype i)
{
    // A unit in the mark range right after a high surrogate is the second half of one character;
    // for example, D83D followed by DC00 is not a mark.
    return IsMarkUnit(text[i].unicode()) && (i == 0 || !IsHighSurrogate(text[i - 1].unicode()));
}

// Draws each mark in a name as its byte in hex in a small frame, as the text area does, rather than
// as the font's replacement sign, so names that differ only in such bytes look different.
class NameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        // Without marks the stock painting is used, with the untouched option.
        if (MarkCount(text) == 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QStyle* style = opt.widget ? opt.widget->style() : nullptr;
        if (!style)
            return;
        // The text area is measured before the text is cleared, because clearing it makes the
        // stock drawing paint only the background, selection and icon.
        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
        opt.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

        painter->save();
        painter->setClipRect(area);
        const QColor ink = opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);
        const QFontMetrics metrics(opt.font);
        const QFont markFont = MarkFont(opt.font);
        const int markWidth = MarkWidth(opt.font);
        int x = area.left() + 2;
        qsizetype runStart = 0;
        // Draws the plain text from runStart up to end in the item font, then moves x past it.
        const auto drawRun = [&](qsizetype end) {
            if (end <= runStart)
                return;
            const QString run = text.mid(runStart, end - runStart);
            painter->setFont(opt.font);
            painter->setPen(ink);
            painter->drawText(QRect(x, area.top(), area.right() - x + 1, area.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, run);
            x += metrics.horizontalAdvance(run);
        };
        // Stops once x passes the right edge; the final drawRun still draws the last run, clipped
        // to the area.
        for (qsizetype i = 0; i < text.size() && x <= area.right(); ++i) {
            if (!IsMarkAt(text, i))
                continue;
            drawRun(i);
            runStart = i + 1;
            const QRect box(x + 1, area.top() + 3, markWidth - 2, area.height() - 6);
            QColor frame = ink;
            frame.setAlphaF(0.5);
            painter->setPen(frame);
            painter->drawRect(box);
            painter->setPen(ink);
            painter->setFont(markFont);
            // The byte is the unit minus DC00, as two upper-case hex digits; for example, DC0A
            // shows as "0A".
            painter->drawText(box, Qt::AlignCenter, QStringLiteral("%1").arg(text[i].unicode() - 0xDC00, 2, 16, QChar('0')).toUpper());
            x += markWidth;
        }
        drawRun(text.size());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        // Widens the stock size by one mark width per mark, so the view leaves room for the
        // frames.
        if (const qsizetype marks = MarkCount(text))
            size.rwidth() += static_cast<int>(marks) * MarkWidth(option.font);
        return size;
    }

private:
    static qsizetype MarkCount(const QString& text)
    {
        qsizetype count = 0;
        for (qsizetype i = 0; i < text.size(); ++i)
            count += IsMarkAt(text, i) ? 1 : 0;
        return count;
    }

    static QFont MarkFont(const QFont& font)
    {
        QFont mark = font;
        // The mark font is 11/20 of the line height and at least 6 px; a 20 px line gives 11 px.
        mark.setPixelSize(std::max(6, QFontMetrics(font).height() * 11 / 20));
        return mark;
    }

    static int MarkWidth(const QFont& font)
    {
        // Two wide letters plus 4 px: the frame drawn in paint is inset by 1 px on each side of
        // this width.
        return QFontMetrics(MarkFont(font)).horizontalAdvance(QStringLiteral("WW")) + 4;
    }
};

}  // namespace

// The entries of the folder shown, as a list model: names are decoded only when the view shows
// them, so a folder of many thousand entries shows at once.
class FileDialog::EntryModel : public QAbstractListModel {
public:
    EntryModel(QIcon folderIcon, QIcon fileIcon, QObject* parent)
        : QAbstractListModel(parent), folderIcon_(std::move(folderIcon)), fileIcon_(std::move(fileIcon))
    {
    }

    // Resetting between begin and end makes attached views drop every index into the old list.
    void Reset(std::vector<os::DirectoryEntry> entries)
    {
        beginResetModel();
        entries_ = std::move(entries);
        endResetModel();
    }

    // Does no bounds check, so callers pass only rows of the current list.
    const os::DirectoryEntry& Entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A flat list: a valid parent has no children.
        return parent.isValid() ? 0 : static_cast<int>(entries_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return {};
        const os::DirectoryEntry& entry = Entry(index.row());
        if (role == Qt::DisplayRole)
            return NameToText(entry.name);
        if (role == Qt::DecorationRole)
            return entry.isFolder ? folderIcon_ : fileIcon_;
        return {};
    }

private:
    QIcon folderIcon_;
    QIcon fileIcon_;
    std::vector<os::DirectoryEntry> entries_;
};

FileDialog::FileDialog(Kind kind, const std::string& path)
{
    setWindowTitle(kind == Kind::Open ? QStringLiteral("Open") : QStringLiteral("Save As"));
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(true);

    auto* lookIn = new QLabel(QStringLiteral("&Look in:"));
    folderLabel_ = new QLabel;
    folderLabel_->setTextFormat(Qt::PlainText);
    folderLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folderLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    entries_ = new EntryModel(style()->standardIcon(QStyle::SP_DirIcon), style()->standardIcon(QStyle::SP_FileIcon), this);
    list_ = new QListView;
    list_->setObjectName(QStringLiteral("entries"));
    list_->setModel(entries_);
    // Every row has the same height, so the view measures one row instead of all of them.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setItemDelegate(new NameDelegate(list_));
    lookIn->setBuddy(list_);
    unreadable_ = new QLabel(QStringLiteral("This folder cannot be read."));
    unreadable_->hide();
    nameField_ = new QLineEdit;
    nameField_->setObjectName(QStringLiteral("name"));
    auto* nameLabel = new QLabel(QStringLiteral("File &name:"));
    nameLabel->setBuddy(nameField_);
    // In the dialog from the start, so that the confirming button becomes the dialog's default.
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* confirm =
        buttons->addButton(kind == Kind::Open ? QStringLiteral("&Open") : QStringLiteral("&Save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    confirm->setDefault(true);

    auto* grid = new QGridLayout(this);
    grid->addWidget(lookIn, 0, 0);
    grid->addWidget(folderLabel_, 0, 1);
    grid->addWidget(list_, 1, 0, 1, 2);
    grid->addWidget(unreadable_, 2, 0, 1, 2);
    grid->addWidget(nameLabel, 3, 0);
    grid->addWidget(nameField_, 3, 1);
    grid->addWidget(buttons, 4, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    setTabOrder(list_, nameField_);
    setTabOrder(nameField_, buttons);

    // Enter anywhere reaches the default button; what it does depends on where the keyboard is.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Confirm(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) { Activate(index.row()); });
    // Walking the list offers each file's name in the field, as it would be typed.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        // Only while the list has focus, so current-row changes that ShowFolder makes while the
        // field has focus leave the typed name alone.
        if (index.isValid() && list_->hasFocus() && !entries_->Entry(index.row()).isFolder)
            nameField_->setText(index.data().toString());
    });

    if (path.empty()) {
        ShowFolder(LastFolder());
    } else {
        const auto [folder, name] = os::SplitPath(path);
        // The folder part is resolved against the working directory, so a relative path opens
        // where the program runs.
        ShowFolder(WithoutTrailingSlash(os::ResolvePath(os::WorkingDirectory(), folder)));
        nameField_->setText(NameToText(name));
        // Selected, so typing replaces the offered name.
        nameField_->selectAll();
    }
    nameField_->setFocus();
    resize(640, 440);
}

void FileDialog::ShowFolder(const std::string& folder)
{
    // Set first: Activate and Confirm resolve names against folder_.
    folder_ = folder;
    folderLabel_->setText(NameToText(folder));
    std::optional<std::vector<os::DirectoryEntry>> listed = os::ListDirectory(folder);
    // A folder that cannot be listed still shows its ".." row, so the user can leave it.
    unreadable_->setVisible(!listed);
    std::vector<os::DirectoryEntry> entries;
    // "..", a folder entry, is the first row everywhere except the root.
    if (folder != "/")
        entries.push_back({"..", true});
    if (listed)
        entries.insert(entries.end(), std::make_move_iterator(listed->begin()), std::make_move_iterator(listed->end()));
    entries_->Reset(std::move(entries));
    // Row 0 becomes current, so the keyboard starts at the top of the list.
    if (entries_->rowCount() > 0)
        list_->setCurrentIndex(entries_->index(0));
}

void FileDialog::Confirm()
{
    // With the list focused, Enter acts on the current row, and the name field is ignored.
    if (list_->hasFocus()) {
        if (const QModelIndex current = list_->currentIndex(); current.isValid())
            Activate(current.row());
        return;
    }
    const QString text = nameField_->text();
    // Confirming with an empty field does nothing and leaves the dialog open.
    if (text.isEmpty())
        return;
    const std::optional<std::string> typed = NameFromText(text);
    // A name the code page cannot encode still closes the dialog, but with no chosen path;
    // forMessage_ gets the lossy encoding for messages.
    if (!typed) {
        const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                        static_cast<std::size_t>(text.size()));
        forMessage_ = os::ResolvePath(folder_, os::TextCodec::System().Encode(units));
        chosen_.reset();
        LastFolder() = folder_;
        accept();
        return;
    }
    const std::string path = os::ResolvePath(folder_, *typed);
    // A typed folder name is opened instead of chosen; the field is cleared and the dialog stays
    // open.
    if (os::IsDirectory(path)) {
        ShowFolder(WithoutTrailingSlash(path));
        nameField_->clear();
        return;
    }
    Choose(path);
}

void FileDialog::Activate(int row)
{
    const os::DirectoryEntry& entry = entries_->Entry(row);
    const std::string path = os::ResolvePath(folder_, entry.name);
    if (entry.isFolder)
        ShowFolder(WithoutTrailingSlash(path));
    else
        Choose(path);
}

void FileDialog::Choose(const std::string& path)
{
    // Both results hold the same exact path, and LastFolder is updated so that the next dialog
    // without a path starts in this folder.
    chosen_ = path;
    forMessage_ = path;
    LastFolder() = folder_;
    accept();
}

}  // namespace kestrane::qt
