#pragma once
// "导出": how a finished book is written out from the store. The user picks the format (TXT or
// EPUB), the Chinese script, a range of chapters ("全部" when left empty) and the file; the file
// follows the format and the range until the user types or browses one of their own.
//
//     auto* dialog = new ExportDialog(name, site, indexUrl, window);
//     connect(dialog, &QDialog::accepted, window, [=] { start(dialog->job()); });
//     dialog->open();
//
// 确定 with a range that is no range keeps the dialog open and says what is wrong with it.
#include <QDialog>
#include <QString>

#include "protocol/chapter_range.h"
#include "ui/export_runner.h"

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tomeloom {

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    ExportDialog(const QString& name, const QString& site, const QString& indexUrl,
                 QWidget* parent = nullptr);

    // What the user chose; complete once the dialog is accepted.
    ExportJob job() const;

    void accept() override;

private:
    BookFormat format() const;
    // The file the format and the range give, unless the user chose one; an unfinished range
    // leaves it as it is.
    void followDefaultPath();
    void browse();
    void showProblem(const QString& problem);

    QString name_;
    QString site_;
    QString indexUrl_;
    ChapterRange range_;
    // The user typed or browsed a file: the format and the range no longer move it.
    bool pathChosen_ = false;

    QComboBox* formatBox_;
    QComboBox* conversionBox_;
    QLineEdit* rangeEdit_;
    QLineEdit* pathEdit_;
    QPushButton* browseButton_;
    QLabel* problemLabel_;
    QDialogButtonBox* buttons_;
};

}  // namespace tomeloom
