/*
 * Collects the choices for one export and turns them into an ExportJob. Edits to the format or the
 * range run through followDefaultPath(), which recomputes the file name until pathChosen_ is set
 * by typing or browsing. accept() is the gate: it parses the range, requires a file, and stores
 * the parsed range in range_ before closing. job() then combines range_ with what the widgets
 * hold, so it is meant to be read after acceptance.
 */
#include "ui/export_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "crawler/script_conversion.h"
#include "store/user_settings.h"

namespace tomeloom {

namespace {

// The field left empty is the whole book, which parse() would refuse as no range at all.
std::optional<ChapterRange> rangeOf(const QString& text, QString* problem = nullptr) {
    if (text.trimmed().isEmpty())
        return ChapterRange();
    // `problem` may be null: followDefaultPath() asks silently while the user is still typing, and
    // accept() passes a string to show.
    return ChapterRange::parse(text, problem);
}

}  // namespace

ExportDialog::ExportDialog(const QString& name, const QString& site, const QString& indexUrl,
                           QWidget* parent)
    : QDialog(parent), name_(name), site_(site), indexUrl_(indexUrl) {
    setWindowTitle(QStringLiteral("导出"));

    formatBox_ = new QComboBox(this);
    formatBox_->setObjectName(QStringLiteral("exportFormat"));
    // The enum value travels as item data, and format() reads that instead of the index, so
    // entries can be reordered freely.
    formatBox_->addItem(QStringLiteral("TXT"), static_cast<int>(BookFormat::Text));
    formatBox_->addItem(QStringLiteral("EPUB"), static_cast<int>(BookFormat::Epub));

    conversionBox_ = new QComboBox(this);
    conversionBox_->setObjectName(QStringLiteral("exportConversion"));
    for (const QString& conversion : conversionNames())
        conversionBox_->addItem(conversionCaption(conversion), conversion);
    if (scriptConversionBuiltIn()) {
        const int chosen = conversionBox_->findData(loadUserSettings().conversion);
        // findData() gives -1 for a saved conversion that is not in the list; the first entry then
        // stands in, since index -1 would leave nothing selected and job() with an empty
        // conversion.
        conversionBox_->setCurrentIndex(chosen >= 0 ? chosen : 0);
    } else {
        // A conversion asked of a build without OpenCC could only fail.
        conversionBox_->setCurrentIndex(0);
        // A disabled box still has its current data, so job() goes on reading the first entry from
        // it.
        conversionBox_->setEnabled(false);
        conversionBox_->setToolTip(QStringLiteral("这个版本没有内置 OpenCC，不能转换简繁"));
    }

    rangeEdit_ = new QLineEdit(this);
    rangeEdit_->setObjectName(QStringLiteral("exportRange"));
    rangeEdit_->setPlaceholderText(QStringLiteral("全部"));
    rangeEdit_->setToolTip(QStringLiteral("按目录中的位置，例如 1-100,250-；留空导出全部章节"));

    pathEdit_ = new QLineEdit(this);
    pathEdit_->setObjectName(QStringLiteral("exportPath"));
    // Wide enough for the usual novels folder and a long name, in the font's own measure.
    pathEdit_->setMinimumWidth(pathEdit_->fontMetrics().averageCharWidth() * 56);
    browseButton_ = new QPushButton(QStringLiteral("浏览…"), this);
    browseButton_->setObjectName(QStringLiteral("exportBrowse"));
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(pathEdit_, 1);
    pathRow->addWidget(browseButton_);

    problemLabel_ = new QLabel(this);
    problemLabel_->setObjectName(QStringLiteral("exportProblem"));
    problemLabel_->setWordWrap(true);
    QPalette warning = problemLabel_->palette();
    warning.setColor(QPalette::WindowText, QColor(0xc0, 0x20, 0x20));
    problemLabel_->setPalette(warning);
    problemLabel_->hide();

    buttons_ = new QDialogButtonBox(this);
    buttons_->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons_->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("格式："), formatBox_);
    form->addRow(QStringLiteral("简繁："), conversionBox_);
    form->addRow(QStringLiteral("章节："), rangeEdit_);
    form->addRow(QStringLiteral("文件："), pathRow);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(problemLabel_);
    layout->addStretch(1);
    layout->addWidget(buttons_);

    // Connected only after the boxes are filled: adding the first item changes the current index,
    // and followDefaultPath() would then use rangeEdit_ and pathEdit_ before they exist.
    connect(formatBox_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ExportDialog::followDefaultPath);
    // A message about the previous text is stale once the range changes, so it goes at the first
    // edit.
    connect(rangeEdit_, &QLineEdit::textChanged, this, [this] {
        problemLabel_->hide();
        followDefaultPath();
    });
    // textEdited, not textChanged: only what the user types makes the file theirs.
    connect(pathEdit_, &QLineEdit::textEdited, this, [this] {
        pathChosen_ = true;
        problemLabel_->hide();
    });
    connect(browseButton_, &QPushButton::clicked, this, &ExportDialog::browse);
    connect(buttons_, &QDialogButtonBox::accepted, this, &ExportDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &ExportDialog::reject);

    // No signal has fired since the connections were made, so the first default file is filled in
    // by hand.
    followDefaultPath();
}

BookFormat ExportDialog::format() const {
    return static_cast<BookFormat>(formatBox_->currentData().toInt());
}

void ExportDialog::followDefaultPath() {
    if (pathChosen_)
        return;
    const std::optional<ChapterRange> range = rangeOf(rangeEdit_->text());
    if (!range)
        return;
    // The settings are loaded again on each call, so the books folder is the one saved at that
    // moment. setText() does not emit textEdited, so pathChosen_ stays false and the path keeps
    // following.
    pathEdit_->setText(
        exportFilePath(name_, site_, indexUrl_, format(), *range, loadUserSettings().booksFolder));
}

void ExportDialog::browse() {
    const QString filter = format() == BookFormat::Epub ? QStringLiteral("EPUB 电子书 (*.epub)")
                                                        : QStringLiteral("文本文件 (*.txt)");
    const QString chosen =
        QFileDialog::getSaveFileName(this, QStringLiteral("导出到"), pathEdit_->text(), filter);
    // An empty name means the file dialog was cancelled: the path stays, and so does its following
    // of the format and range.
    if (chosen.isEmpty())
        return;
    // Set by hand because the setText() below does not emit textEdited.
    pathChosen_ = true;
    // Qt returns the name with forward slashes; on Windows this shows C:/books/a.txt as
    // C:\books\a.txt.
    pathEdit_->setText(QDir::toNativeSeparators(chosen));
    problemLabel_->hide();
}

void ExportDialog::showProblem(const QString& problem) {
    problemLabel_->setText(problem);
    problemLabel_->show();
}

// Checks the range before the file and stops at the first problem, putting the focus on the field
// to correct. Returning without QDialog::accept() is what keeps the dialog open.
void ExportDialog::accept() {
    QString problem;
    const std::optional<ChapterRange> range = rangeOf(rangeEdit_->text(), &problem);
    if (!range) {
        showProblem(problem);
        rangeEdit_->setFocus();
        return;
    }
    if (pathEdit_->text().trimmed().isEmpty()) {
        showProblem(QStringLiteral("请选择导出的文件"));
        pathEdit_->setFocus();
        return;
    }
    // Must come before QDialog::accept(), which emits accepted: a slot connected to it may call
    // job() right there and would get the old range.
    range_ = *range;
    QDialog::accept();
}

// Format, conversion and path are read from the widgets at the time of the call, but the range is
// the one last accepted; before that it is a default ChapterRange, the whole book.
ExportJob ExportDialog::job() const {
    ExportJob job;
    job.name = name_;
    job.site = site_;
    job.indexUrl = indexUrl_;
    job.format = format();
    job.options.conversion = conversionBox_->currentData().toString();
    job.options.range = range_;
    // Trimmed as in accept()'s check, so the path that passed as non-empty is the one exported to.
    job.options.path = pathEdit_->text().trimmed();
    return job;
}

}  // namespace tomeloom
